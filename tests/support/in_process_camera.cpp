/*
 * Puts the camera model linked into the test executable behind the library's FrontPanel link and
 * wraps its C control calls in methods with C++ types. The constructor resets the model, then
 * installs its function table and a sleep function that hands library waits to the model; the
 * destructor takes both out again. The other methods keep no state of their own: they read or
 * change the one model of the process, so two objects alive together would share boards, trace and
 * clock.
 */
#include "support/in_process_camera.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>

#include "front_panel_api.h"
#include "device/front_panel_link.h"
#include "device/platform_sleep.h"

namespace orvane::test {
namespace {

// The camera model linked into this executable, found by name as the loader
// finds the entry points of a library file.
FrontPanelApi modelTable() {
    FrontPanelApi api;
    // dlsym with RTLD_DEFAULT sees only symbols in the dynamic symbol tables, so the executable
    // must export the model's functions (as with -rdynamic); merely linking them in is not enough.
    const bool complete = resolveAll([](const char *name) { return dlsym(RTLD_DEFAULT, name); }, api);
    if (!complete) std::abort();  // the model is linked in whole: a missing entry point is a build fault
    return api;
}

// The control calls report success as 0; anything else becomes false.
bool ok(int32_t result) { return result == 0; }

}  // namespace

InProcessCamera::InProcessCamera() {
    VirtualCamera_UseManualClock(1);
    VirtualCamera_Reset();  // keeps the manual clock, back at 0
    VirtualCamera_SetTraceEnabled(1);
    // Resolved once, by the first object, and kept for the rest of the process, so api_ never
    // dangles and later objects skip the lookup.
    static const FrontPanelApi table = modelTable();
    api_ = &table;
    installFrontPanelApi(table);
    // A library wait does not block here: its length goes to the model, so a 500 ms wait costs a
    // test almost no real time.
    setSleepFunction([](uint32_t milliseconds) { VirtualCamera_RecordWait(milliseconds); });
}

InProcessCamera::~InProcessCamera() {
    // Whatever still talks to the camera must be gone by now. A fixture ensures that by declaring
    // this object before the camera, as ContinuousFixture does, because members are destroyed in
    // reverse order.
    setSleepFunction({});
    installFrontPanelApi(FrontPanelApi{});
    VirtualCamera_UseManualClock(0);
}

std::vector<std::string> InProcessCamera::trace() const {
    std::vector<std::string> lines;
    const int32_t count = VirtualCamera_TraceCount();
    lines.reserve(static_cast<size_t>(count));
    std::array<char, 128> buffer{};
    for (int32_t i = 0; i < count; ++i) {
        VirtualCamera_TraceLine(i, buffer.data(), static_cast<int32_t>(buffer.size()));
        // Copies the text up to its NUL, so the next turn may reuse the buffer.
        lines.emplace_back(buffer.data());
    }
    return lines;
}

void InProcessCamera::clearTrace() { VirtualCamera_ClearTrace(); }

// The model takes the board first; here it comes last so that it can default to 0. Keep the swap
// in new wrappers: both arguments are integers, so the compiler would not notice a mix-up.
uint32_t InProcessCamera::wireIn(uint32_t endpoint, int board) const {
    return VirtualCamera_WireIn(board, static_cast<int32_t>(endpoint));
}
int32_t InProcessCamera::latched(int latch, int board) const { return VirtualCamera_LatchedValue(board, latch); }
int32_t InProcessCamera::latchCount(int latch, int board) const { return VirtualCamera_LatchCount(board, latch); }
int32_t InProcessCamera::triggerCount(int bit, int board) const { return VirtualCamera_TriggerCount(board, bit); }

std::vector<uint8_t> InProcessCamera::flash(uint32_t address, uint32_t length, int board) const {
    std::vector<uint8_t> bytes(length);
    // A refused read gives an empty vector, which differs from success only when length is not 0.
    if (!ok(VirtualCamera_ReadFlash(board, address, bytes.data(), length))) bytes.clear();
    return bytes;
}

std::vector<uint8_t> InProcessCamera::background(int board) const {
    // The model is given no length, so the vector must have its full size before the call.
    std::vector<uint8_t> bytes(VIRTUAL_CAMERA_BACKGROUND_BYTES);
    VirtualCamera_Background(board, bytes.data());
    return bytes;
}

uint64_t InProcessCamera::nowMicroseconds() const { return VirtualCamera_NowMicroseconds(); }

bool InProcessCamera::setBoardCount(int count) { return ok(VirtualCamera_SetBoardCount(count)); }

bool InProcessCamera::setBoard(int board, const std::string &serial, const std::string &deviceId, int model) {
    // Stops at the first refusal: if the device ID is refused, the serial is already set and the
    // model number is left alone.
    return ok(VirtualCamera_SetBoardSerial(board, serial.c_str())) &&
           ok(VirtualCamera_SetDeviceId(board, deviceId.c_str())) && ok(VirtualCamera_SetBoardModel(board, model));
}

bool InProcessCamera::setFirmwareWord(uint32_t word, int board) { return ok(VirtualCamera_SetFirmwareWord(board, word)); }
bool InProcessCamera::setFrontPanelEnabled(bool enabled, int board) {
    return ok(VirtualCamera_SetFrontPanelEnabled(board, enabled ? 1 : 0));
}
bool InProcessCamera::setScene(const std::string &scene, uint32_t seed) {
    return ok(VirtualCamera_SetScene(scene.c_str(), seed));
}
bool InProcessCamera::forceStatusBit(int bit, int mode, int board) {
    return ok(VirtualCamera_ForceStatusBit(board, bit, mode));
}
bool InProcessCamera::setFlashStuckBusy(bool stuck, int board) {
    return ok(VirtualCamera_SetFlashStuckBusy(board, stuck ? 1 : 0));
}
bool InProcessCamera::setPowerNeverUp(bool never, int board) {
    return ok(VirtualCamera_SetPowerNeverUp(board, never ? 1 : 0));
}
bool InProcessCamera::failPipeRead(int n, int board) { return ok(VirtualCamera_FailPipeRead(board, n)); }
bool InProcessCamera::setMemoryBytes(uint32_t bytes, int board) { return ok(VirtualCamera_SetMemoryBytes(board, bytes)); }
bool InProcessCamera::writeFlash(uint32_t address, const std::vector<uint8_t> &data, int board) {
    return ok(VirtualCamera_WriteFlash(board, address, data.data(), static_cast<uint32_t>(data.size())));
}
bool InProcessCamera::writeFlashSector(int sector, const std::vector<uint8_t> &data, int board) {
    return ok(VirtualCamera_WriteFlashSector(board, sector, data.data(), static_cast<uint32_t>(data.size())));
}
// Has no status to report; ContinuousFixture passes 0 for a link without limit.
void InProcessCamera::setLinkBandwidth(double bytesPerSecond) { VirtualCamera_SetLinkBandwidth(bytesPerSecond); }
void InProcessCamera::advanceClock(uint32_t milliseconds) { VirtualCamera_AdvanceClock(milliseconds); }
bool InProcessCamera::setUnplugged(bool unplugged, int board) {
    return ok(VirtualCamera_SetUnplugged(board, unplugged ? 1 : 0));
}

bool InProcessCamera::strikeAt(int n, int strike, int board) { return ok(VirtualCamera_StrikeAt(board, n, strike)); }
int64_t InProcessCamera::operationCount(int board) const { return VirtualCamera_OperationCount(board); }
int64_t InProcessCamera::transferCount(int board) const { return VirtualCamera_TransferCount(board); }

}  // namespace orvane::test
