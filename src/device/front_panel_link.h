// The FrontPanel link: one process-wide table of entry points, resolved from
// the platform library at run time, and thin typed wrappers over it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "device/front_panel_api.h"

namespace orvane {

// Loads the FrontPanel library and resolves every entry point. True when the
// table is ready (already loaded counts); false, with nothing half-loaded,
// when the file or any entry point is missing. A loaded library stays loaded.
bool okFrontPanelDLL_LoadLib();

// The file the next load uses; an empty path restores the default.
void setFrontPanelLibraryPath(const std::string &path);
const std::string &frontPanelLibraryPath();

// Replaces the table with an in-process one (tests plug the camera model in
// here); an empty table forgets any substitute, so the next load goes to disk.
void installFrontPanelApi(const FrontPanelApi &api);
const FrontPanelApi &frontPanelApi();
bool frontPanelLoaded();

// Number of FrontPanelDevice owners alive: the library file may not change
// while a camera holds a handle from it.
int openFrontPanelDevices();

// Non-owning view of one device handle with the calls the protocol makes.
class FrontPanelLink {
  public:
    explicit FrontPanelLink(okFP_HANDLE handle) : handle_(handle) {}
    okFP_HANDLE handle() const { return handle_; }

    int deviceCount() const;
    std::string deviceListSerial(int index) const;
    bool openBySerial(const std::string &serial) const;  // true = opened
    bool isOpen() const;
    void close() const;
    int boardModel() const;
    std::string deviceId() const;
    std::string serialNumber() const;
    int deviceMajorVersion() const;
    int deviceMinorVersion() const;
    void loadDefaultPllConfiguration() const;
    bool configureFpga(const char *bitfile) const;  // true = configured
    bool isFrontPanelEnabled() const;
    void setTimeout(int milliseconds) const;

    void setWireIn(uint32_t endpoint, uint32_t value, uint32_t mask) const;
    void updateWireIns() const;
    void updateWireOuts() const;
    uint32_t wireOut(uint32_t endpoint) const;
    void activateTriggerIn(uint32_t endpoint, int bit) const;
    long writeToPipeIn(uint32_t endpoint, int blockSize, std::span<const uint8_t> data) const;
    // Bytes moved, negative on failure.
    long readFromPipeOut(uint32_t endpoint, int blockSize, std::span<uint8_t> data) const;

  private:
    okFP_HANDLE handle_;
};

// Owner of one FrontPanel device handle: constructed from the loaded table,
// destructed (which closes the device) when the owner goes.
class FrontPanelDevice {
  public:
    FrontPanelDevice();  // okFrontPanel_Construct; requires a loaded table
    ~FrontPanelDevice();
    FrontPanelDevice(const FrontPanelDevice &) = delete;
    FrontPanelDevice &operator=(const FrontPanelDevice &) = delete;

    okFP_HANDLE handle() const { return handle_; }
    FrontPanelLink link() const { return FrontPanelLink(handle_); }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    okFP_HANDLE handle_ = nullptr;
};

// The build date and time text of the loaded library.
void frontPanelLibraryVersion(std::string &date, std::string &time);

}  // namespace orvane
