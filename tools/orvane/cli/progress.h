// Progress of long work on standard error: a bar with the elapsed and the
// expected time, redrawn in place. Off with --quiet and whenever standard
// error is not a terminal, so logs and pipes stay clean.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace orvane::tool {

// "12.3 s", "0.4 s", "2 min 05 s".
std::string formatSeconds(double seconds);

// "LABEL [#######.............]  35%  0.7 s of about 2.0 s"; a negative
// `expectedSeconds` means unknown: no percentage, only the elapsed time.
std::string formatProgressLine(std::string_view label, double fraction, double elapsedSeconds,
                               double expectedSeconds, std::size_t barWidth);

// True unless quiet or the descriptor is not a terminal.
bool progressWanted(bool quiet, int fileDescriptor);

class ProgressDisplay {
  public:
    ProgressDisplay(FILE *stream, bool enabled) : stream_(stream), enabled_(enabled) {}

    bool enabled() const { return enabled_; }
    // Redraws the line (carriage return, the line, erase to its end).
    void draw(std::string_view label, double fraction, double elapsedSeconds, double expectedSeconds);
    // Ends a drawn line with "LABEL: done in T" (or "LABEL: failed after T"); nothing when nothing was drawn.
    void finish(std::string_view label, bool succeeded, double elapsedSeconds);

  private:
    FILE *stream_;
    bool enabled_;
    bool drawn_ = false;
};

struct ProgressTiming {
    std::chrono::milliseconds showAfter{300};  // short work shows no bar at all
    std::chrono::milliseconds period{100};
};

// Runs `work` (one blocking library call) on a worker thread while the
// calling thread draws the bar, and returns its status. The fraction follows
// the clock against `expectedSeconds` and stops at 99 % until the work ends.
// Without a display the work runs on the calling thread.
int32_t runWithProgress(ProgressDisplay &display, std::string_view label, double expectedSeconds,
                        const std::function<int32_t()> &work, ProgressTiming timing = {});

}  // namespace orvane::tool
