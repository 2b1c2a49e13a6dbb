// The stack writer's C edge: what it refuses, what it leaves of targets it
// did not make, abort and destroy, and the files libtiff reads back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "files/ome_stack_writer.h"
#include "files/raw_file_format.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/full_disk.h"
#include "support/snap_fixture.h"
#include "support/tiff_reading.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Ascending and finite, so a stack with three gates can point at it as a valid axis. The stack
// stores no copy here: descriptions hold a pointer into this array.
constexpr std::array<double, 3> kPositions = {-1000.0, -600.0, -200.0};

// Builds a valid description that tests then bend. Value-initialization leaves gatePositions at 0
// and the name, date, position and raw header pointers null, so a test sets just the optional
// parts it needs. The defaults give 2 frames of 3 channels, 6 planes of 64 rows.
OrvaneStackDescription description(uint32_t pixelType = ORVANE_PIXELS_UINT16, uint32_t frames = 2,
                                   uint32_t channels = 3, uint32_t rows = 64) {
    OrvaneStackDescription d{};
    d.rows = rows;
    d.pixelType = pixelType;
    d.frames = frames;
    d.channels = channels;
    d.frameSeconds = 1e-3;
    d.pixelSizeUm = ORVANE_PIXEL_SIZE_UM;
    return d;
}

// Size of one plane in the caller's buffer: rows times 32 columns times the sample size. The
// defaults give 64 * 32 * 2 = 4096 bytes. A pixel type other than the two named falls through to 4
// bytes, so this is meant for valid descriptions.
uint64_t planeBytes(const OrvaneStackDescription &d) {
    return uint64_t{d.rows} * 32 * (d.pixelType == ORVANE_PIXELS_UINT8 ? 1 : d.pixelType == ORVANE_PIXELS_UINT16 ? 2 : 4);
}

uint64_t planeCount(const OrvaneStackDescription &d) {
    // A stack without a gate axis has gatePositions 0 and still holds one plane per frame and
    // channel, hence the max with 1. With 2 frames, 3 gates and 2 channels the result is 12.
    // Widening the first factor keeps the product from wrapping in 32 bits.
    return uint64_t{d.frames} * std::max(d.gatePositions, 1u) * d.channels;
}

// Plane p of a stack: bytes that differ from plane to plane and within one.
std::vector<uint8_t> planeBytesOf(const OrvaneStackDescription &d, uint64_t plane) {
    std::vector<uint8_t> bytes(planeBytes(d));
    // The cast keeps the low 8 bits: plane 0 starts 3, 10, 17 and plane 1 starts 134, 141. Both
    // factors are odd, so the pattern repeats after 256 bytes within a plane and after 256 planes.
    // A swapped or shifted plane therefore shows up in the small stacks that are compared byte for
    // byte.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(plane * 131 + i * 7 + 3);
    return bytes;
}

std::string contents(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StackWriterExports : public SnapFixture {
  protected:
    std::string target() const { return (dir / "stack.ome.tiff").string(); }

    // Everything in the scratch folder but `except`.
    std::vector<std::string> leftovers(const std::string &except = "") const {
        // An empty `except` matches no directory entry, so the default lists the whole folder, the
        // target included. Names come in no particular order; callers look at the count or search
        // them.
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().filename() != except) names.push_back(e.path().filename().string());
        return names;
    }

    // Opens into the fixture's writer, which has to be null beforehand because an open over a live
    // writer is refused. An empty path means the default target, so a test of the empty path
    // itself has to call the C function directly.
    int32_t open(const OrvaneStackDescription &d, uint32_t flags = 0, CameraHandle *camera = nullptr,
                 const std::string &path = "") {
        StdoutCapture quiet;
        return OrvaneStackWriterOpen(&writer, path.empty() ? target().c_str() : path.c_str(), &d, camera, flags);
    }

    // Appends one plane per call and hands back the first status that is not OK, leaving later
    // planes unsent. `from` skips leading patterns, not positions in the file: the first plane
    // sent still lands at the next free place.
    int32_t appendAll(const OrvaneStackDescription &d, uint64_t from = 0) {
        for (uint64_t p = from; p < planeCount(d); ++p) {
            const std::vector<uint8_t> plane = planeBytesOf(d, p);
            if (const int32_t status = OrvaneStackWriterAppend(writer, plane.data(), plane.size()); status != 0)
                return status;
        }
        return STATUS_OK;
    }

    int32_t finish() {
        StdoutCapture quiet;
        return OrvaneStackWriterFinish(writer);
    }

    // Destroy runs before the base teardown and accepts null. A test that destroys its writer
    // early must reset the pointer to null, or this call would receive it a second time.
    void TearDown() override {
        OrvaneStackWriterDestroy(writer);
        SnapFixture::TearDown();
    }

    OrvaneStackWriter *writer = nullptr;
};

