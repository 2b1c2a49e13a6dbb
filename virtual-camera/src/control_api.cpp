// The VirtualCamera_* control API: configuration, faults, clock, inspection.
#include <algorithm>
#include <cstring>
#include <string>

#include "model.h"
#include "virtual_camera.h"

namespace vcam {

// StrikeAt casts the caller's integer straight to Strike, so both sets of numbers must agree value
// by value. Renumbering either one stops the build here instead of letting a test arm a different
// strike from the one it named.
static_assert(static_cast<int>(Strike::Unplug) == VIRTUAL_CAMERA_STRIKE_UNPLUG);
static_assert(static_cast<int>(Strike::VoltageDrop) == VIRTUAL_CAMERA_STRIKE_VOLTAGE_DROP);
static_assert(static_cast<int>(Strike::TooMuchLight) == VIRTUAL_CAMERA_STRIKE_TOO_MUCH_LIGHT);
static_assert(static_cast<int>(Strike::ProtectionLimit) == VIRTUAL_CAMERA_STRIKE_PROTECTION_LIMIT);
static_assert(static_cast<int>(Strike::MemoryFull) == VIRTUAL_CAMERA_STRIKE_MEMORY_FULL);
static_assert(static_cast<int>(Strike::PowerLoss) == VIRTUAL_CAMERA_STRIKE_POWER_LOSS);
static_assert(static_cast<int>(Strike::PipeFail) == VIRTUAL_CAMERA_STRIKE_PIPE_FAIL);
static_assert(static_cast<int>(Strike::PipeShort) == VIRTUAL_CAMERA_STRIKE_PIPE_SHORT);

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kBad = -1;

// Shared path of the setters: look the board up, run fn on it and return fn's result, or kBad when
// the lookup gives null. The caller must already hold the model lock, because the reference passed
// to fn is used under it and SetBoardCount can destroy boards.
template <typename Fn>
int32_t withBoard(int32_t index, Fn fn) {
    Board *board = model().board(index);
    if (board == nullptr) return kBad;
    return fn(*board);
}

// The null test comes first so that strlen never sees a null pointer. The limit is inclusive and
// excludes the terminator; an empty string passes.
bool validText(const char *text, size_t longest) { return text != nullptr && std::strlen(text) <= longest; }

}  // namespace
}  // namespace vcam

using vcam::Board;
using vcam::model;

extern "C" {

void VirtualCamera_Reset(void) {
    const auto lock = model().lock();
    model().reset();
}

// Grows and shrinks at the end of the list only, so the boards that remain keep their index and
// their state. Asking for the present count changes nothing, and 0 removes every board.
int32_t VirtualCamera_SetBoardCount(int32_t count) {
    const auto lock = model().lock();
    if (count < 0 || count > VIRTUAL_CAMERA_MAX_BOARDS) return vcam::kBad;
    auto &boards = model().boards;
    while (static_cast<int32_t>(boards.size()) > count) {
        // Handles hold a plain pointer to their board. Those on the last board must be cleared
        // before pop_back destroys it, or they would dangle; the handles themselves stay in the
        // list, without a board.
        for (auto &h : model().handles)
            if (h->board == boards.back().get()) h->board = nullptr;
        boards.pop_back();
    }
    while (static_cast<int32_t>(boards.size()) < count) {
        // The present size is the new board's index: going from 1 board to 3 makes boards 1 and 2.
        auto board = vcam::Model::makeBoard(static_cast<int>(boards.size()));
        // Boards added before a failed allocation stay, so after kBad the count can lie between
        // the old one and the one asked for. BoardCount tells which.
        if (!board) return vcam::kBad;
        boards.push_back(std::move(board));
    }
    return vcam::kOk;
}

int32_t VirtualCamera_BoardCount(void) {
    const auto lock = model().lock();
    return static_cast<int32_t>(model().boards.size());
}

int32_t VirtualCamera_SetBoardSerial(int32_t board, const char *serial) {
    const auto lock = model().lock();
    if (!vcam::validText(serial, 10)) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        b.config.serial = serial;
        return vcam::kOk;
    });
}

int32_t VirtualCamera_SetDeviceId(int32_t board, const char *deviceId) {
    const auto lock = model().lock();
    if (!vcam::validText(deviceId, 32)) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        b.config.deviceId = deviceId;
        return vcam::kOk;
    });
}

