// A snap of the in-process camera saved after its settings changed: the file
// describes the snap, down to the background switch recorded when it completed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "files/raw_file_format.h"
#include "orvane.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane::test {
namespace {

// Proves that a save describes the snap as it was taken. The camera snaps 4 frames of 2 signed
// counters with background subtraction, then the settings change to 7 frames, 1 unsigned counter
// and no subtraction before the save. The header must still show the first set.
TEST(SavedCameraSnap, FileDescribesTheSnapNotTheSettingsMadeSince) {
    InProcessCamera vcam;
    ConstructedCamera camera;
    ASSERT_EQ(camera.status(), STATUS_OK);
    CameraHandle *h = camera.handle();
    // 4 frames of 2 signed counters, 3 frames summed, background subtracted.
    ASSERT_EQ(OrvaneSetCameraPar(h, 1040, 4, 3, 2, 0, 0, 1), STATUS_OK);
    ASSERT_EQ(OrvaneSetBackgroundSubtraction(h, 1), STATUS_OK);
    ASSERT_EQ(OrvaneApplySettings(h), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(h), STATUS_OK);
    ASSERT_EQ(OrvaneSnapAcquire(h), STATUS_OK);
    // Must come after the acquire and before the save: every value checked at the end differs from
    // the one set here.
    ASSERT_EQ(OrvaneSetCameraPar(h, 1040, 7, 1, 1, 0, 0, 0), STATUS_OK);
    ASSERT_EQ(OrvaneSetBackgroundSubtraction(h, 0), STATUS_OK);

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("orvane-camera-save-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "snap").string();
    ASSERT_EQ(OrvaneSaveImgDisk(h, 1, 4, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    std::array<uint8_t, kRawHeaderBytes> header{};
    std::vector<uint16_t> image(2048);
    // Frame 4, counter 2 is the last image of the snap, so the read succeeds only if the file was
    // laid out with all 4 * 2 images.
    ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + ".orv").c_str(), 4, 2, image.data(), header.data()),
              STATUS_OK);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(header[raw_header::COUNTERS], 2);
    EXPECT_EQ(getLe16(header, raw_header::SUMMED_FRAMES), 3u);
    EXPECT_EQ(header[raw_header::SIGNED_DATA], 1);
    EXPECT_EQ(header[raw_header::BACKGROUND_SUBTRACTION], 1);
    EXPECT_EQ(getLe32(header, raw_header::FRAME_RECORDS), 4u);
}

}  // namespace
}  // namespace orvane::test