TEST_F(StackWriterExports, DescriptionsOutsideTheirRangesAreRefusedWithNothingMade) {
    const char *longName = nullptr;
    // One byte over the limit, the smallest length that must fail. The string lives until the end
    // of the test, since the cases keep a raw pointer into it.
    const std::string tooLong(ORVANE_STACK_MAX_NAME_BYTES + 1, 'n');
    longName = tooLong.c_str();
    static const char *const kNames[3] = {"a", nullptr, ""};
    // The bad value sits in the middle, so a check of the first or last position alone would miss
    // it.
    const double notFinite[3] = {0, NAN, 1};
    struct Case {
        const char *what;
        std::function<void(OrvaneStackDescription &)> change;
        int32_t expected;
    };
    // Each entry alters a fresh valid description, so a refusal can be traced to that change. The
    // last entry is a success, which shows that the loop can also tell an accepted description
    // from a refused one.
    const std::vector<Case> cases = {
        {"rows 0", [](auto &d) { d.rows = 0; }, ERR_OUT_OF_RANGE},
        {"rows 65", [](auto &d) { d.rows = 65; }, ERR_OUT_OF_RANGE},
        {"pixel type 0", [](auto &d) { d.pixelType = 0; }, ERR_OUT_OF_RANGE},
        {"pixel type 4", [](auto &d) { d.pixelType = 4; }, ERR_OUT_OF_RANGE},
        {"no frames", [](auto &d) { d.frames = 0; }, ERR_OUT_OF_RANGE},
        {"no channels", [](auto &d) { d.channels = 0; }, ERR_OUT_OF_RANGE},
        {"65 channels", [](auto &d) { d.channels = 65; }, ERR_OUT_OF_RANGE},
        {"gates without positions", [](auto &d) { d.gatePositions = 3; }, ERR_NULL_POINTER},
        {"too many gates",
         [](auto &d) {
             // The count exceeds the three values behind the pointer. It has to be refused before
             // the positions are read, or the read would run past the array.
             d.gatePositions = ORVANE_STACK_MAX_GATE_POSITIONS + 1;
             d.gatePositionsPs = kPositions.data();
         },
         ERR_OUT_OF_RANGE},
        {"a position not finite",
         [&](auto &d) {
             d.gatePositions = 3;
             d.gatePositionsPs = notFinite;
         },
         ERR_OUT_OF_RANGE},
        {"2^31 planes",
         [](auto &d) {
             // 2^30 frames times 2 channels is 2^31 planes, one more than a signed 32-bit integer
             // can hold. The limit applies to the product, which has to be checked beside the
             // individual fields.
             d.frames = 1u << 30;
             d.channels = 2;
         },
         ERR_OUT_OF_RANGE},
        {"negative frame time", [](auto &d) { d.frameSeconds = -1; }, ERR_OUT_OF_RANGE},
        {"infinite pixel size", [](auto &d) { d.pixelSizeUm = INFINITY; }, ERR_OUT_OF_RANGE},
        {"channel name too long",
         [&](auto &d) {
             // Static because the description keeps a pointer to this array after the lambda
             // returns; a plain local would be gone by the time the open reads it. The long name
             // is second, so the check has to go beyond the first channel.
             static const char *names[3];
             names[0] = "a";
             names[1] = longName;
             names[2] = "c";
             d.channelNames = names;
         },
         ERR_OUT_OF_RANGE},
        {"image name too long", [&](auto &d) { d.imageName = longName; }, ERR_OUT_OF_RANGE},
        {"date of another form", [](auto &d) { d.acquisitionDate = "2026-12-22 09:05:07"; }, ERR_OUT_OF_RANGE},
        {"null and empty names are fine", [](auto &d) { d.channelNames = kNames; }, STATUS_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OrvaneStackDescription d = description();
        c.change(d);
        EXPECT_EQ(open(d), c.expected);
        // A refused open leaves the pointer null, so callers can use it to tell whether there is a
        // writer to destroy.
        EXPECT_EQ(writer != nullptr, c.expected == STATUS_OK);
        OrvaneStackWriterDestroy(writer);
        writer = nullptr;
        // This holds for the accepted case too: its writer is destroyed without a finish, which
        // must remove the temporary file.
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(StackWriterExports, ArgumentsAndPathsAreChecked) {
    StdoutCapture quiet;
    const OrvaneStackDescription d = description();
    EXPECT_EQ(OrvaneStackWriterOpen(nullptr, target().c_str(), &d, nullptr, 0), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, nullptr, &d, nullptr, 0), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, target().c_str(), nullptr, nullptr, 0), ERR_NULL_POINTER);
    // The handle pointer is valid here, yet a default-constructed handle is still answered with
    // the null pointer error.
    CameraHandle bare;
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, target().c_str(), &d, &bare, 0), ERR_NULL_POINTER);
    const std::array<uint8_t, 1024> header{};
    // A camera handle and a raw header both name the camera. Giving the two together is refused,
    // and neither takes precedence.
    OrvaneStackDescription twoSources = d;
    twoSources.rawHeader = header.data();
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, target().c_str(), &twoSources, &handle, 0), ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, "", &d, nullptr, 0), ERR_OUT_OF_RANGE);
    // A trailing slash leaves no file name after the folder, so this is a range error and not a
    // failed creation.
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, (dir.string() + "/").c_str(), &d, nullptr, 0), ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, std::string(4096, 'p').c_str(), &d, nullptr, 0), ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, target().c_str(), &d, nullptr, 2), ERR_OUT_OF_RANGE);
    // The path is well formed but its folder does not exist. The writer does not create folders,
    // so the failure comes from creating the file.
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, (dir / "no-folder/x.ome.tiff").c_str(), &d, nullptr, 0),
              ERR_FILE_CREATE);
    // None of the refusals above may have touched the pointer. The successful open that follows
    // also depends on it being null.
    EXPECT_EQ(writer, nullptr);
    ASSERT_EQ(OrvaneStackWriterOpen(&writer, target().c_str(), &d, nullptr, 0), STATUS_OK);
    OrvaneStackWriter *kept = writer;
    // Opening over a live writer would lose the only pointer to it, so the call is refused and the
    // pointer stays as it was.
    EXPECT_EQ(OrvaneStackWriterOpen(&writer, target().c_str(), &d, nullptr, 0), ERR_INVALID_OPERATION);
    EXPECT_EQ(writer, kept);
    EXPECT_EQ(OrvaneStackWriterAppend(nullptr, "", 0), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneStackWriterAppend(writer, nullptr, planeBytes(d)), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneStackWriterFinish(nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneStackWriterAbort(nullptr), ERR_NULL_POINTER);
    OrvaneStackWriterState state{};
    EXPECT_EQ(OrvaneStackWriterGetState(nullptr, &state), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneStackWriterGetState(writer, nullptr), ERR_NULL_POINTER);
    // Destroying null succeeds, unlike the other calls on a null writer. The teardown relies on
    // this when no writer is left.
    EXPECT_EQ(OrvaneStackWriterDestroy(nullptr), STATUS_OK);
}

