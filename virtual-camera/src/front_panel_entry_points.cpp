// The FrontPanel C entry points, answered by the model. Every call of the
// register protocol is also appended to the trace.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front_panel_api.h"
#include "model.h"

namespace vcam {
namespace {

// Only the low byte is printed, so 0x1A3 gives "a3" and a negative endpoint still takes two
// digits.
std::string hex2(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(value) & 0xFFu);
    return text;
}

// Zero-padded to a fixed width, so 5 gives "00000005" and trace lines compare as plain text.
std::string hex8(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// The capacity includes the terminator and must be at least 1, since capacity - 1 is unsigned.
// Longer text is cut: a capacity of 11 keeps 10 characters. A null buffer is skipped.
void copyText(const std::string &text, char *buffer, size_t capacity) {
    if (buffer == nullptr) return;
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// The board behind an open handle, or null.
Board *openBoard(okFP_HANDLE h) {
    // The pointer is only compared with the handles the model owns, so one that is null or already
    // destructed is not dereferenced.
    Handle *handle = model().handle(h);
    return handle ? handle->board : nullptr;
}

// Handle and board point at each other, and both links must go together. If openedBy stayed set,
// OpenBySerial would keep passing over the board. A handle without a board is left as it is.
void closeHandle(Handle &handle) {
    if (handle.board != nullptr) handle.board->openedBy = nullptr;
    handle.board = nullptr;
}

bool validBlock(int blockSize, long length) {
    // A power of two shares no bit with the number below it: 1024 & 1023 is 0, while 48 & 47 is 32
    // and is refused. The range test comes first, so zero and negative sizes never get that far.
    const bool powerOfTwo = blockSize >= 16 && blockSize <= 16384 && (blockSize & (blockSize - 1)) == 0;
    return powerOfTwo && length > 0 && length % blockSize == 0;
}

// Bytes a transfer of `length` moves under `strike`: one block fewer when
// it is cut short (none of a one-block transfer), else all of them.
long movedBy(Strike strike, int blockSize, long length) {
    // With blocks of 1024, a short transfer of 4096 moves 3072 bytes and one of 1024 moves none.
    // The length must have passed validBlock first, or the result could be negative.
    return strike == Strike::PipeShort ? length - blockSize : length;
}

// A write of 4096 bytes to endpoint 0x80 in blocks of 1024 that succeeds in full reads "pi 80 1024
// 4096 -> 4096".
std::string pipeLine(const char *kind, int ep, int blockSize, long length, long result) {
    return std::string(kind) + " " + hex2(ep) + " " + std::to_string(blockSize) + " " + std::to_string(length) +
           " -> " + std::to_string(result);
}

}  // namespace
}  // namespace vcam

using vcam::model;

extern "C" {

__attribute__((visibility("default"))) okFP_HANDLE okFrontPanel_Construct(void) {
    // Held until the function returns. The mutex is not recursive, so an entry point must not call
    // another one; shared work belongs in the helpers above, which take no lock.
    const auto lock = model().lock();
    auto handle = vcam::makeOrNull<vcam::Handle>();
    if (!handle) return nullptr;
    vcam::Handle *raw = handle.get();
    // The model owns the handle from here on. The caller's raw pointer stays valid until Destruct,
    // because the vector holds unique_ptrs and may grow without moving the handles themselves.
    model().handles.push_back(std::move(handle));
    return raw;
}

__attribute__((visibility("default"))) void okFrontPanel_Destruct(okFP_HANDLE h) {
    const auto lock = model().lock();
    auto &handles = model().handles;
    for (auto it = handles.begin(); it != handles.end(); ++it) {
        if (it->get() != h) continue;
        // Must come before the erase, or the board's openedBy would point at a freed handle and
        // the board could not be opened again.
        vcam::closeHandle(**it);
        handles.erase(it);
        // The erase invalidates the iterator, so the loop must end here. An unknown handle falls
        // through with nothing done.
        return;
    }
}

__attribute__((visibility("default"))) int okFrontPanel_GetDeviceCount(okFP_HANDLE h) {
    const auto lock = model().lock();
    if (model().handle(h) == nullptr) return 0;
    // Boards already open in some handle are counted too; only unplugged ones are left out.
    return static_cast<int>(model().attached().size());
}

__attribute__((visibility("default"))) void okFrontPanel_GetDeviceListSerial(okFP_HANDLE h, int num, char *buf) {
    const auto lock = model().lock();
    const std::vector<vcam::Board *> listed = model().attached();
    const bool listedIndex = num >= 0 && num < static_cast<int>(listed.size());
    // The index follows the list of attached boards at this moment, so unplugging one shifts those
    // after it down. A bad handle or index yields an empty string instead of an error.
    vcam::Board *board = model().handle(h) && listedIndex ? listed[static_cast<size_t>(num)] : nullptr;
    // Ten characters and the terminator, exactly the length of a default serial such as
    // VC00000001.
    vcam::copyText(board ? board->config.serial : std::string(), buf, 11);
}

__attribute__((visibility("default"))) int okFrontPanel_OpenBySerial(okFP_HANDLE h, const char *serial) {
    const auto lock = model().lock();
    vcam::Handle *handle = model().handle(h);
    if (handle == nullptr) return static_cast<int>(vcam::kFailed);
    // Closing first lets a handle reopen the board it already holds, which would otherwise count
    // as taken. It also means that a failed open leaves the handle with no board.
    vcam::closeHandle(*handle);
    const std::string wanted = serial ? serial : "";
    for (auto &board : model().boards) {
        if (board->openedBy != nullptr || board->unplugged) continue;  // a board opens in one handle at a time
        // A null or empty serial matches the first free board in list order.
        if (!wanted.empty() && board->config.serial != wanted) continue;
        board->openedBy = handle;
        handle->board = board.get();
        // Wire values staged or latched for an earlier board must not carry over to this one. The
        // time-out is kept.
        handle->wireIns = {};
        handle->wireOuts = {};
        return 0;
    }
    return static_cast<int>(vcam::kFailed);
}

__attribute__((visibility("default"))) int okFrontPanel_IsOpen(okFP_HANDLE h) {
    const auto lock = model().lock();
    // Turns 0 without a Close when the board is unplugged, since Model::unplug clears the link.
    return vcam::openBoard(h) != nullptr ? 1 : 0;
}

__attribute__((visibility("default"))) void okFrontPanel_Close(okFP_HANDLE h) {
    const auto lock = model().lock();
    // The handle itself survives and can open a board again; only Destruct frees it.
    if (vcam::Handle *handle = model().handle(h)) vcam::closeHandle(*handle);
}

__attribute__((visibility("default"))) int okFrontPanel_GetBoardModel(okFP_HANDLE h) {
    const auto lock = model().lock();
    vcam::Board *board = vcam::openBoard(h);
    return board ? board->config.model : 0;
}

__attribute__((visibility("default"))) void okFrontPanel_GetDeviceID(okFP_HANDLE h, char *buf) {
    const auto lock = model().lock();
    vcam::Board *board = vcam::openBoard(h);
    // Room for 32 characters and the terminator.
    vcam::copyText(board ? board->config.deviceId : std::string(), buf, 33);
}

__attribute__((visibility("default"))) void okFrontPanel_GetSerialNumber(okFP_HANDLE h, char *buf) {
    const auto lock = model().lock();
    vcam::Board *board = vcam::openBoard(h);
    vcam::copyText(board ? board->config.serial : std::string(), buf, 11);
}

__attribute__((visibility("default"))) int okFrontPanel_GetDeviceMajorVersion(okFP_HANDLE h) {
    const auto lock = model().lock();
    vcam::Board *board = vcam::openBoard(h);
    return board ? board->config.majorVersion : 0;
}

__attribute__((visibility("default"))) int okFrontPanel_GetDeviceMinorVersion(okFP_HANDLE h) {
    const auto lock = model().lock();
    vcam::Board *board = vcam::openBoard(h);
    return board ? board->config.minorVersion : 0;
}

__attribute__((visibility("default"))) int okFrontPanel_LoadDefaultPLLConfiguration(okFP_HANDLE h) {
    const auto lock = model().lock();
    // Only checks that a board is open; nothing in the model changes.
    return vcam::openBoard(h) ? 0 : static_cast<int>(vcam::kNotOpen);
}

__attribute__((visibility("default"))) int okFrontPanel_ConfigureFPGA(okFP_HANDLE h, const char *bitfile) {
    const auto lock = model().lock();
    vcam::Board *board = vcam::openBoard(h);
    if (board == nullptr) return static_cast<int>(vcam::kNotOpen);
    const std::string file = bitfile ? bitfile : "";
    // Compares by file name alone, so any directory will do: "a/b/accessflash.bit" becomes
    // "accessflash.bit". Without a slash the whole string is used, and a null path becomes an
    // empty name that fails below.
    const std::string name = file.substr(file.find_last_of('/') == std::string::npos ? 0 : file.find_last_of('/') + 1);
    // Only the flash-access board takes a design, and only the flash-access one.
    if (board->config.model != vcam::MODEL_FLASH_ACCESS || name != "accessflash.bit")
        return static_cast<int>(vcam::kFailed);
    // From now on Board::answers() holds for this board, which IsFrontPanelEnabled requires. The
    // flag belongs to the board, so closing the handle does not clear it.
    board->flashDesignLoaded = true;
    return 0;
}

__attribute__((visibility("default"))) int okFrontPanel_IsFrontPanelEnabled(okFP_HANDLE h) {
    const auto lock = model().lock();
    vcam::Board *board = vcam::openBoard(h);
    // A camera board answers at once, a flash-access board only after ConfigureFPGA.
    return board && board->answers() && board->config.frontPanelEnabled ? 1 : 0;
}

__attribute__((visibility("default"))) void okFrontPanel_SetTimeout(okFP_HANDLE h, int milliseconds) {
    const auto lock = model().lock();
    // Recorded before the handle is looked up, so calls on a dead handle show in the trace as
    // well.
    model().recordLine([&] { return "timeout " + std::to_string(milliseconds); });
    // Kept in the handle, not the board; ReadFromBlockPipeOut passes it on with each read.
    if (vcam::Handle *handle = model().handle(h)) handle->timeoutMs = milliseconds;
}

__attribute__((visibility("default"))) int okFrontPanel_SetWireInValue(okFP_HANDLE h, int ep, unsigned int value,
                                                                      unsigned int mask) {
    const auto lock = model().lock();
    model().recordLine([&] { return "wi " + vcam::hex2(ep) + " " + vcam::hex8(value) + " " + vcam::hex8(mask); });
    vcam::Handle *handle = model().handle(h);
    if (handle == nullptr || handle->board == nullptr) return static_cast<int>(vcam::kNotOpen);
    if (ep < 0 || ep >= vcam::kWireInCount) return static_cast<int>(vcam::kFailed);
    uint32_t &wire = handle->wireIns[static_cast<size_t>(ep)];
    // Bits outside the mask keep their staged value: 0xFF00 with value 0x12 and mask 0xFF becomes
    // 0xFF12. The board sees nothing until UpdateWireIns.
    wire = (wire & ~mask) | (value & mask);
    return 0;
}

__attribute__((visibility("default"))) int okFrontPanel_UpdateWireIns(okFP_HANDLE h) {
    const auto lock = model().lock();
    model().record("send");
    vcam::Handle *handle = model().handle(h);
    // Counts one operation and lets a due strike act, which may unplug the board. Use the returned
    // pointer, since handle->board may be null afterwards.
    vcam::Board *board = model().operationBoard(handle);
    if (board == nullptr) return static_cast<int>(vcam::kNotOpen);
    // The whole staged set goes over at once, so registers set one by one take effect together.
    board->receiveWireIns(handle->wireIns, model().clock.now());
    return 0;
}

__attribute__((visibility("default"))) int okFrontPanel_UpdateWireOuts(okFP_HANDLE h) {
    const auto lock = model().lock();
    model().record("latch");
    vcam::Handle *handle = model().handle(h);
    vcam::Board *board = model().operationBoard(handle);
    if (board == nullptr) return static_cast<int>(vcam::kNotOpen);
    // One reading of the clock serves the whole loop, so all wire-outs describe the same instant
    // even while the real clock runs.
    const uint64_t now = model().clock.now();
    for (int i = 0; i < vcam::kWireInCount; ++i)
        handle->wireOuts[static_cast<size_t>(i)] = board->wireOut(vcam::kWireOutBase + i, now);
    // Runs after every wire has been read and is given the very status word the caller will see,
    // not a newer one.
    board->afterLatch(handle->wireOuts[vcam::wo::STATUS - vcam::kWireOutBase]);
    return 0;
}

__attribute__((visibility("default"))) unsigned int okFrontPanel_GetWireOutValue(okFP_HANDLE h, int ep) {
    const auto lock = model().lock();
    vcam::Handle *handle = model().handle(h);
    if (handle == nullptr || handle->board == nullptr) return 0;
    if (ep < vcam::kWireOutBase || ep >= vcam::kWireOutBase + vcam::kWireInCount) return 0;
    // Returns the copy from the last UpdateWireOuts, not the board's present state. It counts no
    // operation, so polling it cannot bring a strike closer.
    return handle->wireOuts[static_cast<size_t>(ep - vcam::kWireOutBase)];
}

__attribute__((visibility("default"))) int okFrontPanel_ActivateTriggerIn(okFP_HANDLE h, int ep, int bit) {
    const auto lock = model().lock();
    model().recordLine([&] { return "trig " + vcam::hex2(ep) + " " + std::to_string(bit); });
    vcam::Board *board = model().operationBoard(model().handle(h));
    if (board == nullptr) return static_cast<int>(vcam::kNotOpen);
    // Checked after operationBoard, so a refused trigger still counts as a board operation and can
    // set off a strike.
    if (ep != vcam::TRIGGER_CONTROL || bit < 0 || bit > 31) return static_cast<int>(vcam::kFailed);
    board->pulse(bit);
    return 0;
}

__attribute__((visibility("default"))) long okFrontPanel_WriteToBlockPipeIn(okFP_HANDLE h, int ep, int blockSize,
                                                                           long length, const unsigned char *data) {
    const auto lock = model().lock();
    vcam::Strike strike = vcam::Strike::None;
    // Counts as both an operation and a transfer, even if the arguments are refused below.
    vcam::Board *board = model().operationBoard(model().handle(h), true, strike);
    long result = vcam::kNotOpen;
    if (board != nullptr) {
        // Bad arguments win over a pipe strike: the caller gets kInvalidBlock and the strike due
        // at this transfer shows no effect.
        if (!vcam::validBlock(blockSize, length) || data == nullptr)
            result = vcam::kInvalidBlock;
        else if (strike == vcam::Strike::PipeFail)
            result = vcam::kFailed;
        else if (const long moved = vcam::movedBy(strike, blockSize, length); moved == 0)
            result = 0;
        else
            result = board->writePipe(ep, std::span<const uint8_t>(data, static_cast<size_t>(moved)));
    }
    // Recorded last because the line carries the result; failed transfers are traced too.
    model().recordLine([&] { return vcam::pipeLine("pi", ep, blockSize, length, result); });
    return result;
}

__attribute__((visibility("default"))) long okFrontPanel_ReadFromBlockPipeOut(okFP_HANDLE h, int ep, int blockSize,
                                                                             long length, unsigned char *data) {
    const auto lock = model().lock();
    vcam::Handle *handle = model().handle(h);
    vcam::Strike strike = vcam::Strike::None;
    vcam::Board *board = model().operationBoard(handle, true, strike);
    long result = vcam::kNotOpen;
    if (board != nullptr) {
        if (!vcam::validBlock(blockSize, length) || data == nullptr) {
            // The countdown runs only on reads with valid arguments: at 2, the first read passes
            // and the second fails. It is tested before the strike, so it also counts a read that
            // the strike fails.
            result = vcam::kInvalidBlock;
        } else if ((board->failPipeReadIn > 0 && --board->failPipeReadIn == 0) || strike == vcam::Strike::PipeFail) {
            result = vcam::kFailed;
        } else if (const long moved = vcam::movedBy(strike, blockSize, length); moved == 0) {
            result = 0;
        } else {
            // A read that finds no data may sleep for the time-out on the real clock, with the
            // model lock held, so calls from other threads wait as well.
            result = board->readPipe(ep, std::span<uint8_t>(data, static_cast<size_t>(moved)), handle->timeoutMs);
        }
    }
    model().recordLine([&] { return vcam::pipeLine("po", ep, blockSize, length, result); });
    return result;
}

__attribute__((visibility("default"))) void okFrontPanelDLL_GetVersion(char *date, char *time) {
    const auto lock = model().lock();
    // The compiler fills in when this source was built, 11 characters for the date and 8 for the
    // time, so both fit. Either buffer may be null.
    vcam::copyText(__DATE__, date, 32);
    vcam::copyText(__TIME__, time, 32);
}

}  // extern "C"

// The entry points have exactly the types the library resolves them to.
#include <type_traits>
// A signature that drifts from its function pointer type stops the build here; through a symbol
// looked up by name it would only show at run time. A new entry point needs its own line.
static_assert(std::is_same_v<decltype(&okFrontPanel_Construct), okFrontPanel_ConstructFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_Destruct), okFrontPanel_DestructFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_GetDeviceCount), okFrontPanel_GetDeviceCountFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_GetDeviceListSerial), okFrontPanel_GetDeviceListSerialFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_OpenBySerial), okFrontPanel_OpenBySerialFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_IsOpen), okFrontPanel_IsOpenFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_Close), okFrontPanel_CloseFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_GetBoardModel), okFrontPanel_GetBoardModelFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_GetDeviceID), okFrontPanel_GetDeviceIDFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_GetSerialNumber), okFrontPanel_GetSerialNumberFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_GetDeviceMajorVersion), okFrontPanel_GetDeviceMajorVersionFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_GetDeviceMinorVersion), okFrontPanel_GetDeviceMinorVersionFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_LoadDefaultPLLConfiguration),
                             okFrontPanel_LoadDefaultPLLConfigurationFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_ConfigureFPGA), okFrontPanel_ConfigureFPGAFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_IsFrontPanelEnabled), okFrontPanel_IsFrontPanelEnabledFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_SetTimeout), okFrontPanel_SetTimeoutFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_SetWireInValue), okFrontPanel_SetWireInValueFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_UpdateWireIns), okFrontPanel_UpdateWireInsFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_UpdateWireOuts), okFrontPanel_UpdateWireOutsFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_GetWireOutValue), okFrontPanel_GetWireOutValueFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_ActivateTriggerIn), okFrontPanel_ActivateTriggerInFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_WriteToBlockPipeIn), okFrontPanel_WriteToBlockPipeInFn>);
static_assert(std::is_same_v<decltype(&okFrontPanel_ReadFromBlockPipeOut), okFrontPanel_ReadFromBlockPipeOutFn>);
static_assert(std::is_same_v<decltype(&okFrontPanelDLL_GetVersion), okFrontPanelDLL_GetVersionFn>);
