// orvane list: the board serials on the bus, one per line, without opening
// any board.
#include <cstdio>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/json_output.h"
#include "orvane/commands/commands.h"

namespace orvane::tool {

// With no board attached the exit status is still success: standard output stays empty, or the
// JSON array does, and a script has to look at the output to tell.
int runList(const ListOptions &options) {
    if (chooseFrontPanelLibrary(options.camera) != STATUS_OK) return exitFailure;
    int32_t count = 0;
    std::vector<char> serials;
    // The list may grow between the two calls: ask until it fits.
    do {
        // The first pass has count 0 and an empty buffer, so it can only learn the number. With
        // two boards attached, the second pass offers 2 * ORVANE_SERIAL_BYTES characters and fits,
        // unless a third has appeared meanwhile.
        serials.assign(static_cast<std::size_t>(count) * ORVANE_SERIAL_BYTES, '\0');
        // Kept apart because the call overwrites count, and the comparison below needs the size
        // that was offered.
        const int32_t capacity = count;
        if (const int32_t status = OrvaneListCameras(serials.data(), capacity, &count); status != STATUS_OK) {
            explainFailure(status, "listing the cameras", options.camera.virtualCamera);
            return exitFailure;
        }
        if (count <= capacity) break;
    } while (true);
    if (options.json) {
        nlohmann::json cameras = nlohmann::json::array();
        for (int32_t i = 0; i < count; ++i) cameras.push_back(serials.data() + static_cast<std::size_t>(i) * ORVANE_SERIAL_BYTES);
        printJson({{"command", "list"}, {"virtual", options.camera.virtualCamera}, {"cameras", cameras}});
        return exitSuccess;
    }
    if (count == 0) {
        std::fprintf(stderr, "orvane list: no %s is attached\n",
                     options.camera.virtualCamera ? "virtual camera board" : "camera (FrontPanel board)");
        return exitSuccess;
    }
    for (int32_t i = 0; i < count; ++i) std::printf("%s\n", serials.data() + static_cast<std::size_t>(i) * ORVANE_SERIAL_BYTES);
    return exitSuccess;
}

}  // namespace orvane::tool