// What stands at the target before the open, with and without the overwrite
// flag: what the open says and what stands there after a finish (or after
// the refusal).
TEST_F(StackWriterExports, TargetsThatAreNotRegularFilesOrExistWithoutOverwriteAreLeftAlone) {
    enum class Before { Nothing, RegularFile, Folder, Fifo, DanglingLink, LinkToFile };
    struct Case {
        const char *what;
        Before before;
        uint32_t flags;
        int32_t expected;
    };
    const Case cases[] = {
        {"nothing", Before::Nothing, 0, STATUS_OK},
        {"a file, no overwrite", Before::RegularFile, 0, ERR_FILE_CREATE},
        {"a file, overwrite", Before::RegularFile, ORVANE_STACK_OVERWRITE, STATUS_OK},
        {"a folder", Before::Folder, ORVANE_STACK_OVERWRITE, ERR_FILE_CREATE},
        {"a FIFO", Before::Fifo, ORVANE_STACK_OVERWRITE, ERR_FILE_CREATE},
        {"a dangling link, no overwrite", Before::DanglingLink, 0, ERR_FILE_CREATE},
        {"a link to a file, overwrite", Before::LinkToFile, ORVANE_STACK_OVERWRITE, STATUS_OK},
    };
    const std::string old = "old contents";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs an empty folder, because the previous one may have left a link, a FIFO
        // or a finished file under the target name.
        fs::remove_all(dir);
        fs::create_directories(dir);
        const fs::path other = dir / "other";
        switch (c.before) {
            case Before::Nothing: break;
            case Before::RegularFile: std::ofstream(target()) << old; break;
            case Before::Folder: fs::create_directory(target()); break;
            // Opening a FIFO for writing normally blocks until a reader appears, so a writer that
            // opened the target directly could hang here instead of returning an error.
            case Before::Fifo: ASSERT_EQ(::mkfifo(target().c_str(), 0600), 0); break;
            // A check that follows links would report that nothing exists at this name. The
            // refusal requires looking at the link itself.
            case Before::DanglingLink: fs::create_symlink(dir / "nowhere", target()); break;
            case Before::LinkToFile:
                std::ofstream(other) << old;
                fs::create_symlink(other, target());
                break;
        }
        const OrvaneStackDescription d = description(ORVANE_PIXELS_UINT8, 1, 1);
        ASSERT_EQ(open(d, c.flags), c.expected);
        if (c.expected == STATUS_OK) {
            ASSERT_EQ(appendAll(d), STATUS_OK);
            ASSERT_EQ(finish(), STATUS_OK);
            // symlink_status does not follow links, so in the link case this proves that the link
            // was replaced by a real file and not written through.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target())));
            // The bytes "II", 42 and 0 open a little-endian classic TIFF. The explicit length of 4
            // keeps the final zero byte, at which a plain string literal would end.
            EXPECT_EQ(contents(target()).substr(0, 4), std::string("II*\0", 4));
        }
        OrvaneStackWriterDestroy(writer);
        writer = nullptr;
        const fs::file_status after = fs::symlink_status(target());
        switch (c.before) {
            case Before::Nothing: break;
            case Before::RegularFile:
                if (c.flags == 0) {
                    EXPECT_EQ(contents(target()), old);
                }
                break;
            case Before::Folder: EXPECT_TRUE(fs::is_directory(after)); break;
            case Before::Fifo: EXPECT_EQ(after.type(), fs::file_type::fifo); break;
            case Before::DanglingLink: EXPECT_TRUE(fs::is_symlink(after)); break;
            case Before::LinkToFile: EXPECT_EQ(contents(other), old) << "the link's target is never written"; break;
        }
        // The folder may rightly hold the target and `other`, so the check looks for the temporary
        // file's name part instead of expecting an empty folder.
        for (const std::string &name : leftovers()) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    }
}

