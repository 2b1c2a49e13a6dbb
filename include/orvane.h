/*
 * liborvane: host library of the Orvane SPAD camera (images 32 pixels wide, 64 high).
 *
 * Every camera function takes the CameraHandle first, returns a status code
 * (0 on success, a negative ORVANE status below on failure) and prints one
 * line naming itself when it fails (on standard output, or to the message
 * sink: OrvaneSetMessageSink). Values come back through pointer arguments.
 * Every call is synchronous: it runs to completion on the caller's thread,
 * fixed protocol waits of up to seconds included.
 *
 * Threads: different handles may be used from different threads at once (one
 * camera per thread); one handle is used from one thread at a time. The
 * process-wide state, shared by every handle, is the FrontPanel library choice
 * (OrvaneSetFrontPanelLibrary) and the library loaded, the count of open
 * devices, the message sink (OrvaneSetMessageSink) and the device handles
 * ConnectToOk hands out; the library keeps it safe for use from several threads.
 *
 * Calling order of each run kind (settings setters only store; the camera
 * gets the stored values when a run starts or OrvaneApplySettings runs):
 *   snap:       setters, OrvaneApplySettings (after any change), then
 *               OrvaneSnapPrepare, OrvaneSnapAcquire, then the snap's
 *               accessors, statistics and savers; from OrvaneSnapPrepare
 *               again for the next snap.
 *   live:       setters, OrvaneLiveSetModeON (loads the settings itself),
 *               OrvaneLiveGetImg as often as wanted, OrvaneLiveSetModeOFF.
 *   continuous: setters, the Start call of the run (it loads the settings
 *               itself), its GetMemory or GetBuffer call repeatedly, then
 *               its Stop call.
 * One run at a time: a snap is refused while live mode is on, and so is a
 * continuous start. While a continuous run goes on (from its Start to its
 * Stop), the calls that would take the camera from it (OrvaneSnapPrepare,
 * OrvaneSnapAcquire, OrvaneLiveSetModeON, OrvaneApplySettings, the other
 * kind's Start) are refused with ERR_INVALID_OPERATION and touch nothing;
 * the run goes on. OrvaneApplySettings ends live mode; stop a continuous run
 * with its Stop call first.
 *
 * Units: integration time, coarse gate positions and FLIM frame length in
 * cycles of the 100 MHz camera clock (10 ns); dead time in ns; gate widths in
 * percent; gate shifts in bins of 20 ps; lag times in seconds. An image is
 * 32 pixels wide and 64 high (32 high for the half array), row after row;
 * multi-byte pixel data is little-endian.
 */
#ifndef ORVANE_H
#define ORVANE_H

#include <stdint.h>
#include <stdio.h>

#include "orvane_version.h" /* ORVANE_VERSION_MAJOR, _MINOR, ORVANE_VERSION_STRING */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* ---- Status codes -------------------------------------------------------- */

enum {
    STATUS_OK = 0,                 /* the call did what it was asked */
    ERR_USB_NOT_RECOGNIZED = -1,   /* no camera could be found and opened, or the open one is gone */
    ERR_POWER_NOT_UP = -3,         /* sensor power did not come up */
    ERR_PIPE_READ = -5,            /* block-pipe transfer failed / forbidden operation (prints nothing) */
    ERR_OUT_OF_RANGE = -6,         /* an argument is outside its valid range */
    ERR_DLL_MISSING = -7,          /* the FrontPanel library cannot be loaded */
    ERR_BUFFER_EMPTY = -8,         /* "the provided buffer is empty": printable, returned by no export */
    ERR_NO_MEMORY = -9,            /* the library could not allocate what the call needs */
    ERR_NULL_POINTER = -10,        /* a required pointer argument is NULL */
    ERR_INVALID_OPERATION = -11,   /* not allowed in the current state */
    ERR_FILE_CREATE = -12,         /* a file cannot be created or written completely */
    ERR_FILE_READ = -13,           /* a file is missing, unreadable, foreign or short */
    ERR_FIRMWARE_INCOMPATIBLE = -14, /* the camera's firmware version or revision is not supported */
    ERR_VOLTAGE_DROP = -15,        /* the camera reports a drop of its internal supply */
    ERR_TOO_MUCH_LIGHT = -16,      /* over-illumination protection switched the sensor off */
    ERR_TOO_FEW_IMAGES = -17,      /* the snap holds too few frames for the correlation asked */
    ERR_MEMORY_FULL = -18,         /* camera memory overflowed during a continuous run */
    ERR_PROTECTION_LIMIT = -19,    /* protection tripped too often: power cycle the camera */
    /* The acquisition ended early because OrvaneRequestStop asked it to: the
     * camera is stopped and no snap is held. Since ORVANE_API_VERSION 2. */
    ERR_STOPPED_ON_REQUEST = -20,
    /* The gate scan does not cover the 20 ns excitation period that a phasor
     * needs. Since ORVANE_API_VERSION 4. */
    ERR_PERIOD_NOT_COVERED = -21,
    /* The data ended inside a frame: its bytes were not analysed (streaming
     * analysis). Since ORVANE_API_VERSION 5. */
    ERR_PARTIAL_FRAME = -22
};

/* ---- Extensions ---------------------------------------------------------- */

/* The version of the exports beyond the original set, for tests at compile
 * time (#if ORVANE_API_VERSION >= 1): each set of new exports raises it by
 * one, and each section below says which value introduced it. The library's
 * own version is ORVANE_VERSION_STRING. */
#define ORVANE_API_VERSION 9

/* Opt-in checking of the status codes: an application that defines
 * ORVANE_WARN_UNUSED_RESULT before including this header gets a compiler
 * warning (GCC and Clang: warn_unused_result) wherever it drops the status a
 * camera function returns; -Werror turns the warnings into errors. Without
 * it ORVANE_NODISCARD is empty and nothing changes. Since ORVANE_API_VERSION 1. */
#if defined(ORVANE_WARN_UNUSED_RESULT) && defined(__GNUC__)
#define ORVANE_NODISCARD __attribute__((warn_unused_result))
#else
#define ORVANE_NODISCARD
#endif

/* ---- Sensor geometry and buffer sizes (ORVANE_API_VERSION 1) --------------- */

enum {
    ORVANE_COLUMNS = 32,              /* pixels in an image row, every image */
    ORVANE_ROWS = 64,                 /* rows of the full array (the half array has 32) */
    ORVANE_FULL_ARRAY_PIXELS = 2048,  /* pixels of a full-array image: 64 rows of 32 */
    ORVANE_HALF_ARRAY_PIXELS = 1024,  /* pixels of a half-array image: 32 rows of 32 */
    ORVANE_MAX_SUBARRAY_PIXELS = 256, /* a sub-array image holds 1 to 256 pixels */
    ORVANE_BOARD_SERIAL_BYTES = 11,   /* a board serial (OrvaneGetSerial, OrvaneDeviceInfo), terminating zero included */
    ORVANE_DEVICE_ID_BYTES = 33,      /* a device ID, terminating zero included */
    ORVANE_RAW_HEADER_BYTES = 1024,   /* the header block of a raw file (OrvaneReadOrvaneFileFormatImage) */
    /* A continuous run's raw file ends below this size and the run goes on in
     * the next; one that ends shorter than a split file holds was ended by a
     * fault (a gap in the run). */
    ORVANE_SERIES_SPLIT_BYTES = 1073741824
};

/* Opaque per-camera handle, created by OrvaneConstr and freed by OrvaneDestr. */
typedef struct CameraHandle CameraHandle;

/* ---- Status printing ----------------------------------------------------- */

/* Writes the fixed line of `code` to `stream`, naming `functionName`. Prints
 * nothing for codes without a line (-2, -4, -5, or outside -22..0); a null
 * stream prints "(ERROR) PrintErrorCode: Invalid file pointer" on stdout. */
void PrintErrorCode(FILE *stream, const char *functionName, int32_t code);

/* The fixed text of `code`: its line without the "(ERROR) name: " prefix
 * and the newline, for example "A NULL pointer was passed to the function."
 * for ERR_NULL_POINTER. ERR_PIPE_READ, which prints no line, has a text too;
 * any other code without a line gives "Unknown status code". The text is a
 * static string: never freed, never changed. */
const char *OrvaneStatusText(int32_t code);

/* The name of `code` as this header spells it, for example "ERR_OUT_OF_RANGE"
 * for -6 and "STATUS_OK" for 0: a static string, never freed, never changed.
 * NULL for any code this header does not name (-2, -4, positive codes,
 * codes below the lowest named one), so a caller tells a named code from
 * any other: check before printing it. Since ORVANE_API_VERSION 1. */
const char *OrvaneStatusName(int32_t code);

/* Receives each line the library prints: the whole line, newline included,
 * exactly as it would appear on standard output. */
typedef void (*OrvaneMessageSink)(const char *line, void *user);

/* Sends every line the library prints on its own (the status lines of
 * failing calls, the lines of the open sequence, warnings) to `sink`, with
 * `user` passed along, instead of standard output; NULL restores standard
 * output (and standard error for warnings). Process-wide. Calls to the sink
 * are serialised, and once this returns the previous sink is not called
 * again. The sink must not call back into the library, except
 * OrvaneStatusText. PrintErrorCode still writes to the stream it is given. */
void OrvaneSetMessageSink(OrvaneMessageSink sink, void *user);

/* ---- FrontPanel library -------------------------------------------------- */

/* Chooses the FrontPanel library file the next camera open loads (for example
 * the virtual camera's libokFrontPanel.so); NULL or "" restores the default
 * (libokFrontPanel.so on the library search path). A library once loaded
 * stays loaded, and choosing its path again reuses it. Returns STATUS_OK; ERR_OUT_OF_RANGE for a path of 4096 bytes
 * or more; ERR_INVALID_OPERATION while a camera or a ConnectToOk handle is open. */
ORVANE_NODISCARD int32_t OrvaneSetFrontPanelLibrary(const char *path);

/* ---- Camera handle and lifecycle --------------------------------------*/

/* Bytes of one board serial slot of OrvaneListCameras, terminating zero
 * included. */
enum { ORVANE_SERIAL_BYTES = 20 };

