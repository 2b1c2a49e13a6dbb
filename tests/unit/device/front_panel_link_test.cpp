#include "device/front_panel_link.h"

#include <gtest/gtest.h>

#include <string>

#include "orvane.h"
#include "support/capture_stdout.h"

namespace orvane {
namespace {

const std::string kFixtures = ORVANE_FIXTURE_DIR;

class FrontPanelLoader : public ::testing::Test {
  protected:
    void TearDown() override {
        setFrontPanelLibraryPath("");
        installFrontPanelApi(FrontPanelApi{});
    }
};

TEST_F(FrontPanelLoader, MissingFileFailsAndLeavesNothingLoaded) {
    setFrontPanelLibraryPath(kFixtures + "/no-such-libokFrontPanel.so");
    EXPECT_FALSE(okFrontPanelDLL_LoadLib());
    EXPECT_FALSE(frontPanelLoaded());
    EXPECT_EQ(frontPanelApi().Construct, nullptr);
}

TEST_F(FrontPanelLoader, LibraryLackingOneEntryPointFailsWhole) {
    setFrontPanelLibraryPath(kFixtures + "/libfake_frontpanel_incomplete.so");
    EXPECT_FALSE(okFrontPanelDLL_LoadLib());
    EXPECT_FALSE(frontPanelLoaded());
    EXPECT_EQ(frontPanelApi().Construct, nullptr);
    EXPECT_EQ(frontPanelApi().SetWireInValue, nullptr);
}

TEST_F(FrontPanelLoader, CompleteLibraryResolvesEveryCall) {
    setFrontPanelLibraryPath(kFixtures + "/libfake_frontpanel_complete.so");
    ASSERT_TRUE(okFrontPanelDLL_LoadLib());
    EXPECT_TRUE(okFrontPanelDLL_LoadLib());  // loading again is a no-op
    FrontPanelDevice device;
    ASSERT_TRUE(device);
    EXPECT_EQ(*static_cast<int *>(device.handle()), 42);
    EXPECT_EQ(device.link().deviceCount(), 7);
    EXPECT_LT(device.link().readFromPipeOut(0xA1, 1024, {}), 0);
    std::string date, time;
    frontPanelLibraryVersion(date, time);
    EXPECT_EQ(date, "Dec 22 2026");
    EXPECT_EQ(time, "12:00:00");
}

TEST_F(FrontPanelLoader, LibraryPathCannotChangeWhileADeviceIsOpen) {
    setFrontPanelLibraryPath(kFixtures + "/libfake_frontpanel_complete.so");
    ASSERT_TRUE(okFrontPanelDLL_LoadLib());
    {
        FrontPanelDevice device;
        EXPECT_EQ(openFrontPanelDevices(), 1);
        test::StdoutCapture capture;
        EXPECT_EQ(OrvaneSetFrontPanelLibrary("/elsewhere/libokFrontPanel.so"), ERR_INVALID_OPERATION);
        // The state is checked before the length.
        EXPECT_EQ(OrvaneSetFrontPanelLibrary(std::string(4096, 'a').c_str()), ERR_INVALID_OPERATION);
        const std::string refused =
            "(ERROR) OrvaneSetFrontPanelLibrary: The required operation is not valid. Please check the "
            "manual for further details.\n";
        EXPECT_EQ(capture.text(), refused + refused);
        EXPECT_EQ(frontPanelLibraryPath(), kFixtures + "/libfake_frontpanel_complete.so");
    }
    EXPECT_EQ(openFrontPanelDevices(), 0);
    EXPECT_EQ(OrvaneSetFrontPanelLibrary("/elsewhere/libokFrontPanel.so"), STATUS_OK);
    EXPECT_EQ(frontPanelLibraryPath(), "/elsewhere/libokFrontPanel.so");
}

TEST_F(FrontPanelLoader, SetLibraryPathLengthAndDefault) {
    const std::string longest(4095, 'a');
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(longest.c_str()), STATUS_OK);
    EXPECT_EQ(frontPanelLibraryPath(), longest);
    const std::string tooLong(4096, 'a');
    test::StdoutCapture capture;
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(tooLong.c_str()), ERR_OUT_OF_RANGE);
    EXPECT_EQ(capture.text(),
              "(ERROR) OrvaneSetFrontPanelLibrary: The parameters provided to the function were outside the "
              "valid boundaries.\n");
    EXPECT_EQ(frontPanelLibraryPath(), longest);
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(nullptr), STATUS_OK);
    EXPECT_EQ(frontPanelLibraryPath(), "libokFrontPanel.so");
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(""), STATUS_OK);
    EXPECT_EQ(frontPanelLibraryPath(), "libokFrontPanel.so");
}

}  // namespace
}  // namespace orvane
