// Through the shared library as an application uses it, on the virtual
// camera's own libokFrontPanel.so, with the real protocol waits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "orvane.h"

namespace {

class CameraLifecycleE2E : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef ORVANE_VIRTUAL_CAMERA_FILE
        ASSERT_EQ(OrvaneSetFrontPanelLibrary(ORVANE_VIRTUAL_CAMERA_FILE), STATUS_OK);
#else
        GTEST_SKIP() << "the virtual camera is not built";
#endif
    }
};

TEST_F(CameraLifecycleE2E, ConstructQueryDestroyThenDeviceInfo) {
    const auto start = std::chrono::steady_clock::now();
    CameraHandle *camera = nullptr;
    ASSERT_EQ(OrvaneConstr(&camera, 0, ""), STATUS_OK);
    ASSERT_NE(camera, nullptr);
    // The open waits 10 + 500 + 1500 + 3 x 300 + 3 x 100 ms and more: over three seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3210));

    char serial[11] = "";
    char deviceId[33] = "";
    ASSERT_EQ(OrvaneGetSerial(camera, serial, deviceId), STATUS_OK);
    EXPECT_STREQ(serial, "VC00000001");
    EXPECT_STREQ(deviceId, "$OR1-64X32");
    double firmware = 0, library = 0;
    char revision = 0;
    ASSERT_EQ(OrvaneGetVersion(camera, &firmware, &library, &revision), STATUS_OK);
    EXPECT_DOUBLE_EQ(firmware, 1.05);
    EXPECT_DOUBLE_EQ(library, 1.01);
    EXPECT_EQ(revision, 'A');
    uint16_t is16 = 7, triggered = 7;
    ASSERT_EQ(OrvaneIs16Bit(camera, &is16), STATUS_OK);
    ASSERT_EQ(OrvaneIsTriggered(camera, &triggered), STATUS_OK);
    EXPECT_EQ(is16, 0);
    EXPECT_EQ(triggered, 0);
    // The library file cannot change under an open camera.
    EXPECT_EQ(OrvaneSetFrontPanelLibrary(""), ERR_INVALID_OPERATION);
    ASSERT_EQ(OrvaneDestr(camera), STATUS_OK);

    char infoSerial[11] = "";
    char infoId[33] = "";
    double infoFirmware = 0, infoLibrary = 0;
    char infoRevision = 0, libraryRevision = 0;
    ASSERT_EQ(OrvaneDeviceInfo(infoSerial, infoId, &infoFirmware, &infoLibrary, &infoRevision, &libraryRevision),
              STATUS_OK);
    EXPECT_STREQ(infoSerial, "VC00000001");
    EXPECT_STREQ(infoId, "$OR1-64X32");
    EXPECT_DOUBLE_EQ(infoFirmware, 1.05);
    EXPECT_EQ(libraryRevision, 'A');
}

}  // namespace