TEST_F(StackWriterExports, AbortAndDestroyBeforeFinishRemoveTheTemporaryAndKeepTheOldFile) {
    std::ofstream(target()) << "old";
    const OrvaneStackDescription d = description();
    // Both rounds start from the same old file, and the second open with overwrite works only if
    // the first round cleaned up after itself.
    for (const bool viaAbort : {true, false}) {
        SCOPED_TRACE(viaAbort ? "abort" : "destroy");
        ASSERT_EQ(open(d, ORVANE_STACK_OVERWRITE), STATUS_OK);
        const std::vector<uint8_t> plane = planeBytesOf(d, 0);
        ASSERT_EQ(OrvaneStackWriterAppend(writer, plane.data(), plane.size()), STATUS_OK);
        // The unfinished data goes to a separate file in the target's folder, which is why the old
        // file can survive until a finish.
        EXPECT_EQ(leftovers("stack.ome.tiff").size(), 1u) << "the temporary file while writing";
        if (viaAbort) {
            EXPECT_EQ(OrvaneStackWriterAbort(writer), STATUS_OK);
            EXPECT_TRUE(leftovers("stack.ome.tiff").empty());
            StdoutCapture quiet;
            EXPECT_EQ(OrvaneStackWriterAppend(writer, plane.data(), plane.size()), ERR_INVALID_OPERATION);
            EXPECT_EQ(OrvaneStackWriterFinish(writer), ERR_INVALID_OPERATION);
            // Abort ends the writing but not the object: its state can still be read, and it still
            // has to be destroyed afterwards.
            OrvaneStackWriterState state{};
            EXPECT_EQ(OrvaneStackWriterGetState(writer, &state), STATUS_OK);
            EXPECT_EQ(state.open, 0u);
        }
        EXPECT_EQ(OrvaneStackWriterDestroy(writer), STATUS_OK);
        writer = nullptr;
        EXPECT_TRUE(leftovers("stack.ome.tiff").empty());
        EXPECT_EQ(contents(target()), "old");
    }
}

