// The FrontPanel link: the platform library's entry points resolved into a
// table at run time, device handles that carry the table they were made with,
// and thin typed wrappers over the calls the camera protocol makes.
//
// Process-wide state (the library path, the libraries loaded, the count of
// devices alive) is safe to use from several threads at once; one device is
// used from one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "front_panel_api.h"

namespace orvane {

// Address of an entry point by its exported name, or null.
using SymbolLookup = std::function<void *(const char *name)>;

// Resolves every entry point of the table through `lookup`: true when all were
// found; false, with `api` left as it was, when any is missing.
[[nodiscard]] bool resolveAll(const SymbolLookup &lookup, FrontPanelApi &api);

// The table of the FrontPanel library at frontPanelLibraryPath(), loading it on
// first use; null when the file or any of its entry points is missing (nothing
// stays half-loaded). A library stays loaded for the life of the process, and a
// path loaded before reuses its library handle and table.
const FrontPanelApi *okFrontPanelDLL_LoadLib();

// The file the next load uses; an empty path restores the default.
void setFrontPanelLibraryPath(const std::string &path);
// The same, refused (false, nothing changed) while a FrontPanelDevice is alive.
[[nodiscard]] bool setFrontPanelLibraryPathWhileIdle(const std::string &path);
std::string frontPanelLibraryPath();

// Makes the next loads answer with an in-process table (tests plug the camera
// model in here); a table without entry points forgets the substitute, so the
// next load goes to the file again. The table is copied and kept.
void installFrontPanelApi(const FrontPanelApi &api);

// Number of FrontPanelDevice owners alive.
int openFrontPanelDevices();

// Non-owning view of one device handle with the calls the protocol makes,
// through the table the handle came from.
class FrontPanelLink {
  public:
    FrontPanelLink(const FrontPanelApi &api, okFP_HANDLE handle) : api_(&api), handle_(handle) {}
    okFP_HANDLE handle() const { return handle_; }
    const FrontPanelApi &api() const { return *api_; }

    [[nodiscard]] int deviceCount() const;
    [[nodiscard]] std::string deviceListSerial(int index) const;
    bool openBySerial(const std::string &serial) const;  // true = opened
    [[nodiscard]] bool isOpen() const;
    void close() const;
    [[nodiscard]] int boardModel() const;
    [[nodiscard]] std::string deviceId() const;
    [[nodiscard]] std::string serialNumber() const;
    [[nodiscard]] int deviceMajorVersion() const;
    [[nodiscard]] int deviceMinorVersion() const;
    void loadDefaultPllConfiguration() const;
    [[nodiscard]] bool configureFpga(const char *bitfile) const;  // true = configured
    [[nodiscard]] bool isFrontPanelEnabled() const;
    void setTimeout(int milliseconds) const;

    void setWireIn(uint32_t endpoint, uint32_t value, uint32_t mask) const;
    // True when the board took the update; false when FrontPanel reports a failure.
    bool updateWireIns() const;
    bool updateWireOuts() const;
    [[nodiscard]] uint32_t wireOut(uint32_t endpoint) const;
    void activateTriggerIn(uint32_t endpoint, int bit) const;
    // Bytes moved, negative on failure.
    long writeToPipeIn(uint32_t endpoint, int blockSize, std::span<const uint8_t> data) const;
    [[nodiscard]] long readFromPipeOut(uint32_t endpoint, int blockSize, std::span<uint8_t> data) const;

  private:
    const FrontPanelApi *api_;
    okFP_HANDLE handle_;
};

// Owner of one FrontPanel device handle: constructed through `api` (which must
// outlive it: loaded and installed tables do), destructed through the same
// table, which closes the device, when the owner goes.
class FrontPanelDevice {
  public:
    explicit FrontPanelDevice(const FrontPanelApi &api);  // okFrontPanel_Construct
    ~FrontPanelDevice();
    FrontPanelDevice(const FrontPanelDevice &) = delete;
    FrontPanelDevice &operator=(const FrontPanelDevice &) = delete;

    okFP_HANDLE handle() const { return handle_; }
    const FrontPanelApi &api() const { return *api_; }
    FrontPanelLink link() const { return FrontPanelLink(*api_, handle_); }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    const FrontPanelApi *api_;
    okFP_HANDLE handle_ = nullptr;
};

// The build date and time text of a loaded library.
void frontPanelLibraryVersion(const FrontPanelApi &api, std::string &date, std::string &time);

}  // namespace orvane
