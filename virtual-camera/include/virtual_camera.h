/*
 * Virtual camera: a model of the Orvane camera board behind the FrontPanel
 * C entry points (okFrontPanel_*), plus this control API for tests and tools.
 *
 * The model is one process-wide set of boards. Calls may come from several
 * threads (one camera each): every entry point and control call holds one
 * model lock for its whole run, so they are served one at a time (a transfer
 * that waits on the real clock holds the others until it returns).
 * Board state (FPGA registers,
 * flash, latches, background, faults) lives for the life of the process, as
 * on hardware; only VirtualCamera_Reset and the setters below change it from
 * outside. Settings made before okFrontPanel_Construct apply to the boards it
 * lists. Boards are addressed by their index 0 .. count-1 in the device list.
 * Setters return 0, or -1 for a bad board index or argument (nothing changed).
 *
 * Default board (index 0, the only one after a reset):
 *   serial "VC00000001", device ID "$OR1-64X32", board model 43, FrontPanel
 *   device version 1.0, firmware word 0x00700105 (version 1.05, revision A,
 *   build byte 'p'), FrontPanel interface enabled, flash erased (0xFF) except
 *   sectors 50 and 51, which hold the default calibration:
 *     sector 50: dead time of hold-off code c (u16 LE at byte 2c), in ns:
 *                200 - 3c for c = 0..40 (200 down to 80), 78 for c = 41..63;
 *                the table falls to a flat tail, so the library finds 41
 *                distinct codes (holdOffCodeCount 41).
 *     sector 51: the three width tables (101 i16 each at bytes 0, 202, 404):
 *                entry i of gate g (g = 0, 1, 2) = 10 * i - 2 * g for i >= 1,
 *                entry 0 = 0 (tenths of a percent: a rising, near-ideal gate);
 *                the three shift tables (1001 i16 each at 606, 2608, 4610):
 *                the ramp i - 500; trim codes 11, 17, 23 (i16 at 6612..6616).
 *
 * Camera side, as the model answers it:
 *   - Wire-ins reach the board only at okFrontPanel_UpdateWireIns, wire-outs
 *     change only at okFrontPanel_UpdateWireOuts, a trigger acts when pulsed.
 *     Each handle keeps its own host copies (all 0 at construction).
 *   - A board is opened by one handle at a time; calls on a handle that is
 *     not open fail (negative result, nothing reaches a board).
 *   - Sensor power: WI_CONTROL bit 1 set raises status bit 4 50 ms later;
 *     cleared, bit 4 drops at once. While status bit 1 (too much light) is
 *     set the protection holds the sensor off and bit 4 reads 0.
 *   - Board model 13 is a flash-access board: it answers only after
 *     okFrontPanel_ConfigureFPGA(h, "accessflash.bit"), and then only on the
 *     flash endpoints. Any other model carries the camera design.
 *   - Block pipes refuse (result -3) a block size that is not a power of two
 *     from 16 to 16384, or a length that is not a positive multiple of it.
 *     A read of data the board will never produce (also from a pipe the
 *     design lacks) fails with -2 after the transfer time-out
 *     (okFrontPanel_SetTimeout, default 10000 ms) on the real clock, at once
 *     on the manual clock. Other failures: -1 (an injected pipe fault, a
 *     pipe-in the design lacks), -4 (handle not open).
 *   - Data width (status bit 7): 8-bit when (summed frames, WI_SUMMING
 *     [15:0], is 1 or the advanced bit 0 of WI_OPTIONS is set) and neither
 *     background subtraction (WI_CONTROL bit 7) nor dead-time correction
 *     (WI_CONTROL bit 13) is on in the last control word sent; 16-bit
 *     otherwise. A run keeps the width it started with; 8-bit counts
 *     saturate at 255.
 *   - Camera memory: 512 MiB (VIRTUAL_CAMERA_MEMORY_BYTES) of wire-order data
 *     for snaps and continuous runs; a continuous run that would exceed it
 *     drops the frames that do not fit and sets status bit 3 until the run
 *     stops. Frames are produced at one per (integration time x summed
 *     frames) cycles of 10 ns, throttled by the link bandwidth.
 *
 * Time: one time source. On the real clock (the default) the model follows
 * wall time and a transfer waits for its data in real time. On the manual
 * clock time moves only through VirtualCamera_AdvanceClock and
 * VirtualCamera_RecordWait (the in-process tests route every library wait
 * there), and a transfer of data the run will still produce advances the
 * clock to the moment they are recorded.
 *
 * Trace: while recording is switched on (VirtualCamera_SetTraceEnabled; off
 * at start-up and after a reset, so that a long-running user of the model
 * does not grow it without end), every FrontPanel call of the kinds below
 * appends one text line, merged in order with the library waits recorded by
 * VirtualCamera_RecordWait:
 *   "wi EP VALUE MASK"  SetWireInValue (EP 2 hex digits, VALUE and MASK 8,
 *                       lowercase), e.g. "wi 00 00000002 00000002"
 *   "send"              UpdateWireIns
 *   "latch"             UpdateWireOuts
 *   "trig EP BIT"       ActivateTriggerIn, e.g. "trig 40 1"
 *   "pi EP BLOCK LENGTH -> RESULT"  WriteToBlockPipeIn (decimal numbers)
 *   "po EP BLOCK LENGTH -> RESULT"  ReadFromBlockPipeOut,
 *                       e.g. "po a1 1024 8388608 -> 8388608"
 *   "timeout MS"        SetTimeout
 *   "wait MS"           a library wait
 */
