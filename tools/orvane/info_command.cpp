// orvane info: who the camera is and how it is doing, in plain words.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "camera_session.h"
#include "commands.h"
#include "interrupt.h"
#include "json_output.h"

namespace orvane::tool {

namespace {

// Any code without a case of its own reads as "not ready"; runInfo shows the number too, but only
// in its JSON output.
const char *statusInWords(int32_t status) {
    switch (status) {
        case STATUS_OK: return "powered up, ready";
        case ERR_TOO_MUCH_LIGHT: return "over-illumination protection on: the sensor is switched off";
        case ERR_PROTECTION_LIMIT: return "protection tripped too often: power-cycle the camera";
        case ERR_VOLTAGE_DROP: return "voltage drop on the internal power supply";
        case ERR_POWER_NOT_UP: return "internal power supply not up";
        default: return "not ready";
    }
}

}  // namespace

// Opens the camera, optionally resets its protection, asks for its identity and settings, then
// prints them as JSON or text. The camera's status decides the exit code but does not suppress the
// description: a camera that is switched off by its protection can still be described, with
// exitFailure as the result.
int runInfo(const InfoOptions &options) {
    // Declared before the session and so destroyed after it, which keeps it in place while the
    // camera opens and closes.
    const LibraryLinesToStderr libraryLines(options.json);
    CameraSession camera;
    int32_t status = camera.open(options.camera, false);
    // Only a missing handle ends the command here; a failed status with a handle is kept for the
    // report.
    if (camera.handle() == nullptr) return exitFailure;
    CameraHandle *handle = camera.handle();
    // A stop requested during the opening is noticed here, before further camera calls; returning
    // lets the session go out of scope normally.
    if (interrupted()) return exitInterrupted;

    if (options.resetProtection) {
        // The reset's result replaces the opening status, so the report and exit code below
        // reflect the reset. A failure is explained, but the queries still run.
        status = OrvaneResetOverilluminationProtection(handle);
        if (status != STATUS_OK) explainFailure(status, "resetting the protection", options.camera.virtualCamera);
    }

    char serial[16] = {};
    char deviceId[40] = {};
    double firmwareVersion = 0;
    double libraryVersion = 0;
    char firmwareRevision = '?';
    uint16_t is16Bit = 0;
    uint16_t triggered = 0;
    // Braced initialisers run in order, so the four queries are all made before a result is
    // checked. The loop then explains the first failure only.
    const int32_t queries[] = {
        OrvaneGetSerial(handle, serial, deviceId),
        OrvaneGetVersion(handle, &firmwareVersion, &libraryVersion, &firmwareRevision),
        OrvaneIs16Bit(handle, &is16Bit),
        OrvaneIsTriggered(handle, &triggered),
    };
    for (const int32_t query : queries) {
        if (query != STATUS_OK) {
            explainFailure(query, "asking the camera", options.camera.virtualCamera);
            return exitFailure;
        }
    }
    const char *cameraName = options.camera.virtualCamera ? "the virtual camera" : "Orvane SPAD camera";
    if (options.json) {
        // Since each entry is a pair starting with a string, the library builds an object rather
        // than an array.
        const nlohmann::json document = {
            {"camera", cameraName},
            {"imageWidth", 32},
            {"imageHeight", 64},
            {"countersPerPixel", 3},
            {"boardSerial", serial},
            {"deviceId", deviceId},
            {"firmware", versionText(firmwareVersion, firmwareRevision)},
            {"library", versionText(libraryVersion, 'A')},
            {"dataBits", is16Bit ? 16 : 8},
            {"triggered", triggered != 0},
            {"status", statusInWords(status)},
            {"statusCode", status},
        };
        printJson(document);
        return status == STATUS_OK ? exitSuccess : exitFailure;
    }
    std::printf("\nCamera:       %s, 32 pixels wide, 64 high, 3 counters per pixel\n", cameraName);
    std::printf("Board serial: %s\n", serial);
    std::printf("Device ID:    %s\n", deviceId);
    // Version 1.5 with revision 'B' prints as 1.50B.
    std::printf("Firmware:     %.2f%c\n", firmwareVersion, firmwareRevision);
    std::printf("Library:      liborvane %.2fA\n", libraryVersion);
    std::printf("Data width:   %d bit (with the default settings)\n", is16Bit ? 16 : 8);
    std::printf("Triggered:    %s\n", triggered ? "yes" : "no");
    std::printf("Status:       %s\n", statusInWords(status));
    return status == STATUS_OK ? exitSuccess : exitFailure;
}

}  // namespace orvane::tool