/* Lists the board serials of the FrontPanel boards attached, in bus order,
 * without opening any (a camera is such a board; telling a camera from
 * another FrontPanel board needs opening it). `serials` has `capacity` slots
 * of ORVANE_SERIAL_BYTES bytes; slot i receives serial i, zero-terminated.
 * *count receives the number of boards attached, which may exceed
 * `capacity`: only the first `capacity` slots are filled, so a first call
 * with capacity 0 (serials may be NULL) tells how many slots to provide.
 * Loads the FrontPanel library when needed. STATUS_OK; ERR_NULL_POINTER;
 * ERR_OUT_OF_RANGE for a negative capacity; ERR_DLL_MISSING. */
ORVANE_NODISCARD int32_t OrvaneListCameras(char *serials, int32_t capacity, int32_t *count);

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
ORVANE_NODISCARD int32_t OrvaneConstr(CameraHandle **handleSlot, int32_t advancedMode, const char *serial);

/* Stops any run, switches FLIM and the trigger output off, powers the sensor
 * down and frees the handle (the caller's variable is not cleared). */
ORVANE_NODISCARD int32_t OrvaneDestr(CameraHandle *handle);

/* Opens a camera just long enough to read its identity. `serial` is input (as
 * for OrvaneConstr) and receives the board serial (ORVANE_BOARD_SERIAL_BYTES);
 * deviceId receives the device ID (ORVANE_DEVICE_ID_BYTES); versions as 1.05
 * and letters as 'A'. */
ORVANE_NODISCARD int32_t OrvaneDeviceInfo(char *serial, char *deviceId, double *firmwareVersion, double *libraryVersion,
                                          char *firmwareRevision, char *libraryRevision);

/* ---- Status and identity queries --------------------------------------*/

/* *is16Bit = 1 when the camera delivers 16-bit pixels, else 0. */
ORVANE_NODISCARD int32_t OrvaneIs16Bit(CameraHandle *handle, uint16_t *is16Bit);

/* *triggered = 1 when the camera reports that it was triggered, else 0. */
ORVANE_NODISCARD int32_t OrvaneIsTriggered(CameraHandle *handle, uint16_t *triggered);

/* Firmware version (1.05 for 105), library version (1.01) and firmware revision letter. */
ORVANE_NODISCARD int32_t OrvaneGetVersion(CameraHandle *handle, double *firmwareVersion, double *libraryVersion,
                                          char *firmwareRevision);

/* Copies the board serial (ORVANE_BOARD_SERIAL_BYTES) and the device ID
 * (ORVANE_DEVICE_ID_BYTES). */
ORVANE_NODISCARD int32_t OrvaneGetSerial(CameraHandle *handle, char *serial, char *deviceId);

/* Clears the over-illumination protection (sensor powered off for 2 ms around
 * the reset pulse, status read 1 ms after power returns).
 * STATUS_OK with "Overcurrent protection reset!"; ERR_TOO_MUCH_LIGHT when it
 * trips again; ERR_PROTECTION_LIMIT when only a power cycle helps. */
ORVANE_NODISCARD int32_t OrvaneResetOverilluminationProtection(CameraHandle *handle);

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
ORVANE_NODISCARD int32_t Flash_ReadNBytes(void *device, uint32_t address, uint32_t count, uint8_t *out);

/* Erases the sectors from `sector` that `count` bytes need and programs the
 * bytes from the sector's start, the last page padded with zeros. Returns 0,
 * or -1 when they would run past sector 63 (nothing is erased then).
 * ERR_PIPE_READ when the flash stays busy for 10 s after an erase or a page
 * program, or a flash transfer fails: nothing more is erased or written. */
ORVANE_NODISCARD int32_t Flash_WriteNBytes(void *device, uint16_t sector, uint32_t count, const uint8_t *data);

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
 * previous accepted call; the camera counts at most 131071 frames.
 * STATUS_OK, ERR_NULL_POINTER or ERR_OUT_OF_RANGE. */
ORVANE_NODISCARD int32_t OrvaneSetCameraPar(CameraHandle *handle, uint16_t integrationTime, uint32_t frameCount,
                                            uint16_t summedFrames, uint16_t counterCount, int32_t advancedFlag,
                                            int32_t halfArray, uint32_t signedData);

/* Sub-array of 1 to 256 pixels with one counter (integration time pixelCount
 * + 16 cycles unless in advanced mode). ERR_INVALID_OPERATION while FLIM is on;
 * else as OrvaneSetCameraPar. */
ORVANE_NODISCARD int32_t OrvaneSetCameraParSubArray(CameraHandle *handle, uint16_t integrationTime, uint32_t frameCount,
                                                    uint16_t summedFrames, uint32_t advancedFlag, uint16_t pixelCount);

/* ---- Gates, FLIM, hold-off, background, trigger and sync --------------*/

/* Gate g (1..3) drives counter g. A gate is off (mode 0), fine (mode 1: a
 * shift in bins of 20 ps, -500..500, and a width in percent of the 20 ns
 * gate period, both calibrated per camera) or coarse (mode 2: open from
 * start to stop cycles of the frame). Every gate change is written to the
 * camera at once: about 40 ms fine, 20 ms coarse, 100 ms off. A value set
 * for a gate in another mode is stored and used when the mode is selected. */

/* Fine shift (a signed 16-bit value passed as uint16_t, -500..500) and width
 * (0..100 %) of gate 1, each moved to the nearest value the calibration
 * delivers (see OrvaneGetGateShift, OrvaneGetGateWidth). ERR_OUT_OF_RANGE
 * outside those ranges. */
ORVANE_NODISCARD int32_t OrvaneSetGateValues(CameraHandle *handle, uint16_t shift, uint16_t width);

/* Mode 0 off, 1 fine (gate 1 only; fine gates 2 and 3 come with the dual and
 * triple gates), 2 coarse. Switching a gate off makes its duty cycle 100 %.
 * In advanced mode a gate needs an integration time of at least
 * 1040 cycles per counter. ERR_OUT_OF_RANGE otherwise or for a gate outside 1..3. */
ORVANE_NODISCARD int32_t OrvaneSetGateMode(CameraHandle *handle, uint16_t gate, uint32_t mode);

/* Coarse window of gate 1..3 in cycles: 0 <= start < stop <= integration
 * time - 5, else ERR_OUT_OF_RANGE. */
ORVANE_NODISCARD int32_t OrvaneSetCoarseGateValues(CameraHandle *handle, uint16_t gate, uint16_t start, uint16_t stop);

/* enable 1: gates 1 and 2 as two fine windows, the first at `start` (shift
 * units) for width1 %, the second `gap` shift units (>= 100) after its end
 * for width2 %; two counters are read. The windows must fit: start in
 * -500..500, gap / 10 + width1 + width2 <= 90 and start + 10 x width1 + gap
 * <= 500 (1 % of width counts as 10 shift units). Any other enable switches
 * the three gates off (the values are still checked). ERR_INVALID_OPERATION
 * while FLIM is on. */
ORVANE_NODISCARD int32_t OrvaneSetDualGate(CameraHandle *handle, uint32_t enable, int32_t start, uint32_t width1, uint32_t width2,
                                           int32_t gap);

/* enable 1: three consecutive fine windows of width1, width2 and width3 %,
 * separated by gap1 and gap2 (>= 100) shift units; three counters are read.
 * The middle window is counter 3, the last counter 2. The windows must fit:
 * start in -500..500, gap1 / 10 + gap2 / 10 + the widths <= 90, start +
 * 10 x (width1 + width2) + gap1 + gap2 <= 500. Any other enable switches the
 * three gates off. ERR_INVALID_OPERATION while FLIM is on. */
ORVANE_NODISCARD int32_t OrvaneSetTripleGate(CameraHandle *handle, uint32_t enable, int32_t start, uint32_t width1,
                                             uint32_t width2, uint32_t width3, int32_t gap1, int32_t gap2);

/* The width in percent that gate 1..3 delivers for a request of `width` %
 * (clamped to 0..100). Stores nothing. */
ORVANE_NODISCARD int32_t OrvaneGetGateWidth(CameraHandle *handle, uint16_t gate, int16_t width, double *out);

/* The shift that gate 1..3 delivers for a request (clamped to -500..500), as
 * a signed 16-bit value in *out. Stores nothing. */
ORVANE_NODISCARD int32_t OrvaneGetGateShift(CameraHandle *handle, uint16_t gate, int16_t shift, uint16_t *out);

/* FLIM gate scanning: within one frame gate 1 steps through flimSteps
 * positions and the camera delivers one image per position, so a frame holds
 * flimSteps images (save the snap with OrvaneSaveFlimDisk). state 1 switches
 * it on: one counter, gate 1 a fine gate; refused (ERR_INVALID_OPERATION)
 * below 1040 cycles of integration or with a sub-array. Any other state is
 * stored; only 0 counts as off. While FLIM is on, live mode, sub-arrays, the
 * dual and triple gates are refused and the frame limit is divided by the
 * steps. Takes effect at the next run start. */
ORVANE_NODISCARD int32_t OrvaneSetFlimState(CameraHandle *handle, uint32_t state);

/* The scan: `steps` positions (1..1000) `stepShift` shift units apart
 * (1..1000), the first at `startShift` (-1000..500, moved to a deliverable
 * shift; the last position stepShift below 500 at most:
 * steps x stepShift + startShift <= 500), gate 1 `width` % wide (0..100,
 * written to gate 1 at once). *frameLength receives the length of one FLIM
 * frame in cycles: the exposures, the gate moves (17 cycles per shift unit, at
 * least 1040 each) and a fixed part; it is computed from the integration
 * time and summed frames set before this call. ERR_NULL_POINTER for a null
 * frameLength, before anything is stored. */
ORVANE_NODISCARD int32_t OrvaneSetFlimPar(CameraHandle *handle, uint16_t steps, uint16_t stepShift, int16_t startShift,
                                          uint16_t width, uint32_t *frameLength);

/* Dead time (hold-off) in ns after each detection: the nearest of the
 * camera's calibrated dead times (requests below 30 ns count as 30; a tie
 * goes to the shorter one), latched at once (300 ms). ERR_INVALID_OPERATION
 * in live mode. */
ORVANE_NODISCARD int32_t OrvaneSetDeadTime(CameraHandle *handle, uint16_t deadTime);

/* The dead time in ns the camera delivers for a request of `deadTime` ns
 * (the camera is not changed; the value is recorded as the hold-off the saved
 * files report). */