#ifndef VIRTUAL_CAMERA_H
#define VIRTUAL_CAMERA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

enum {
    VIRTUAL_CAMERA_MAX_BOARDS = 8,
    VIRTUAL_CAMERA_FLASH_BYTES = 64 * 65536,
    VIRTUAL_CAMERA_SECTOR_BYTES = 65536,
    VIRTUAL_CAMERA_BACKGROUND_BYTES = 4096
};
#define VIRTUAL_CAMERA_MEMORY_BYTES (512u * 1024u * 1024u)

/* Fault modes for VirtualCamera_ForceStatusBit. */
enum {
    VIRTUAL_CAMERA_FAULT_OFF = 0,    /* the bit is no longer forced */
    /* Set until its own clearing event: bit 1 at the next protection reset
     * (WI_OPTIONS bit 8 sent), bits 3 and 5 at the next control word that
     * stops the run, bits 0, 6 and 8 after the first wire-out latch that
     * shows them. */
    VIRTUAL_CAMERA_FAULT_ONCE = 1,
    /* Set until VIRTUAL_CAMERA_FAULT_OFF; bit 1 trips again after every
     * protection reset. */
    VIRTUAL_CAMERA_FAULT_STICKY = 2
};

/* Faults for VirtualCamera_StrikeAt, each striking at one chosen step. */
enum {
    /* At a board operation: */
    VIRTUAL_CAMERA_STRIKE_UNPLUG = 1,  /* unplugged just before it, as by
                                        * VirtualCamera_SetUnplugged(board, 1);
                                        * the operation fails as on a handle
                                        * that is not open */
    VIRTUAL_CAMERA_STRIKE_VOLTAGE_DROP = 2,     /* status bit 0, */
    VIRTUAL_CAMERA_STRIKE_TOO_MUCH_LIGHT = 3,   /* bit 1, */
    VIRTUAL_CAMERA_STRIKE_PROTECTION_LIMIT = 4, /* bit 8 or */
    VIRTUAL_CAMERA_STRIKE_MEMORY_FULL = 5,      /* bit 3 forced from it on, as
                                                 * VIRTUAL_CAMERA_FAULT_STICKY */
    VIRTUAL_CAMERA_STRIKE_POWER_LOSS = 6,  /* status bit 4 drops and stays down
                                            * from it on, as
                                            * VirtualCamera_SetPowerNeverUp(board, 1) */
    /* At a block-pipe transfer (reads and writes alike): */
    VIRTUAL_CAMERA_STRIKE_PIPE_FAIL = 7,   /* fails with -1 and moves nothing */
    VIRTUAL_CAMERA_STRIKE_PIPE_SHORT = 8   /* moves one block fewer than asked
                                            * (none of a one-block transfer) and
                                            * returns that count, as FrontPanel
                                            * reports a cut transfer */
};

