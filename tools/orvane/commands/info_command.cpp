// orvane info: who the camera is and how it is doing, in plain words.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <string>

#include "orvane/camera/camera_session.h"
#include "orvane/commands/commands.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/json_output.h"

namespace orvane::tool {

namespace {

// Words for the status of opening the camera or, after a reset, of the reset. Codes not listed
// read as not ready; the JSON output carries the number beside the words, so they can still be
// told apart.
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

// What the camera's calibration can deliver: each gate's width and shift
// range and the dead-time range.
struct CalibratedRanges {
    struct Gate {
        double narrowest = 0, widest = 0;  // % of the 20 ns period
        int16_t earliest = 0, latest = 0;  // bins of 20 ps
    };
    // Index 0 holds gate 1: gates are numbered from 1 for the library, hence the gate - 1u where
    // the array is used.
    std::array<Gate, 3> gates{};
    uint16_t shortestDeadTime = 0, longestDeadTime = 0;  // ns
};

// Finds the limits by asking for extreme values, width 0 and 100 %, shift -500 and 500, and
// keeping what the library answers as the range. On a failure it returns the first bad status and
// ranges may stay partly filled, so the caller must not print it.
int32_t askCalibratedRanges(CameraHandle *handle, CalibratedRanges &ranges) {
    for (uint16_t gate = 1; gate <= 3; ++gate) {
        CalibratedRanges::Gate &g = ranges.gates[gate - 1u];
        uint16_t earliest = 0, latest = 0;
        // All four calls run, in this order, before a result is looked at.
        const int32_t results[] = {
            OrvaneGetGateWidth(handle, gate, 0, &g.narrowest),
            OrvaneGetGateWidth(handle, gate, 100, &g.widest),
            OrvaneGetGateShift(handle, gate, -500, &earliest),
            OrvaneGetGateShift(handle, gate, 500, &latest),
        };
        for (const int32_t result : results) {
            if (result != STATUS_OK) return result;
        }
        // The library returns the shift in an unsigned 16-bit variable; the cast reads it as
        // signed, so 65036 becomes 65036 - 65536 = -500.
        g.earliest = static_cast<int16_t>(earliest);
        g.latest = static_cast<int16_t>(latest);
    }
    // 0 and 65535 are the ends of what a 16-bit argument can ask for. The second call is skipped
    // if the first failed, so the first failure's status is kept.
    int32_t status = OrvaneGetDeadTime(handle, 0, &ranges.shortestDeadTime);
    if (status == STATUS_OK) status = OrvaneGetDeadTime(handle, 65535, &ranges.longestDeadTime);
    return status;
}

void printCalibratedRanges(const CalibratedRanges &ranges) {
    for (uint16_t gate = 1; gate <= 3; ++gate) {
        const CalibratedRanges::Gate &g = ranges.gates[gate - 1u];
        // Bins become nanoseconds by 0.02: -500 bins are -10.00 ns.
        std::printf("Gate %u:       width %.1f .. %.1f %% of 20 ns, shift %d .. %d bins of 20 ps (%.2f .. %.2f ns)\n",
                    gate, g.narrowest, g.widest, g.earliest, g.latest, g.earliest * 0.02, g.latest * 0.02);
    }
    std::printf("Dead time:    %u .. %u ns\n", ranges.shortestDeadTime, ranges.longestDeadTime);
}

nlohmann::json calibrationDocument(const CalibratedRanges &ranges) {
    nlohmann::json gates = nlohmann::json::array();
    for (uint16_t gate = 1; gate <= 3; ++gate) {
        const CalibratedRanges::Gate &g = ranges.gates[gate - 1u];
        gates.push_back({{"gate", gate},
                         {"widthPercent", {{"low", g.narrowest}, {"high", g.widest}}},
                         {"shiftBins", {{"low", g.earliest}, {"high", g.latest}}}});
    }
    return {{"gates", gates},
            {"deadTimeNs", {{"low", ranges.shortestDeadTime}, {"high", ranges.longestDeadTime}}}};
}

}  // namespace

int runInfo(const InfoOptions &options) {
    CameraSession camera;
    int32_t status = camera.open(options.camera, false);
    // The handle is tested, not the status: a camera that opened with a bad status is still
    // described, and the status is reported with it and sets the exit code.
    if (camera.handle() == nullptr) return exitFailure;
    CameraHandle *handle = camera.handle();
    if (interrupted()) return exitInterrupted;

    if (options.resetProtection) {
        // The result replaces the status from opening, so the status shown and the exit code
        // follow the reset. A failure is explained but the report goes on.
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
    // All four are asked before the first result is checked; one failure ends the run, since the
    // report needs every answer.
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
    CalibratedRanges ranges;
    // Asked before the output starts, so a failure leaves no half-finished report.
    if (const int32_t asked = askCalibratedRanges(handle, ranges); asked != STATUS_OK) {
        explainFailure(asked, "asking the calibration", options.camera.virtualCamera);
        return exitFailure;
    }
    if (options.json) {
        const nlohmann::json document = {
            {"command", "info"},
            {"camera", cameraName},
            {"imageWidth", ORVANE_COLUMNS},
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
            {"calibration", calibrationDocument(ranges)},
        };
        printJson(document);
        // A bad status gives exitFailure though the document was printed in full, so scripts can
        // test the exit code alone.
        return status == STATUS_OK ? exitSuccess : exitFailure;
    }
    std::printf("\nCamera:       %s, 32 pixels wide, 64 high, 3 counters per pixel\n", cameraName);
    std::printf("Board serial: %s\n", serial);
    std::printf("Device ID:    %s\n", deviceId);
    std::printf("Firmware:     %.2f%c\n", firmwareVersion, firmwareRevision);
    std::printf("Library:      liborvane %.2fA\n", libraryVersion);
    std::printf("Data width:   %d bit (with the default settings)\n", is16Bit ? 16 : 8);
    std::printf("Triggered:    %s\n", triggered ? "yes" : "no");
    std::printf("Status:       %s\n", statusInWords(status));
    printCalibratedRanges(ranges);
    return status == STATUS_OK ? exitSuccess : exitFailure;
}

}  // namespace orvane::tool