ORVANE_NODISCARD int32_t OrvaneGetDeadTime(CameraHandle *handle, uint16_t deadTime, uint16_t *out);

/* enable 1: the camera corrects the counts for the dead time (16-bit frames);
 * any other value: off. Takes effect at the next run start. */
ORVANE_NODISCARD int32_t OrvaneSetDeadTimeCorrection(CameraHandle *handle, int32_t enable);

/* Uploads the background the camera subtracts while background subtraction
 * is on: pixelCount 16-bit little-endian values in the row order of the
 * delivered images (at least 410 ms). The camera keeps it until the next
 * upload or power-off. ERR_INVALID_OPERATION in live mode; ERR_PIPE_READ
 * (prints nothing) when the camera did not take the upload whole, so it may
 * subtract what it held before; ERR_USB_NOT_RECOGNIZED when the board is
 * gone. The image is only read: `image` is const since ORVANE_API_VERSION 1
 * (callers compile as before; code that stores this function in a pointer
 * of the old type, without const, must update that type under -Werror). */
ORVANE_NODISCARD int32_t OrvaneSetBackgroundImg(CameraHandle *handle, const uint8_t *image);

/* enable 1 subtracts the uploaded background from every frame of the next
 * runs (16-bit frames; the frame limit is not doubled); other values are
 * stored as given and switch it off. */
ORVANE_NODISCARD int32_t OrvaneSetBackgroundSubtraction(CameraHandle *handle, uint32_t enable);

/* enable 1: advanced mode (free integration times and the advanced flag of
 * the next OrvaneSetCameraPar / OrvaneSetCameraParSubArray); other values
 * off. Settings already made are not recomputed. */
ORVANE_NODISCARD int32_t OrvaneSetAdvancedMode(CameraHandle *handle, uint32_t enable);

/* Trigger output at the next run start: 1 and 2 select the camera's two
 * trigger-output signals, any other value none. */
ORVANE_NODISCARD int32_t OrvaneSetTriggerOutState(CameraHandle *handle, uint32_t state);

/* state 1: runs follow the sync input, `frames` frames (0..100, 0 = no
 * count) per sync pulse; any other state ignores it. ERR_OUT_OF_RANGE for
 * frames above 100, whatever the state. */
ORVANE_NODISCARD int32_t OrvaneSetSyncInState(CameraHandle *handle, int32_t state, uint32_t frames);

/* ---- Run control ------------------------------------------------------*/

/* The setters only store; the camera acquires by the settings that the last
 * run start loaded. The run kinds go in this order:
 *   snap: setters, OrvaneApplySettings, OrvaneSnapPrepare, OrvaneSnapAcquire,
 *         then the snap's readers (image buffer and position, statistics,
 *         savers) until the next acquisition;
 *   live: setters, OrvaneLiveSetModeON (loads the settings itself),
 *         OrvaneLiveGetImg as often as wanted, OrvaneLiveSetModeOFF;
 *   continuous to file: setters, OrvaneContAcqToFileStart (loads the
 *         settings itself), OrvaneContAcqToFileGetMemory repeatedly,
 *         OrvaneContAcqToFileStop;
 *   continuous to memory: setters, OrvaneContAcqToMemoryStart (loads the
 *         settings itself), OrvaneContAcqToMemoryGetBuffer repeatedly,
 *         OrvaneContAcqToMemoryStop. */

/* Loads every acquisition setting into the camera and leaves it stopped
 * (ends live mode). Returns STATUS_OK or the camera fault it read back;
 * ERR_INVALID_OPERATION, touching nothing, while a continuous run goes on. */
ORVANE_NODISCARD int32_t OrvaneApplySettings(CameraHandle *handle);

/* Starts free-running live frames. ERR_INVALID_OPERATION with FLIM on, a
 * pixel count other than 32, 64, 128, 256, 1024 or 2048, or while a
 * continuous run goes on. */
ORVANE_NODISCARD int32_t OrvaneLiveSetModeON(CameraHandle *handle);

/* Stops live frames (waits one frame time). */
ORVANE_NODISCARD int32_t OrvaneLiveSetModeOFF(CameraHandle *handle);

/* ---- Snap acquisition -------------------------------------------------*/

/* Arms a snap: the camera records the next burst of frames into its memory.
 * ERR_INVALID_OPERATION in live mode, during a continuous run, for more than
 * 65536 16-bit frames, or
 * when frames, counters, pixel count, pixel width or FLIM were stored after
 * the last OrvaneApplySettings (apply them first); a camera fault left by an
 * earlier operation is returned until cleared. */
ORVANE_NODISCARD int32_t OrvaneSnapPrepare(CameraHandle *handle);

/* Reads the armed burst (8 MiB transfers), reorders it into row order, stops
 * the camera. ERR_INVALID_OPERATION when not armed or during a continuous
 * run (started after the prepare); ERR_PIPE_READ (silent) on a
 * failed transfer, the snap staying armed; camera faults as status codes.
 * A failure once the burst has started to arrive also ends the previous snap:
 * its readers refuse until a snap succeeds. */
ORVANE_NODISCARD int32_t OrvaneSnapAcquire(CameraHandle *handle);

/* The images of the last snap, in acquisition order, and their pixel width (8
 * or 16; 16-bit little-endian). The pointer is only byte-aligned and stays
 * valid until the next acquisition. */
ORVANE_NODISCARD int32_t OrvaneSnapGetImageBuffer(CameraHandle *handle, uint8_t **imageData, uint32_t *pixelBits);

/* Copies image (position - 1) + (counter - 1) of the last snap as pixelCount
 * 16-bit values (8-bit pixels widened). ERR_OUT_OF_RANGE before a snap or for
 * an image outside it. */
ORVANE_NODISCARD int32_t OrvaneSnapGetImgPosition(CameraHandle *handle, uint16_t *destination, uint32_t position,
                                                  uint16_t counter);

/* The shape of the last snap's data in OrvaneSnapGetImageBuffer. */
typedef struct OrvaneSnapGeometry {
    uint32_t frames;          /* frames in the snap */
    uint32_t counters;        /* counters per frame (1 for a sub-array) */
    uint32_t flimSteps;       /* FLIM gate positions per frame; 0 without FLIM */
    uint32_t imagesPerFrame;  /* counters, or flimSteps with FLIM */
    uint32_t images;          /* frames x imagesPerFrame, in acquisition order */
    uint32_t pixelsPerImage;  /* 2048, 1024 (half array) or 1..256 (sub-array) */
    uint32_t bitsPerPixel;    /* 8 or 16 (little-endian) */
    uint64_t imageBytes;      /* images x pixelsPerImage x bitsPerPixel / 8 */
} OrvaneSnapGeometry;

/* Fills *geometry from the settings the last snap was taken with.
 * ERR_INVALID_OPERATION before a successful snap. */
ORVANE_NODISCARD int32_t OrvaneSnapGetGeometry(CameraHandle *handle, OrvaneSnapGeometry *geometry);

/* The most frames a snap with the current settings may hold (the bound
 * OrvaneSetCameraPar and OrvaneSetCameraParSubArray check for a repeat of
 * the stored frame parameters, the 65536-frame limit of 16-bit data, and the
 * 128 MiB burst OrvaneSnapAcquire reads), at the data width the camera
 * reports now; and one frame time (summed frames x integration time) in
 * seconds. */
ORVANE_NODISCARD int32_t OrvaneGetFrameLimits(CameraHandle *handle, uint32_t *maxFrames, double *frameSeconds);

/* ---- Live images ------------------------------------------------------*/

/* Fetches the current live frame: counterCount images of pixelCount 16-bit
 * pixels in row order (8-bit data: 0..255) into a buffer of at least
 * 2 x counterCount x pixelCount bytes. ERR_INVALID_OPERATION when live mode is
 * off; ERR_PIPE_READ (silent) on a failed transfer; camera faults. */
ORVANE_NODISCARD int32_t OrvaneLiveGetImg(CameraHandle *handle, uint16_t *image);

/* ---- Continuous acquisition -------------------------------------------*/

/* A continuous run: the camera acquires without end into its 512 MiB memory
 * and the application drains it, often enough that it never fills, by
 * calling GetMemory (to files) or GetBuffer (to memory) repeatedly; each
 * call moves at most 128 MiB. Apply the settings first; the start loads them
 * again. Data come in whole images of the run's pixel width (OrvaneIs16Bit
 * after the start), images of a frame consecutive. ERR_MEMORY_FULL: the
 * camera memory overflowed and lost frames; the data of the call are still
 * delivered. ERR_PIPE_READ (silent): a transfer failed. The run goes on
 * after any failure until it is stopped. A start is refused
 * (ERR_INVALID_OPERATION) in live mode and while a run of the other kind
 * goes on; a second start of the same kind without a stop ends the first
 * run (its last file finished) and begins a new one. A refused start touches
 * nothing: a run going on keeps its camera and its files. */

/* Starts a run into the raw files path + ".orv" (".orvf" with FLIM on), then
 * path + "2" + ext, path + "3" + ext, ... each split at 1 GiB
 * (ORVANE_SERIES_SPLIT_BYTES). Every file
 * is new: ERR_FILE_CREATE, with nothing touched, when any file of that
 * series exists already or the first cannot be created; ERR_OUT_OF_RANGE for
 * an empty path, one ending in '/' or one longer than 1024 characters;
 * ERR_INVALID_OPERATION as above. */
ORVANE_NODISCARD int32_t OrvaneContAcqToFileStart(CameraHandle *handle, const char *path);

/* Drains the camera memory into the files; *bytesMoved = bytes written.
 * ERR_INVALID_OPERATION without a run to file. ERR_FILE_CREATE when a file
 * cannot be created or written: every byte written stays, each file's
 * header counts the frames it holds, and the run goes on in the next file
 * from the next whole frame. A transfer or camera fault other than a full
 * memory drops the data of the call (*bytesMoved then holds the fill found)
 * and the series goes on in the next file. */
ORVANE_NODISCARD int32_t OrvaneContAcqToFileGetMemory(CameraHandle *handle, double *bytesMoved);

/* Stops the camera (data still in its memory are not fetched) and finishes
 * the last file: whole frames, their number in the header. The run is over
 * whatever the camera reports: the file is finished also then, and the fault
 * returned. ERR_INVALID_OPERATION, touching nothing, without a run to file
 * (a run to memory has its own stop). */
