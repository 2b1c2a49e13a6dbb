#include "api/status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/capture_stdout.h"

namespace orvane {
namespace {

std::string printed(int32_t code, const char *context = "Ctx") {
    test::StdoutCapture capture;
    PrintErrorCode(stdout, context, code);
    return capture.text();
}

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
    };
    for (const auto &c : cases) EXPECT_EQ(printed(c.code), c.line) << "code " << c.code;
}

TEST(PrintErrorCode, CodesWithoutALinePrintNothing) {
    for (int32_t code : {-2, -4, -5, 1, -20, INT32_MIN, INT32_MAX}) EXPECT_EQ(printed(code), "") << code;
}

TEST(PrintErrorCode, NullStreamPrintsTheInvalidPointerLineOnStdout) {
    test::StdoutCapture capture;
    PrintErrorCode(nullptr, "Ctx", ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(), "(ERROR) PrintErrorCode: Invalid file pointer\n");
}

TEST(PrintErrorCode, WritesToTheGivenStream) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        test::StdoutCapture capture;
        PrintErrorCode(f, "OrvaneSnapAcquire", ERR_OUT_OF_RANGE);
        EXPECT_EQ(capture.text(), "");
    }
    std::rewind(f);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "(ERROR) OrvaneSnapAcquire: The parameters provided to the function were outside the valid boundaries.\n");
    std::fclose(f);
}

TEST(Report, PrintsUnderTheContextAndReturnsTheCode) {
    test::StdoutCapture capture;
    EXPECT_EQ(report(context::applySettings, ERR_NULL_POINTER), ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(), "(ERROR) Orvane_Apply_Settings: A NULL pointer was passed to the function.\n");
}

}  // namespace
}  // namespace orvane
