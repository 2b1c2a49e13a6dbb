#include "device/front_panel_link.h"

#include <dlfcn.h>

#include <array>

namespace orvane {
namespace {

// The platform library's file, found through the normal library search path.
constexpr const char *kDefaultLibrary = "libokFrontPanel.so";

struct LinkState {
    FrontPanelApi api;
    bool loaded = false;
    std::string path = kDefaultLibrary;
    int openDevices = 0;
};

LinkState &state() {
    static LinkState s;
    return s;
}

template <typename Fn>
bool resolve(void *library, const char *name, Fn &slot) {
    void *symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

bool resolveAll(void *lib, FrontPanelApi &api) {
    return resolve(lib, "okFrontPanel_Construct", api.Construct) &&
           resolve(lib, "okFrontPanel_Destruct", api.Destruct) &&
           resolve(lib, "okFrontPanel_GetDeviceCount", api.GetDeviceCount) &&
           resolve(lib, "okFrontPanel_GetDeviceListSerial", api.GetDeviceListSerial) &&
           resolve(lib, "okFrontPanel_OpenBySerial", api.OpenBySerial) &&
           resolve(lib, "okFrontPanel_IsOpen", api.IsOpen) &&
           resolve(lib, "okFrontPanel_Close", api.Close) &&
           resolve(lib, "okFrontPanel_GetBoardModel", api.GetBoardModel) &&
           resolve(lib, "okFrontPanel_GetDeviceID", api.GetDeviceID) &&
           resolve(lib, "okFrontPanel_GetSerialNumber", api.GetSerialNumber) &&
           resolve(lib, "okFrontPanel_GetDeviceMajorVersion", api.GetDeviceMajorVersion) &&
           resolve(lib, "okFrontPanel_GetDeviceMinorVersion", api.GetDeviceMinorVersion) &&
           resolve(lib, "okFrontPanel_LoadDefaultPLLConfiguration", api.LoadDefaultPLLConfiguration) &&
           resolve(lib, "okFrontPanel_ConfigureFPGA", api.ConfigureFPGA) &&
           resolve(lib, "okFrontPanel_IsFrontPanelEnabled", api.IsFrontPanelEnabled) &&
           resolve(lib, "okFrontPanel_SetTimeout", api.SetTimeout) &&
           resolve(lib, "okFrontPanel_SetWireInValue", api.SetWireInValue) &&
           resolve(lib, "okFrontPanel_UpdateWireIns", api.UpdateWireIns) &&
           resolve(lib, "okFrontPanel_UpdateWireOuts", api.UpdateWireOuts) &&
           resolve(lib, "okFrontPanel_GetWireOutValue", api.GetWireOutValue) &&
           resolve(lib, "okFrontPanel_ActivateTriggerIn", api.ActivateTriggerIn) &&
           resolve(lib, "okFrontPanel_WriteToBlockPipeIn", api.WriteToBlockPipeIn) &&
           resolve(lib, "okFrontPanel_ReadFromBlockPipeOut", api.ReadFromBlockPipeOut) &&
           resolve(lib, "okFrontPanelDLL_GetVersion", api.GetVersion);
}

const FrontPanelApi &api() { return state().api; }

// A text returned by the platform library into a fixed buffer, cut at its NUL.
template <size_t N, typename Fill>
std::string fixedText(Fill fill) {
    std::array<char, N + 1> buffer{};
    fill(buffer.data());
    buffer[N] = '\0';
    return std::string(buffer.data());
}

}  // namespace

bool okFrontPanelDLL_LoadLib() {
    LinkState &s = state();
    if (s.loaded) return true;
    void *library = dlopen(s.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    FrontPanelApi resolved;
    if (!resolveAll(library, resolved)) {
        dlclose(library);
        return false;
    }
    s.api = resolved;  // the handle is never closed: the library stays for the process
    s.loaded = true;
    return true;
}

void setFrontPanelLibraryPath(const std::string &path) {
    state().path = path.empty() ? std::string(kDefaultLibrary) : path;
    state().loaded = false;
    state().api = FrontPanelApi{};
}

const std::string &frontPanelLibraryPath() { return state().path; }

void installFrontPanelApi(const FrontPanelApi &table) {
    state().api = table;
    state().loaded = table.Construct != nullptr;
}

const FrontPanelApi &frontPanelApi() { return state().api; }
bool frontPanelLoaded() { return state().loaded; }
int openFrontPanelDevices() { return state().openDevices; }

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
void FrontPanelLink::updateWireIns() const { api().UpdateWireIns(handle_); }
void FrontPanelLink::updateWireOuts() const { api().UpdateWireOuts(handle_); }
uint32_t FrontPanelLink::wireOut(uint32_t endpoint) const {
    return api().GetWireOutValue(handle_, static_cast<int>(endpoint));
}
void FrontPanelLink::activateTriggerIn(uint32_t endpoint, int bit) const {
    api().ActivateTriggerIn(handle_, static_cast<int>(endpoint), bit);
}
long FrontPanelLink::writeToPipeIn(uint32_t endpoint, int blockSize, std::span<const uint8_t> data) const {
    return api().WriteToBlockPipeIn(handle_, static_cast<int>(endpoint), blockSize,
                                    static_cast<long>(data.size()), data.data());
}
long FrontPanelLink::readFromPipeOut(uint32_t endpoint, int blockSize, std::span<uint8_t> data) const {
    return api().ReadFromBlockPipeOut(handle_, static_cast<int>(endpoint), blockSize,
                                      static_cast<long>(data.size()), data.data());
}

FrontPanelDevice::FrontPanelDevice() {
    if (!state().loaded) return;
    handle_ = api().Construct();
    if (handle_ != nullptr) ++state().openDevices;
}

FrontPanelDevice::~FrontPanelDevice() {
    if (handle_ == nullptr) return;
    api().Destruct(handle_);
    --state().openDevices;
}

void frontPanelLibraryVersion(std::string &date, std::string &time) {
    std::array<char, 64> d{};
    std::array<char, 64> t{};
    api().GetVersion(d.data(), t.data());
    d.back() = '\0';
    t.back() = '\0';
    date = d.data();
    time = t.data();
}

}  // namespace orvane
