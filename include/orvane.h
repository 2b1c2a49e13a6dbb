/*
 * liborvane: host library of the Orvane 64 x 32 pixel SPAD camera.
 *
 * Every camera function takes the CameraHandle first, returns a status code
 * (0 on success, a negative ORVANE status below on failure) and prints one
 * line naming itself on standard output when it fails. Values come back
 * through pointer arguments. Every call is synchronous, on the caller's thread.
 *
 * Threads: different handles may be used from different threads at once (one
 * camera per thread); one handle is used from one thread at a time. The
 * process-wide state (the FrontPanel library path and the loaded library, the
 * count of open devices, the ConnectToOk handles) is safe to use from several
 * threads.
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
    ERR_USB_NOT_RECOGNIZED = -1,   /* no camera could be found and opened, or the open one is gone */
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
 * stays loaded, and choosing its path again reuses it. Returns STATUS_OK; ERR_OUT_OF_RANGE for a path of 4096 bytes
 * or more; ERR_INVALID_OPERATION while a camera or a ConnectToOk handle is open. */
int32_t OrvaneSetFrontPanelLibrary(const char *path);

/* ---- Camera handle and lifecycle --------------------------------------*/

/* A camera board that disappears while open (unplugged: FrontPanel reports the
 * device closed, or a wire update fails) makes the calls that talk to it here
 * (OrvaneIs16Bit, OrvaneIsTriggered, OrvaneResetOverilluminationProtection,
 * OrvaneApplySettings, the live switches, OrvaneSnapPrepare) return
 * ERR_USB_NOT_RECOGNIZED with its line. */

/* Opens and powers up a camera (about 3 s) and stores a new handle in
 * *handleSlot, which must hold NULL. `serial` is the board serial to open, or
 * "" for the first camera found; advancedMode 1 selects advanced mode. Returns
 * STATUS_OK; ERR_TOO_MUCH_LIGHT leaves a usable handle (see
 * OrvaneResetOverilluminationProtection); on any other failure *handleSlot
 * is NULL. ERR_INVALID_OPERATION when *handleSlot is already set. */
int32_t OrvaneConstr(CameraHandle **handleSlot, int32_t advancedMode, const char *serial);

/* Stops any run, switches FLIM and the trigger output off, powers the sensor
 * down and frees the handle (the caller's variable is not cleared). */
int32_t OrvaneDestr(CameraHandle *handle);

/* Opens a camera just long enough to read its identity. `serial` is input (as
 * for OrvaneConstr) and receives the board serial (>= 11 bytes); deviceId
 * receives the device ID (>= 33 bytes); versions as 1.05 and letters as 'A'. */
int32_t OrvaneDeviceInfo(char *serial, char *deviceId, double *firmwareVersion, double *libraryVersion,
                         char *firmwareRevision, char *libraryRevision);

/* ---- Status and identity queries --------------------------------------*/

/* *is16Bit = 1 when the camera delivers 16-bit pixels, else 0. */
int32_t OrvaneIs16Bit(CameraHandle *handle, uint16_t *is16Bit);

/* *triggered = 1 when the camera reports that it was triggered, else 0. */
int32_t OrvaneIsTriggered(CameraHandle *handle, uint16_t *triggered);

/* Firmware version (1.05 for 105), library version (1.01) and firmware revision letter. */
int32_t OrvaneGetVersion(CameraHandle *handle, double *firmwareVersion, double *libraryVersion,
                         char *firmwareRevision);

/* Copies the board serial (>= 11 bytes) and the device ID (>= 33 bytes). */
int32_t OrvaneGetSerial(CameraHandle *handle, char *serial, char *deviceId);

/* Clears the over-illumination protection (sensor powered off for 2 ms around
 * the reset pulse, status read 1 ms after power returns).
 * STATUS_OK with "Overcurrent protection reset!"; ERR_TOO_MUCH_LIGHT when it
 * trips again; ERR_PROTECTION_LIMIT when only a power cycle helps. */
int32_t OrvaneResetOverilluminationProtection(CameraHandle *handle);

/* ---- Flash access and legacy connection -------------------------------*/

/* These work on a bare FrontPanel device handle (from ConnectToOk, or made by
 * the application through the FrontPanel library), not on a camera handle. The
 * flash has 64 sectors of 64 KiB and 256-byte pages. They load the FrontPanel
 * library on first use, as a camera open does. A NULL handle or buffer, or a
 * library that cannot be loaded, does nothing: the NBytes calls return
 * ERR_NULL_POINTER, or ERR_DLL_MISSING (after their range checks). */

/* Resets the flash interface (2 ms). */
void Flash_Reset(void *device);

