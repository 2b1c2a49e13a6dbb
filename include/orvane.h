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

/* Full (halfArray != 1) or half array (halfArray == 1): integration time in
 * cycles (used in advanced mode; else 1040 per counter), frames per snap,
 * frames summed in the camera, counters 1 to 3. Only stores the values; they
 * reach the camera at the next run start. The frame limit comes from the
 * previous accepted call. STATUS_OK, ERR_NULL_POINTER or ERR_OUT_OF_RANGE. */
int32_t OrvaneSetCameraPar(CameraHandle *handle, uint16_t integrationTime, uint32_t frameCount,
                           uint16_t summedFrames, uint16_t counterCount, int32_t advancedFlag,
                           int32_t halfArray, uint32_t signedData);

/* Sub-array of 1 to 256 pixels with one counter (integration time pixelCount
 * + 16 cycles unless in advanced mode). ERR_INVALID_OPERATION while FLIM is on;
 * else as OrvaneSetCameraPar. */
int32_t OrvaneSetCameraParSubArray(CameraHandle *handle, uint16_t integrationTime, uint32_t frameCount,
                                   uint16_t summedFrames, uint32_t advancedFlag, uint16_t pixelCount);

/* ---- Gates, FLIM, hold-off, background, trigger and sync --------------*/

/* ---- Run control ------------------------------------------------------*/

/* ---- Snap acquisition -------------------------------------------------*/

/* Arms a snap: the camera records the next burst of frames into its memory.
 * ERR_INVALID_OPERATION in live mode or for more than 65536 16-bit frames; a
 * camera fault left by an earlier operation is returned until cleared. */
int32_t OrvaneSnapPrepare(CameraHandle *handle);

/* Reads the armed burst (8 MiB transfers), reorders it into row order, stops
 * the camera. ERR_INVALID_OPERATION when not armed; ERR_PIPE_READ (silent) on a
 * failed transfer, the snap staying armed; camera faults as status codes. */
int32_t OrvaneSnapAcquire(CameraHandle *handle);

/* The images of the last snap, in acquisition order, and their pixel width (8
 * or 16; 16-bit little-endian). The pointer is only byte-aligned and stays
 * valid until the next acquisition. */
int32_t OrvaneSnapGetImageBuffer(CameraHandle *handle, uint8_t **imageData, uint32_t *pixelBits);

/* Copies image (position - 1) + (counter - 1) of the last snap as pixelCount
 * 16-bit values (8-bit pixels widened). ERR_OUT_OF_RANGE before a snap or for
 * an image outside it. */
int32_t OrvaneSnapGetImgPosition(CameraHandle *handle, uint16_t *destination, uint32_t position,
                                 uint16_t counter);

/* ---- Live images ------------------------------------------------------*/

/* Fetches the current live frame: counterCount images of pixelCount 16-bit
 * pixels in row order (8-bit data: 0..255) into a buffer of at least
 * 2 x counterCount x pixelCount bytes. ERR_INVALID_OPERATION when live mode is
 * off; ERR_PIPE_READ (silent) on a failed transfer; camera faults. */
int32_t OrvaneLiveGetImg(CameraHandle *handle, uint16_t *image);

/* ---- Continuous acquisition -------------------------------------------*/

/* ---- Frame statistics -------------------------------------------------*/

/* Per-pixel mean of counter 1..3 over the frames of the last snap, into
 * pixelCount doubles. ERR_INVALID_OPERATION before a snap; ERR_OUT_OF_RANGE for
 * a counter the snap did not record. */
int32_t OrvaneAverageImg(CameraHandle *handle, double *average, uint16_t counter);

/* Per-pixel sample standard deviation (divided by frames - 1; NaN for one
 * frame), same checks as OrvaneAverageImg; ERR_NO_MEMORY without working memory. */
int32_t OrvaneStDevImg(CameraHandle *handle, double *deviation, uint16_t counter);

/* ---- Correlation ------------------------------------------------------*/

/* ---- Image files ------------------------------------------------------*/

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
