/*
 * Sends the chosen timing options to the camera one after the other and tells the user, as text
 * and as JSON, what came of them. The long applyTimingOptions is the way in: it fills the report
 * with nulls, then runs one step per option as long as the status stays STATUS_OK. The steps share
 * the camera handle, the Notes printer and the report, and an option's entry replaces its null
 * only after its library calls have succeeded. Settings made before a failure are not taken back
 * here.
 */
#include "orvane/camera/timing_setup.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "orvane/formats/background_image.h"
#include "orvane/camera/camera_session.h"
#include "orvane/camera/frame_setup.h"

namespace orvane::tool {
namespace {

// What the camera made of an option, on standard output unless the tool
// prints a JSON document there.
struct Notes {
    bool shown;
    // The implicit object counts as argument 1 for the attribute, so the format string is argument
    // 2 and the values start at 3. With it the compiler checks the values against the format.
    [[gnu::format(printf, 2, 3)]] void operator()(const char *format, ...) const {
        if (!shown) return;
        va_list arguments;
        va_start(arguments, format);
        std::vprintf(format, arguments);
        va_end(arguments);
    }
};

// The conversion to double comes before the division, so parts of a nanosecond survive: 125 bins
// of 20 ps are 2.5 ns. Negative bins give negative times.
double nanoseconds(int32_t bins) { return bins * static_cast<double>(picosecondsPerBin) / 1000.0; }

// Hands the status back unchanged, so a caller can report a failure and test for it in one
// expression. STATUS_OK passes without output.
int32_t checked(int32_t status, const std::string &doing, bool virtualCamera) {
    if (status != STATUS_OK) {
        explainFailure(status, doing, virtualCamera);
    }
    return status;
}

// Sets gate 1, then asks the library what it delivers for these values, since that can differ from
// what was asked. Both the printed line and the report come after the last call, so a failed
// read-back leaves the "gate" entry null.
int32_t setFineGate(CameraHandle *handle, const FineGate &gate, bool virtualCamera, const Notes &said,
                    nlohmann::json &report) {
    // The library takes the shift as an unsigned 16-bit value, so a negative one travels as its
    // bit pattern: -500 goes out as 65036. The delivered shift comes back the same way and is cast
    // to int16_t before it is shown.
    int32_t status = OrvaneSetGateValues(handle, static_cast<uint16_t>(gate.shift), gate.widthPercent);
    if (status == STATUS_OK) status = OrvaneSetGateMode(handle, 1, 1);
    if (checked(status, "setting gate 1", virtualCamera) != STATUS_OK) return status;
    double width = 0;
    uint16_t shift = 0;
    status = OrvaneGetGateWidth(handle, 1, static_cast<int16_t>(gate.widthPercent), &width);
    if (status == STATUS_OK) status = OrvaneGetGateShift(handle, 1, gate.shift, &shift);
    if (checked(status, "reading gate 1's delivered width and shift", virtualCamera) != STATUS_OK) return status;
    // One percent of the 20 ns gate period is 0.2 ns, so a delivered width of 50 % prints as 10.00
    // ns.
    said("Gate 1:       fine, %.1f %% of the gate period (%.2f ns) from %.2f ns\n", width, width * 0.2,
                nanoseconds(static_cast<int16_t>(shift)));
    report["gate"] = {{"asked", {{"widthPercent", gate.widthPercent}, {"shiftBins", gate.shift}}},
                      {"delivered", {{"widthPercent", width}, {"shiftBins", static_cast<int16_t>(shift)}}}};
    return STATUS_OK;
}

int32_t setCoarseGate(CameraHandle *handle, const CoarseWindow &window, bool virtualCamera, const Notes &said,
                      nlohmann::json &report) {
    // The gate is switched to mode 2 before its window is set, while setFineGate sets the values
    // first and the mode after them. A failed mode call leaves the window unset.
    int32_t status = OrvaneSetGateMode(handle, window.gate, 2);
    if (status == STATUS_OK) status = OrvaneSetCoarseGateValues(handle, window.gate, window.start, window.stop);
    if (checked(status, "setting coarse gate " + std::to_string(window.gate), virtualCamera) != STATUS_OK) return status;
    // A cycle is 10 ns, so cycles / 100 are microseconds: a window from 250 to 1000 cycles prints
    // as 2.50 to 10.00 us.
    said("Gate %u:       coarse, open from %u to %u cycles (%.2f to %.2f us) of each frame\n", window.gate,
                window.start, window.stop, window.start / 100.0, window.stop / 100.0);
    report["coarseGate"] = {{"gate", window.gate}, {"startCycles", window.start}, {"stopCycles", window.stop}};
    return STATUS_OK;
}

// Loads the scan, switches it on once its parameters are accepted, and reads back the delivered
// gate width for the report. The library fills in frameLength, in cycles of 10 ns; the note shows
// it in microseconds.
int32_t setFlim(CameraHandle *handle, const FlimScan &scan, bool virtualCamera, const Notes &said,
                nlohmann::json &report) {
    uint32_t frameLength = 0;
    int32_t status = OrvaneSetFlimPar(handle, scan.steps, scan.stepShift, scan.startShift, scan.widthPercent,
                                      &frameLength);
    if (status == STATUS_OK) status = OrvaneSetFlimState(handle, 1);
    if (checked(status, "setting the FLIM scan", virtualCamera) != STATUS_OK) return status;
    double width = 0;
    status = OrvaneGetGateWidth(handle, 1, static_cast<int16_t>(scan.widthPercent), &width);
    if (checked(status, "reading the scan's delivered gate width", virtualCamera) != STATUS_OK) return status;
    // The start can be negative, so the bin size is cast to int before the product: -500 bins of
    // 20 ps print as -10000 ps.
    said("FLIM:         %u gate positions %u ps apart from %d ps, gate %u %%, frame %.2f us\n", scan.steps,
                scan.stepShift * picosecondsPerBin, scan.startShift * static_cast<int>(picosecondsPerBin),
                scan.widthPercent, frameLength / 100.0);
    report["flim"] = {{"steps", scan.steps},
                      {"stepPs", scan.stepShift * picosecondsPerBin},
                      {"startPs", scan.startShift * static_cast<int>(picosecondsPerBin)},
                      {"widthPercent", {{"asked", scan.widthPercent}, {"delivered", width}}},
                      {"frameCycles", frameLength}};
    return STATUS_OK;
}

int32_t setBackground(CameraHandle *handle, const std::string &file, uint32_t pixels, bool virtualCamera,
                      const Notes &said, nlohmann::json &report) {
    // The file is read before the camera is touched. A file that cannot be used gets its own
    // message here and ends in ERR_FILE_READ, without going through explainFailure.
    const BackgroundImage background = readBackgroundImage(file, pixels);
    if (!background.error.empty()) {
        std::fprintf(stderr, "orvane: --background: %s\n", background.error.c_str());
        return ERR_FILE_READ;
    }
    // The library takes the image as bytes, two per pixel with the low byte first: a value of
    // 0x1234 is stored as 0x34, 0x12.
    std::vector<uint8_t> bytes(2 * pixels);
    for (uint32_t p = 0; p < pixels; ++p) {
        bytes[2 * p] = static_cast<uint8_t>(background.pixels[p]);
        bytes[2 * p + 1] = static_cast<uint8_t>(background.pixels[p] >> 8);
    }
    int32_t status = OrvaneSetBackgroundImg(handle, bytes.data());
    // Subtraction is switched on only once the image has been uploaded.
    if (status == STATUS_OK) status = OrvaneSetBackgroundSubtraction(handle, 1);
    if (checked(status, "uploading the background", virtualCamera) != STATUS_OK) return status;
    said("Background:   the mean of %u image%s of %s, subtracted\n", background.images,
                background.images == 1 ? "" : "s", file.c_str());
    report["background"] = {{"file", file}, {"images", background.images}};
    return STATUS_OK;
}

}  // namespace

uint16_t snapImagesPerFrame(const SnapOptions &options) { return framesImages(options.frame, options.timing); }

uint16_t framesImages(const FrameOptions &frame, const TimingOptions &timing) {
    // A scan decides the number alone: 50 steps mean 50 images per frame, whatever the frame
    // options say.
    return timing.flim ? timing.flim->steps : imagesPerFrame(frame);
}

int32_t applyTimingOptions(CameraHandle *handle, const SnapOptions &options) {
    // The report is filled as usual and then dropped; this caller wants the status and the printed
    // notes.
    nlohmann::json report;
    return applyTimingOptions(handle, options.timing, options.frame, options.camera.virtualCamera, !options.json,
                              report);
}

int32_t applyTimingOptions(CameraHandle *handle, const TimingOptions &t, const FrameOptions &frame,
                           bool virtualCamera, bool printNotes, nlohmann::json &report) {
    const Notes said{printNotes};
    // Each key is present from the start, so the report keeps its full shape when an option is not
    // given or a step fails early.
    report = {{"gate", nullptr},       {"coarseGate", nullptr}, {"dualGate", nullptr},
              {"tripleGate", nullptr}, {"flim", nullptr},       {"deadTimeNs", nullptr},
              {"background", nullptr}, {"triggerOut", nullptr}, {"syncInFrames", nullptr}};
    // The first failure makes the remaining steps fall through, and its status is the one
    // returned.
    int32_t status = STATUS_OK;
    if (t.gate) status = setFineGate(handle, *t.gate, virtualCamera, said, report);
    if (status == STATUS_OK && t.coarseGate) status = setCoarseGate(handle, *t.coarseGate, virtualCamera, said, report);
    if (status == STATUS_OK && t.dualGate) {
        const DualGate &d = *t.dualGate;
        status = checked(OrvaneSetDualGate(handle, 1, d.start, d.width1, d.width2, d.gap), "setting the dual gate",
                         virtualCamera);
        if (status == STATUS_OK) {
            // The second window opens after the first one's width and the gap. One percent of the
            // 20 ns period is 10 bins, so start 0, width 20 % and gap 100 put it at 0 + 200 + 100
            // = 300 bins, or 6 ns.
            said("Dual gate:    %u %% from %.2f ns, %u %% from %.2f ns\n", d.width1, nanoseconds(d.start),
                        d.width2, nanoseconds(d.start + 10 * static_cast<int32_t>(d.width1) + d.gap));
            report["dualGate"] = {{"startBins", d.start}, {"width1Percent", d.width1}, {"width2Percent", d.width2},
                                  {"gapBins", d.gap}};
        }
    }
    if (status == STATUS_OK && t.tripleGate) {
        const TripleGate &g = *t.tripleGate;
        status = checked(OrvaneSetTripleGate(handle, 1, g.start, g.width1, g.width2, g.width3, g.gap1, g.gap2),
                         "setting the triple gate", virtualCamera);
        if (status == STATUS_OK) {
            said("Triple gate:  %u %%, %u %%, %u %% from %.2f ns\n", g.width1, g.width2, g.width3,
                        nanoseconds(g.start));
            report["tripleGate"] = {{"startBins", g.start},         {"width1Percent", g.width1},
                                    {"width2Percent", g.width2},    {"width3Percent", g.width3},
                                    {"gap1Bins", g.gap1},           {"gap2Bins", g.gap2}};
        }
    }
    if (status == STATUS_OK && t.flim) {
        status = setFlim(handle, *t.flim, virtualCamera, said, report);
    }
    if (status == STATUS_OK && t.deadTimeNs) {
        status = checked(OrvaneSetDeadTime(handle, *t.deadTimeNs), "setting the dead time", virtualCamera);
        uint16_t delivered = 0;
        // The delivered dead time is looked up by the value asked for; line and entry need both
        // calls to succeed.
        if (status == STATUS_OK) status = OrvaneGetDeadTime(handle, *t.deadTimeNs, &delivered);
        if (status == STATUS_OK) {
            said("Dead time:    %u ns (asked %u ns)\n", delivered, *t.deadTimeNs);
            report["deadTimeNs"] = {{"asked", *t.deadTimeNs}, {"delivered", delivered}};
        }
    }
    if (status == STATUS_OK && t.backgroundFile) {
        // The background must have as many pixels as one image of these frames, so the frame
        // options have to be final by now.
        status = setBackground(handle, *t.backgroundFile, frame.pixelsPerImage(), virtualCamera, said, report);
    }
    if (status == STATUS_OK && t.triggerOut) {
        status = checked(OrvaneSetTriggerOutState(handle, *t.triggerOut), "setting the trigger output", virtualCamera);
        if (status == STATUS_OK) {
            said("Trigger out:  output %u\n", *t.triggerOut);
            report["triggerOut"] = *t.triggerOut;
        }
    }
    if (status == STATUS_OK && t.syncInFrames) {
        status = checked(OrvaneSetSyncInState(handle, 1, *t.syncInFrames), "setting the sync input", virtualCamera);
        if (status == STATUS_OK) {
            said("Sync in:      %u frames per pulse\n", *t.syncInFrames);
            report["syncInFrames"] = *t.syncInFrames;
        }
    }
    // Output to a pipe or file is buffered, so the notes are pushed out now, after a failure too,
    // before later output can overtake them.
    std::fflush(stdout);
    return status;
}

}  // namespace orvane::tool
