/*
 * Loads the FrontPanel library at run time, resolves its entry points into a table and wraps calls
 * through that table. One process-wide state, guarded by a mutex, holds the library path, the
 * table in use and the tables handed out, so a pointer to one stays valid until exit. A caller may
 * first set a path or install a table, then gets the current table from okFrontPanelDLL_LoadLib
 * and builds a FrontPanelDevice on it. Link methods pass their handle to that table, and a count
 * of constructed devices can block a path change.
 */
#include "device/front_panel_link.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane {
namespace {

// The platform library's file, found through the normal library search path.
constexpr const char *kDefaultLibrary = "libokFrontPanel.so";

// A library file opened once and its resolved table; kept for the process.
struct LoadedLibrary {
    // The key for finding this library again; two spellings of one file count as two entries.
    std::string path;
    void *handle = nullptr;
    FrontPanelApi api;
};

struct LinkState {
    std::mutex mutex;  // guards everything below but the device count
    std::string path = kDefaultLibrary;
    // Null sends the next load back to `path`; an installed table put here bypasses the path.
    const FrontPanelApi *current = nullptr;  // what the next load answers, once known
    // Held by pointer so that table addresses survive the vector's growth.
    std::vector<std::unique_ptr<LoadedLibrary>> libraries;
    std::vector<std::unique_ptr<FrontPanelApi>> installed;
    // Atomic because device constructors and destructors change it without the mutex.
    std::atomic<int> openDevices{0};
};

LinkState &state() {
    static LinkState s;
    return s;
}

template <typename Fn>
bool resolve(const SymbolLookup &lookup, const char *name, Fn &slot) {
    void *symbol = lookup(name);
    if (symbol == nullptr) return false;
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

bool sameTable(const FrontPanelApi &a, const FrontPanelApi &b) {
    // Works because the struct holds nothing but function pointers, so no padding bytes take part.
    return std::memcmp(&a, &b, sizeof(FrontPanelApi)) == 0;
}

// A text returned by the platform library into a fixed buffer, cut at its NUL.
template <size_t N, typename Fill>
std::string fixedText(Fill fill) {
    std::array<char, N + 1> buffer{};
    fill(buffer.data());
    // Ends the text even when the library fills all N bytes, as a 10-character serial number would
    // in fixedText<10>.
    buffer[N] = '\0';
    return std::string(buffer.data());
}

}  // namespace

bool resolveAll(const SymbolLookup &lookup, FrontPanelApi &api) {
    // Filled on the side and copied out when complete, so a failed lookup leaves `api` as it was;
    // && stops at the first missing name.
    FrontPanelApi resolved;
    const bool complete =
        resolve(lookup, "okFrontPanel_Construct", resolved.Construct) &&
        resolve(lookup, "okFrontPanel_Destruct", resolved.Destruct) &&
        resolve(lookup, "okFrontPanel_GetDeviceCount", resolved.GetDeviceCount) &&
        resolve(lookup, "okFrontPanel_GetDeviceListSerial", resolved.GetDeviceListSerial) &&
        resolve(lookup, "okFrontPanel_OpenBySerial", resolved.OpenBySerial) &&
        resolve(lookup, "okFrontPanel_IsOpen", resolved.IsOpen) &&
        resolve(lookup, "okFrontPanel_Close", resolved.Close) &&
        resolve(lookup, "okFrontPanel_GetBoardModel", resolved.GetBoardModel) &&
        resolve(lookup, "okFrontPanel_GetDeviceID", resolved.GetDeviceID) &&
        resolve(lookup, "okFrontPanel_GetSerialNumber", resolved.GetSerialNumber) &&
        resolve(lookup, "okFrontPanel_GetDeviceMajorVersion", resolved.GetDeviceMajorVersion) &&
        resolve(lookup, "okFrontPanel_GetDeviceMinorVersion", resolved.GetDeviceMinorVersion) &&
        resolve(lookup, "okFrontPanel_LoadDefaultPLLConfiguration", resolved.LoadDefaultPLLConfiguration) &&
        resolve(lookup, "okFrontPanel_ConfigureFPGA", resolved.ConfigureFPGA) &&
        resolve(lookup, "okFrontPanel_IsFrontPanelEnabled", resolved.IsFrontPanelEnabled) &&
        resolve(lookup, "okFrontPanel_SetTimeout", resolved.SetTimeout) &&
        resolve(lookup, "okFrontPanel_SetWireInValue", resolved.SetWireInValue) &&
        resolve(lookup, "okFrontPanel_UpdateWireIns", resolved.UpdateWireIns) &&
        resolve(lookup, "okFrontPanel_UpdateWireOuts", resolved.UpdateWireOuts) &&
        resolve(lookup, "okFrontPanel_GetWireOutValue", resolved.GetWireOutValue) &&
        resolve(lookup, "okFrontPanel_ActivateTriggerIn", resolved.ActivateTriggerIn) &&
        resolve(lookup, "okFrontPanel_WriteToBlockPipeIn", resolved.WriteToBlockPipeIn) &&
        resolve(lookup, "okFrontPanel_ReadFromBlockPipeOut", resolved.ReadFromBlockPipeOut) &&
        resolve(lookup, "okFrontPanelDLL_GetVersion", resolved.GetVersion);
    if (complete) api = resolved;
    return complete;
}

const FrontPanelApi *okFrontPanelDLL_LoadLib() {
    LinkState &s = state();
    const std::lock_guard lock(s.mutex);
    // Covers an installed table too, which is why that wins over the path.
    if (s.current != nullptr) return s.current;
    for (const auto &library : s.libraries) {
        // Switching from path A to B and back to A finds A's table here, without a second dlopen.
        if (library->path == s.path) return s.current = &library->api;
    }
    auto library = std::make_unique<LoadedLibrary>();
    library->path = s.path;
    // RTLD_NOW makes unresolved functions fail here, not in a later device call, and RTLD_LOCAL
    // keeps the library's symbols out of other lookups. A failure is not remembered, so the next
    // call tries again.
    void *handle = dlopen(s.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return nullptr;
    library->handle = handle;
    if (!resolveAll([handle](const char *name) { return dlsym(handle, name); }, library->api)) {
        dlclose(handle);
        return nullptr;
    }
    s.current = &library->api;  // the handle is never closed: devices may hold this table
    // Moving the pointer does not move the LoadedLibrary, so `current` set above stays valid.
    s.libraries.push_back(std::move(library));
    return s.current;
}

namespace {
// The caller must hold the mutex, which a std::mutex cannot lock twice. An empty path means the
// default library. Clearing `current` also drops an installed table, while devices built earlier
// keep the table they have.
void setPathLocked(LinkState &s, const std::string &path) {
    s.path = path.empty() ? std::string(kDefaultLibrary) : path;
    s.current = nullptr;
}
}  // namespace

void setFrontPanelLibraryPath(const std::string &path) {
    LinkState &s = state();
    const std::lock_guard lock(s.mutex);
    setPathLocked(s, path);
}

bool setFrontPanelLibraryPathWhileIdle(const std::string &path) {
    LinkState &s = state();
    const std::lock_guard lock(s.mutex);
    // Counts constructed devices, whether or not a board is open on them; a refusal leaves path
    // and table alone.
    if (s.openDevices.load() > 0) return false;
    setPathLocked(s, path);
    return true;
}

std::string frontPanelLibraryPath() {
    LinkState &s = state();
    const std::lock_guard lock(s.mutex);
    return s.path;
}

void installFrontPanelApi(const FrontPanelApi &table) {
    LinkState &s = state();
    const std::lock_guard lock(s.mutex);
    // An empty table uninstalls: the next load goes by the path again.
    if (table.Construct == nullptr) {
        s.current = nullptr;
        return;
    }
    // Installing an equal table again reuses the kept copy, so repeated swaps do not grow the
    // list.
    for (const auto &kept : s.installed) {
        if (sameTable(*kept, table)) {
            s.current = kept.get();
            return;
        }
    }
    s.installed.push_back(std::make_unique<FrontPanelApi>(table));
    s.current = s.installed.back().get();
}

int openFrontPanelDevices() { return state().openDevices.load(); }

int FrontPanelLink::deviceCount() const { return api().GetDeviceCount(handle_); }

std::string FrontPanelLink::deviceListSerial(int index) const {
    // The device-list slot is 20 bytes.
    return fixedText<20>([&](char *b) { api().GetDeviceListSerial(handle_, index, b); });
}

bool FrontPanelLink::openBySerial(const std::string &serial) const {
    return api().OpenBySerial(handle_, serial.c_str()) == 0;
}
bool FrontPanelLink::isOpen() const { return api().IsOpen(handle_) != 0; }
void FrontPanelLink::close() const { api().Close(handle_); }
int FrontPanelLink::boardModel() const { return api().GetBoardModel(handle_); }

std::string FrontPanelLink::deviceId() const {
    return fixedText<32>([&](char *b) { api().GetDeviceID(handle_, b); });
}
std::string FrontPanelLink::serialNumber() const {
    return fixedText<10>([&](char *b) { api().GetSerialNumber(handle_, b); });
}
int FrontPanelLink::deviceMajorVersion() const { return api().GetDeviceMajorVersion(handle_); }
int FrontPanelLink::deviceMinorVersion() const { return api().GetDeviceMinorVersion(handle_); }
void FrontPanelLink::loadDefaultPllConfiguration() const { api().LoadDefaultPLLConfiguration(handle_); }
bool FrontPanelLink::configureFpga(const char *bitfile) const {
    return api().ConfigureFPGA(handle_, bitfile) == 0;
}
bool FrontPanelLink::isFrontPanelEnabled() const { return api().IsFrontPanelEnabled(handle_) != 0; }
void FrontPanelLink::setTimeout(int milliseconds) const { api().SetTimeout(handle_, milliseconds); }

void FrontPanelLink::setWireIn(uint32_t endpoint, uint32_t value, uint32_t mask) const {
    api().SetWireInValue(handle_, static_cast<int>(endpoint), value, mask);
}
// FrontPanel error codes are negative; 0 and above is success.
bool FrontPanelLink::updateWireIns() const { return api().UpdateWireIns(handle_) >= 0; }
bool FrontPanelLink::updateWireOuts() const { return api().UpdateWireOuts(handle_) >= 0; }
uint32_t FrontPanelLink::wireOut(uint32_t endpoint) const {
    return api().GetWireOutValue(handle_, static_cast<int>(endpoint));
}
void FrontPanelLink::activateTriggerIn(uint32_t endpoint, int bit) const {
    api().ActivateTriggerIn(handle_, static_cast<int>(endpoint), bit);
}
// Returns the library's count unchanged; callers compare it with the span's size, as a short or
// negative result means failure.
long FrontPanelLink::writeToPipeIn(uint32_t endpoint, int blockSize, std::span<const uint8_t> data) const {
    return api().WriteToBlockPipeIn(handle_, static_cast<int>(endpoint), blockSize,
                                    static_cast<long>(data.size()), data.data());
}
long FrontPanelLink::readFromPipeOut(uint32_t endpoint, int blockSize, std::span<uint8_t> data) const {
    return api().ReadFromBlockPipeOut(handle_, static_cast<int>(endpoint), blockSize,
                                      static_cast<long>(data.size()), data.data());
}

// Keeps the address of `api`, which must outlive the device; tables from the loader or an install
// do.
FrontPanelDevice::FrontPanelDevice(const FrontPanelApi &api) : api_(&api) {
    handle_ = api.Construct();
    // A failed Construct is not counted, and the destructor skips it likewise.
    if (handle_ != nullptr) ++state().openDevices;
}

FrontPanelDevice::~FrontPanelDevice() {
    if (handle_ == nullptr) return;
    // Destruct comes before the decrement, so this device still counts while its handle exists.
    api_->Destruct(handle_);
    --state().openDevices;
}

void frontPanelLibraryVersion(const FrontPanelApi &api, std::string &date, std::string &time) {
    std::array<char, 64> d{};
    std::array<char, 64> t{};
    api.GetVersion(d.data(), t.data());
    // The library gets no size; the last byte is set to NUL so that the text ends inside the 64
    // bytes.
    d.back() = '\0';
    t.back() = '\0';
    date = d.data();
    time = t.data();
}

}  // namespace orvane
