// OrvaneListCameras on the in-process virtual camera: the boards in bus order,
// the count beyond the capacity, the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/front_panel_link.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

using namespace test;

std::string slot(const std::vector<char> &serials, size_t i) { return serials.data() + i * ORVANE_SERIAL_BYTES; }

TEST(CameraList, ListsEveryBoardInBusOrderAndTalksToNone) {
    InProcessCamera camera;
    ASSERT_TRUE(camera.setBoardCount(3));
    ASSERT_TRUE(camera.setBoard(0, "OTHER00001", "Some other design", 43));
    ASSERT_TRUE(camera.setBoard(1, "CAM0000002", "$OR1M64X32", 43));
    ASSERT_TRUE(camera.setBoard(2, "CAM0000003", "$OR1-64X32", 43));
    camera.clearTrace();

    // A first call without room tells how many slots to provide.
    int32_t count = -1;
    ASSERT_EQ(OrvaneListCameras(nullptr, 0, &count), STATUS_OK);
    EXPECT_EQ(count, 3);

    // Slots past the filled ones are left as they were; every filled slot is
    // cleared behind its serial.
    std::vector<char> serials(4 * ORVANE_SERIAL_BYTES, 'x');
    count = -1;
    ASSERT_EQ(OrvaneListCameras(serials.data(), 2, &count), STATUS_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(slot(serials, 0), "OTHER00001");
    EXPECT_EQ(slot(serials, 1), "CAM0000002");
    EXPECT_EQ(serials[2 * ORVANE_SERIAL_BYTES], 'x');
    EXPECT_EQ(serials[ORVANE_SERIAL_BYTES - 1], '\0');

    ASSERT_EQ(OrvaneListCameras(serials.data(), 4, &count), STATUS_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(slot(serials, 2), "CAM0000003");
    // Listing talks to no board (no wire, trigger or pipe call) and releases
    // its device handle.
    EXPECT_TRUE(camera.trace().empty());
    EXPECT_EQ(openFrontPanelDevices(), 0);
}

TEST(CameraList, NoBoardsAndRefusedArguments) {
    InProcessCamera camera;
    ASSERT_TRUE(camera.setBoardCount(0));
    int32_t count = -1;
    ASSERT_EQ(OrvaneListCameras(nullptr, 0, &count), STATUS_OK);
    EXPECT_EQ(count, 0);

    StdoutCapture capture;
    char serials[ORVANE_SERIAL_BYTES];
    EXPECT_EQ(OrvaneListCameras(serials, 1, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneListCameras(nullptr, 1, &count), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneListCameras(serials, -1, &count), ERR_OUT_OF_RANGE);
    EXPECT_EQ(capture.text(),
              "(ERROR) OrvaneListCameras: A NULL pointer was passed to the function.\n"
              "(ERROR) OrvaneListCameras: A NULL pointer was passed to the function.\n"
              "(ERROR) OrvaneListCameras: The parameters provided to the function were outside the valid "
              "boundaries.\n");
}

TEST(CameraList, MissingFrontPanelLibraryIsReported) {
    installFrontPanelApi(FrontPanelApi{});
    setFrontPanelLibraryPath(std::string(ORVANE_FIXTURE_DIR) + "/no-such-libokFrontPanel.so");
    int32_t count = -1;
    StdoutCapture capture;
    EXPECT_EQ(OrvaneListCameras(nullptr, 0, &count), ERR_DLL_MISSING);
    EXPECT_EQ(capture.text(), "(ERROR) OrvaneListCameras: One or more DLL are missing.\n");
    EXPECT_EQ(count, -1);
    setFrontPanelLibraryPath("");
}

}  // namespace
}  // namespace orvane