ORVANE_NODISCARD int32_t OrvaneContAcqToFileStop(CameraHandle *handle);

/* Starts a run whose data GetBuffer hands over; refused as above. */
ORVANE_NODISCARD int32_t OrvaneContAcqToMemoryStart(CameraHandle *handle);

/* Drains part of the camera memory into the library's frame buffer: *data
 * points at whole images in acquisition order, *byteCount says how many
 * bytes (0 when the camera held too little). They stay valid until the next
 * acquisition call; a snap held in the frame buffer is gone (statistics and
 * savers then refuse with ERR_INVALID_OPERATION). ERR_INVALID_OPERATION
 * without a run to memory (during a run to file its images would be missing
 * from the files); voltage drop and too much light return without data. */
ORVANE_NODISCARD int32_t OrvaneContAcqToMemoryGetBuffer(CameraHandle *handle, double *byteCount, uint8_t **data);

/* Stops the camera, whatever run goes on (a run to file gets its last file
 * finished) and also without one; data still in its memory are not fetched. */
ORVANE_NODISCARD int32_t OrvaneContAcqToMemoryStop(CameraHandle *handle);

/* ---- Images of a run to file (ORVANE_API_VERSION 8) --------------------*/

/* Receives images of a run to file: byteCount bytes at `data`, valid only
 * during the call. */
typedef void (*OrvaneImageSink)(const uint8_t *data, uint64_t byteCount, void *user);

/* Hands the images a run to file writes to `sink` as well (with `user`
 * passed along), so that an application can analyse or show them without
 * reading the files back: each read of OrvaneContAcqToFileGetMemory (at most
 * two a call) calls it once its images are in the files, with those bytes as
 * the camera delivered them, frame after frame (a frame may be cut between
 * two calls and goes on in the next). A read whose data are dropped (a
 * transfer or camera fault) or that a file could not take is not handed over:
 * GetMemory returns that fault. A full camera memory (ERR_MEMORY_FULL) lost
 * frames before the images handed over. The sink runs on the thread of the
 * GetMemory call and must not call the library with this handle. It stays
 * set, for later runs too, until it is changed; NULL removes it.
 * ERR_NULL_POINTER without a handle. */
ORVANE_NODISCARD int32_t OrvaneContAcqToFileSetImageSink(CameraHandle *handle, OrvaneImageSink sink, void *user);

/* ---- Stop request (ORVANE_API_VERSION 2) ------------------------------*/

/* Asks the acquisition running on `handle` to end early, and returns at once.
 * It only stores into a lock-free flag of the handle: another thread, or a
 * signal handler (the call is async-signal-safe), may call it while the
 * handle's own thread is inside a call. It prints nothing, also for a NULL
 * handle (ERR_NULL_POINTER); the handle must stay open until it returns.
 *
 * The waits of an acquisition are cut into slices of at most 50 ms that look
 * at the request, so the call that waits returns within 0.2 s of it,
 * whatever the frame time:
 *   OrvaneSnapAcquire: before each transfer it waits until the camera memory
 *     holds the frames the transfer reads (no read waits for frames still to
 *     come), and one frame time after the burst. On a request it stops the
 *     camera at once (the frames not yet read are dropped; the camera is left
 *     stopped and disarmed), holds no snap (the snap's readers refuse until
 *     the next snap succeeds) and returns ERR_STOPPED_ON_REQUEST with its
 *     line; a camera fault seen at that stop is returned by the next
 *     OrvaneSnapPrepare.
 *   OrvaneLiveSetModeOFF, OrvaneContAcqToFileStop, OrvaneContAcqToMemoryStop:
 *     the one frame time they wait between their two stop writes ends early
 *     and the stop completes as usual, with its usual result.
 * Not cut: OrvaneLiveGetImg (it waits at most for the first frame after
 * OrvaneLiveSetModeON), the continuous drains (they move only what the camera
 * memory already holds, at most 128 MiB a call, about 0.4 s at 340 MB/s: look
 * at your own stop between calls and end the run with its Stop call) and the
 * fixed waits of the start calls (about 0.1 s).
 *
 * Each acquisition's start (OrvaneSnapPrepare, OrvaneLiveSetModeON,
 * OrvaneContAcqToFileStart, OrvaneContAcqToMemoryStart), once its checks have
 * passed and before it starts the camera, clears the request: a request left
 * over from an earlier acquisition does not end the next, and one that comes
 * during the start or after it ends this acquisition. A caller whose own
 * interrupt may have come just before a start call (between its check and
 * the call) checks again once the call returns and repeats the request: the
 * acquisition then stops at its first wait. */
ORVANE_NODISCARD int32_t OrvaneRequestStop(CameraHandle *handle);

/* ---- Frame statistics -------------------------------------------------*/

/* Per-pixel mean of counter 1..3 over the frames of the last snap, into
 * pixelCount doubles. ERR_INVALID_OPERATION before a snap; ERR_OUT_OF_RANGE for
 * a counter the snap did not record. */
ORVANE_NODISCARD int32_t OrvaneAverageImg(CameraHandle *handle, double *average, uint16_t counter);

/* Per-pixel sample standard deviation (divided by frames - 1; NaN for one
 * frame), same checks as OrvaneAverageImg; ERR_NO_MEMORY without working memory. */
ORVANE_NODISCARD int32_t OrvaneStDevImg(CameraHandle *handle, double *deviation, uint16_t counter);

/* ---- Correlation ------------------------------------------------------*/

/* Multi-tau correlator, fed one intensity sample at a time. Level 0 holds
 * the last 16 samples and sums the products at lags 1..16; each further
 * level k sums bins of 2^k samples and the products at lags 2^k x (9..16)
 * samples (18..32, 36..64, ...). The record and all its arrays belong to
 * the correlator: ConstrCorrChannels creates it, DestrCorrChannels frees it.
 * The functions below take a record ConstrCorrChannels returned; a NULL
 * record does nothing. */
typedef struct CorrChannels {
    int32_t levelCount; /* L: level 0 plus L - 1 binned levels */
    double *acc;        /* L + 1 entries; entry k: values shifted out of level k - 1 since level k ran */
    double **ch;        /* L delay lines, 16 entries at level 0 and 8 above, entry 0 the newest */
    double *G;          /* 8 L + 8 product sums, one per lag (g(tau) after NormalizeG) */
    double *Zi;         /* L entries; entry k: sum of the samples since level k ran */
    uint32_t *conti;    /* L entries; entry k: samples since level k ran */
} CorrChannels;

/* A cleared correlator of `levels` levels (1..32), or NULL for another level
 * count or when memory runs out. */
CorrChannels *ConstrCorrChannels(int32_t levels);

/* 1 when `c` and all its arrays exist, else 0. */
ORVANE_NODISCARD int32_t CheckMemCorrChannels(CorrChannels *c);

/* Frees the correlator and its arrays. */
void DestrCorrChannels(CorrChannels *c);

/* Zeroes the sums and delay lines, keeping the record for the next trace. */
void CorrChannels_Clear(CorrChannels *c);

/* Feeds one sample. */
void MultiTauCorr(int32_t sample, CorrChannels *c);

/* After the last of N samples: G[i] becomes G[i] / ((N - lag) x w x norm),
 * with w the bin width of the lag's level and 1 in place of N - lag where
 * N - lag < 1, and tau[i] = lag x dt (8 L + 8 values). With norm the squared
 * mean intensity, G is g(tau), which tends to 1 for uncorrelated counts. */
void NormalizeG(CorrChannels *c, double *tau, uint32_t N, double norm, double dt);

/* Prints the delay lines, G, Zi and conti on standard output. */
void CorrChannels_Print(CorrChannels *c);

/* Writes "out.txt" in the current directory: one line "lag-minus-bin-width
 * G/w/norm" per lag. Written as the savers below write (a temporary name,
 * renamed when complete); nothing is written when "out.txt" is taken by
 * something other than a regular file (a FIFO, a device, a folder, or a
 * symlink to one), which is left as it was. */
void SaveCorr(CorrChannels *c, double norm);

/* Circular autocorrelation of the first n' values of `data` into `ans`
 * (n' values): ans[k] = sum over j of data[j] x data[(j + k) mod n'], with n'
 * the largest power of two not above n. Nothing happens for n below 2 or
 * from 2^31 on. The inputs of correl and correl_NR are only read and const
 * since ORVANE_API_VERSION 1: code that stores either in a function pointer
 * of the old type must update that type (a warning, an error under
 * -Werror). */
void correl(const double *data, uint32_t n, double *ans);

/* Circular cross-correlation of the first n' values (as for correl):
 * ans[k] = sum over j of data1[(j + k) mod n'] x data2[j]; ans[n' - m] is
 * lag -m. Nothing happens for n outside 2..2^31 - 1 or without memory for
 * the second spectrum. */
void correl_NR(const double *data1, const double *data2, uint32_t n, double *ans);

/* Chooses the correlation imaging method: mode 1 multi-tau with `size`
 * levels (1..32, 8 x size + 8 lags), mode 0 FFT with `size` lags (3 or
 * more); enable 1 switches correlation on, 0 off. ERR_OUT_OF_RANGE for other
 * modes, sizes or enable values; ERR_INVALID_OPERATION with FLIM on;
 * ERR_NO_MEMORY when the multi-tau correlator cannot be built. */
ORVANE_NODISCARD int32_t OrvaneSetCorrelationMode(CameraHandle *handle, uint32_t mode, int32_t size, int32_t enable);

/* Computes g(tau) of every pixel of counter 1..3 over the frames of the last
 * snap, normalised by the squared mean of the pixel; the curves stay in the
 * handle until the next computation. FFT: the circular autocorrelation of
 * the first M frames (M the largest power of two not above the frame count,
 * a warning on standard error when M is below it) divided by M; lags 0 ..
 * lags - 1 frames. Multi-tau: lags 1..16, 18..32, ... frames. A pixel that
 * never counted gets non-finite values (with a warning under FFT).
 * ERR_INVALID_OPERATION before a snap, with FLIM on or with correlation off;
 * ERR_TOO_FEW_IMAGES when M is not above the lags (FFT);
 * ERR_OUT_OF_RANGE for a counter the snap did not record (no curves kept);
 * ERR_NO_MEMORY. */
