// ConnectToOk / CloseOKConnection: open and close a bare FrontPanel handle on
// a board configured with the flash-access design, for the Flash_* utilities.
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "api/status.h"
#include "device/allocation.h"
#include "device/front_panel_link.h"
#include "orvane.h"

namespace orvane {
namespace {

constexpr int kFlashAccessBoardModel = 13;
constexpr const char *kFlashAccessBitfile = "accessflash.bit";

// Connection results, returned in place of the handle.
namespace connect_result {
inline constexpr intptr_t DLL_MISSING = -1;
inline constexpr intptr_t NOT_OPENED = -2;
inline constexpr intptr_t UNSUPPORTED_BOARD = -3;
inline constexpr intptr_t NOT_CONFIGURED = -4;
inline constexpr intptr_t INTERFACE_NOT_WORKING = -5;
}  // namespace connect_result

// The handles given out by ConnectToOk, owned here until CloseOKConnection;
// connections may open and close from several threads.
struct Connections {
    std::mutex mutex;
    std::vector<std::unique_ptr<FrontPanelDevice>> open;
};

Connections &connections() {
    static Connections all;
    return all;
}

void *asHandle(intptr_t code) { return reinterpret_cast<void *>(code); }

// Opens and checks the board; the device is released by the caller unless 0 comes back.
intptr_t connect(const FrontPanelLink &link) {
    link.loadDefaultPllConfiguration();
    if (!link.openBySerial("")) {
        printOut("The device could not be opened.  Is one connected?\n");
        return connect_result::NOT_OPENED;
    }
    if (link.boardModel() != kFlashAccessBoardModel) {
        printOut("Unsupported interface.\n");
        return connect_result::UNSUPPORTED_BOARD;
    }
    printOut("Computer interface connected.\n");
    link.loadDefaultPllConfiguration();
    printOut("Device firmware version: %d.%d\n", link.deviceMajorVersion(), link.deviceMinorVersion());
    printOut("Device serial number: %s\n", link.serialNumber().c_str());
    printOut("Device ID string: %s\n", link.deviceId().c_str());
    if (!link.configureFpga(kFlashAccessBitfile)) {
        printOut("Configuration failed: %s\n", kFlashAccessBitfile);
        return connect_result::NOT_CONFIGURED;
    }
    if (!link.isFrontPanelEnabled()) {
        printOut("Interface not working.\n");
        return connect_result::INTERFACE_NOT_WORKING;
    }
    printOut("Interface enabled!\n");
    return 0;
}

}  // namespace
}  // namespace orvane

extern "C" void *ConnectToOk(void) {
    using namespace orvane;
    const FrontPanelApi *api = okFrontPanelDLL_LoadLib();
    if (api == nullptr) {
        printOut("DLL could not be loaded.\n");
        return asHandle(connect_result::DLL_MISSING);
    }
    std::string date, time;
    frontPanelLibraryVersion(*api, date, time);
    printOut("DLL loaded.  Built: %s  %s\n", date.c_str(), time.c_str());
    auto device = makeOrNull<FrontPanelDevice>(*api);
    if (!device || !*device) {
        // Nothing to open a board with: reported as a board that could not be opened.
        printOut("The device could not be opened.  Is one connected?\n");
        return asHandle(connect_result::NOT_OPENED);
    }
    const intptr_t result = connect(device->link());
    if (result != 0) return asHandle(result);  // `device` releases the handle
    void *handle = device->handle();
    try {
        Connections &all = connections();
        const std::lock_guard lock(all.mutex);
        all.open.push_back(std::move(device));
    } catch (const std::bad_alloc &) {
        return asHandle(connect_result::NOT_OPENED);  // `device` still owns the handle
    }
    return handle;
}

extern "C" void CloseOKConnection(void *device) {
    // Only a handle that ConnectToOk gave out is released, and only once.
    std::unique_ptr<orvane::FrontPanelDevice> closing;  // released after the lock
    orvane::Connections &all = orvane::connections();
    const std::lock_guard lock(all.mutex);
    for (auto it = all.open.begin(); it != all.open.end(); ++it) {
        if ((*it)->handle() == device) {
            closing = std::move(*it);
            all.open.erase(it);
            return;
        }
    }
}