/* Values latched by TI_CONTROL pulses, for VirtualCamera_LatchedValue. */
enum {
    VIRTUAL_CAMERA_LATCH_HOLDOFF = 0,      /* WI_HOLDOFF [15:0], bit 1 */
    VIRTUAL_CAMERA_LATCH_GATE1_SHIFT = 1,  /* WI_SHIFT low half, signed, bit 4 */
    VIRTUAL_CAMERA_LATCH_GATE1_END = 2,    /* bit 5 */
    VIRTUAL_CAMERA_LATCH_GATE2_SHIFT = 3,  /* bit 7 */
    VIRTUAL_CAMERA_LATCH_GATE2_END = 4,    /* bit 8 */
    VIRTUAL_CAMERA_LATCH_GATE3_SHIFT = 5,  /* bit 9 */
    VIRTUAL_CAMERA_LATCH_GATE3_END = 6,    /* bit 10 */
    VIRTUAL_CAMERA_LATCH_COARSE1_START = 7, /* WI_WINDOW [15:0], bit 12 */
    VIRTUAL_CAMERA_LATCH_COARSE1_STOP = 8,  /* WI_WINDOW [31:16], bit 12 */
    VIRTUAL_CAMERA_LATCH_COARSE2_START = 9, /* bit 13 */
    VIRTUAL_CAMERA_LATCH_COARSE2_STOP = 10,
    VIRTUAL_CAMERA_LATCH_COARSE3_START = 11, /* bit 14 */
    VIRTUAL_CAMERA_LATCH_COARSE3_STOP = 12,
    VIRTUAL_CAMERA_LATCH_TRIM1 = 13,       /* WI_TRIM [4:0], bit 11 */
    VIRTUAL_CAMERA_LATCH_TRIM2 = 14,       /* WI_TRIM [12:8] */
    VIRTUAL_CAMERA_LATCH_TRIM3 = 15,       /* WI_TRIM [20:16] */
    VIRTUAL_CAMERA_LATCH_COUNT = 16
};

/* ---- Reset and boards ----------------------------------------------------- */

/* Back to the defaults: one default board, every board's registers, flash,
 * latches, background and faults, the photons scene with seed 1, the clock
 * back at 0 (its mode, real or manual, is kept), link bandwidth 340 MB/s, an empty trace that does not record. Handles
 * still alive are closed (they stay valid and can open again). */
void VirtualCamera_Reset(void);

/* Number of attached boards, 0..VIRTUAL_CAMERA_MAX_BOARDS. Boards added get
 * the defaults with serial "VC0000000N" (N = index + 1). */
int32_t VirtualCamera_SetBoardCount(int32_t count);
int32_t VirtualCamera_BoardCount(void);
/* Board serial, at most 10 characters. */
int32_t VirtualCamera_SetBoardSerial(int32_t board, const char *serial);
/* Device ID, at most 32 characters. */
int32_t VirtualCamera_SetDeviceId(int32_t board, const char *deviceId);
/* FrontPanel board model: 43 the camera, 13 a flash-access board. */
int32_t VirtualCamera_SetBoardModel(int32_t board, int32_t model);
/* The WO_VERSION word the camera design reports. */
int32_t VirtualCamera_SetFirmwareWord(int32_t board, uint32_t word);
/* 0: okFrontPanel_IsFrontPanelEnabled reports 0 on this board. */
int32_t VirtualCamera_SetFrontPanelEnabled(int32_t board, int32_t enabled);

/* ---- Scene ----------------------------------------------------------------- */