ORVANE_NODISCARD int32_t OrvaneCorrelationImg(CameraHandle *handle, uint16_t counter);

/* Writes the last computed curves to `path` (used as given): lag count
 * (i32), pixel count (u32), mode (u32), then the curves (pixel 0's first) and
 * the lag times in seconds as doubles, all little-endian, no padding.
 * ERR_INVALID_OPERATION before any computation; ERR_FILE_CREATE when the file
 * cannot be written completely (no partial file is left) or `path` is taken
 * by something other than a regular file (left unopened), as for the image
 * savers below. */
ORVANE_NODISCARD int32_t OrvaneSaveCorrelationImg(CameraHandle *handle, const char *path);

/* ---- Correlation curves in memory (ORVANE_API_VERSION 1) --------------*/

/* The shape of the curves OrvaneCorrelationImg computed last: *lagCount lags
 * per curve, *pixelCount curves (one per pixel), *mode 1 multi-tau or 0 FFT.
 * ERR_NULL_POINTER; ERR_INVALID_OPERATION before any computation (or after
 * one that failed). */
ORVANE_NODISCARD int32_t OrvaneCorrelationSize(CameraHandle *handle, uint32_t *lagCount, uint32_t *pixelCount,
                                               uint32_t *mode);

/* Copies the last computed curves into caller arrays: `tau` (room for
 * tauCapacity doubles) receives the lagCount lag times in seconds, `curves`
 * (room for curveCapacity doubles) the pixelCount x lagCount values of
 * g(tau), pixel 0's curve first; the same numbers OrvaneSaveCorrelationImg
 * writes. ERR_NULL_POINTER; ERR_INVALID_OPERATION before any computation;
 * ERR_OUT_OF_RANGE, with nothing copied, when either array is too small
 * (see OrvaneCorrelationSize). */
ORVANE_NODISCARD int32_t OrvaneGetCorrelationCurves(CameraHandle *handle, double *tau, uint32_t tauCapacity,
                                                    double *curves, uint64_t curveCapacity);

/* ---- Streaming analysis (ORVANE_API_VERSION 5) ---------------------------*/

/* Per-pixel mean, sample deviation and multi-tau g(tau) of a run far longer
 * than a snap, fed the run's data as they come (the buffers of
 * OrvaneContAcqToMemoryGetBuffer, the data of a raw file, a snap's images)
 * and read at any time without stopping. The data are frames of
 * imagesPerFrame images of pixelsPerImage pixels, as the camera delivers
 * them; a buffer may end anywhere, even inside an image: the rest of the
 * frame is taken from the next buffer.
 *
 * Exact: after the frames of a snap, fed in any pieces, the curves are
 * those of OrvaneCorrelationImg in multi-tau mode on that snap to the bit at
 * every lag some pair of frames reaches, and the mean and deviation those of
 * OrvaneAverageImg and OrvaneStDevImg, for any thread count. The state does
 * not grow with the run (OrvaneStreamAnalysisInfo reports its size).
 *
 * Threads: the object computes on `threads` threads, the calling one
 * included (threads - 1 are started at creation and ended by
 * OrvaneStreamAnalysisDestroy); each call returns when its work is done.
 * After a call they watch for the next one for 0.2 ms, then sleep: calls that
 * follow one another closely start at once. Its calls may come from
 * different threads: they take turns. Different objects are independent. */
typedef struct OrvaneStreamAnalysis OrvaneStreamAnalysis;

typedef struct OrvaneStreamConfig {
    uint32_t structBytes;    /* sizeof(OrvaneStreamConfig): this layout (later versions add fields at the end) */
    uint32_t pixelsPerImage; /* 2048, 1024 (half array) or 1..256 (sub-array) */
    uint32_t imagesPerFrame; /* counters 1..3 (1 for a sub-array), or FLIM steps 1..1000 */
    uint32_t bitsPerPixel;   /* 8 or 16 (little-endian) */
    uint32_t image;          /* the image of each frame analysed, 1..imagesPerFrame; 0: every one */
    double frameSeconds;     /* from one frame to the next: the lag times' unit (OrvaneGetFrameLimits) */
    int32_t levels;          /* multi-tau levels 1..32 (8 x levels + 8 lags); 0: no correlation */
    uint32_t statistics;     /* 1: mean and deviation; 0: none */
    uint32_t firstPixel;     /* the pixels analysed: [firstPixel, lastPixel) of the (binned) */
    uint32_t lastPixel;      /*   image, for example a process's share; 0 and 0: all */
    uint32_t threads;        /* 1..64; 0 means 1 */
    uint32_t binning;        /* 0 or 1 (none), 2 or 3: sums of b x b pixels are analysed in place of
                                the pixels (full and half array only; an image 32 / b pixels wide,
                                rows / b high, whole blocks only: 3 x 3 leaves the last 2 columns
                                and the last row of 64 out) */
} OrvaneStreamConfig;

/* What the object holds now. */
typedef struct OrvaneStreamInfo {
    uint32_t structBytes;   /* sizeof(OrvaneStreamInfo) */
    uint32_t pixels;        /* pixels analysed: lastPixel - firstPixel */
    uint32_t images;        /* images analysed per frame: 1 or imagesPerFrame */
    int32_t lagCount;       /* 8 x levels + 8, or 0 without correlation */
    uint64_t frames;        /* whole frames analysed */
    uint64_t gaps;          /* gaps marked (OrvaneStreamAnalysisMarkGap) */
    uint64_t pendingBytes;  /* bytes of a frame not yet complete */
    uint64_t stateBytes;    /* the correlation state (independent of the run's length) */
} OrvaneStreamInfo;

/* Creates an object from *config. STATUS_OK with *analysis set;
 * ERR_NULL_POINTER; ERR_OUT_OF_RANGE for a structBytes below this layout's, a
 * field outside its range, neither correlation nor statistics, or binning of
 * a sub-array; ERR_NO_MEMORY. */
ORVANE_NODISCARD int32_t OrvaneStreamAnalysisCreate(const OrvaneStreamConfig *config, OrvaneStreamAnalysis **analysis);

/* Ends the object's threads and frees it; NULL does nothing. */
void OrvaneStreamAnalysisDestroy(OrvaneStreamAnalysis *analysis);

/* Analyses byteCount bytes of the run, continuing where the last call
 * ended. ERR_NULL_POINTER (data may be NULL for 0 bytes); ERR_OUT_OF_RANGE
 * when the run would pass 2^32 - 1 frames (nothing of the call analysed);
 * ERR_NO_MEMORY. */
ORVANE_NODISCARD int32_t OrvaneStreamAnalysisFeed(OrvaneStreamAnalysis *analysis, const uint8_t *data, uint64_t byteCount);

/* Marks a gap in the run (frames lost: ERR_MEMORY_FULL, a dropped transfer)
 * after the data fed so far: no pair of frames across it is correlated (the
 * lag counts of each side are added), while the mean and deviation take
 * every frame. *droppedBytes (may be NULL) receives the bytes of an
 * incomplete frame before the gap, which are discarded: then
 * ERR_PARTIAL_FRAME, else STATUS_OK. */
ORVANE_NODISCARD int32_t OrvaneStreamAnalysisMarkGap(OrvaneStreamAnalysis *analysis, uint64_t *droppedBytes);

/* The end of a run: *leftoverBytes (may be NULL) receives the bytes of an
 * incomplete last frame, which are discarded: then ERR_PARTIAL_FRAME, else
 * STATUS_OK. Results stay readable; feeding again starts a new stretch of
 * the same run, as after a gap. */
ORVANE_NODISCARD int32_t OrvaneStreamAnalysisFinish(OrvaneStreamAnalysis *analysis, uint64_t *leftoverBytes);

/* Fills *info (info->structBytes set by the caller to its size).
 * ERR_NULL_POINTER; ERR_OUT_OF_RANGE for a structBytes below this layout's. */
ORVANE_NODISCARD int32_t OrvaneStreamAnalysisInfo(const OrvaneStreamAnalysis *analysis, OrvaneStreamInfo *info);

/* The mean and the sample deviation (divided by frames - 1; NaN for one
 * frame) of every pixel analysed in image `image` (1..imagesPerFrame, one
 * analysed) over the frames so far, pixel firstPixel first, into arrays of
 * pixelCapacity doubles (either may be NULL). ERR_NULL_POINTER;
 * ERR_OUT_OF_RANGE for an image not analysed or a capacity below the pixel
 * count; ERR_INVALID_OPERATION without statistics or before any frame. */
ORVANE_NODISCARD int32_t OrvaneStreamAnalysisStatistics(OrvaneStreamAnalysis *analysis, uint32_t image, double *mean,
                                       double *deviation, uint32_t pixelCapacity);

/* The correlation of image `image` over the frames so far: tau, lagCount lag
 * times in seconds (lags 1..16, 18..32, ... frames, as OrvaneCorrelationImg);
 * curves, pixels x lagCount values of g(tau) normalised as NormalizeG does
 * with the squared mean of the pixel, NaN at the lags no pair of frames
 * reaches yet (and for a pixel that never counted: 0 / 0); decay, per pixel
 * the first lag time at which g - 1 falls below (g(first lag) - 1) / e, NaN
 * if it never does. Any array may be NULL; tau holds lagCapacity values,
 * decay pixelCapacity, curves pixelCapacity x lagCapacity (filled with
 * lagCount values per pixel, one pixel after the other). ERR_NULL_POINTER; ERR_OUT_OF_RANGE for an image not analysed or a
 * capacity too small; ERR_INVALID_OPERATION without correlation or before
 * any frame; ERR_NO_MEMORY. */
ORVANE_NODISCARD int32_t OrvaneStreamAnalysisCorrelation(OrvaneStreamAnalysis *analysis, uint32_t image, double *tau,
                                        int32_t lagCapacity, double *curves, double *decay,
                                        uint32_t pixelCapacity);

/* ---- Exact sums of the streaming statistics (ORVANE_API_VERSION 6) -------*/

/* The statistics of a run split across objects (processes, machines): each
 * object takes some of the frames, hands out its exact sums, the sums add up
 * (as unsigned 64-bit integers) and the total gives the mean and deviation
 * one object fed every frame would give, to the bit. */