int32_t VirtualCamera_SetBoardModel(int32_t board, int32_t boardModel) {
    const auto lock = model().lock();
    return vcam::withBoard(board, [&](Board &b) {
        b.config.model = boardModel;
        // The design counted as loaded belonged to the previous model, so a change of model drops
        // it. This happens even when the same model number is set again.
        b.flashDesignLoaded = false;
        return vcam::kOk;
    });
}

int32_t VirtualCamera_SetFirmwareWord(int32_t board, uint32_t word) {
    const auto lock = model().lock();
    return vcam::withBoard(board, [&](Board &b) {
        b.config.firmwareWord = word;
        return vcam::kOk;
    });
}

int32_t VirtualCamera_SetFrontPanelEnabled(int32_t board, int32_t enabled) {
    const auto lock = model().lock();
    return vcam::withBoard(board, [&](Board &b) {
        b.config.frontPanelEnabled = enabled != 0;
        return vcam::kOk;
    });
}

// The name must match exactly, case included. The scene belongs to the model and is shared by the
// boards. An unknown name returns before the seed is stored, so a failed call leaves both kind and
// seed as they were.
int32_t VirtualCamera_SetScene(const char *scene, uint32_t seed) {
    const auto lock = model().lock();
    if (scene == nullptr) return vcam::kBad;
    const std::string name = scene;
    if (name == "pattern")
        model().scene.kind = vcam::SceneKind::Pattern;
    else if (name == "photons")
        model().scene.kind = vcam::SceneKind::Photons;
    else if (name == "blinking")
        model().scene.kind = vcam::SceneKind::Blinking;
    else if (name == "lifetimes")
        model().scene.kind = vcam::SceneKind::Lifetimes;
    else
        return vcam::kBad;
    model().scene.seed = seed;
    return vcam::kOk;
}

int32_t VirtualCamera_ForceStatusBit(int32_t board, int32_t bit, int32_t mode) {
    const auto lock = model().lock();
    // Only these status bits can be forced; bit 2, for instance, is refused. The test also keeps
    // the index into forced within 0 to 8 and rejects negative bits before the cast to size_t.
    const bool forcible = bit == 0 || bit == 1 || bit == 3 || bit == 5 || bit == 6 || bit == 8;
    if (!forcible || mode < VIRTUAL_CAMERA_FAULT_OFF || mode > VIRTUAL_CAMERA_FAULT_STICKY) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        b.forced[static_cast<size_t>(bit)] = static_cast<vcam::FaultMode>(mode);
        return vcam::kOk;
    });
}

int32_t VirtualCamera_SetFlashStuckBusy(int32_t board, int32_t stuck) {
    const auto lock = model().lock();
    return vcam::withBoard(board, [&](Board &b) {
        b.flashStuckBusy = stuck != 0;
        return vcam::kOk;
    });
}

int32_t VirtualCamera_SetPowerNeverUp(int32_t board, int32_t never) {
    const auto lock = model().lock();
    return vcam::withBoard(board, [&](Board &b) {
        b.powerNeverUp = never != 0;
        return vcam::kOk;
    });
}

// A negative count is refused; zero is stored like any other value. Each call replaces the count
// set before.
int32_t VirtualCamera_FailPipeRead(int32_t board, int32_t n) {
    const auto lock = model().lock();
    if (n < 0) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        b.failPipeReadIn = n;
        return vcam::kOk;
    });
}

// Pulling goes through the model because the open handle is affected as well as the board.
// Plugging back in only clears the flag and gives no handle its board back.
int32_t VirtualCamera_SetUnplugged(int32_t board, int32_t unplugged) {
    const auto lock = model().lock();
    return vcam::withBoard(board, [&](Board &b) {
        // The handle that had it open loses it, as when the cable is pulled.
        if (unplugged != 0)
            model().unplug(b);
        else
            b.unplugged = false;
        return vcam::kOk;
    });
}

int32_t VirtualCamera_StrikeAt(int32_t board, int32_t n, int32_t strike) {
    const auto lock = model().lock();
    if (n < 0 || strike < VIRTUAL_CAMERA_STRIKE_UNPLUG || strike > VIRTUAL_CAMERA_STRIKE_PIPE_SHORT) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        // n == 0 disarms whatever was armed, yet the strike argument must still be in range, since
        // it is checked first. A board holds one strike at a time: a new call overwrites both the
        // kind and the countdown.
        b.strike = n == 0 ? vcam::Strike::None : static_cast<vcam::Strike>(strike);
        b.strikeIn = n;
        return vcam::kOk;
    });
}

// -1 marks an unknown board, which keeps it apart from a board that has done 0 operations.
int64_t VirtualCamera_OperationCount(int32_t board) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    return b == nullptr ? -1 : static_cast<int64_t>(b->operations);
}

