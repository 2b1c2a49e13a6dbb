// The live line of orvane stream and the files of a series as show finds them.
#include "orvane/commands/stream_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace orvane::tool {
namespace {

TEST(StreamReport, LiveLineShowsRateFramesMemoryAndLoss) {
    StreamTally tally;
    tally.seconds = 2.0;
    tally.bytes = 800'000'000;
    tally.frameBytes = 4096;
    tally.memoryBytes = 512u << 20;
    tally.lastFill = 128u << 20;
    EXPECT_EQ(formatStreamLine(tally), "2.0 s  400.0 MB/s  195312 frames  memory 25% (128 MiB)  lost 0");
    tally.memoryFullCalls = 1;  // a board: the loss is not known
    EXPECT_EQ(formatStreamLine(tally), "2.0 s  400.0 MB/s  195312 frames  memory 25% (128 MiB)  lost ?");
    tally.framesLost = 4711;  // the virtual camera counts it
    EXPECT_EQ(formatStreamLine(tally), "2.0 s  400.0 MB/s  195312 frames  memory 25% (128 MiB)  lost 4711");
    EXPECT_EQ(formatStreamLine(StreamTally{}), "0.0 s  0.0 MB/s  0 frames  memory 0% (0 MiB)  lost 0");
    // Analysing: the frames seen, and those taken (handed over or still in the camera) not yet seen.
    tally.analysing = true;
    tally.framesAnalysed = 195000;
    EXPECT_EQ(formatStreamLine(tally), "2.0 s  400.0 MB/s  195312 frames  memory 25% (128 MiB)  lost 4711"
                                       "  analysed 195000 (behind 33080)");
}

// A run simulated call by call: the camera sends `camera` bytes a second
// into its memory, each call drains what it finds (up to 128 MiB) at `host`
// bytes a second, and an idle host waits 2 ms. The watch's first warning and
// when it came, in seconds of the run.
struct Watched {
    std::optional<std::string> warning;
    double at = 0;
    bool overflowed = false;  // the memory overflowed before the warning
};
Watched watchRun(double camera, double host, double seconds) {
    constexpr uint64_t memory = 512u << 20;
    DrainWatch watch(memory);
    Watched result;
    double now = 0, backlog = 0, previousStart = 0;
    while (now < seconds) {
        const double moved = std::min(backlog, double(128u << 20));
        const double call = 0.0002 + moved / host;
        watch.observe(static_cast<uint64_t>(moved), call, now - previousStart);
        previousStart = now;
        const double step = call + (moved < (1u << 20) ? 0.002 : 0.0);
        backlog += camera * step - moved;
        now += step;
        if (backlog > memory && !result.warning) result.overflowed = true;
        if (auto text = watch.warning(); text && !result.warning) {
            result.warning = text;
            result.at = now;
        }
    }
    return result;
}

TEST(StreamReport, DrainWatchWarnsEarlyWhenTheHostFallsBehindAndOnlyThen) {
    const Watched behind = watchRun(328e6, 290e6, 30);
    ASSERT_TRUE(behind.warning.has_value());
    EXPECT_FALSE(behind.overflowed);
    EXPECT_LT(behind.at, 3.0);
    // 289: each call's own 0.2 ms counts against the disk.
    EXPECT_NE(behind.warning->find("the disk takes 289 MB/s, the camera sends 328 MB/s"), std::string::npos)
        << *behind.warning;
    for (const double host : {2000e6, 400e6, 340e6}) EXPECT_FALSE(watchRun(328e6, host, 30).warning) << host;
}

TEST(StreamReport, SeriesRunsAsLongAsItsFilesFollowOneAnother) {
    const auto dir = std::filesystem::temp_directory_path() / ("orvane-series-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char *name : {"run.orv", "run2.orv", "run3.orv", "run5.orv", "flim.orvf", "flim2.orvf", "other.txt"})
        std::ofstream(dir / name) << "x";
    std::filesystem::create_directory(dir / "flim3.orvf");  // not a file: the series ends before it
    const auto names = [&](const char *first) {
        std::vector<std::string> leaves;
        for (const std::string &file : seriesFiles((dir / first).string()))
            leaves.push_back(std::filesystem::path(file).filename());
        return leaves;
    };
    EXPECT_EQ(names("run.orv"), (std::vector<std::string>{"run.orv", "run2.orv", "run3.orv"}));
    EXPECT_EQ(names("flim.orvf"), (std::vector<std::string>{"flim.orvf", "flim2.orvf"}));
    EXPECT_EQ(names("run2.orv"), (std::vector<std::string>{"run2.orv"}));  // run22.orv does not exist
    EXPECT_EQ(names("other.txt"), (std::vector<std::string>{"other.txt"}));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::tool
