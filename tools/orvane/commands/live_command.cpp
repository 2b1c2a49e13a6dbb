// orvane live: live frames as a heat map, redrawn in place until Ctrl-C or
// the chosen number of frames. A live frame is the newest one the camera has
// completed; each is fetched a frame time (summed x integration) or more
// after the previous, so none is shown twice.
#include <tuple>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/commands/commands.h"
#include "orvane/camera/frame_setup.h"
#include "orvane/formats/heat_map.h"
#include "orvane/formats/image.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/output_check.h"
#include "orvane/formats/png_picture.h"

namespace orvane::tool {

namespace {

// Live mode on for the lifetime of the object.
class LiveRun {
  public:
    explicit LiveRun(CameraHandle *handle) : handle_(handle) {}
    ~LiveRun() {
        if (on_) std::ignore = OrvaneLiveSetModeOFF(handle_);  // the close that follows stops the camera anyway
    }
    LiveRun(const LiveRun &) = delete;
    LiveRun &operator=(const LiveRun &) = delete;
    int32_t start() {
        const int32_t status = OrvaneLiveSetModeON(handle_);
        on_ = status == STATUS_OK;
        return status;
    }

  private:
    CameraHandle *handle_;
    bool on_ = false;
};

// Sleeps until `until` or a Ctrl-C, whichever comes first (a frame time may
// be many seconds).
void waitUntil(std::chrono::steady_clock::time_point until) {
    constexpr auto slice = std::chrono::milliseconds(20);
    while (!interrupted() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + slice));
    }
}

}  // namespace

int runLive(const LiveOptions &options) {
    const FrameOptions &frame = options.frame;
    const bool virtualCamera = options.camera.virtualCamera;
    // A picture that could not be written is found before the camera opens.
    if (options.pngFile) {
        if (const std::string problem = checkOutputFiles({*options.pngFile}, options.overwrite); !problem.empty()) {
            std::fprintf(stderr, "orvane live: %s\n", problem.c_str());
            return exitFailure;
        }
    }
    CameraSession camera;
    if (camera.open(options.camera, frame.advanced) != STATUS_OK) return exitFailure;
    CameraHandle *handle = camera.handle();
    if (applyFrameOptions(handle, frame, 1, virtualCamera) != STATUS_OK) return exitFailure;
    const std::optional<unsigned> pixelBits = askPixelBits(handle, virtualCamera);
    if (!pixelBits) return exitFailure;
    const unsigned bits = *pixelBits;
    uint32_t mostFrames = 0;
    double frameSeconds = 0;
    if (const int32_t status = OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds); status != STATUS_OK) {
        explainFailure(status, "asking the frame time", virtualCamera);
        return exitFailure;
    }
    const auto frameTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(frameSeconds));
    const uint32_t pixels = frame.pixelsPerImage();
    std::vector<uint16_t> live(static_cast<std::size_t>(imagesPerFrame(frame)) * pixels);

    LiveRun run(handle);
    if (const int32_t status = run.start(); status != STATUS_OK) {
        explainFailure(status, "starting live mode", virtualCamera);
        return exitFailure;
    }
    repeatStopRequest(handle);  // the loop below then ends at once
    // A heat map redrawn in place on a colour terminal; one plain line per
    // frame anywhere else.
    const bool heatMap = colourWantedOnStdout(options.colour);
    const bool redrawInPlace = heatMap && isatty(fileno(stdout)) == 1;
    if (redrawInPlace) std::fputs("\x1b[?25l", stdout);  // hide the cursor while drawing
    std::size_t drawnLines = 0;
    uint32_t shown = 0;
    Image last;
    int result = exitSuccess;
    std::chrono::steady_clock::time_point firstFrame;
    std::chrono::steady_clock::time_point previousFrame;
    while (!interrupted() && (frame.frames == 0 || shown < frame.frames)) {
        // The camera numbers no frames: asked within a frame time of the
        // previous one, it would hand that one out again.
        if (shown > 0) waitUntil(previousFrame + frameTime);
        if (interrupted()) break;
        if (const int32_t status = OrvaneLiveGetImg(handle, live.data()); status != STATUS_OK) {
            if (interrupted()) break;  // interrupted inside the transfer
            explainFailure(status, "reading a live frame", virtualCamera);
            result = exitFailure;
            break;
        }
        previousFrame = std::chrono::steady_clock::now();
        if (++shown == 1) firstFrame = previousFrame;
        const std::span<const uint16_t> counts =
            std::span<const uint16_t>(live).subspan(static_cast<std::size_t>(options.shownCounter - 1) * pixels, pixels);
        last = imageFromCounts(counts, frame.signedData, bits);
        const ValueRange range = valueRange(last);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstFrame).count();
        char rate[32] = "";
        if (shown > 1 && seconds > 0) std::snprintf(rate, sizeof rate, ", %.1f frames/s", (shown - 1) / seconds);
        std::string text = redrawInPlace ? cursorUp(drawnLines) : std::string();
        char title[200];
        if (heatMap) {
            std::snprintf(title, sizeof title, "Live frame %u, counter %u, %u bit%s%s\x1b[K\n", shown,
                          options.shownCounter, bits, rate, frame.frames == 0 ? " (Ctrl-C stops)" : "");
            text += title;
            text += renderHeatMap(last, range);
            text += renderColourBar(range, imageColumns, "counts");
            drawnLines = 2 + (last.rows + 1) / 2;
        } else {
            std::snprintf(title, sizeof title, "Live frame %u, counter %u, %u bit%s: smallest %s, largest %s\n", shown,
                          options.shownCounter, bits, rate, formatValue(range.low).c_str(),
                          formatValue(range.high).c_str());
            text += title;
        }
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
        if (options.intervalMs > 0 && (frame.frames == 0 || shown < frame.frames)) {
            waitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(options.intervalMs));
        }
    }
    if (redrawInPlace) std::fputs("\x1b[?25h", stdout);
    std::fflush(stdout);

    if (interrupted()) {
        std::fprintf(stderr, "orvane live: interrupted after %u frame%s; closing the camera\n", shown,
                     shown == 1 ? "" : "s");
        result = exitInterrupted;
    }
    if (options.pngFile && shown > 0) {
        std::string error;
        const RgbRaster picture = renderPicture(last, valueRange(last), 8);
        if (!writePng(*options.pngFile, picture, error)) {
            std::fprintf(stderr, "orvane: cannot write %s: %s\n", options.pngFile->c_str(), error.c_str());
            return exitFailure;
        }
        std::printf("Wrote the last frame to %s (%u pixels wide, %u high)\n", options.pngFile->c_str(),
                    picture.width, picture.height);
    }
    return result;
}

}  // namespace orvane::tool
