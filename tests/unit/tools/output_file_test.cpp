// The tool's own files: written whole beside the target and renamed over it,
// never into something that is not a regular file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "orvane/cli/output_check.h"
#include "orvane/formats/png_picture.h"

namespace orvane::tool {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, named after the process id, so that counting its
// entries reveals any temporary file left beside the target.
class OutputFile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("orvane-output-test-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left; a folder that does
        // not exist is no error here.
        fs::remove_all(folder_);
        fs::create_directory(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string file(const char *name) const { return (folder_ / name).string(); }
    static std::string contents(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counts direct children only, of whatever type, so a FIFO counts as one.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    fs::path folder_;
};

// Makes a writer callback for writeWholeFile. It puts out its text even when told to fail, so a
// failure comes after bytes have already been written. The text is captured as a pointer and must
// outlive the callback, as string literals do.
const auto writes = [](const char *text, bool succeeds) {
    return [text, succeeds](FILE *out, std::string &error) {
        std::fputs(text, out);
        if (!succeeds) error = "the writer failed";
        return succeeds;
    };
};

TEST_F(OutputFile, ReplacesAFileOnlyWhenTheNewOneIsComplete) {
    const std::string target = file("picture.png");
    std::ofstream(target) << "old";
    std::string error;
    EXPECT_FALSE(writeWholeFile(target, writes("half", false), error));
    EXPECT_EQ(error, "the writer failed");
    // The old content survives because the failed bytes never went into the target itself.
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(entries(), 1u);  // no partial file left beside it

    ASSERT_TRUE(writeWholeFile(target, writes("new", true), error)) << error;
    EXPECT_EQ(contents(target), "new");
    EXPECT_EQ(entries(), 1u);
    // The umask can be read only by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process: a file created by another thread in between would get the wider mode.
    // With a mask of 022 the expected mode is 0644.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_F(OutputFile, RefusesAndLeavesATargetThatIsNotARegularFile) {
    const std::string fifo = file("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const RgbRaster raster = renderPicture(Image{1, std::vector<double>(imageColumns, 1.0)}, {0, 1}, 1);
    // A FIFO, a folder and a device. Opening a FIFO for writing blocks while nobody reads it, so
    // the type has to be checked before any such open.
    for (const std::string &target : {fifo, folder_.string(), std::string("/dev/null")}) {
        std::string error;
        EXPECT_FALSE(writePng(target, raster, error)) << target;
        EXPECT_EQ(error, target + " exists and is not a regular file");
    }
    // A rename over the FIFO would have turned it into a regular file.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace orvane::tool
