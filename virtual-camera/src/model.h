// The virtual camera's state: the clock, the trace, the attached boards and
// the FrontPanel handles. One process-wide model behind one lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "acquisition.h"
#include "allocation.h"
#include "registers.h"
#include "scenes.h"

namespace vcam {

// Time in nanoseconds since the last reset. The real clock follows a steady
// wall clock; the manual clock moves only when told.
class Clock {
  public:
    void reset();
    void useManual(bool manual);
    bool manual() const { return manual_; }
    uint64_t now() const;
    void advance(uint64_t nanoseconds);  // manual only
    // Until `when`: sleeps on the real clock, jumps on the manual clock.
    void waitUntil(uint64_t when);

  private:
    bool manual_ = false;
    uint64_t manualNow_ = 0;
    uint64_t realOrigin_ = 0;  // steady-clock reading at the reset
    uint64_t realOffset_ = 0;  // model time at the last switch to the real clock
};

inline constexpr uint64_t kMillisecond = 1000000;

enum class FaultMode { Off = 0, Once = 1, Sticky = 2 };

// A fault placed at one step (VirtualCamera_StrikeAt; the same values as its
// VIRTUAL_CAMERA_STRIKE_* constants). The pipe strikes count block-pipe
// transfers, the others every board operation.
enum class Strike {
    None = 0,
    Unplug = 1,
    VoltageDrop = 2,
    TooMuchLight = 3,
    ProtectionLimit = 4,
    MemoryFull = 5,
    PowerLoss = 6,
    PipeFail = 7,
    PipeShort = 8,
};
inline constexpr bool isPipeStrike(Strike s) { return s == Strike::PipeFail || s == Strike::PipeShort; }

// The serial flash: 64 sectors of 64 KiB behind the command protocol. The
// bytes are kept complemented so that a zeroed allocation reads as erased
// (0xFF) and costs no memory until written.
class Flash {
  public:
    bool allocate();
    uint8_t byte(uint32_t address) const { return static_cast<uint8_t>(~bits_[address]); }
    void set(uint32_t address, uint8_t value) { bits_[address] = static_cast<uint8_t>(~value); }
    void eraseAll();
    void eraseSector(uint32_t sector);
    void program(uint32_t address, std::span<const uint8_t> data);  // 1 -> 0 only, within the page

    // Command state.
    std::array<uint8_t, flash::PAGE_BYTES> pageBuffer{};
    bool writeEnabled = false;
    int busyPolls = 0;        // status reads still reporting busy
    bool statusBusy = false;  // the busy bit of the last status read
    uint32_t readAddress = 0; // fast-read burst: next byte and bytes left
    uint32_t readRemaining = 0;
    void resetInterface();

  private:
    ZeroedBytes bits_;
};

struct BoardConfig {
    std::string serial;
    std::string deviceId = "$OR1-64X32";
    int model = MODEL_CAMERA;
    uint32_t firmwareWord = DEFAULT_FIRMWARE_WORD;
    bool frontPanelEnabled = true;
    int majorVersion = 1;
    int minorVersion = 0;
};

struct Handle;

struct Board {
    BoardConfig config;
    const Handle *openedBy = nullptr;
    bool flashDesignLoaded = false;  // model 13 after ConfigureFPGA
    bool unplugged = false;          // off the bus: not listed, not openable

    std::array<uint32_t, kWireInCount> wireIns{};  // as last received

    // Sensor power.
    bool powerOn = false;
    uint64_t powerOnAt = 0;

    // Faults.
    std::array<FaultMode, 9> forced{};
    bool powerNeverUp = false;
    bool flashStuckBusy = false;
    int failPipeReadIn = 0;  // countdown; the read that brings it to 0 fails
    Strike strike = Strike::None;
    int strikeIn = 0;          // countdown over the steps the strike counts
    uint64_t operations = 0;   // board operations since the reset
    uint64_t transfers = 0;    // block-pipe transfers since the reset

    // Latches.
    std::array<int32_t, 16> latched{};
    std::array<int32_t, 16> latchCount{};
    std::array<int32_t, 15> triggerCount{};

    Flash flash;

    // Background upload.
    std::array<uint8_t, 4096> background{};
    int backgroundUploads = 0;
    bool backgroundArmed = false;  // upload started, data not yet complete
    bool backgroundReceived = false;

    Acquisition acquisition;

    bool cameraDesign() const { return config.model != MODEL_FLASH_ACCESS; }
    bool answers() const { return cameraDesign() || flashDesignLoaded; }

    // Counts one board operation (a transfer too when `transfer`) and returns
    // the strike that falls due at it, if any.
    Strike step(bool transfer);

    bool powerUp(uint64_t now) const;
    uint32_t statusWord(uint64_t now);
    uint32_t wireOut(int endpoint, uint64_t now);
    bool wide() const;  // the data-width rule on the registers as received

    void receiveWireIns(const std::array<uint32_t, kWireInCount> &values, uint64_t now);
    void afterLatch(uint32_t status);
    void pulse(int bit);
    // Pipe transfers; the result is the FrontPanel result.
    long writePipe(int endpoint, std::span<const uint8_t> data);
    long readPipe(int endpoint, std::span<uint8_t> data, int timeoutMs);

  private:
    void runFlashCommand();
    long readFlash(std::span<uint8_t> data, int timeoutMs);
};

// FrontPanel results of the model.
inline constexpr long kFailed = -1;
inline constexpr long kTimeout = -2;
inline constexpr long kInvalidBlock = -3;
inline constexpr long kNotOpen = -4;

struct Handle {
    Board *board = nullptr;  // the open board, or none
    std::array<uint32_t, kWireInCount> wireIns{};
    std::array<uint32_t, kWireInCount> wireOuts{};
    int timeoutMs = 10000;
};

struct Model {
    // Every entry point and control call holds this for its whole run, so
    // calls from several threads (one camera each) are serialised.
    std::mutex mutex;
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex); }

    Clock clock;
    std::vector<std::string> trace;
    bool traceEnabled = false;  // recording only when asked: a long-running user would grow it without end
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::unique_ptr<Handle>> handles;
    SceneConfig scene;
    double bandwidth = 340e6;  // bytes per second, 0 = unlimited

    void reset();
    Board *board(int index);
    // The boards on the bus, in device-list order (unplugged ones left out).
    std::vector<Board *> attached();
    Handle *handle(void *pointer);
    // The board leaves the bus: the handle that had it open loses it.
    void unplug(Board &board);
    // The board behind an open handle for one board operation, after a strike
    // due at it has acted; null when the handle has no board (then or now).
    // A pipe strike due at this transfer is left in `pipeStrike` for the caller.
    Board *operationBoard(Handle *handle, bool transfer, Strike &pipeStrike);
    Board *operationBoard(Handle *handle) {
        Strike none = Strike::None;
        return operationBoard(handle, false, none);
    }
    void record(std::string line);
    // The same with the line made only when the trace records (nothing is
    // allocated otherwise).
    template <typename MakeLine>
    void recordLine(MakeLine makeLine) {
        if (traceEnabled) record(makeLine());
    }
    // A board with the defaults of index `index`; null when memory runs out.
    static std::unique_ptr<Board> makeBoard(int index);
};

Model &model();

// Fills sectors 50 and 51 of a flash with the default calibration.
void writeDefaultCalibration(Flash &flash);

// Waits, on the model clock, for a pipe read that finds no data: the
// time-out on the real clock, nothing on the manual clock.
long noData(int timeoutMs);

}  // namespace vcam