/* The sums behind OrvaneStreamAnalysisStatistics: per analysed pixel of
 * image `image` (1..imagesPerFrame, one analysed), pixel firstPixel first,
 * the sum of its values and of their squares over the frames so far, into
 * arrays of pixelCapacity values (either may be NULL); *frames (may be NULL)
 * receives the number of frames, 0 before any (the sums are then 0).
 * ERR_NULL_POINTER; ERR_OUT_OF_RANGE for an image not analysed or a capacity
 * below the pixel count; ERR_INVALID_OPERATION without statistics. */
ORVANE_NODISCARD int32_t OrvaneStreamAnalysisSums(OrvaneStreamAnalysis *analysis, uint32_t image, uint64_t *valueSums,
                                                  uint64_t *squareSums, uint32_t pixelCapacity, uint64_t *frames);

/* The mean and the sample deviation OrvaneStreamAnalysisStatistics gives
 * for `frames` frames with these sums, `pixels` of each array; mean or
 * deviation may be NULL (squareSums then too, without deviation).
 * ERR_NULL_POINTER; ERR_OUT_OF_RANGE for 0 frames, more than 2^32 - 1, or a
 * square sum below (value sum)^2 / frames, which no run gives. */
ORVANE_NODISCARD int32_t OrvaneStatisticsFromSums(uint64_t frames, const uint64_t *valueSums,
                                                  const uint64_t *squareSums, uint32_t pixels, double *mean,
                                                  double *deviation);

/* ---- Lags a run reaches (ORVANE_API_VERSION 9) ----------------------------*/

/* Which lags of the multi-tau layout of `levels` levels (1..32; 8 x levels +
 * 8 lags: level 0's 16 at 1..16 frames, then 8 per level k >= 1 at 2^k x
 * (9..16) frames) some pair of frames of a run of `frames` frames reaches:
 * a pair of whole bins of the lag's level that far apart. reached[i] becomes
 * 1 where one does and 0 where none does; at those lags
 * OrvaneCorrelationImg's curves hold 0 and OrvaneStreamAnalysisCorrelation's
 * NaN, neither a measurement. `reached` holds reachedCount bytes, of which
 * the first 8 x levels + 8 are written. ERR_NULL_POINTER; ERR_OUT_OF_RANGE,
 * with nothing written, for levels outside 1..32 or reachedCount below
 * 8 x levels + 8. */
ORVANE_NODISCARD int32_t OrvaneMultiTauLagsReached(int32_t levels, uint64_t frames, uint8_t *reached,
                                                   int32_t reachedCount);

/* ---- Image files ------------------------------------------------------*/

/* Format codes of the savers. */
enum {
    ORVANE_FORMAT_RAW = 0,      /* the library's raw file: ".orv" (".orvf" for FLIM) */
    ORVANE_FORMAT_OME_TIFF = 2  /* OME-TIFF with OME-XML metadata: ".ome.tiff" */
};

/* Reads image (frame, counter), both 1-based, of a raw file: its pixels widened
 * to 16 bits into `image` (at least the file's pixel count) and the file's
 * 1024-byte header into `header`. ERR_FILE_READ for a missing, foreign or
 * short file, and for a file whose pixel count is none the camera delivers
 * (2048, 1024, or 1 to 256): then neither `image` nor `header` is written, so
 * an `image` of 2048 values always suffices. ERR_OUT_OF_RANGE for frame or counter 0 or a counter above the
 * file's counters per frame. */
ORVANE_NODISCARD int32_t OrvaneReadOrvaneFileFormatImage(const char *fileName, uint32_t frame, uint16_t counter,
                                                         uint16_t *image, uint8_t *header);

/* ---- Raw file header (ORVANE_API_VERSION 1) --------------------------- */

/* The header block of a raw file, field by field (multi-byte fields are
 * little-endian in the file). Texts are cut at their first zero byte and
 * always zero-terminated here. */
typedef struct OrvaneRawHeader {
    char boardSerial[ORVANE_BOARD_SERIAL_BYTES]; /* bytes 0-9 */
    char deviceId[ORVANE_DEVICE_ID_BYTES];       /* bytes 10-41 */
    uint16_t firmwareVersion;                    /* version x 100, for example 105 */
    uint8_t firmwareRevision;                    /* 0 for 'A' */
    char timestamp[21];                          /* bytes 45-64: local time of the save, "YYYY-MM-DDThh:mm:ss" */
    uint8_t rows;                                /* 64, or 32 for the half array and sub-arrays */
    uint8_t columns;                             /* 32 */
    uint8_t bitsPerPixel;                        /* 8, 16, or 64 for a mean saved as doubles */
    uint8_t counters;                            /* images per frame record (a mean file: the snap's counters) */
    uint16_t integrationCycles;                  /* integration time in 10 ns cycles, low 16 bits */
    uint16_t summedFrames;
    uint8_t deadTimeCorrection;                  /* 1 on */
    uint8_t gateDutyCyclePercent[3];             /* gates 1 to 3 */
    uint16_t holdOff;                            /* the settings' hold-off value: see below */
    uint8_t backgroundSubtraction;               /* the switch when the snap was taken */
    uint8_t signedData;
    uint32_t frameRecords;                       /* frames the run or snap counted */
    uint8_t averaged;                            /* 1: one mean image */
    uint8_t averagedCounter;                     /* its counter, 1 to 3 */
    uint16_t averagedFrames;                     /* frames averaged */
    uint16_t syncInFrames;
    uint16_t pixelCount;                         /* pixels per image */
    uint8_t flimPresent;                         /* 1: the FLIM fields below hold the scan */
    uint16_t flimStepShift;                      /* shift units between gate positions */
    uint16_t flimSteps;                          /* gate positions per frame */
    uint32_t flimFrameLength;                    /* 10 ns cycles */
    uint16_t flimBinWidth;                       /* ps x 1000 of a shift unit */
    uint8_t multiGateKind;                       /* 0 none, 2 dual, 3 triple gate */
    int16_t multiGateStart;                      /* shift units */
    uint8_t multiGateWidthPercent[3];
    int16_t multiGateGap[2];                     /* shift units */
    uint16_t multiGateBinWidth;                  /* ps x 1000 of a shift unit */
    uint8_t coarseGatePresent[3];                /* 1: gate g + 1 was a coarse gate */
    uint16_t coarseGateStart[3];                 /* 10 ns cycles */
    uint16_t coarseGateStop[3];
} OrvaneRawHeader;

/* Decodes the ORVANE_RAW_HEADER_BYTES bytes of a raw file's header (as
 * OrvaneReadOrvaneFileFormatImage delivers them) into *out; it checks
 * nothing of the contents. holdOff is what the settings held when the file
 * was written: the dead time in ns that OrvaneSetDeadTime or
 * OrvaneGetDeadTime delivered last, or before either was called, the
 * hold-off code the open latched (a number of 0 to 63, 10 by default), so a
 * value alone does not tell which. STATUS_OK or ERR_NULL_POINTER. */
ORVANE_NODISCARD int32_t OrvaneDecodeRawHeader(const uint8_t header[ORVANE_RAW_HEADER_BYTES], OrvaneRawHeader *out);

/* Saves frames firstFrame..lastFrame (1-based) of the last snap as
 * baseName + ".orv", or as OME-TIFF: one file per counter, baseName,
 * baseName + "2", baseName + "3", each + ".ome.tiff". ERR_OUT_OF_RANGE for an
 * empty baseName, one ending in '/', or a file name of 256 characters or more;
 * ERR_FILE_CREATE when a name is taken by something other than a regular file
 * (a FIFO, a device, a folder; left unopened) or a file cannot be written.
 * Each file is written under a temporary name in its folder and renamed into
 * place when complete, after all files of the call are: a failed save leaves
 * no file of its own and every existing file (or symlink) of its names as it
 * was; a complete one replaces them (a symlink itself, not its target). The
 * other savers below name and replace their files the same way. */
ORVANE_NODISCARD int32_t OrvaneSaveImgDisk(CameraHandle *handle, uint32_t firstFrame, uint32_t lastFrame,
                                           const char *baseName, uint32_t format);

/* Saves the whole FLIM snap (flimSteps x frameCount images, one page each) as
 * baseName + ".orvf" or baseName + ".ome.tiff"; ERR_INVALID_OPERATION unless
 * FLIM is on and the snap was taken with it. */
ORVANE_NODISCARD int32_t OrvaneSaveFlimDisk(CameraHandle *handle, const char *baseName, uint32_t format);

/* Saves the mean of counter 1..3 over the snap (OrvaneAverageImg) as one
 * image: 16-bit integers (rounded half up, at most 65535) or, with
 * doubleData 1, 64-bit doubles; baseName + ".orv" or baseName + ".ome.tiff".
 * A counter outside the snap is reported by OrvaneAverageImg (ERR_OUT_OF_RANGE). */
ORVANE_NODISCARD int32_t OrvaneSaveAveragedImgDisk(CameraHandle *handle, uint16_t counter, const char *baseName, uint32_t format,
                                                   uint16_t doubleData);

/* ---- OME-TIFF stacks (ORVANE_API_VERSION 3) ------------------------------ */

/* One OME-TIFF file holding a whole stack: the frames as time (T), counters
 * or computed images as named channels (C) and, for a FLIM scan, the gate
 * positions as an axis of their own, in a pixel type of counts (8 or 16
 * bits) or of computed values (32-bit floats: means, deviations, lifetimes).
 * tifffile reads it as one array of axes "TCYX", or "THCYX" with gate
 * positions ("H", lifetime: an OME Modulo annotation along T labelled with
 * the positions in ps); axes of size 1 are dropped by readers that squeeze.
 * The OME-XML holds one TiffData with the plane count, the channel names,
 * the time increment (frameSeconds divided by the gate positions, since T
 * runs through the positions of each frame), the pixel size in µm and,
 * given a camera or the header of the raw file the frames come from, the
 * camera's identity and the settings the frames were taken with.
 *
 * The planes are appended in file order: for each frame, for each gate
 * position (one when there is no gate axis), each channel's image of
 * 32 x rows pixels, row after row, little-endian. Memory does not grow with
 * the stack, so a series of any length converts with bounded memory. The
 * file is written under a temporary name in the target's folder and takes
 * its name only when OrvaneStackWriterFinish completes it; a writer aborted
 * or destroyed before that removes its temporary file and leaves the target
 * as it was. Since the plane count is declared at the open, the writer
 * decides there whether the file passes 4 GiB and is then a BigTIFF (64-bit
 * offsets), else a classic TIFF: OrvaneStackWriterGetState tells which. A
 * caller that caps the planes per file opens one writer per file with the
 * frames that file holds.
 *
 * A writer is used from one thread at a time; different writers are
 * independent. */

