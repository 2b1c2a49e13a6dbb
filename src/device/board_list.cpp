/*
 * Asks a temporary FrontPanel device, which opens no board and goes on return, for each serial.
 */
#include "device/board_list.h"

#include "device/allocation.h"
#include "device/front_panel_link.h"
#include "orvane.h"

namespace orvane {

int32_t ListBoardSerials(std::vector<std::string> &serials) {
    serials.clear();
    const FrontPanelApi *api = okFrontPanelDLL_LoadLib();
    if (api == nullptr) return ERR_DLL_MISSING;
    const std::unique_ptr<FrontPanelDevice> device = makeOrNull<FrontPanelDevice>(*api);
    // Null means the wrapper itself got no memory; false means it holds no usable handle.
    if (!device || !*device) return ERR_NO_MEMORY;
    const FrontPanelLink link = device->link();
    try {
        const int count = link.deviceCount();
        for (int i = 0; i < count; ++i) serials.push_back(link.deviceListSerial(i));
    } catch (const std::bad_alloc &) {
        // Drops the serials already gathered, so running out midway leaves no partial list.
        serials.clear();
        return ERR_NO_MEMORY;
    }
    return STATUS_OK;
}

}  // namespace orvane
