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
    return line;
}

std::vector<std::string> seriesFiles(const std::string &first) {
    std::vector<std::string> files{first};
    for (const std::string_view extension : {std::string_view(".orvf"), std::string_view(".orv")}) {
        if (first.size() <= extension.size() || first.compare(first.size() - extension.size(), extension.size(),
                                                              extension) != 0)
            continue;
        const std::string base = first.substr(0, first.size() - extension.size());
        for (int index = 2;; ++index) {
            std::string next = base + std::to_string(index) + std::string(extension);
            std::error_code error;
            if (!std::filesystem::is_regular_file(next, error)) break;
            files.push_back(std::move(next));
        }
        break;
    }
    return files;
}

}  // namespace orvane::tool
