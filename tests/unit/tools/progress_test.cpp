/*
 * Checks the progress line at three levels: the text for given numbers, the drawing around a
 * running piece of work, and the decision whether to draw at all. Temporary files stand in for the
 * terminal, so readAll can fetch whatever was drawn, and the status of the work must come back
 * unchanged whether or not the display is enabled.
 */
#include "orvane/cli/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace orvane::tool {
namespace {

TEST(ProgressLine, ShowsTheBarThePercentageAndTheTimes) {
    EXPECT_EQ(formatProgressLine("snap", 0.5, 1.0, 2.0, 10), "snap [#####.....]  50%  1.0 s of about 2.0 s");
    EXPECT_EQ(formatProgressLine("snap", 0.0, 0.0, 2.0, 4), "snap [....]   0%  0.0 s of about 2.0 s");
    // A fraction above 1 is held at a full bar and 100%, while the times are shown as given.
    EXPECT_EQ(formatProgressLine("snap", 1.7, 3.0, 2.0, 4), "snap [####] 100%  3.0 s of about 2.0 s");
    // With a negative expected time there is no bar or percentage, only the time elapsed.
    EXPECT_EQ(formatProgressLine("saving", 0.3, 1.24, -1, 4), "saving  1.2 s");
    // 125.4 s is 2 x 60 + 5.4, with the seconds padded to two digits; a negative time shows as
    // zero.
    EXPECT_EQ(formatSeconds(125.4), "2 min 05 s");
    EXPECT_EQ(formatSeconds(-1), "0.0 s");
}

std::string readAll(FILE *file) {
    // Besides going back to the start, this makes it legal to read a stream that was just written
    // to.
    std::rewind(file);
    std::string text;
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

TEST(RunWithProgress, HandsBackTheStatusAndDrawsOnlyWhenEnabled) {
    FILE *stream = std::tmpfile();
    ASSERT_NE(stream, nullptr);
    // Both times are far below the 60 ms the work sleeps, which leaves room for drawing before it
    // ends.
    const ProgressTiming quick{std::chrono::milliseconds(0), std::chrono::milliseconds(5)};
    const auto slowWork = [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return -5;
    };

    ProgressDisplay off(stream, false);
    EXPECT_EQ(runWithProgress(off, "snap", 1.0, slowWork, quick), -5);
    EXPECT_EQ(readAll(stream), "");

    ProgressDisplay on(stream, true);
    EXPECT_EQ(runWithProgress(on, "snap", 1.0, slowWork, quick), -5);
    const std::string drawn = readAll(stream);
    // The carriage return redraws the line in place; the newline checked last leaves the cursor on
    // a fresh line.
    EXPECT_NE(drawn.find("\rsnap ["), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("snap: failed after"), std::string::npos) << drawn;
    EXPECT_EQ(drawn.back(), '\n');

    // Work shorter than the delay leaves no trace.
    FILE *quiet = std::tmpfile();
    ProgressDisplay delayed(quiet, true);
    // Uses the default timing, unlike the calls above, and work that returns at once.
    EXPECT_EQ(runWithProgress(delayed, "snap", 1.0, [] { return 0; }), 0);
    EXPECT_EQ(readAll(quiet), "");
    std::fclose(quiet);
    std::fclose(stream);
}

TEST(ProgressWanted, IsOffWhenQuietOrNotATerminal) {
    FILE *file = std::tmpfile();
    // A temporary file is no terminal, so the answer is no for either value of the flag.
    EXPECT_FALSE(progressWanted(false, fileno(file)));
    EXPECT_FALSE(progressWanted(true, fileno(file)));
    std::fclose(file);
}

}  // namespace
}  // namespace orvane::tool
