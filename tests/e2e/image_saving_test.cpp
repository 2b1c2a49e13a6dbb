// Saving a snap of the virtual camera through the shared library, and reading
// the files back as an application would.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane.h"

namespace {

class ImageSavingE2E : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef ORVANE_VIRTUAL_CAMERA_FILE
        ASSERT_EQ(OrvaneSetFrontPanelLibrary(ORVANE_VIRTUAL_CAMERA_FILE), STATUS_OK);
#else
        GTEST_SKIP() << "the virtual camera is not built";
#endif
        // The process number keeps test programs running at the same time out of each other's
        // files.
        dir = std::filesystem::temp_directory_path() / ("orvane-save-e2e-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // Closing here also covers a test that stopped at a failed ASSERT; the pointer stays null
        // if no open was attempted.
        if (camera != nullptr) OrvaneDestr(camera);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
    CameraHandle *camera = nullptr;
};

TEST_F(ImageSavingE2E, SnapSavedAsRawAndOmeTiffReadsBack) {
    ASSERT_EQ(OrvaneConstr(&camera, 0, ""), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(camera), STATUS_OK);
    ASSERT_EQ(OrvaneSnapAcquire(camera), STATUS_OK);  // the default snap: 10 frames, one counter, full array

    const std::string base = (dir / "snap").string();
    // Both saves share one base path; the files end in .orv and .ome.tiff, so they do not collide.
    ASSERT_EQ(OrvaneSaveImgDisk(camera, 2, 4, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    ASSERT_EQ(OrvaneSaveImgDisk(camera, 2, 4, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);

    // One image is 64 x 32 = 2048 pixels.
    std::vector<uint16_t> fromFile(2048), fromSnap(2048), expectedPages;
    uint8_t header[1024] = {0};
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + ".orv").c_str(), frame, 1, fromFile.data(), header),
                  STATUS_OK);
        // The file counts its images from 1, so file frames 1 to 3 are snap frames 2 to 4.
        ASSERT_EQ(OrvaneSnapGetImgPosition(camera, fromSnap.data(), frame + 1, 1), STATUS_OK);
        EXPECT_EQ(fromFile, fromSnap) << "frame " << frame;
        expectedPages.insert(expectedPages.end(), fromSnap.begin(), fromSnap.end());
    }
    // The header is the one left by the last read, file frame 3.
    EXPECT_EQ(header[100], 64);
    EXPECT_EQ(header[114], 10);  // the snap's frame count, not the range

    uint8_t *data = nullptr;
    uint32_t bits = 0;
    ASSERT_EQ(OrvaneSnapGetImageBuffer(camera, &data, &bits), STATUS_OK);
    const std::string dtype = bits == 16 ? "uint16" : "uint8";
    {
        std::ofstream out(base + ".expected", std::ios::binary);
        // Expected pages are written low byte first, 0x0102 as 02 01; for an 8-bit snap the low
        // byte is the whole pixel.
        for (uint16_t v : expectedPages) {
            out.put(static_cast<char>(v));
            if (bits == 16) out.put(static_cast<char>(v >> 8));
        }
    }
    // tifffile reads the pages the snap holds (the document itself is checked by the unit tests).
    const std::string command = "/usr/bin/python3 '" + std::string(ORVANE_TEST_SOURCE_DIR) +
                                "/tests/support/check_ome_tiff.py' '" + base + ".ome.tiff' 3,64,32 " + dtype + " '" +
                                base + ".expected' -";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code has to be unpacked. A script that exits
    // with 77 leaves the pages unchecked without failing the test; any other result but 0 fails
    // it.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 77)) {
        EXPECT_EQ(status, 0) << command;
    }

    std::vector<double> mean(2048);
    ASSERT_EQ(OrvaneAverageImg(camera, mean.data(), 1), STATUS_OK);
    ASSERT_EQ(OrvaneSaveAveragedImgDisk(camera, 1, (base + "-mean").c_str(), ORVANE_FORMAT_RAW, 0), STATUS_OK);
    ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + "-mean.orv").c_str(), 1, 1, fromFile.data(), header),
              STATUS_OK);
    // The file holds whole numbers, so the mean is rounded to the nearest, halves up: 2.5 is saved
    // as 3, 2.4 as 2.
    for (size_t p = 0; p < 2048; ++p)
        ASSERT_EQ(fromFile[p], static_cast<uint16_t>(std::floor(mean[p] + 0.5))) << p;
    EXPECT_EQ(header[118], 1);
}

}  // namespace
