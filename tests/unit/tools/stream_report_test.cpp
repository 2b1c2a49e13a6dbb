// The live line of orvane stream and the files of a series as show finds them.
#include "orvane/commands/stream_report.h"

#include <gtest/gtest.h>

#include <filesystem>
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