/* "pattern", "photons", "blinking" or "lifetimes" (see
 * virtual-camera/README.md), with its seed.
 *
 * photons (the default) follows the gates and FLIM settings the camera holds
 * at the run start: counter g counts while gate g is open. Its light is a dim
 * ambient background (2e4 counts/s per pixel) and steady spots whose
 * fluorescence decays with a lifetime of 2.5 ns after a pulse at the start of
 * each 20 ns gate period. A gate that is off passes everything; a coarse gate
 * passes (stop - start) / integration of both; a fine gate open from its
 * latched shift s for w = end - s + 500 bins of 20 ps passes w / 1000 of the
 * ambient light and the share of the decay inside [s, s + w) (periodic over
 * the 1000 bins). With FLIM on, image k of a frame is gate 1 moved to
 * start + k x step (WI_SUMMING and WI_SHIFT high halves, WI_WINDOW), so the
 * images of a frame trace the decay. Rates saturate as 1 / (1 + rate x dead
 * time) with the dead time of the latched hold-off code from the board's
 * flash, unless dead-time correction is on. A blinking spot at row 34,
 * column 15 (3e6 counts/s) switches on and off as a two-state process with
 * a correlation time of 16 frame periods. Every count is a Poisson draw
 * keyed by the seed, the image's index in the run and the pixel: no frame
 * repeats, and any frame is produced directly.
 *
 * blinking: the ambient light of photons and three regions, rows 24..39 and
 * columns 0..9, 11..20 and 22..31, whose pixels each switch on (2e6
 * counts/s, through the gates as the spots) and off on their own as
 * two-state processes with correlation times of 10, 100 and 1000 frame
 * periods: g(lag) - 1 of such a pixel decays as e^(-lag / T) x (1 - lag /
 * 65536), as every process starts afresh each 65536 frames.
 *
 * lifetimes: the photons scene's Poisson counts, gates, FLIM scan and dead
 * time, of regions with known lifetimes for lifetime fits and phasors (row,
 * column of the 64 x 32 pixels):
 *   rows  4..27, columns  2..13: one decay of 1.0 ns
 *   rows  4..27, columns 18..29: one decay of 2.5 ns
 *   rows 36..59, columns  2..13: one decay of 4.0 ns
 *   rows 36..59, columns 18..29: decays of 1.0 ns and 4.0 ns, half of the
 *                                rate each (a phasor inside the semicircle)
 * Each region sends 1e6 counts/s of fluorescence, decaying from the pulse
 * at the start of each 20 ns period and wrapping into the next; every pixel
 * gets 2e4 counts/s of ambient light (the share of the gate's width). With
 * a FLIM scan of gate 1 50 % wide and exposures of 1040 cycles, 100 frames
 * give a pixel of the 1.0 ns region about 1040 counts in the image of the
 * gate that opens at the pulse, and every pixel about 10 counts of ambient
 * light per position (before the dead time, unless it is corrected). */
int32_t VirtualCamera_SetScene(const char *scene, uint32_t seed);

/* ---- Faults ---------------------------------------------------------------- */

/* Forces status bit 0, 1, 3, 5, 6 or 8 with a VIRTUAL_CAMERA_FAULT_* mode. */
int32_t VirtualCamera_ForceStatusBit(int32_t board, int32_t bit, int32_t mode);
/* Nonzero: the flash reports busy at every status read. */
int32_t VirtualCamera_SetFlashStuckBusy(int32_t board, int32_t stuck);
/* Nonzero: status bit 4 never comes up. */
int32_t VirtualCamera_SetPowerNeverUp(int32_t board, int32_t never);
/* The n-th block-pipe read on this board from now on (1 = the next) fails
 * with -1 and moves nothing; 0 cancels. */
int32_t VirtualCamera_FailPipeRead(int32_t board, int32_t n);
/* Nonzero: the board is unplugged while the rest of the bus stays. The
 * handle that had it open loses it (okFrontPanel_IsOpen reports 0 and every
 * call fails as on a handle that is not open); it drops out of the device
 * list (the boards after it move up one place there; the control API keeps
 * addressing it by its own index) and cannot be opened. 0: plugged back in,
 * listed and openable again; a handle must open it anew. Its state is kept. */
int32_t VirtualCamera_SetUnplugged(int32_t board, int32_t unplugged);
/* Camera memory size in bytes for continuous runs (default 512 MiB), 1024
 * or more: small to reach an overflow quickly; larger than the camera's (up
 * to 4 GiB - 1) to drive the 32-bit fill word (WO_MEMORY_LO + WO_MEMORY_HI
 * << 16) past 2 GiB. */
int32_t VirtualCamera_SetMemoryBytes(int32_t board, uint32_t bytes);

/* A fault that strikes at one step from now on this board: the n-th board
 * operation (1 = the next; a board operation is an okFrontPanel_UpdateWireIns,
 * _UpdateWireOuts, _ActivateTriggerIn or block-pipe transfer on the handle
 * that has the board open), or for the pipe strikes the n-th block-pipe
 * transfer. One strike is pending per board: a new one replaces it, n = 0
 * cancels it; it acts once. The counts below let a test first run an
 * operation fault-free, count its steps, then place a fault at each. */