typedef struct OrvaneStackWriter OrvaneStackWriter;

/* Pixel types of a stack. */
enum {
    ORVANE_PIXELS_UINT8 = 1,
    ORVANE_PIXELS_UINT16 = 2,
    ORVANE_PIXELS_FLOAT32 = 3  /* IEEE 754 single precision */
};

/* Flags of OrvaneStackWriterOpen. */
enum {
    ORVANE_STACK_OVERWRITE = 1  /* an existing regular file of the name is replaced */
};

enum {
    ORVANE_STACK_MAX_CHANNELS = 64,
    ORVANE_STACK_MAX_GATE_POSITIONS = 4096,
    ORVANE_STACK_MAX_NAME_BYTES = 255,         /* a channel name, without its NUL */
    ORVANE_STACK_MAX_DESCRIPTION_BYTES = 65535 /* the description, without its NUL */
};

/* The camera's pixel pitch in µm, the pixel size its files report. */
enum { ORVANE_PIXEL_SIZE_UM = 150 };

/* What a stack holds. Arrays and strings belong to the caller and are read
 * during OrvaneStackWriterOpen only. */
typedef struct OrvaneStackDescription {
    uint32_t rows;                   /* image height, 1..ORVANE_ROWS; images are ORVANE_COLUMNS wide */
    uint32_t pixelType;              /* ORVANE_PIXELS_* */
    uint32_t frames;                 /* T, 1 or more */
    uint32_t channels;               /* C, 1..ORVANE_STACK_MAX_CHANNELS */
    uint32_t gatePositions;          /* gate positions per frame, 0 for no gate axis */
    const char *const *channelNames; /* `channels` names (an entry may be NULL or ""), or NULL: unnamed */
    const double *gatePositionsPs;   /* `gatePositions` gate delays in ps in scan order (the
                                        delivered shifts), or NULL when gatePositions is 0 */
    double frameSeconds;             /* time from one frame to the next in s, or 0: not known */
    double pixelSizeUm;              /* pixel pitch in µm (ORVANE_PIXEL_SIZE_UM for the camera's
                                        images), or 0: not known */
    const char *imageName;           /* the image's name (a path's folders are cut off), or NULL */
    const char *description;         /* free text (what was taken and how), or NULL */
    const char *acquisitionDate;     /* local time "YYYY-MM-DDThh:mm:ss", or NULL: the raw
                                        header's time, else now */
    const uint8_t *rawHeader;        /* the ORVANE_RAW_HEADER_BYTES header block of the raw file
                                        the frames come from (as OrvaneReadOrvaneFileFormatImage
                                        gives it), or NULL */
} OrvaneStackDescription;

/* Progress and form of a writer's file. */
typedef struct OrvaneStackWriterState {
    uint64_t planeBytes;     /* bytes of one plane: rows x 32 x bytes per pixel */
    uint64_t planes;         /* planes of the complete file: frames x gate positions x channels */
    uint64_t planesWritten;  /* planes appended so far */
    uint64_t fileBytes;      /* bytes of the complete file */
    uint32_t bigTiff;        /* 1 for a BigTIFF (the file passes 4 GiB), 0 for a classic TIFF */
    uint32_t open;           /* 1 until finished, aborted or failed */
} OrvaneStackWriterState;

/* Starts the file `path` for the stack `description` says and stores a new
 * writer in *writerSlot, which must hold NULL. With a non-NULL `camera` the
 * document names the camera (manufacturer, model, device ID, firmware and
 * board serial) and, when the camera holds a snap, the settings it was
 * taken with; the handle is not kept. `flags`: 0 or ORVANE_STACK_OVERWRITE.
 * Given a rawHeader instead, the document names the camera and the settings
 * that header records. STATUS_OK; ERR_NULL_POINTER for a NULL writerSlot,
 * path, description, or gatePositionsPs with gate positions, or a camera
 * handle without a device;
 * ERR_INVALID_OPERATION when *writerSlot is not NULL; ERR_OUT_OF_RANGE for
 * an empty path or one ending in '/' or of 4096 bytes or more, a field
 * outside its range, a gate position, frame time or pixel size that is not
 * finite or is negative, a name or description too long, an acquisition
 * date of another form, more than 2^31 - 1 planes, both a camera and a raw
 * header, or unknown flags;
 * ERR_FILE_CREATE when the path names something other than a regular file
 * (a folder, a FIFO, a device: left unopened), names an existing file
 * without ORVANE_STACK_OVERWRITE, or no temporary file can be made in its
 * folder; ERR_NO_MEMORY. Nothing is left behind on failure. */
ORVANE_NODISCARD int32_t OrvaneStackWriterOpen(OrvaneStackWriter **writerSlot, const char *path,
                                               const OrvaneStackDescription *description, CameraHandle *camera,
                                               uint32_t flags);

/* Appends the next planes: `bytes` (a multiple of the plane size) from
 * `planes`, which need no alignment. ERR_NULL_POINTER for a NULL writer, or
 * NULL planes with bytes; ERR_OUT_OF_RANGE for a part of a plane or more
 * planes than are still missing (nothing is written);
 * ERR_INVALID_OPERATION once the writer is finished, aborted or failed;
 * ERR_FILE_CREATE when the write fails (a full disk): the temporary file is
 * removed and the writer failed. */
ORVANE_NODISCARD int32_t OrvaneStackWriterAppend(OrvaneStackWriter *writer, const void *planes, uint64_t bytes);

/* Completes the file and gives it its name. ERR_INVALID_OPERATION while
 * planes are missing (the writer stays open: append them, or abort) or once
 * finished, aborted or failed; ERR_FILE_CREATE when the file cannot be
 * completed or named, or (without ORVANE_STACK_OVERWRITE) something took
 * the name since the open, which is left as it is: the temporary file is
 * removed. */
ORVANE_NODISCARD int32_t OrvaneStackWriterFinish(OrvaneStackWriter *writer);

/* Gives up the file: its temporary file is removed, the target left as it
 * was. ERR_INVALID_OPERATION once finished (the complete file stays). */
ORVANE_NODISCARD int32_t OrvaneStackWriterAbort(OrvaneStackWriter *writer);

/* The writer's progress and the form of its file. */
ORVANE_NODISCARD int32_t OrvaneStackWriterGetState(OrvaneStackWriter *writer, OrvaneStackWriterState *state);

/* Frees the writer, removing its temporary file unless finished. NULL does
 * nothing. STATUS_OK. */
ORVANE_NODISCARD int32_t OrvaneStackWriterDestroy(OrvaneStackWriter *writer);

/* ---- Lifetime analysis (ORVANE_API_VERSION 4; saturation: 7) -------------*/

/* Fluorescence lifetimes of a FLIM gate scan, per pixel: of the last FLIM
 * snap (OrvaneSnapLifetime...: its images summed over its frames) or of a
 * scan the caller holds (a stack of counts, one image per gate position).
 *
 * The model. A fine gate W bins wide (10 x the width in percent; 1000 bins of
 * 20 ps are the 20 ns period of the excitation) opened at shift s counts what
 * arrives in [s, s + W) of every period. For a gate that opens after the
 * excitation pulse and closes before the next one, a pixel's counts are
 *     A exp(-(s - s_first) / tau) + B
 * whatever W, the pulse's delay and the tails of earlier periods (they only
 * scale A): A is the decay's counts at the window's first position, B the
 * light that does not decay (ambient light, dark counts), which every gate
 * position passes alike, so it is one constant per pixel and is fitted
 * unless asked not to be. The counts are Poisson: the fit maximises their
 * likelihood (Levenberg-Marquardt from a three-sum estimate, in which B
 * cancels), and the lifetime error is the standard deviation the Fisher
 * information of A, tau and B gives at the optimum (B's freedom counted also
 * where the fit ended at B = 0). The goodness of fit is the reduced chi-square sum((n - m)^2 / m)
 * / (positions - parameters) with m the fitted mean.
 *
 * The window. The fits take the positions firstStep..lastStep (indices
 * from 0). By default the window starts at the first gate that opens past
 * the excitation pulse: the position after the steepest fall of the image's
 * counts (the peak's neighbour: the gate at the peak itself may still hold
 * the pulse, and a gate wider than the decay holds all of it on a plateau
 * before the peak). It ends at the last position whose gate closes before
 * the next pulse (s + W <= s_(first - 1) + 1000), at most the last one. With
 * an instrument response wider than a position's step, start later.
 *
 * The rapid estimate (a preview): the window split in two halves of h
 * positions, tau = D / ln(S0 / S1) with S0, S1 the halves' counts and D the
 * mean shift between them; it does not take the background out.
 *
 * The phasor (g, s) at the first harmonic of the 20 ns period, over every
 * position of a scan that covers the period: its steps x step = 1000 bins,
 * which the camera delivers as steps from -500 bins (OrvaneSetFlimPar with
 * startShift -500 and steps x stepShift = 1000), else ERR_PERIOD_NOT_COVERED.
 * The gate's width, the instrument's response and the pulse's delay turn and
 * shrink every phasor by one factor, which a reference of known lifetime
 * measures (OrvanePhasorCalibrate; for the virtual camera's "lifetimes"
 * scene any of its regions); calibrated, a single lifetime tau lies on the
 * semicircle at (1, omega tau) / (1 + (omega tau)^2), omega = 2 pi / 20 ns,
 * and a mixture inside it, on the line between its components. A
 * calibration holds for the gate width it was measured with.
 *
 * Positions are the gate shifts the camera delivered: for a snap, gate 1's
 * calibrated shifts of its scan's shift registers (OrvaneGetGateShift tells
 * them for a request), not the nominal start + k x step.
 *
 * A pixel whose counts (over the window; the phasor: over the scan) are
 * fewer than minCounts gets NaN in every map and ORVANE_LIFETIME_FEW_COUNTS;
 * a pixel without a lifetime for another reason NaN and its flag: no number
 * that looks like a lifetime. One such reason is saturation: an 8-bit
 * counter stops at 255, so a frame's 255 may stand for more and the sum of
 * that position falls short, bending the decay (and turning the phasor); a
 * pixel saturated at a position the analysis takes (the window; the phasor:
 * the scan) gets ORVANE_LIFETIME_SATURATED. The snap exports see it in the
 * frames; a stack carries it in its saturated mask.
 *
 * Binning sums b x b blocks of pixels first (an image rows / b by columns /
 * b pixels, whole blocks only: 3 x 3 leaves the last 2 columns of 32 and the
 * last row of 64 out; a block is saturated where one of its pixels is);
 * maps are in row order of the binned image. The work runs on `threads` threads, the calling one
 * included, started for the call and ended before it returns; every pixel
 * is computed alone, so the results are the same to the bit for any thread
 * count, and those of the snap exports the same as of the stack exports on
 * OrvaneSnapLifetimeStack's stack (with its saturated mask). None of these keeps state: calls on
 * different stacks may run at once; a snap export uses the handle as the
 * snap's other readers do. */