int64_t VirtualCamera_TransferCount(int32_t board) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    return b == nullptr ? -1 : static_cast<int64_t>(b->transfers);
}

// Only the capacity changes; frames already booked and a run in progress are not reset.
int32_t VirtualCamera_SetMemoryBytes(int32_t board, uint32_t bytes) {
    const auto lock = model().lock();
    if (bytes < 1024) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        b.acquisition.setMemoryBytes(bytes);
        return vcam::kOk;
    });
}

void VirtualCamera_UseManualClock(int32_t manual) {
    const auto lock = model().lock();
    model().clock.useManual(manual != 0);
}

void VirtualCamera_AdvanceClock(uint32_t milliseconds) {
    const auto lock = model().lock();
    // The clock counts nanoseconds. Widening before the multiplication matters because 5000 ms is
    // already 5,000,000,000 ns, more than 32 bits hold.
    model().clock.advance(static_cast<uint64_t>(milliseconds) * vcam::kMillisecond);
}

// Advances the clock as AdvanceClock does, but first leaves a line in the trace, such as "wait
// 250", so the wait stands ahead of whatever happens after it.
void VirtualCamera_RecordWait(uint32_t milliseconds) {
    const auto lock = model().lock();
    model().recordLine([&] { return "wait " + std::to_string(milliseconds); });
    model().clock.advance(static_cast<uint64_t>(milliseconds) * vcam::kMillisecond);
}

uint64_t VirtualCamera_NowMicroseconds(void) {
    const auto lock = model().lock();
    return model().clock.now() / 1000;
}

int64_t VirtualCamera_FramesLost(int32_t board) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    // Not a plain read: framesLost first books the frames made up to now, so losses since the last
    // access are included.
    return b == nullptr ? -1 : static_cast<int64_t>(b->acquisition.framesLost(model().clock.now()));
}

void VirtualCamera_SetLinkBandwidth(double bytesPerSecond) {
    const auto lock = model().lock();
    // Zero, negative and NaN all end up as 0, because the comparison is false for each of them.
    model().bandwidth = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

// The lock is released on return, so another thread may add or clear lines before TraceLine is
// called; TraceLine checks the index again for that reason.
int32_t VirtualCamera_TraceCount(void) {
    const auto lock = model().lock();
    return static_cast<int32_t>(model().trace.size());
}

// Returns the full length of the line without the terminator, even when the copy was cut short. A
// caller can pass a null buffer to learn the length, then call again with one byte more.
int32_t VirtualCamera_TraceLine(int32_t i, char *buffer, int32_t size) {
    const auto lock = model().lock();
    const auto &trace = model().trace;
    if (i < 0 || i >= static_cast<int32_t>(trace.size())) return vcam::kBad;
    const std::string &line = trace[static_cast<size_t>(i)];
    if (buffer != nullptr && size > 0) {
        // One byte is kept for the terminator. With "wait 250" and size 5, n is 4: the buffer gets
        // "wait" and a null, and the call returns 8.
        const size_t n = std::min(line.size(), static_cast<size_t>(size) - 1);
        std::memcpy(buffer, line.data(), n);
        buffer[n] = '\0';
    }
    return static_cast<int32_t>(line.size());
}

void VirtualCamera_ClearTrace(void) {
    const auto lock = model().lock();
    model().trace.clear();
}

// Lines already recorded stay when tracing is switched off; ClearTrace removes them.
void VirtualCamera_SetTraceEnabled(int32_t enabled) {
    const auto lock = model().lock();
    model().traceEnabled = enabled != 0;
}

// An unknown board or endpoint gives 0, which a caller cannot tell from a wire that holds 0.
uint32_t VirtualCamera_WireIn(int32_t board, int32_t endpoint) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    if (b == nullptr || endpoint < 0 || endpoint >= vcam::kWireInCount) return 0;
    return b->wireIns[static_cast<size_t>(endpoint)];
}

uint32_t VirtualCamera_WireOut(int32_t board, int32_t endpoint) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    // Wire-outs are numbered from kWireOutBase, and the endpoint is passed on with that base still
    // in it. The value is worked out for the present clock time, not taken from a stored array.
    if (b == nullptr || endpoint < vcam::kWireOutBase || endpoint >= vcam::kWireOutBase + vcam::kWireInCount) return 0;
    return b->wireOut(endpoint, model().clock.now());
}