/* Erases one 64 KiB sector (0..63). */
void Flash_EraseSector(void *device, uint16_t sector);

/* Programs the 256 bytes at `data` into page `page` (byte address page * 256). */
void Flash_WritePage(void *device, uint32_t page, const uint8_t *data);

/* Reads sector `sector` into `buffer` (65536 bytes). */
void Flash_ReadSector(void *device, uint16_t sector, uint8_t *buffer);

/* Reads `count` bytes from byte address `address` into `out`. Returns 0, or
 * -1 (more than 64 sectors), -2 (start sector above 64), -3 (the sectors run
 * past the flash), -4 (count 0); nothing is read when refused. ERR_NO_MEMORY
 * when its 64 KiB sector buffer cannot be allocated; ERR_PIPE_READ when a
 * flash transfer fails (the sectors after it are not read). */
int32_t Flash_ReadNBytes(void *device, uint32_t address, uint32_t count, uint8_t *out);

/* Erases the sectors from `sector` that `count` bytes need and programs the
 * bytes from the sector's start, the last page padded with zeros. Returns 0,
 * or -1 when they would run past sector 63 (nothing is erased then).
 * ERR_PIPE_READ when the flash stays busy for 10 s after an erase or a page
 * program, or a flash transfer fails: nothing more is erased or written. */
int32_t Flash_WriteNBytes(void *device, uint16_t sector, uint32_t count, const uint8_t *data);

/* Opens the first FrontPanel board (model 13) and configures it with
 * "accessflash.bit". Returns the device handle, or one of -1 (library not
 * loaded), -2 (no board), -3 (other model), -4 (not configured), -5 (interface
 * not working) cast to a pointer: compare (intptr_t)result. */
void *ConnectToOk(void);

/* Closes and releases a handle that ConnectToOk returned. */
void CloseOKConnection(void *device);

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

/* Loads every acquisition setting into the camera and leaves it stopped
 * (ends live mode). Returns STATUS_OK or the camera fault it read back. */
int32_t OrvaneApplySettings(CameraHandle *handle);

/* Starts free-running live frames. ERR_INVALID_OPERATION with FLIM on or a
 * pixel count other than 32, 64, 128, 256, 1024 or 2048. */
int32_t OrvaneLiveSetModeON(CameraHandle *handle);

/* Stops live frames (waits one frame time). */
int32_t OrvaneLiveSetModeOFF(CameraHandle *handle);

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

/* Format codes of the savers. */
enum {
    ORVANE_FORMAT_RAW = 0,      /* the library's raw file: ".orv" (".orvf" for FLIM) */
    ORVANE_FORMAT_OME_TIFF = 2  /* OME-TIFF with OME-XML metadata: ".ome.tiff" */
};

/* Reads image (frame, counter), both 1-based, of a raw file: its pixels widened
 * to 16 bits into `image` (at least the file's pixel count) and the file's
 * 1024-byte header into `header`. ERR_FILE_READ for a missing, foreign or
 * short file; ERR_OUT_OF_RANGE for frame or counter 0 or a counter above the
 * file's counters per frame. */
int32_t OrvaneReadOrvaneFileFormatImage(const char *fileName, uint32_t frame, uint16_t counter,
                                        uint16_t *image, uint8_t *header);

/* Saves frames firstFrame..lastFrame (1-based) of the last snap as
 * baseName + ".orv", or as OME-TIFF: one file per counter, baseName,
 * baseName + "2", baseName + "3", each + ".ome.tiff". ERR_OUT_OF_RANGE for a
 * file name of 256 characters or more; ERR_FILE_CREATE when a file cannot be
 * created or written (then no file of the call is left behind). */
int32_t OrvaneSaveImgDisk(CameraHandle *handle, uint32_t firstFrame, uint32_t lastFrame,
                          const char *baseName, uint32_t format);

/* Saves the whole FLIM snap (flimSteps x frameCount images, one page each) as
 * baseName + ".orvf" or baseName + ".ome.tiff"; ERR_INVALID_OPERATION unless
 * FLIM is on and the snap was taken with it. */
int32_t OrvaneSaveFlimDisk(CameraHandle *handle, const char *baseName, uint32_t format);

/* Saves the mean of counter 1..3 over the snap (OrvaneAverageImg) as one
 * image: 16-bit integers (rounded half up, at most 65535) or, with
 * doubleData 1, 64-bit doubles; baseName + ".orv" or baseName + ".ome.tiff".
 * A counter outside the snap is reported by OrvaneAverageImg (ERR_OUT_OF_RANGE). */
int32_t OrvaneSaveAveragedImgDisk(CameraHandle *handle, uint16_t counter, const char *baseName, uint32_t format,
                                  uint16_t doubleData);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
