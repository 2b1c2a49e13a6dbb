/*
 * Checks the texts, names and printed lines behind the library's status codes, and where printed
 * lines go. The first tests call the printer with standard output or a temporary file as the
 * stream and compare the captured text byte for byte. The text and name lookups are then checked
 * against those printed lines and against the constants' own spelling. The last group registers a
 * message sink, which is state shared by the whole process, so its fixture clears the registration
 * after each test.
 */
#include "api/status.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/capture_stdout.h"

namespace orvane {
namespace {

// The capture is opened before the call and read before it goes out of scope, so the returned text
// is what this one call wrote. An empty string means that the code has no line.
std::string printed(int32_t code, const char *context = "Ctx") {
    test::StdoutCapture capture;
    PrintErrorCode(stdout, context, code);
    return capture.text();
}

// The expected line is complete, with severity prefix, context and newline, because it is compared
// with the whole captured text.
struct LineCase {
    int32_t code;
    const char *line;
};

TEST(PrintErrorCode, PrintsTheExactLineOfEveryNamedCode) {
    const LineCase cases[] = {
        {0, "(Message) Ctx: The operation was successfully executed.\n"},
        {-1, "(ERROR) Ctx: The USB device was not recognized.\n"},
        {-3, "(ERROR) Ctx: Internal power supply is not powering up. Check connections and restart the camera. If problems persists contact KVT.\n"},
        {-6, "(ERROR) Ctx: The parameters provided to the function were outside the valid boundaries.\n"},
        {-7, "(ERROR) Ctx: One or more DLL are missing.\n"},
        {-8, "(ERROR) Ctx: The provided buffer is empty.\n"},
        {-9, "(ERROR) Ctx: There is not enough memory available to run the SDK.\n"},
        {-10, "(ERROR) Ctx: A NULL pointer was passed to the function.\n"},
        {-11, "(ERROR) Ctx: The required operation is not valid. Please check the manual for further details.\n"},
        {-12, "(ERROR) Ctx: Unable to create a file.\n"},
        {-13, "(ERROR) Ctx: Unable to read a file.\n"},
        {-14, "(ERROR) Ctx: Camera firmware not compatible with the SDK version.\n"},
        {-15, "(ERROR) Ctx: Voltage drop on internal power supply. Check connections and restart the camera. If problems persists contact KVT.\n"},
        {-16, "(ERROR) Ctx: Too much light was detected by the camera. The protection mechanism has been enable.\n"},
        {-17, "(ERROR) Ctx: The acquired number of images is not sufficient to calculate the required correlation function.\n"},
        {-18, "(ERROR) Ctx: The Orvane internal memory got full during continous acquisition. Possible data loss.\n"},
        {-19, "(ERROR) Ctx: The protection mechanism has been enabled too many times. It is now necessary to power cycle the camera.\n"},
        {-20, "(ERROR) Ctx: The acquisition was stopped on request.\n"},
        {-21, "(ERROR) Ctx: The gate scan does not cover the 20 ns excitation period: a phasor needs steps x step = 1000 bins.\n"},
        {-22, "(ERROR) Ctx: The data ended inside a frame: its bytes were not analysed.\n"},
    };
    for (const auto &c : cases) EXPECT_EQ(printed(c.code), c.line) << "code " << c.code;
}

TEST(PrintErrorCode, CodesWithoutALinePrintNothing) {
    // 1 and -23 sit just outside the named range. The two int32_t extremes would expose a lookup
    // that indexes by the code before checking it: INT32_MIN cannot even be negated without
    // overflow.
    for (int32_t code : {-2, -4, -5, 1, -23, INT32_MIN, INT32_MAX}) EXPECT_EQ(printed(code), "") << code;
}

TEST(PrintErrorCode, NullStreamPrintsTheInvalidPointerLineOnStdout) {
    test::StdoutCapture capture;
    // With no stream to write to, the caller's context and code are both dropped: the line names
    // PrintErrorCode itself instead of "Ctx".
    PrintErrorCode(nullptr, "Ctx", ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(), "(ERROR) PrintErrorCode: Invalid file pointer\n");
}

TEST(PrintErrorCode, WritesToTheGivenStream) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        // Captures standard output during the write to show that nothing is printed there as well.
        test::StdoutCapture capture;
        PrintErrorCode(f, "OrvaneSnapAcquire", ERR_OUT_OF_RANGE);
        EXPECT_EQ(capture.text(), "");
    }
    // A stream open for update needs a repositioning call between writing and reading. This one
    // also goes back to the start, where the line was written.
    std::rewind(f);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    // fgets keeps the newline, so the expected text ends with one too.
    EXPECT_STREQ(line, "(ERROR) OrvaneSnapAcquire: The parameters provided to the function were outside the valid boundaries.\n");
    std::fclose(f);
}

