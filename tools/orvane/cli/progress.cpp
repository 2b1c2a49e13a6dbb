/*
 * Formats a progress line, draws it in place on a terminal and keeps it moving while a blocking
 * call runs. runWithProgress puts the call on a worker thread, polls a flag from the calling
 * thread and draws through ProgressDisplay, which is therefore used by one thread only there. The
 * display remembers whether a line is open, so that finish ends just what draw began.
 */
#include "orvane/cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace orvane::tool {

std::string formatSeconds(double seconds) {
    char text[32];
    if (seconds < 0) seconds = 0;
    if (seconds < 60.0) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        // Rounding comes before the split, so 119.7 becomes 120 and reads "2 min 00 s", not "1 min
        // 60 s".
        const long whole = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld min %02ld s", whole / 60, whole % 60);
    }
    return text;
}

std::string formatProgressLine(std::string_view label, double fraction, double elapsedSeconds,
                               double expectedSeconds, std::size_t barWidth) {
    std::string line(label);
    if (expectedSeconds < 0) {
        return line + "  " + formatSeconds(elapsedSeconds);
    }
    // clamp lets a NaN through, and converting one to an integer is undefined, so it becomes 0
    // first. The range 0 to 1 also keeps barWidth - filled from wrapping around.
    fraction = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    // The cut is downwards: 0.99 of 30 cells is 29.7, so 29 are filled and one dot stays until the
    // work ends.
    const std::size_t filled = static_cast<std::size_t>(fraction * static_cast<double>(barWidth));
    line += " [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] ";
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100.0));
    line += percent;
    line += "  " + formatSeconds(elapsedSeconds) + " of about " + formatSeconds(expectedSeconds);
    return line;
}

bool progressWanted(bool quiet, int fileDescriptor) { return !quiet && isatty(fileDescriptor) == 1; }

void ProgressDisplay::draw(std::string_view label, double fraction, double elapsedSeconds, double expectedSeconds) {
    if (!enabled_) return;
    const std::string line = formatProgressLine(label, fraction, elapsedSeconds, expectedSeconds, 30);
    std::fprintf(stream_, "\r%s\x1b[K", line.c_str());
    std::fflush(stream_);
    drawn_ = true;
}

void ProgressDisplay::finish(std::string_view label, bool succeeded, double elapsedSeconds) {
    // Work that ended before its first draw leaves no line at all.
    if (!enabled_ || !drawn_) return;
    std::fprintf(stream_, "\r%.*s: %s %s\x1b[K\n", static_cast<int>(label.size()), label.data(),
                 succeeded ? "done in" : "failed after", formatSeconds(elapsedSeconds).c_str());
    std::fflush(stream_);
    drawn_ = false;
}

int32_t runWithProgress(ProgressDisplay &display, std::string_view label, double expectedSeconds,
                        const std::function<int32_t()> &work, ProgressTiming timing) {
    if (!display.enabled()) return work();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const auto elapsed = [start] { return std::chrono::duration<double>(Clock::now() - start).count(); };

    std::atomic<bool> done{false};
    // A plain integer is enough, since it is read only after join.
    int32_t status = 0;
    std::thread worker([&] {
        status = work();
        done.store(true, std::memory_order_release);
    });
    // Negative means nothing drawn yet, so the first draw waits for showAfter alone and later ones
    // for the period.
    double lastDrawn = -1.0;
    while (!done.load(std::memory_order_acquire)) {
        // The nap is at most 20 ms even with a longer period, so the end of the work is noticed
        // soon.
        std::this_thread::sleep_for(std::min(timing.period, std::chrono::milliseconds(20)));
        const double seconds = elapsed();
        if (done.load(std::memory_order_acquire)) break;
        const bool due = seconds * 1000.0 >= static_cast<double>(timing.showAfter.count()) &&
                         (lastDrawn < 0 || (seconds - lastDrawn) * 1000.0 >= static_cast<double>(timing.period.count()));
        if (!due) continue;
        lastDrawn = seconds;
        // With 2 s expected, 0.7 s gives 0.35 and 5 s is held at 0.99. An expected time of zero or
        // less gives 0 and avoids the division.
        const double fraction = expectedSeconds > 0 ? std::min(seconds / expectedSeconds, 0.99) : 0.0;
        display.draw(label, fraction, seconds, expectedSeconds);
    }
    worker.join();
    // A negative status counts as failure; zero and positive ones read "done in".
    display.finish(label, status >= 0, elapsed());
    return status;
}

}  // namespace orvane::tool