int32_t VirtualCamera_LatchedValue(int32_t board, int32_t latch) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    if (b == nullptr || latch < 0 || latch >= VIRTUAL_CAMERA_LATCH_COUNT) return 0;
    return b->latched[static_cast<size_t>(latch)];
}

int32_t VirtualCamera_LatchCount(int32_t board, int32_t latch) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    if (b == nullptr || latch < 0 || latch >= VIRTUAL_CAMERA_LATCH_COUNT) return 0;
    return b->latchCount[static_cast<size_t>(latch)];
}

int32_t VirtualCamera_TriggerCount(int32_t board, int32_t bit) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    if (b == nullptr || bit < 0 || bit >= static_cast<int32_t>(b->triggerCount.size())) return 0;
    return b->triggerCount[static_cast<size_t>(bit)];
}

int32_t VirtualCamera_ReadFlash(int32_t board, uint32_t address, uint8_t *out, uint32_t length) {
    const auto lock = model().lock();
    // Written as a subtraction because address + length can wrap: 16 + 0xFFFFFFF8 would come out
    // as 8 and pass. The address test before it keeps the subtraction from going below zero. An
    // address equal to BYTES is accepted with length 0.
    if (out == nullptr || address > vcam::flash::BYTES || length > vcam::flash::BYTES - address) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        for (uint32_t i = 0; i < length; ++i) out[i] = b.flash.byte(address + i);
        return vcam::kOk;
    });
}

// Sets the bytes in place with no erase, so the rest of the sector keeps its content, unlike the
// image and sector writers below.
int32_t VirtualCamera_WriteFlash(int32_t board, uint32_t address, const uint8_t *data, uint32_t length) {
    const auto lock = model().lock();
    if (data == nullptr || address > vcam::flash::BYTES || length > vcam::flash::BYTES - address) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        for (uint32_t i = 0; i < length; ++i) b.flash.set(address + i, data[i]);
        return vcam::kOk;
    });
}

// The whole flash is erased first, so bytes past length are left erased rather than holding older
// data. Null data with length 0 is allowed and amounts to an erase.
int32_t VirtualCamera_WriteFlashImage(int32_t board, const uint8_t *data, uint32_t length) {
    const auto lock = model().lock();
    if ((data == nullptr && length > 0) || length > vcam::flash::BYTES) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        b.flash.eraseAll();
        for (uint32_t i = 0; i < length; ++i) b.flash.set(i, data[i]);
        return vcam::kOk;
    });
}

int32_t VirtualCamera_WriteFlashSector(int32_t board, int32_t sector, const uint8_t *data, uint32_t length) {
    const auto lock = model().lock();
    if (sector < 0 || sector >= static_cast<int32_t>(vcam::flash::SECTORS) || (data == nullptr && length > 0) ||
        length > vcam::flash::SECTOR_BYTES)
        return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        const auto s = static_cast<uint32_t>(sector);
        b.flash.eraseSector(s);
        // Offsets count from the start of the sector, and length is at most one sector, so
        // neighbouring sectors are untouched. Data shorter than the sector leaves its tail erased.
        for (uint32_t i = 0; i < length; ++i) b.flash.set(s * vcam::flash::SECTOR_BYTES + i, data[i]);
        return vcam::kOk;
    });
}

int32_t VirtualCamera_EraseFlash(int32_t board) {
    const auto lock = model().lock();
    return vcam::withBoard(board, [&](Board &b) {
        b.flash.eraseAll();
        return vcam::kOk;
    });
}

int32_t VirtualCamera_Background(int32_t board, uint8_t *out4096) {
    const auto lock = model().lock();
    if (out4096 == nullptr) return vcam::kBad;
    return vcam::withBoard(board, [&](Board &b) {
        // No length is passed, so the caller's buffer must have room for the whole background.
        std::memcpy(out4096, b.background.data(), b.background.size());
        return vcam::kOk;
    });
}

int32_t VirtualCamera_BackgroundUploads(int32_t board) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    return b ? b->backgroundUploads : 0;
}

int32_t VirtualCamera_BackgroundUnit(int32_t board, int32_t unit) {
    const auto lock = model().lock();
    Board *b = model().board(board);
    if (b == nullptr || unit < 0 || unit >= 2048) return 0;
    const auto u = static_cast<size_t>(unit);
    // Units are 16 bits, low byte first: bytes 0x34, 0x12 give 0x1234. The last unit, 2047, reads
    // bytes 4094 and 4095.
    return b->background[2 * u] | (b->background[2 * u + 1] << 8);
}

}  // extern "C"