TEST_F(StackWriterExports, AppendsTakeWholeMissingPlanesAndFinishWaitsForAll) {
    // 7 rows of 32 floats make 896 bytes a plane, and 3 frames of 2 channels make 6 planes.
    const OrvaneStackDescription d = description(ORVANE_PIXELS_FLOAT32, 3, 2, 7);
    ASSERT_EQ(open(d), STATUS_OK);
    StdoutCapture quiet;
    // Seven planes of zeros, one more than declared, so the oversized append below reads valid
    // memory whichever way it is handled.
    const std::vector<uint8_t> all(planeBytes(d) * (planeCount(d) + 1));
    // 892 bytes is less than a plane; a size has to be a multiple of 896.
    EXPECT_EQ(OrvaneStackWriterAppend(writer, all.data(), planeBytes(d) - 4), ERR_OUT_OF_RANGE);
    EXPECT_EQ(OrvaneStackWriterAppend(writer, all.data(), all.size()), ERR_OUT_OF_RANGE) << "one plane too many";
    // Zero bytes is a valid append of no planes and leaves the count unchanged.
    EXPECT_EQ(OrvaneStackWriterAppend(writer, all.data(), 0), STATUS_OK);
    // Sends patterns 1 to 5, five planes that fill the first five places. The missing plane is
    // thus the sixth place, and it is later filled with pattern 0.
    ASSERT_EQ(appendAll(d, 1), STATUS_OK);
    OrvaneStackWriterState state{};
    ASSERT_EQ(OrvaneStackWriterGetState(writer, &state), STATUS_OK);
    // A count of exactly 5 also shows that the refused appends wrote nothing: the call with seven
    // planes did not store the six that would have fitted.
    EXPECT_EQ(state.planesWritten, planeCount(d) - 1);
    // An early finish is refused without closing the writer, so the missing plane can still be
    // appended and the finish repeated.
    EXPECT_EQ(OrvaneStackWriterFinish(writer), ERR_INVALID_OPERATION) << "a plane is missing";
    EXPECT_FALSE(fs::exists(target()));
    const std::vector<uint8_t> last = planeBytesOf(d, 0);
    ASSERT_EQ(OrvaneStackWriterAppend(writer, last.data(), last.size()), STATUS_OK);
    ASSERT_EQ(OrvaneStackWriterFinish(writer), STATUS_OK);
    EXPECT_EQ(OrvaneStackWriterFinish(writer), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneStackWriterAbort(writer), ERR_INVALID_OPERATION) << "a finished file stays";
    // The state stays readable after the finish, and its byte count must agree with the file on
    // disk.
    ASSERT_EQ(OrvaneStackWriterGetState(writer, &state), STATUS_OK);
    EXPECT_EQ(fs::file_size(target()), state.fileBytes);
    EXPECT_EQ(state.bigTiff, 0u);
}

