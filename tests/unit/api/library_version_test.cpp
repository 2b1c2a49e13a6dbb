// The version the library reports is the one orvane_version.h states.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "orvane.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

TEST(LibraryVersion, ReportedAndPrintedVersionsAreTheHeaderVersion) {
    // Declared before the handle, so it is there when the handle is constructed and is destroyed
    // after it.
    test::InProcessCamera camera;
    test::ConstructedCamera handle;
    ASSERT_EQ(handle.status(), STATUS_OK);
    // The trailing "A\n" pins the end of the line, so a longer number that merely starts with the
    // header's version does not match.
    EXPECT_NE(handle.printed().find(std::string("SDK version: ") + ORVANE_VERSION_STRING + "A\n"), std::string::npos)
        << handle.printed();
    double firmware = 0, library = 0;
    char revision = 0;
    ASSERT_EQ(OrvaneGetVersion(handle.handle(), &firmware, &library, &revision), STATUS_OK);
    char shown[16];
    // Two decimals keep a one-digit minor padded: major 2 with minor 5 gives 2.05, shown as
    // "2.05".
    std::snprintf(shown, sizeof shown, "%.2f", library);
    EXPECT_STREQ(shown, ORVANE_VERSION_STRING);
    // Exact comparison of doubles: it catches a difference that the rounding to two decimals above
    // would hide.
    EXPECT_EQ(library, ORVANE_VERSION_MAJOR + ORVANE_VERSION_MINOR / 100.0);
}

}  // namespace
}  // namespace orvane