int32_t VirtualCamera_StrikeAt(int32_t board, int32_t n, int32_t strike);
/* Board operations and block-pipe transfers of the board since the reset
 * (on a handle that had it open); -1 for a bad board. */
int64_t VirtualCamera_OperationCount(int32_t board);
int64_t VirtualCamera_TransferCount(int32_t board);

/* ---- Clock and link --------------------------------------------------------- */

/* Nonzero: manual clock (time moves only when told); 0: real clock (the
 * mode at start-up). The model time carries over the switch. */
void VirtualCamera_UseManualClock(int32_t manual);
/* Manual clock: moves time forward; ignored on the real clock. */
void VirtualCamera_AdvanceClock(uint32_t milliseconds);
/* A library wait: appends "wait MS" to the trace and advances the manual
 * clock by it (the in-process tests' sleep function). */
void VirtualCamera_RecordWait(uint32_t milliseconds);
/* Model time since the reset, in microseconds. */
uint64_t VirtualCamera_NowMicroseconds(void);
/* USB link bandwidth in bytes per second for continuous runs; 0 = unlimited. */
void VirtualCamera_SetLinkBandwidth(double bytesPerSecond);

/* ---- Inspection -------------------------------------------------------------- */

/* Trace lines (format above), recorded only while switched on. */
int32_t VirtualCamera_TraceCount(void);
/* Copies line i with its terminating zero into buffer (size bytes, cut to
 * fit); returns the full length of the line, or -1 when i is out of range. */
int32_t VirtualCamera_TraceLine(int32_t i, char *buffer, int32_t size);
void VirtualCamera_ClearTrace(void);
void VirtualCamera_SetTraceEnabled(int32_t enabled);

/* Wire-in value as the board last received it (endpoint 0x00..0x1F), or the
 * wire-out the board would latch now (0x20..0x3F); 0 for a bad argument. */
uint32_t VirtualCamera_WireIn(int32_t board, int32_t endpoint);
uint32_t VirtualCamera_WireOut(int32_t board, int32_t endpoint);
/* The last value latched by a TI_CONTROL pulse (VIRTUAL_CAMERA_LATCH_*), 0
 * before any; and how many times it was latched since the reset. */
int32_t VirtualCamera_LatchedValue(int32_t board, int32_t latch);
int32_t VirtualCamera_LatchCount(int32_t board, int32_t latch);
/* Number of TI_CONTROL pulses of one bit since the reset. */
int32_t VirtualCamera_TriggerCount(int32_t board, int32_t bit);

/* Flash contents: byte address 0 .. 4 MiB. Reads copy out, writes replace
 * bytes as they are (no erase or program rules); erased bytes are 0xFF. */
int32_t VirtualCamera_ReadFlash(int32_t board, uint32_t address, uint8_t *out, uint32_t length);
int32_t VirtualCamera_WriteFlash(int32_t board, uint32_t address, const uint8_t *data, uint32_t length);
/* Whole image (length <= 4 MiB, the rest erased) or one sector (length <=
 * 65536, the rest of the sector erased). */
int32_t VirtualCamera_WriteFlashImage(int32_t board, const uint8_t *data, uint32_t length);
int32_t VirtualCamera_WriteFlashSector(int32_t board, int32_t sector, const uint8_t *data, uint32_t length);
/* Erases the whole flash (every byte 0xFF). */
int32_t VirtualCamera_EraseFlash(int32_t board);

/* Frames the last continuous run lost since its start because they arrived
 * at a full camera memory (status bit 3), as of now; -1 for a bad board. A
 * tool can tell its users what an overflow cost; tests can prove none. */
int64_t VirtualCamera_FramesLost(int32_t board);

/* The 4096 bytes last uploaded through PI_BACKGROUND (wire order), and the
 * number of completed uploads; before any upload the background is 0. */
int32_t VirtualCamera_Background(int32_t board, uint8_t *out4096);
int32_t VirtualCamera_BackgroundUploads(int32_t board);
/* The background value the camera subtracts from wire unit `unit` (0..2047)
 * of every image: the 16-bit LE value at upload bytes 2 * unit. The upload is
 * in the camera's wire order, so this is unit `unit` of an image as it
 * travels on PO_FRAMES (the reordering maps it to its pixel). */
int32_t VirtualCamera_BackgroundUnit(int32_t board, int32_t unit);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* VIRTUAL_CAMERA_H */