enum {
    ORVANE_LIFETIME_FEW_COUNTS = 1,    /* fewer counts than minCounts: not fitted */
    ORVANE_LIFETIME_NO_FIT = 2,        /* no decay the counts tell from noise (its error above the lifetime), or no convergence */
    ORVANE_LIFETIME_OUT_OF_RANGE = 4,  /* the lifetime came out below a twentieth of the position gap or above 100 ns */
    /* a count the analysis takes clipped at the counter's top (255 in an
     * 8-bit frame): not analysed. Since ORVANE_API_VERSION 7. */
    ORVANE_LIFETIME_SATURATED = 8
};

/* The window's index that the library chooses (firstStep: the first gate
 * past the pulse; lastStep: the last before the next pulse). */
#define ORVANE_LIFETIME_AUTOMATIC 0xFFFFFFFFu

/* A gate scan the caller holds. */
typedef struct OrvaneLifetimeStack {
    uint32_t structBytes;     /* sizeof(OrvaneLifetimeStack) */
    uint32_t steps;           /* gate positions, 2..1000 */
    uint32_t rows;            /* image rows, 1.. (64 full array, 32 half) */
    uint32_t columns;         /* pixels per row, 1.. (32 for the camera); rows x columns <= 2^24 */
    const double *counts;     /* steps x rows x columns counts (finite, >= 0): position after position, row after row */
    const double *positions;  /* steps gate shifts in bins of 20 ps, increasing */
    double gateWidthBins;     /* the gate's width in bins: 0 < W <= 1000 */
    /* Since ORVANE_API_VERSION 7: steps x rows x columns bytes, nonzero where
     * a frame's count clipped at the counter's top (255 of 8 bits), or NULL:
     * none known. The analyses only read it; OrvaneSnapLifetimeStack writes
     * the snap's into it. A structBytes of the layout before (ending at
     * gateWidthBins) is taken as NULL here. */
    uint8_t *saturated;
} OrvaneLifetimeStack;

typedef struct OrvaneLifetimeOptions {
    uint32_t structBytes;     /* sizeof(OrvaneLifetimeOptions) */
    uint32_t firstStep;       /* first position of the window, or ORVANE_LIFETIME_AUTOMATIC (past the pulse) */
    uint32_t lastStep;        /* last position of the window, or ORVANE_LIFETIME_AUTOMATIC */
    uint32_t background;      /* 1: fit the constant background B; 0: B = 0 */
    double minCounts;         /* pixels with fewer counts are not analysed (>= 0) */
    uint32_t binning;         /* 1 (none), 2 or 3 */
    uint32_t threads;         /* 1..64; 0 means 1 */
} OrvaneLifetimeOptions;

/* Per-pixel results: each array NULL (not wanted) or `capacity` entries,
 * at least the binned image's pixels. The call fills rows, columns,
 * firstStep and lastStep, and the arrays given. */
typedef struct OrvaneLifetimeMaps {
    uint32_t structBytes;     /* sizeof(OrvaneLifetimeMaps) */
    uint32_t capacity;        /* entries of each array given */
    double *lifetimeNs;       /* maximum-likelihood lifetime, ns */
    double *lifetimeErrorNs;  /* its standard deviation, ns */
    double *amplitude;        /* A: counts of the decay at the window's first position */
    double *background;       /* B: counts per position (0 when not fitted) */
    double *chiSquare;        /* reduced chi-square of the fit */
    double *rapidLifetimeNs;  /* the rapid estimate, ns */
    uint32_t *flags;          /* ORVANE_LIFETIME_* bits, 0 for a good pixel */
    uint32_t rows;            /* out: the binned image's rows */
    uint32_t columns;         /* out: and columns */
    uint32_t firstStep;       /* out: the window taken */
    uint32_t lastStep;
} OrvaneLifetimeMaps;

/* The factor the phasors are multiplied by: modulation x exp(i phase). */
typedef struct OrvanePhasorCalibration {
    uint32_t structBytes;     /* sizeof(OrvanePhasorCalibration) */
    double modulation;        /* 1 and 0: uncalibrated */
    double phase;             /* radians */
    double gateWidthBins;     /* the gate width it holds for; 0: any */
} OrvanePhasorCalibration;

typedef struct OrvanePhasorMaps {
    uint32_t structBytes;     /* sizeof(OrvanePhasorMaps) */
    uint32_t capacity;        /* entries of each array given (NULL: not wanted) */
    double *g;                /* calibrated g */
    double *s;                /* calibrated s */
    double *intensity;        /* counts over the scan */
    uint32_t *flags;          /* ORVANE_LIFETIME_FEW_COUNTS, ORVANE_LIFETIME_SATURATED or 0 */
    uint32_t rows;            /* out: the binned image's rows */
    uint32_t columns;         /* out: and columns */
} OrvanePhasorMaps;

/* Fills *options with the defaults: the automatic window, background fitted,
 * minCounts 100, no binning, one thread. ERR_NULL_POINTER. */
ORVANE_NODISCARD int32_t OrvaneLifetimeDefaults(OrvaneLifetimeOptions *options);

/* The maximum-likelihood maps (and the rapid estimate) of *stack.
 * ERR_NULL_POINTER for a NULL stack, options, maps, counts or positions;
 * ERR_OUT_OF_RANGE for a structBytes below the layout's, a size, count,
 * position, width, option or window outside its range (a window needs 3
 * positions, 4 with background), or a capacity below the binned pixels;
 * ERR_NO_MEMORY. */
ORVANE_NODISCARD int32_t OrvaneLifetimeFit(const OrvaneLifetimeStack *stack, const OrvaneLifetimeOptions *options,
                          OrvaneLifetimeMaps *maps);

/* Only the rapid estimate (rapidLifetimeNs and flags; the other arrays are
 * not touched), as OrvaneLifetimeFit checks. A window needs 2 positions. */
ORVANE_NODISCARD int32_t OrvaneLifetimeRapid(const OrvaneLifetimeStack *stack, const OrvaneLifetimeOptions *options,
                            OrvaneLifetimeMaps *maps);

/* Measures the calibration from a reference of known lifetime: the phasor
 * of the counts of the pixels where mask (rows x columns bytes, NULL: all
 * pixels) is nonzero, summed, is moved onto that of lifetimeNs (> 0).
 * ERR_PERIOD_NOT_COVERED; ERR_OUT_OF_RANGE also when the pixels hold no
 * count; else as OrvaneLifetimeFit. */
ORVANE_NODISCARD int32_t OrvanePhasorCalibrate(const OrvaneLifetimeStack *reference, double lifetimeNs, const uint8_t *mask,
                              OrvanePhasorCalibration *calibration);

/* Per-pixel calibrated phasors of *stack (calibration NULL: uncalibrated).
 * Of the options only minCounts, binning and threads count.
 * ERR_PERIOD_NOT_COVERED; ERR_INVALID_OPERATION for a calibration of
 * another gate width (more than half a bin apart); else as
 * OrvaneLifetimeFit. */
ORVANE_NODISCARD int32_t OrvanePhasor(const OrvaneLifetimeStack *stack, const OrvaneLifetimeOptions *options,
                     const OrvanePhasorCalibration *calibration, OrvanePhasorMaps *maps);

/* The last snap as a stack: its images summed over its frames into counts
 * (flimSteps x pixelsPerImage values, countCapacity of them at least), the
 * delivered shifts of its positions into positions (positionCapacity >=
 * flimSteps), and *stack filled to point at both (rows 64 or 32, columns
 * 32, the gate's delivered width). When stack->saturated (in a structBytes
 * that holds it) is not NULL, as many bytes as counts are written there:
 * 1 where an 8-bit frame's count is 255, else 0; it is left as it is. ERR_INVALID_OPERATION before a snap or
 * for a snap taken without FLIM; ERR_OUT_OF_RANGE for a capacity too small;
 * ERR_NULL_POINTER. */
ORVANE_NODISCARD int32_t OrvaneSnapLifetimeStack(CameraHandle *handle, double *counts, uint64_t countCapacity, double *positions,
                                uint32_t positionCapacity, OrvaneLifetimeStack *stack);

/* OrvaneLifetimeFit, OrvaneLifetimeRapid, OrvanePhasorCalibrate and
 * OrvanePhasor on the last snap, with the checks of OrvaneSnapLifetimeStack
 * (ERR_NO_MEMORY without memory for the summed images). */
ORVANE_NODISCARD int32_t OrvaneSnapLifetimeFit(CameraHandle *handle, const OrvaneLifetimeOptions *options, OrvaneLifetimeMaps *maps);
ORVANE_NODISCARD int32_t OrvaneSnapLifetimeRapid(CameraHandle *handle, const OrvaneLifetimeOptions *options, OrvaneLifetimeMaps *maps);
ORVANE_NODISCARD int32_t OrvaneSnapPhasorCalibrate(CameraHandle *handle, double lifetimeNs, const uint8_t *mask,
                                  OrvanePhasorCalibration *calibration);
ORVANE_NODISCARD int32_t OrvaneSnapPhasor(CameraHandle *handle, const OrvaneLifetimeOptions *options,
                         const OrvanePhasorCalibration *calibration, OrvanePhasorMaps *maps);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_H */
