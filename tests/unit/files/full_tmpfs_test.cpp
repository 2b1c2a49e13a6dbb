// Saves and continuous runs into a file system that fills up: a tmpfs of a
// few pages, mounted in a mount namespace of this process only. Every failure
// is reported; no file reported written is incomplete; nothing the call did
// not create is removed or changed. Skipped where mounting is not permitted.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "files/raw_file_format.h"
#include "support/continuous_fixture.h"

namespace orvane {
namespace {

using namespace test;

constexpr const char kKeptContents[] = "a file this test made before the call";

class FullTmpfs : public ContinuousFixture {
  protected:
    void SetUp() override {
        ContinuousFixture::SetUp();
        // A namespace of our own: the mount is gone when the process ends, whatever happens.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace of our own here: " << std::strerror(errno);
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
        mounted_ = true;
        std::ofstream(dir / "kept.orv", std::ios::binary) << kKeptContents;
    }
    void TearDown() override {
        if (mounted_) ::umount2(dir.c_str(), MNT_DETACH);
        ContinuousFixture::TearDown();
    }
    std::string kept() const {
        std::ifstream in(dir / "kept.orv", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool mounted_ = false;
};

// A snap of 100 frames of 2048 16-bit pixels (400 KiB) fits no file system of 64 KiB.
TEST_F(FullTmpfs, SavesThatDoNotFitReportAndLeaveOnlyWhatWasThere) {
    {
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneSetCameraPar(camera.handle(), 1040, 100, 2, 1, 0, 0, 0), STATUS_OK);
        ASSERT_EQ(OrvaneApplySettings(camera.handle()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapPrepare(camera.handle()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapAcquire(camera.handle()), STATUS_OK);
        ASSERT_EQ(OrvaneSetCorrelationMode(camera.handle(), 0, 32, 1), STATUS_OK);
        ASSERT_EQ(OrvaneCorrelationImg(camera.handle(), 1), STATUS_OK);
    }
    const std::string kept = base("kept");
    struct Case {
        const char *context;
        std::function<int32_t()> call;
    };
    const Case cases[] = {
        {"OrvaneSaveImgDisk", [&] { return OrvaneSaveImgDisk(camera.handle(), 1, 100, kept.c_str(), ORVANE_FORMAT_RAW); }},
        {"OrvaneSaveImgDisk",
         [&] { return OrvaneSaveImgDisk(camera.handle(), 1, 100, kept.c_str(), ORVANE_FORMAT_OME_TIFF); }},
        // 2048 doubles and the header: 17 KiB.
        {"OrvaneSaveAveragedImgDisk",
         [&] { return OrvaneSaveAveragedImgDisk(camera.handle(), 1, kept.c_str(), ORVANE_FORMAT_RAW, 1); }},
        {"OrvaneSaveCorrelationImg",
         [&] { return OrvaneSaveCorrelationImg(camera.handle(), (dir / "kept.orv").c_str()); }},
    };
    // Filler: the file system keeps two pages (8 KiB) free, less than any of these files need.
    {
        std::ofstream filler(dir / "filler", std::ios::binary);
        filler << std::string(64 * 1024 - 8 * 1024 - 4096, 'f');
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.context);
        StdoutCapture capture;
        EXPECT_EQ(c.call(), ERR_FILE_CREATE);
        EXPECT_EQ(capture.text(), std::string("(ERROR) ") + c.context + ": Unable to create a file.\n");
        EXPECT_EQ(filesInDir(), (std::vector<std::string>{"filler", "kept.orv"}));
        EXPECT_EQ(this->kept(), kKeptContents);
    }
}

// A run to file that fills the file system: the failure is reported, and
// every file the run leaves is a raw file whose header counts the whole
// frames it holds (the bytes of a frame cut short stay after them).
TEST_F(FullTmpfs, ARunThatFillsTheFileSystemLeavesOnlyCompleteFiles) {
    const StreamShape shape{2048, 1, false, 1000};
    configure(shape);
    {
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneContAcqToFileStart(camera.handle(), base().c_str()), STATUS_OK);
    }
    bool reported = false;
    for (int step = 0; step < 8; ++step) {
        vcam.advanceClock(1);  // 100 frames, 200 KiB: more than the file system holds
        StdoutCapture capture;
        double moved = -1;
        const int32_t status = OrvaneContAcqToFileGetMemory(camera.handle(), &moved);
        if (status == STATUS_OK) continue;
        EXPECT_EQ(status, ERR_FILE_CREATE);
        EXPECT_EQ(capture.text(), "(ERROR) OrvaneContAcqToFileGetMemory: Unable to create a file.\n");
        reported = true;
    }
    EXPECT_TRUE(reported) << "a full file system went unreported";
    {
        StdoutCapture quiet;
        EXPECT_EQ(OrvaneContAcqToFileStop(camera.handle()), STATUS_OK);
    }
    EXPECT_EQ(kept(), kKeptContents);
    for (const std::string &name : filesInDir()) {
        if (name == "kept.orv") continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(name.rfind("run", 0), 0u) << "a file that is no part of the series";
        const RawFileOnDisk file = readFile(dir / name);
        ASSERT_GE(file.bytes.size(), kRawDataOffset) << "a file without its whole header";
        EXPECT_TRUE(file.signed_());
        const uint64_t counted = uint64_t{file.records()} * shape.frameBytes();
        EXPECT_LE(counted, file.data().size()) << "the header counts frames the file lacks";
        EXPECT_LT(file.data().size(), counted + shape.frameBytes()) << "the header leaves whole frames out";
    }
}

}  // namespace
}  // namespace orvane
