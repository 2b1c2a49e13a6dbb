/*
 * Turns the counters of a running stream into a status line, works out from successive drain calls
 * when the camera memory will overflow, and lists the numbered files of a run. The watch adds up
 * bytes and times in observe, which has to see each call before warning compares the two rates;
 * warning then speaks at most once per watch. The status line and the file list keep no state.
 */
#include "orvane/commands/stream_report.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

namespace orvane::tool {

std::string formatStreamLine(const StreamTally &tally) {
    const double fill = tally.memoryBytes == 0 ? 0 : 100.0 * static_cast<double>(tally.lastFill) /
                                                         static_cast<double>(tally.memoryBytes);
    char lost[24] = "0";
    if (tally.framesLost >= 0) {
        std::snprintf(lost, sizeof lost, "%lld", static_cast<long long>(tally.framesLost));
    } else if (tally.memoryFullCalls > 0) {
        std::snprintf(lost, sizeof lost, "?");
    }
    char line[200];
    std::snprintf(line, sizeof line, "%.1f s  %.1f MB/s  %llu frames  memory %.0f%% (%llu MiB)  lost %s",
                  tally.seconds, tally.megabytesPerSecond(), static_cast<unsigned long long>(tally.frames()), fill,
                  static_cast<unsigned long long>(tally.lastFill >> 20), lost);
    std::string text = line;
    if (tally.analysing) {
        // The buffer can be reused here because its first text was already copied into the string.
        std::snprintf(line, sizeof line, "  analysed %llu (behind %llu)",
                      static_cast<unsigned long long>(tally.framesAnalysed),
                      static_cast<unsigned long long>(tally.framesBehind()));
        text += line;
    }
    return text;
}

namespace {

constexpr double kWatchSeconds = 1.0;    // of calls before the rates count
constexpr uint32_t kGrowingCalls = 4;    // calls in a row that found more
constexpr double kBehindMargin = 1.02;   // the camera's rate over the host's

}  // namespace

void DrainWatch::observe(uint64_t bytes, double callSeconds, double sincePreviousCall) {
    ++calls_;
    drained_ += bytes;
    busySeconds_ += callSeconds;
    // The first call has no earlier one to measure from, so its bytes count toward the host's rate
    // but not the camera's.
    if (calls_ > 1) {
        // What this call found, the camera sent since the previous call read the memory.
        sent_ += bytes;
        sentSeconds_ += sincePreviousCall;
    }
    // An equal or smaller amount starts the count over: calls of 10, 20, 30, 40 and 50 MB bring it
    // to 4, a sixth of 50 MB sets it back to 0.
    growing_ = calls_ > 1 && bytes > previousBytes_ ? growing_ + 1 : 0;
    previousBytes_ = bytes;
}

std::optional<std::string> DrainWatch::warning() {
    if (warned_ || sentSeconds_ < kWatchSeconds || busySeconds_ <= 0 || growing_ < kGrowingCalls) return std::nullopt;
    const double camera = static_cast<double>(sent_) / sentSeconds_;
    const double host = static_cast<double>(drained_) / busySeconds_;
    if (camera < host * kBehindMargin) return std::nullopt;
    warned_ = true;
    // The margin test above leaves camera greater than host, so the divisor is positive. At 400
    // MB/s against 300 MB/s, 512 MiB (537 MB) fills in about 5 s.
    const double fills = static_cast<double>(memoryBytes_) / (camera - host);
    char text[200];
    std::snprintf(text, sizeof text,
                  "the disk takes %.0f MB/s, the camera sends %.0f MB/s: its memory (%llu MiB) fills in about %.0f s, "
                  "then frames are lost",
                  host / 1e6, camera / 1e6, static_cast<unsigned long long>(memoryBytes_ >> 20), fills);
    return std::string(text);
}

std::vector<std::string> seriesFiles(const std::string &first) {
    std::vector<std::string> files{first};
    for (const std::string_view extension : {std::string_view(".orvf"), std::string_view(".orv")}) {
        if (first.size() <= extension.size() || first.compare(first.size() - extension.size(), extension.size(),
                                                              extension) != 0)
            continue;
        const std::string base = first.substr(0, first.size() - extension.size());
        // Counting ends at the first gap: with run.orv, run2.orv and run4.orv on disk, run4.orv is
        // left out.
        for (int index = 2;; ++index) {
            std::string next = base + std::to_string(index) + std::string(extension);
            std::error_code error;
            // With the error code passed in, a path that cannot be examined ends the series
            // instead of throwing.
            if (!std::filesystem::is_regular_file(next, error)) break;
            files.push_back(std::move(next));
        }
        break;
    }
    return files;
}

}  // namespace orvane::tool
