/*
 * Checks where the virtual camera's library is looked for, given the path of the tool. The fixture
 * lays out a small folder tree per process, and the tests put files in it one at a time.
 */
#include "orvane/camera/virtual_camera_location.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace orvane::tool {
namespace {

namespace fs = std::filesystem;

class VirtualCameraLocation : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("orvane-location-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
    }
    void TearDown() override { fs::remove_all(root_); }
    void touch(const fs::path &relative) {
        fs::create_directories((root_ / relative).parent_path());
        std::ofstream(root_ / relative) << "x";
    }
    // This file is never created; the search gets its path alone.
    fs::path tool() const { return root_ / "bin" / "orvane"; }
    fs::path root_;
};

TEST_F(VirtualCameraLocation, PrefersTheInstalledLibraryOverTheBuildTree) {
    EXPECT_EQ(findVirtualCamera(tool()), std::nullopt);
    touch("virtual-camera/libokFrontPanel.so");
    EXPECT_EQ(findVirtualCamera(tool()), root_ / "virtual-camera" / "libokFrontPanel.so");
    // The build tree's copy is still there, so this shows precedence and not just a second place
    // to look.
    touch("lib/orvane/virtual-camera/libokFrontPanel.so");
    EXPECT_EQ(findVirtualCamera(tool()), root_ / "lib" / "orvane" / "virtual-camera" / "libokFrontPanel.so");
}

TEST_F(VirtualCameraLocation, IgnoresADirectoryOfThatName) {
    fs::create_directories(root_ / "virtual-camera" / "libokFrontPanel.so");
    EXPECT_EQ(findVirtualCamera(tool()), std::nullopt);
}

TEST(CurrentExecutable, IsThisTestProgram) {
    // Tied to the name of the test executable: renaming that means changing this.
    EXPECT_EQ(currentExecutable().filename(), "orvane_unit_tests");
}

}  // namespace
}  // namespace orvane::tool