TEST(Report, PrintsUnderTheContextAndReturnsTheCode) {
    test::StdoutCapture capture;
    // The code comes back unchanged, which lets a caller print and return a failure in one
    // statement.
    EXPECT_EQ(report(context::applySettings, ERR_NULL_POINTER), ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(), "(ERROR) Orvane_Apply_Settings: A NULL pointer was passed to the function.\n");
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(StatusText, IsTheLineWithoutPrefixContextAndNewline) {
    for (int32_t code = -22; code <= 0; ++code) {
        const std::string line = printed(code, "Ctx");
        // Codes in the range that print no line have nothing to compare with here.
        if (line.empty()) continue;
        const std::string prefix = code == 0 ? "(Message) Ctx: " : "(ERROR) Ctx: ";
        // rfind with position 0 can match only at the start, so this is a starts-with test. It
        // must hold before the prefix length is used to cut the line.
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << code;
        // The last 1 removes the newline. For -12 the line has 38 characters and the prefix 13,
        // which leaves the 24 of "Unable to create a file."
        EXPECT_EQ(OrvaneStatusText(code), line.substr(prefix.size(), line.size() - prefix.size() - 1)) << code;
    }
    // The pipe fault prints no line but has a text; the rest have none.
    EXPECT_STREQ(OrvaneStatusText(ERR_PIPE_READ), "A block-pipe transfer failed or the camera refused the operation.");
    // An unknown code gives a fixed text, not null, so the result can be printed without a check.
    // The name lookup below differs in this.
    for (int32_t code : {-2, -4, 1, -23, INT32_MIN, INT32_MAX})
        EXPECT_STREQ(OrvaneStatusText(code), "Unknown status code") << code;
}

// The names are the header's own identifiers: a name that drifts from its
// constant (or a constant moved to another code) shows here.
#define ORVANE_NAMED(code) std::pair<int32_t, const char *>(code, #code)

// In the macro, #code keeps the identifier as it is spelled while the plain use gives its value,
// so each pair ties a constant to its own name.
TEST(StatusName, IsTheHeadersIdentifierOfEveryCodeAndNullForOthers) {
    const std::pair<int32_t, const char *> named[] = {
        ORVANE_NAMED(STATUS_OK),          ORVANE_NAMED(ERR_USB_NOT_RECOGNIZED), ORVANE_NAMED(ERR_POWER_NOT_UP),
        ORVANE_NAMED(ERR_PIPE_READ),      ORVANE_NAMED(ERR_OUT_OF_RANGE),       ORVANE_NAMED(ERR_DLL_MISSING),
        ORVANE_NAMED(ERR_BUFFER_EMPTY),   ORVANE_NAMED(ERR_NO_MEMORY),          ORVANE_NAMED(ERR_NULL_POINTER),
        ORVANE_NAMED(ERR_INVALID_OPERATION), ORVANE_NAMED(ERR_FILE_CREATE),     ORVANE_NAMED(ERR_FILE_READ),
        ORVANE_NAMED(ERR_FIRMWARE_INCOMPATIBLE), ORVANE_NAMED(ERR_VOLTAGE_DROP), ORVANE_NAMED(ERR_TOO_MUCH_LIGHT),
        ORVANE_NAMED(ERR_TOO_FEW_IMAGES), ORVANE_NAMED(ERR_MEMORY_FULL),        ORVANE_NAMED(ERR_PROTECTION_LIMIT),
        ORVANE_NAMED(ERR_STOPPED_ON_REQUEST), ORVANE_NAMED(ERR_PERIOD_NOT_COVERED),
    };
    for (const auto &[code, name] : named) {
        ASSERT_NE(OrvaneStatusName(code), nullptr) << name;
        EXPECT_STREQ(OrvaneStatusName(code), name);
        // The name and the text come from one table: a named code has a text.
        EXPECT_STRNE(OrvaneStatusText(code), "Unknown status code") << name;
    }
    for (int32_t code : {-2, -4, 1, -64, INT32_MIN, INT32_MAX}) EXPECT_EQ(OrvaneStatusName(code), nullptr) << code;
}
#undef ORVANE_NAMED

struct CollectedLines {
    std::vector<std::string> lines;
    // A static member converts to the plain function pointer that the sink takes, and the object
    // travels in the user pointer. The line is copied into a string, so the collector does not
    // depend on the buffer staying valid after the call.
    static void sink(const char *line, void *user) { static_cast<CollectedLines *>(user)->lines.emplace_back(line); }
};

class MessageSinkTest : public ::testing::Test {
  protected:
    // Runs even when a failed ASSERT leaves the test early. The collectors are locals of the test
    // bodies, so a registration left in place would send the next printed line to a destroyed
    // object.
    void TearDown() override { OrvaneSetMessageSink(nullptr, nullptr); }
};

TEST_F(MessageSinkTest, LinesGoToTheSinkUnchangedAndNullRestoresStandardOutput) {
    CollectedLines collected;
    {
        test::StdoutCapture capture;
        OrvaneSetMessageSink(&CollectedLines::sink, &collected);
        report("OrvaneSnapAcquire", ERR_OUT_OF_RANGE);
        report("OrvaneSnapAcquire", ERR_PIPE_READ);  // no line, so nothing reaches the sink
        printOut("Unique camera ID: %s\n", "ABC");
        printWarning("(WARNING) %s: %d images left out\n", "Ctx", 3);
        // The message about the null stream goes through the sink as well, not straight to
        // standard output.
        PrintErrorCode(nullptr, "Ctx", ERR_NULL_POINTER);
        EXPECT_EQ(capture.text(), "");
    }
    EXPECT_EQ(collected.lines,
              (std::vector<std::string>{
                  "(ERROR) OrvaneSnapAcquire: The parameters provided to the function were outside the valid "
                  "boundaries.\n",
                  "Unique camera ID: ABC\n", "(WARNING) Ctx: 3 images left out\n",
                  "(ERROR) PrintErrorCode: Invalid file pointer\n"}));

    OrvaneSetMessageSink(nullptr, nullptr);
    test::StdoutCapture capture;
    report("Ctx", ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(), "(ERROR) Ctx: A NULL pointer was passed to the function.\n");
    // Still the four lines from the five calls above, as the pipe fault printed none. The report
    // after the reset must not reach the old collector.
    EXPECT_EQ(collected.lines.size(), 4u);
}

TEST_F(MessageSinkTest, PrintErrorCodeKeepsWritingToTheStreamItIsGiven) {
    CollectedLines collected;
    OrvaneSetMessageSink(&CollectedLines::sink, &collected);
    test::StdoutCapture capture;
    // An explicit stream bypasses the sink even when that stream is stdout, whereas report() with
    // the same sink set would go to the collector.
    PrintErrorCode(stdout, "Ctx", ERR_FILE_READ);
    EXPECT_EQ(capture.text(), "(ERROR) Ctx: Unable to read a file.\n");
    EXPECT_TRUE(collected.lines.empty());
}

TEST_F(MessageSinkTest, LongLinesArriveWhole) {
    CollectedLines collected;
    OrvaneSetMessageSink(&CollectedLines::sink, &collected);
    // Long enough to overrun a modest fixed formatting buffer. The result must be one call with 3
    // + 3000 + 1 = 3004 characters, neither cut nor delivered in pieces.
    const std::string serial(3000, 's');
    printOut("%d) %s\n", 1, serial.c_str());
    ASSERT_EQ(collected.lines.size(), 1u);
    EXPECT_EQ(collected.lines[0], "1) " + serial + "\n");
}

// Lines from several threads reach an unlocked sink one at a time and whole;
// ThreadSanitizer and AddressSanitizer see any overlap in the collector.
TEST_F(MessageSinkTest, CallsFromSeveralThreadsAreSerialised) {
    CollectedLines collected;
    OrvaneSetMessageSink(&CollectedLines::sink, &collected);
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are running.
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) printOut("thread %d line %d\n", t, i);
        });
    }
    // The collector has no lock of its own, so it may be read only after the joins, which order
    // the threads' writes before the checks below.
    for (std::thread &thread : threads) thread.join();
    ASSERT_EQ(collected.lines.size(), static_cast<size_t>(kThreads * kLines));
    // Holds the line number expected next from each thread. Lines of different threads may
    // interleave freely, so no overall order is checked.
    std::vector<int> next(kThreads, 0);
    for (const std::string &line : collected.lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d\n", &t, &i), 2) << line;
        // The first line of thread 2 must carry 0, and the increment then makes 1 the next
        // expected value. A lost, repeated or swapped line breaks the count.
        ASSERT_EQ(i, next[static_cast<size_t>(t)]++) << "thread " << t;  // in order within each thread
    }
}

}  // namespace
}  // namespace orvane