TEST_F(StackWriterExports, ANameTakenBetweenOpenAndFinishIsNotReplacedWithoutOverwrite) {
    const OrvaneStackDescription d = description(ORVANE_PIXELS_UINT8, 1, 1);
    ASSERT_EQ(open(d), STATUS_OK);
    ASSERT_EQ(appendAll(d), STATUS_OK);
    // The name was free at the open, so that check alone is not enough. Finish has to refuse the
    // name again, and it must still remove its temporary file.
    std::ofstream(target()) << "planted";
    EXPECT_EQ(finish(), ERR_FILE_CREATE);
    EXPECT_EQ(contents(target()), "planted");
    EXPECT_TRUE(leftovers("stack.ome.tiff").empty());
}

TEST_F(StackWriterExports, AFailedWriteRemovesTheFileAndEndsTheWriter) {
    const OrvaneStackDescription d = description(ORVANE_PIXELS_UINT16, 600, 3);  // 7 MiB
    ASSERT_EQ(open(d), STATUS_OK);
    {
        // The limit of 1 MiB equals 256 planes of 4096 bytes, while the stack declares 1800, so
        // the error has to come from an append inside the loop. The block ends the full disk
        // before the folder is examined.
        FullDisk full(1 << 20);
        StdoutCapture quiet;
        int32_t status = STATUS_OK;
        for (uint64_t p = 0; p < planeCount(d) && status == STATUS_OK; ++p) {
            const std::vector<uint8_t> plane = planeBytesOf(d, p);
            status = OrvaneStackWriterAppend(writer, plane.data(), plane.size());
        }
        EXPECT_EQ(status, ERR_FILE_CREATE);
    }
    EXPECT_TRUE(leftovers().empty());
    StdoutCapture quiet;
    // A failed write leaves the writer as closed as an abort does, so a caller cannot finish a
    // partial file.
    EXPECT_EQ(OrvaneStackWriterFinish(writer), ERR_INVALID_OPERATION);
}

