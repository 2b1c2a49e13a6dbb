/*
 * liborvane: host library of the Orvane 64 x 32 pixel SPAD camera.
 *
 * Every camera function takes the CameraHandle first, returns a status code
 * (0 on success, a negative ORVANE status below on failure) and prints one
 * line naming itself on standard output when it fails. Values come back
 * through pointer arguments. The library is single-threaded and synchronous.
 *
 * Units: integration time, coarse gate positions and FLIM frame length in
 * cycles of the 100 MHz camera clock (10 ns); dead time in ns; gate widths in
 * percent; gate shifts in bins of 20 ps; lag times in seconds. Images are
 * 32 pixels wide, row after row; multi-byte pixel data is little-endian.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ---- Status codes -------------------------------------------------------- */

enum {
    STATUS_OK = 0,
    ERR_USB_NOT_RECOGNIZED = -1,   /* no camera could be found and opened */
    ERR_POWER_NOT_UP = -3,         /* sensor power did not come up */
    ERR_PIPE_READ = -5,            /* block-pipe transfer failed / forbidden operation (prints nothing) */
    ERR_OUT_OF_RANGE = -6,         /* an argument is outside its valid range */
    ERR_DLL_MISSING = -7,          /* the FrontPanel library cannot be loaded */
    ERR_BUFFER_EMPTY = -8,
    ERR_NO_MEMORY = -9,
    ERR_NULL_POINTER = -10,
    ERR_INVALID_OPERATION = -11,   /* not allowed in the current state */
    ERR_FILE_CREATE = -12,
    ERR_FILE_READ = -13,
    ERR_FIRMWARE_INCOMPATIBLE = -14,
    ERR_VOLTAGE_DROP = -15,
    ERR_TOO_MUCH_LIGHT = -16,      /* over-illumination protection switched the sensor off */
    ERR_TOO_FEW_IMAGES = -17,
    ERR_MEMORY_FULL = -18,         /* camera memory overflowed during a continuous run */
    ERR_PROTECTION_LIMIT = -19     /* protection tripped too often: power cycle the camera */
};

/* Opaque per-camera handle, created by OrvaneConstr and freed by OrvaneDestr. */
typedef struct CameraHandle CameraHandle;

/* ---- Status printing ----------------------------------------------------- */

/* Writes the fixed line of `code` to `stream`, naming `functionName`. Prints
 * nothing for codes without a line (-2, -4, -5, or outside -19..0); a null
 * stream prints "(ERROR) PrintErrorCode: Invalid file pointer" on stdout. */
void PrintErrorCode(FILE *stream, const char *functionName, int32_t code);

/* ---- FrontPanel library -------------------------------------------------- */

/* Chooses the FrontPanel library file the next camera open loads (for example
 * the virtual camera's libokFrontPanel.so); NULL or "" restores the default
 * (libokFrontPanel.so on the library search path). A library once loaded
 * stays loaded. Returns STATUS_OK; ERR_OUT_OF_RANGE for a path of 4096 bytes
 * or more; ERR_INVALID_OPERATION while a camera is open. */
int32_t OrvaneSetFrontPanelLibrary(const char *path);

/* ---- Camera handle and lifecycle --------------------------------------*/

/* ---- Status and identity queries --------------------------------------*/

/* ---- Flash access and legacy connection -------------------------------*/

/* ---- Frame parameters -------------------------------------------------*/

/* ---- Gates, FLIM, hold-off, background, trigger and sync --------------*/

/* ---- Run control ------------------------------------------------------*/

/* ---- Snap acquisition -------------------------------------------------*/

/* ---- Live images ------------------------------------------------------*/

/* ---- Continuous acquisition -------------------------------------------*/

/* ---- Frame statistics -------------------------------------------------*/

/* ---- Correlation ------------------------------------------------------*/

/* ---- Image files ------------------------------------------------------*/

/* Format codes of the savers. */
enum {
    ORVANE_FORMAT_RAW = 0,      /* the library's raw file: ".orv" (".orvf" for FLIM) */
    ORVANE_FORMAT_OME_TIFF = 2  /* OME-TIFF with OME-XML metadata: ".ome.tiff" */
};

/* Reads image (frame, counter), both 1-based, of a raw file: its pixels widened
 * to 16 bits into `image` (at least the file's pixel count) and the file's
 * 1024-byte header into `header`. ERR_FILE_READ for a missing, foreign or
 * short file; ERR_OUT_OF_RANGE for frame or counter 0 or past the file. */
int32_t OrvaneReadOrvaneFileFormatImage(const char *fileName, uint32_t frame, uint16_t counter,
                                        uint16_t *image, uint8_t *header);

/* Saves frames firstFrame..lastFrame (1-based) of the last snap as
 * baseName + ".orv", or as OME-TIFF: one file per counter, baseName,
 * baseName + "2", baseName + "3", each + ".ome.tiff". ERR_FILE_CREATE when a
 * file cannot be written (no file of the call is left behind). */
int32_t OrvaneSaveImgDisk(CameraHandle *handle, uint32_t firstFrame, uint32_t lastFrame,
                          const char *baseName, uint32_t format);

/* Saves the whole FLIM snap (flimSteps x frameCount images) as
 * baseName + ".orvf" or baseName + ".ome.tiff". */
int32_t OrvaneSaveFlimDisk(CameraHandle *handle, const char *baseName, uint32_t format);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