// Every pixel type, with and without a gate axis, read back by libtiff: one
// page per plane in append order, the tags of the type, the planes' bytes.
TEST_F(StackWriterExports, LibtiffReadsEveryPlaneWithTheTagsOfItsType) {
    struct Case {
        // In TIFF, sample format 1 is unsigned integer and 3 is IEEE floating point, so 32-bit
        // samples need the tag to be read as floats.
        uint32_t pixelType, bits, sampleFormat, gates;
    };
    // The gates go with the 16-bit type, which gives 2 * 3 * 2 = 12 pages; the other two cases
    // give 4.
    const Case cases[] = {{ORVANE_PIXELS_UINT8, 8, 1, 0}, {ORVANE_PIXELS_UINT16, 16, 1, 3},
                          {ORVANE_PIXELS_FLOAT32, 32, 3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        // The open below passes no overwrite flag, so the file of the previous case has to go
        // first. Removing a missing file is not an error.
        fs::remove(target());
        OrvaneStackDescription d = description(c.pixelType, 2, 2, 32);
        d.gatePositions = c.gates;
        d.gatePositionsPs = c.gates != 0 ? kPositions.data() : nullptr;
        ASSERT_EQ(open(d), STATUS_OK);
        ASSERT_EQ(appendAll(d), STATUS_OK);
        ASSERT_EQ(finish(), STATUS_OK);
        OrvaneStackWriterDestroy(writer);
        writer = nullptr;
        const TiffFile tiff = readTiff(target());
        ASSERT_TRUE(tiff.opened);
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(tiff.messages.empty()) << tiff.messages.front();
        ASSERT_EQ(tiff.pages.size(), planeCount(d));
        for (size_t p = 0; p < tiff.pages.size(); ++p) {
            const TiffPage &page = tiff.pages[p];
            EXPECT_EQ(page.width, 32u);
            EXPECT_EQ(page.length, 32u);
            EXPECT_EQ(page.bits, c.bits);
            EXPECT_EQ(page.sampleFormat, c.sampleFormat);
            EXPECT_EQ(page.resolutionUnit, 3) << "pixels per centimetre";
            // A centimetre is 10000 micrometres; at 150 micrometres a pixel that gives about
            // 66.667 pixels per centimetre.
            EXPECT_NEAR(page.xResolution, 10000.0 / 150.0, 1e-3);
            // The description belongs to the first page alone; repeating it would add its length
            // to each plane.
            EXPECT_EQ(page.hasDescription, p == 0);
            EXPECT_EQ(page.strip, planeBytesOf(d, p)) << "plane " << p;
        }
    }
}

// The document names the camera that took the frames: a handle's identity,
// with the settings only when it holds a snap; a raw header's identity,
// settings and time.
TEST_F(StackWriterExports, TheDocumentNamesTheCameraOfAHandleOrOfARawHeader) {
    takeSnap(2048, 2, 3, 16);
    const std::string serial = "SerialNumber=\"$OR1-64X32, v1.05A, 1234ABC\"";
    std::array<uint8_t, 1024> header{};
    // Set after the snap and before the header is filled, so the header carries 4321 while the
    // handle's document must still show the snap's own value. The expected 43210 ns shows a unit
    // of 10 ns.
    live().integrationTime = 4321;
    fillRawHeaderBase(header, {*handle.deviceRecord, live(), 0}, {64, 16, 2, 2048, 3, 0}, "2025-03-04T05:06:07");
    struct Case {
        const char *what;
        bool camera, snap, rawHeader;
        const char *date, *integration;
    };
    const Case cases[] = {
        {"a handle with a snap", true, true, false, kFixedTimestamp, ">10400<"},
        {"a handle without one", true, false, false, kFixedTimestamp, nullptr},
        {"a raw header", false, false, true, "2025-03-04T05:06:07", ">43210<"},
        {"neither", false, false, false, kFixedTimestamp, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(target());
        // The same handle serves both camera cases; this flag alone decides whether its settings
        // enter the document.
        handle.runFlags.snapValid = c.snap;
        OrvaneStackDescription d = description(ORVANE_PIXELS_UINT16, 1, 1);
        d.rawHeader = c.rawHeader ? header.data() : nullptr;
        ASSERT_EQ(open(d, 0, c.camera ? &handle : nullptr), STATUS_OK);
        ASSERT_EQ(appendAll(d), STATUS_OK);
        ASSERT_EQ(finish(), STATUS_OK);
        OrvaneStackWriterDestroy(writer);
        writer = nullptr;
        const TiffFile tiff = readTiff(target());
        ASSERT_EQ(tiff.pages.size(), 1u);
        const std::string &xml = tiff.pages[0].description;
        // Comparing two truth values tests both directions: the serial must be present with a
        // camera or header and absent in the last case.
        EXPECT_EQ(xml.find(serial) != std::string::npos, c.camera || c.rawHeader) << xml;
        EXPECT_NE(xml.find(std::string(">") + c.date + "<"), std::string::npos) << xml;
        // Without settings the key itself has to be missing, not merely its value.
        EXPECT_EQ(xml.find("K=\"Hardware integration time (ns)\"") != std::string::npos, c.integration != nullptr);
        if (c.integration != nullptr) {
            EXPECT_NE(xml.find(c.integration), std::string::npos) << xml;
        }
    }
}

// The form is decided from the declared size: classic up to the last byte a
// 32-bit offset reaches, BigTIFF from one plane more.
TEST_F(StackWriterExports, BigTiffExactlyWhenTheFileWouldPassFourGiB) {
    StackLayout layout;
    layout.rows = 64;
    layout.bytesPerSample = 4;
    // The description length is a fixed part of the file size. The local name hides the helper
    // function of the same name within this test.
    const size_t description = 1000;
    layout.planes = 1;
    const uint64_t onePlane = stackFileSize(layout, description).bytes;
    layout.planes = 2;
    // Going from one plane to two isolates what a plane adds, leaving the fixed parts inside
    // onePlane.
    const uint64_t perPlane = stackFileSize(layout, description).bytes - onePlane;
    // Largest count whose size still fits: the division rounds down, and the 1 restores the plane
    // already in onePlane. With sizes 10 and 4 and a limit of 21, (21 - 10) / 4 + 1 = 3 planes
    // take 18, and a fourth would reach 22.
    layout.planes = (UINT32_MAX - onePlane) / perPlane + 1;
    EXPECT_EQ(stackFileSize(layout, description).form, TiffForm::Classic);
    EXPECT_LE(stackFileSize(layout, description).bytes, UINT32_MAX);
    ++layout.planes;
    EXPECT_EQ(stackFileSize(layout, description).form, TiffForm::Big);
}

}  // namespace
}  // namespace orvane::test
