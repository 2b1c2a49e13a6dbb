// Continuous acquisition to file on the virtual camera: what each call moves
// at exact fill levels, the series and its splits, a full camera memory,
// write errors, camera faults, and the names a run may use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "acquisition/continuous_to_file.h"
#include "support/continuous_fixture.h"
#include "support/full_disk.h"

namespace orvane {
namespace {

using namespace test;

constexpr uint32_t MiB = 1u << 20;

// Every file of the series is signed, describes the shape, holds whole frame
// records and counts them; the images run on from `firstImage` without a
// gap. Returns the images found.
uint64_t checkSeries(const std::vector<RawFileOnDisk> &files, const StreamShape &shape, uint64_t firstImage = 0) {
    uint64_t image = firstImage;
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE("file " + std::to_string(f + 1));
        const RawFileOnDisk &file = files[f];
        EXPECT_TRUE(file.signed_());
        const auto header = file.header();
        EXPECT_EQ(header[raw_header::BITS_PER_PIXEL], shape.wide ? 16 : 8);
        EXPECT_EQ(header[raw_header::COUNTERS], shape.counters);
        EXPECT_EQ(getLe16(header, raw_header::PIXEL_COUNT), shape.pixels);
        EXPECT_EQ(header[raw_header::ROWS], (shape.pixels + 31) / 32);
        const uint64_t recordBytes = shape.frameBytes();
        EXPECT_EQ(file.data().size() % recordBytes, 0u);
        EXPECT_EQ(file.records(), file.data().size() / recordBytes);
        EXPECT_EQ(patternMismatch(file.data(), kStreamSeed, image, shape.pixels, shape.wide), "");
        image += file.data().size() / shape.imageBytes();
    }
    return image - firstImage;
}

// What a run hands its image sink.
struct SinkRecord {
    std::vector<uint8_t> bytes;
    static void take(const uint8_t *data, uint64_t count, void *user) {
        auto &record = *static_cast<SinkRecord *>(user);
        record.bytes.insert(record.bytes.end(), data, data + count);
    }
};

// The sink had the data of the files, file after file, and past them at
// most the incomplete frame the stop leaves out.
void expectSinkHadTheFiles(const SinkRecord &sink, const std::vector<RawFileOnDisk> &files, uint64_t frameBytes) {
    std::vector<uint8_t> written;
    for (const RawFileOnDisk &file : files) written.insert(written.end(), file.data().begin(), file.data().end());
    ASSERT_GE(sink.bytes.size(), written.size());
    EXPECT_LT(sink.bytes.size() - written.size(), frameBytes);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), sink.bytes.begin()));
}

double getMemory(CameraHandle *handle, int32_t *status = nullptr, std::string *printed = nullptr) {
    StdoutCapture capture;
    double moved = -1;
    const int32_t result = OrvaneContAcqToFileGetMemory(handle, &moved);
    if (status != nullptr) *status = result;
    if (printed != nullptr) *printed = capture.text();
    return moved;
}

class ContinuousToFile : public ContinuousFixture {
  protected:
    int32_t start(const std::string &path) {
        StdoutCapture quiet;
        return OrvaneContAcqToFileStart(camera.handle(), path.c_str());
    }
    int32_t stop() {
        StdoutCapture quiet;
        return OrvaneContAcqToFileStop(camera.handle());
    }
};

// ---- The series --------------------------------------------------------------

struct SeriesCase {
    const char *name;
    StreamShape shape;
    uint64_t splitBytes;
    uint32_t longStepMs;  // a step long enough for whole 8 MiB chunks
};

// Each shape with the images written past the page cache where the file
// system takes it (the ends of every write, and images a carried sub-array
// image shifts, still through the cache) and with ordinary writes only.
class ContinuousToFileSeries : public ContinuousToFile,
                               public ::testing::WithParamInterface<std::tuple<SeriesCase, bool>> {};

TEST_P(ContinuousToFileSeries, EveryImageLandsOnceInOrderAcrossTheSplits) {
    const auto &[c, direct] = GetParam();
    const StreamShape shape = c.shape;
    configure(shape);
    camera->continuous.splitBytes = c.splitBytes;
    SinkRecord sink;
    ASSERT_EQ(OrvaneContAcqToFileSetImageSink(camera.handle(), SinkRecord::take, &sink), STATUS_OK);
    ASSERT_EQ(start(base()), STATUS_OK);
    camera->continuous.files->setDirectWrites(direct);
    double moved = 0;
    for (uint32_t ms : {3u, 7u, c.longStepMs, 1u, 11u, 5u}) {
        vcam.advanceClock(ms);
        const uint32_t waiting = fill();
        int32_t status = 0;
        const double out = getMemory(camera.handle(), &status);
        ASSERT_EQ(status, STATUS_OK);
        EXPECT_LE(out, waiting / (shape.pixels < 1024 ? 2 : 1));
        moved += out;
    }
    if (direct && !camera->continuous.files->directWrites()) GTEST_SKIP() << "the file system takes no direct writes";
    ASSERT_EQ(stop(), STATUS_OK);

    const auto files = series();
    ASSERT_GE(files.size(), 4u);  // three splits at least
    const uint64_t images = checkSeries(files, shape);
    // The stop drops only the frame the run was inside; the moved count is
    // what reached the files.
    EXPECT_LE(images * shape.imageBytes(), moved);
    EXPECT_GT(images * shape.imageBytes() + shape.frameBytes(), moved);
    EXPECT_EQ(filesInDir().size(), files.size());
    // The sink had every image as it went into the files.
    EXPECT_EQ(sink.bytes.size(), moved);
    expectSinkHadTheFiles(sink, files, shape.frameBytes());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ContinuousToFileSeries,
    ::testing::Combine(
        ::testing::Values(SeriesCase{"FullArray8Bit", {2048, 1, false, 1000}, 2 * MiB, 50},
                          SeriesCase{"FullArray16BitThreeCounters", {2048, 3, true, 3000}, 3 * MiB + 5000, 30},
                          SeriesCase{"HalfArray16BitTwoCounters", {1024, 2, true, 1000}, 3 * MiB / 2, 25},
                          // Images of 100 and 90 pixels end inside transfers.
                          SeriesCase{"SubArray100Pixels8Bit", {100, 1, false, 1000}, MiB + 100000, 450},
                          SeriesCase{"SubArray90Pixels16Bit", {90, 1, true, 1000}, MiB + 150000, 250}),
        ::testing::Bool()),
    [](const auto &param) {
        return std::string(std::get<0>(param.param).name) + (std::get<1>(param.param) ? "Direct" : "Buffered");
    });

// ---- What one call moves -------------------------------------------------------

struct FillCase {
    const char *name;
    uint32_t pixels;
    uint32_t integration;
    uint32_t summed;
    uint32_t milliseconds;    // of acquisition before the call
    uint32_t memoryBytes;     // of the camera
    uint32_t expectedFill;    // then waiting in the camera
    double expectedMoved;
};

class ContinuousToFileFill : public ContinuousToFile, public ::testing::WithParamInterface<FillCase> {};

TEST_P(ContinuousToFileFill, MovesWholeChunksAndTheRestInWhole4KiB) {
    const FillCase &c = GetParam();
    SettingsRecord &s = settings();
    s.pixelCount = c.pixels;
    s.integrationTime = c.integration;
    s.summedFrames = c.summed;
    s.advancedFlag = 1;  // 8-bit however many frames are summed
    {
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneApplySettings(camera.handle()), STATUS_OK);
    }
    ASSERT_TRUE(vcam.setMemoryBytes(c.memoryBytes));
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(c.milliseconds);
    ASSERT_EQ(fill(), c.expectedFill);
    int32_t status = -1;
    EXPECT_EQ(getMemory(camera.handle(), &status), c.expectedMoved);
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(std::filesystem::file_size(base() + ".orv"), kRawDataOffset + c.expectedMoved);
    EXPECT_EQ(stop(), STATUS_OK);
}

constexpr uint32_t kFullMemory = 512 * MiB;

INSTANTIATE_TEST_SUITE_P(
    Levels, ContinuousToFileFill,
    ::testing::Values(
        // One 8-bit frame of 2048 bytes per millisecond: below 4096 bytes nothing moves.
        FillCase{"BelowOnePartialRead", 2048, 50000, 2, 1, kFullMemory, 2048, 0},
        // 12.5 us frames: 20 MiB after 128 ms, two chunks and 4 MiB.
        FillCase{"TwoChunksAndARest", 2048, 1250, 1, 128, kFullMemory, 20 * MiB, 20.0 * MiB},
        FillCase{"AtMost128MiB", 2048, 1250, 1, 1000, kFullMemory, 80000u * 2048, 128.0 * MiB},
        // A fill word of 2 GiB and more is a large count, not a negative one.
        FillCase{"FillOf2GiBAndMore", 2048, 1250, 1, 13200, 0xFFFFFFFFu, 1056000u * 2048, 128.0 * MiB},
        // A sub-array keeps half of what it reads: 8192 wire bytes store 4096.
        FillCase{"SubArrayKeepsHalf", 128, 31250, 1, 10, kFullMemory, 8192, 4096}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- A full camera memory and camera faults -----------------------------------------

TEST_F(ContinuousToFile, AFullMemoryStillWritesTheFramesThatArrived) {
    const StreamShape shape{2048, 1, false, 1000};
    configure(shape);
    ASSERT_TRUE(vcam.setMemoryBytes(12 * MiB));  // 6144 frames
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(100);  // 10000 frames made: the memory overflowed
    int32_t status = 0;
    std::string printed;
    EXPECT_EQ(getMemory(camera.handle(), &status, &printed), 8.0 * MiB);  // the chunk, then the call ends
    EXPECT_EQ(status, ERR_MEMORY_FULL);
    EXPECT_EQ(printed,
              "(ERROR) OrvaneContAcqToFileGetMemory: The Orvane internal memory got full during continous "
              "acquisition. Possible data loss.\n");
    EXPECT_EQ(getMemory(camera.handle(), &status), 4.0 * MiB);  // the rest of what the memory kept
    EXPECT_EQ(status, ERR_MEMORY_FULL);
    ASSERT_EQ(stop(), STATUS_OK);
    const auto files = series();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(checkSeries(files, shape), 6144u);
}

// A camera fault or a failed transfer drops the data of its call; the series
// goes on in the next file from the next whole frame.
struct FaultCase {
    const char *name;
    int bit;  // forced status bit, or -1 for a failed transfer
    int32_t status;
    const char *line;
};

class ContinuousToFileFault : public ContinuousToFile, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ContinuousToFileFault, DropsTheCallAndGoesOnInTheNextFile) {
    const FaultCase &c = GetParam();
    const StreamShape shape{2048, 3, false, 1000};  // 6144-byte frames: chunks end inside frames
    configure(shape);
    SinkRecord sink;
    ASSERT_EQ(OrvaneContAcqToFileSetImageSink(camera.handle(), SinkRecord::take, &sink), STATUS_OK);
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(5);
    ASSERT_EQ(getMemory(camera.handle()), 500.0 * 6144);
    vcam.advanceClock(3);
    const uint32_t waiting = fill();
    if (c.bit >= 0) {
        ASSERT_TRUE(vcam.forceStatusBit(c.bit, VIRTUAL_CAMERA_FAULT_STICKY));
    } else {
        ASSERT_TRUE(vcam.failPipeRead(1));
    }
    int32_t status = 0;
    std::string printed;
    EXPECT_EQ(getMemory(camera.handle(), &status, &printed), waiting);  // the fill found
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(printed, c.line);
    if (c.bit >= 0) {
        ASSERT_TRUE(vcam.forceStatusBit(c.bit, VIRTUAL_CAMERA_FAULT_OFF));
    }
    vcam.advanceClock(4);
    EXPECT_EQ(getMemory(camera.handle(), &status), 400.0 * 6144 + (c.bit >= 0 ? 0 : waiting));
    EXPECT_EQ(status, STATUS_OK);
    ASSERT_EQ(stop(), STATUS_OK);

    const auto files = series();
    // The dropped data never reached the sink either.
    expectSinkHadTheFiles(sink, files, shape.frameBytes());
    if (c.bit < 0) {
        // A failed transfer moved nothing: the next call reads on where it was.
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(checkSeries(files, shape), 1500u + waiting / 2048 + 3 * 400);
        return;
    }
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(checkSeries({files[0]}, shape), 1500u);
    EXPECT_EQ(checkSeries({files[1]}, shape, 1500 + waiting / 2048), 3u * 400);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ContinuousToFileFault,
    ::testing::Values(FaultCase{"VoltageDrop", 0, ERR_VOLTAGE_DROP,
                                "(ERROR) OrvaneContAcqToFileGetMemory: Voltage drop on internal power supply. Check "
                                "connections and restart the camera. If problems persists contact KVT.\n"},
                      FaultCase{"FailedTransfer", -1, ERR_PIPE_READ, ""}),
    [](const auto &param) { return std::string(param.param.name); });

// ---- Write errors ------------------------------------------------------------------

TEST_F(ContinuousToFile, AWriteErrorKeepsEveryByteAndTheRunGoesOnFromTheNextFrame) {
    const StreamShape shape{2048, 3, false, 1000};
    configure(shape);
    ASSERT_EQ(start(base()), STATUS_OK);
    const uint64_t limit = kRawDataOffset + MiB + 1000;  // inside a frame, inside an image
    vcam.advanceClock(10);  // 1000 frames, about 6 MB
    ASSERT_EQ(fill() % shape.frameBytes(), 0u);
    int32_t status = 0;
    std::string printed;
    {
        FullDisk disk(limit);
        EXPECT_EQ(getMemory(camera.handle(), &status, &printed), static_cast<double>(limit - kRawDataOffset));
    }
    EXPECT_EQ(status, ERR_FILE_CREATE);
    EXPECT_EQ(printed, "(ERROR) OrvaneContAcqToFileGetMemory: Unable to create a file.\n");
    vcam.advanceClock(2);
    EXPECT_EQ(getMemory(camera.handle(), &status), 200.0 * 6144);
    EXPECT_EQ(status, STATUS_OK);
    ASSERT_EQ(stop(), STATUS_OK);
    const auto first = readFile(base() + ".orv");
    EXPECT_EQ(first.bytes.size(), limit);  // every byte that was written stays
    EXPECT_EQ(first.records(), (MiB + 1000) / shape.frameBytes());
    EXPECT_EQ(patternMismatch(first.data(), kStreamSeed, 0, shape.pixels, false), "");
    const auto second = readFile(base() + "2.orv");
    EXPECT_EQ(checkSeries({second}, shape, 3000), 600u);  // from the first frame after the loss
}

TEST_F(ContinuousToFile, ANameTakenDuringTheRunIsPassedOver) {
    const StreamShape shape{2048, 1, false, 1000};
    configure(shape);
    camera->continuous.splitBytes = kRawDataOffset + 100 * 2048;
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(1);  // 100 frames: the first file is full
    ASSERT_EQ(getMemory(camera.handle()), 100.0 * 2048);
    std::filesystem::create_directory(base() + "2.orv");  // the next name is taken
    vcam.advanceClock(1);
    int32_t status = 0;
    EXPECT_EQ(getMemory(camera.handle(), &status), 100.0 * 2048);
    EXPECT_EQ(status, STATUS_OK);
    ASSERT_EQ(stop(), STATUS_OK);
    EXPECT_TRUE(std::filesystem::is_directory(base() + "2.orv"));
    EXPECT_EQ(checkSeries({readFile(base() + ".orv"), readFile(base() + "3.orv")}, shape), 200u);
}

// ---- Splits -----------------------------------------------------------------------

TEST_F(ContinuousToFile, AFileSplitsAtItsCapacityBeforeTheSplitSize) {
    // Three 8-bit counters, frames of 6144 bytes every 200 us. A split at 16
    // images holds 12 (whole pairs per counter): a call that brings 14 fills
    // the file to 12 and begins the next with the two images of the fifth
    // record, so that every split file holds the same.
    const StreamShape shape{2048, 3, false, 20000};
    configure(shape);
    camera->continuous.splitBytes = kRawDataOffset + 16 * 2048;
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(1);  // 5 frames: 15 images, of which 14 in whole 4 KiB
    ASSERT_EQ(getMemory(camera.handle()), 14.0 * 2048);
    vcam.advanceClock(1);  // 16 more images in whole 4 KiB
    ASSERT_EQ(getMemory(camera.handle()), 16.0 * 2048);
    ASSERT_EQ(stop(), STATUS_OK);

    const auto files = series();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].data().size(), 12u * 2048);
    EXPECT_EQ(files[1].data().size(), 12u * 2048);
    EXPECT_EQ(files[2].data().size(), 6u * 2048);
    EXPECT_EQ(checkSeries(files, shape), 30u);
}

// ---- Names, state and the stop ------------------------------------------------------

TEST_F(ContinuousToFile, StartRefusesBadNamesAndAnyExistingFileOfTheSeriesBeforeTheCamera) {
    configure({});
    std::ofstream(base("taken") + ".orv") << "mine";
    std::ofstream(base("later") + "3.orv") << "mine";
    std::filesystem::create_symlink(dir / "target", base("linked") + ".orv");
    const struct {
        std::string path;
        int32_t status;
    } cases[] = {
        {"", ERR_OUT_OF_RANGE},
        {dir.string() + "/", ERR_OUT_OF_RANGE},
        {std::string(1025, 'a'), ERR_OUT_OF_RANGE},
        {base("taken"), ERR_FILE_CREATE},
        {base("later"), ERR_FILE_CREATE},
        {base("linked"), ERR_FILE_CREATE},
        {base("no-such-folder/run"), ERR_FILE_CREATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        vcam.clearTrace();
        EXPECT_EQ(start(c.path), c.status);
        EXPECT_EQ(vcam.trace(), std::vector<std::string>{});  // the camera was not touched
        EXPECT_FALSE(camera->runFlags.continuousRunning());
    }
    EXPECT_EQ(readFile(base("taken") + ".orv").bytes.size(), 4u);
    EXPECT_EQ(readFile(base("later") + "3.orv").bytes.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(dir / "target"));
    // Names that only look like the series' are not its files.
    std::ofstream(base("near") + "02.orv") << "x";
    std::ofstream(base("near") + "1.orv") << "x";
    std::ofstream(base("near") + "x2.orv") << "x";
    EXPECT_EQ(start(base("near")), STATUS_OK);
    EXPECT_EQ(stop(), STATUS_OK);
}

TEST_F(ContinuousToFile, GetMemoryAndStopNeedARunToFile) {
    configure({});
    double moved = -1;
    StdoutCapture capture;
    EXPECT_EQ(OrvaneContAcqToFileGetMemory(camera.handle(), &moved), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneContAcqToFileStop(camera.handle()), ERR_INVALID_OPERATION);
    ASSERT_EQ(OrvaneContAcqToMemoryStart(camera.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneContAcqToFileGetMemory(camera.handle(), &moved), ERR_INVALID_OPERATION);  // no files to fill
    EXPECT_EQ(OrvaneContAcqToMemoryStop(camera.handle()), STATUS_OK);
    ASSERT_EQ(OrvaneContAcqToFileStart(camera.handle(), base().c_str()), STATUS_OK);
    EXPECT_EQ(OrvaneContAcqToFileStop(camera.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneContAcqToFileStop(camera.handle()), ERR_INVALID_OPERATION);
    EXPECT_EQ(OrvaneContAcqToFileGetMemory(camera.handle(), &moved), ERR_INVALID_OPERATION);
    EXPECT_EQ(moved, -1);
    EXPECT_EQ(capture.text(),
              "(ERROR) OrvaneContAcqToFileGetMemory: The required operation is not valid. Please check the manual "
              "for further details.\n"
              "(ERROR) OrvaneContAcqToFileStop: The required operation is not valid. Please check the manual for "
              "further details.\n"
              "(ERROR) OrvaneContAcqToFileGetMemory: The required operation is not valid. Please check the manual "
              "for further details.\n"
              "(ERROR) OrvaneContAcqToFileStop: The required operation is not valid. Please check the manual for "
              "further details.\n"
              "(ERROR) OrvaneContAcqToFileGetMemory: The required operation is not valid. Please check the manual "
              "for further details.\n");
}

TEST_F(ContinuousToFile, StartAndStopFollowTheCameraProtocol) {
    configure({});
    settings().integrationTime = 60000;
    settings().summedFrames = 5;  // 3 ms frames
    vcam.clearTrace();
    ASSERT_EQ(start(base()), STATUS_OK);
    const auto started = vcam.trace();
    // Load with hold, read the width, wait, run; then the time-out.
    ASSERT_GE(started.size(), 4u);
    EXPECT_EQ(started[started.size() - 1], "timeout 10000");
    const auto wait = std::find(started.begin(), started.end(), "wait 100");
    ASSERT_NE(wait, started.end());
    EXPECT_EQ(*(wait - 1), "latch");  // the width, read after loading
    EXPECT_EQ(std::count(started.begin(), started.end(), "wi 00 00000806 000039ff"), 1);  // held: run bit 0
    EXPECT_EQ(std::count(started.begin(), started.end(), "wi 00 00000807 000039ff"), 1);  // released
    vcam.clearTrace();
    ASSERT_EQ(stop(), STATUS_OK);
    const auto stopped = vcam.trace();
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "wi 00 00000003 000039ff"), 1);
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "wait 3"), 1);  // one frame time
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), "wi 00 00000002 000039ff"), 1);
}

TEST_F(ContinuousToFile, HeaderAndDataTakeTheWidthTheCameraReportsAtTheStart) {
    const StreamShape narrow{2048, 1, false, 1000};
    configure(narrow);  // applied 8-bit
    settings().summedFrames = 2;  // stored only: the start loads it, and the camera sends 16 bits
    settings().integrationTime = 500;
    settings().advancedFlag = 0;
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(2);
    getMemory(camera.handle());
    ASSERT_EQ(stop(), STATUS_OK);
    uint16_t wide = 0;
    EXPECT_EQ(OrvaneIs16Bit(camera.handle(), &wide), STATUS_OK);
    EXPECT_EQ(wide, 1);
    EXPECT_EQ(checkSeries(series(), {2048, 1, true, 1000}), 200u);
}

TEST_F(ContinuousToFile, TheLastFileIsFinishedThoughTheStopFindsACameraFault) {
    const StreamShape shape{2048, 2, false, 1000};
    configure(shape);
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(3);
    ASSERT_EQ(getMemory(camera.handle()), 300.0 * 4096);
    vcam.advanceClock(1);
    ASSERT_TRUE(vcam.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_STICKY));
    EXPECT_EQ(stop(), ERR_TOO_MUCH_LIGHT);
    ASSERT_TRUE(vcam.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_OFF));
    const auto files = series();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].records(), 300u);
    EXPECT_EQ(checkSeries(files, shape), 600u);
}

TEST_F(ContinuousToFile, StopDropsAPartialFrameAndLeavesAFileShorterThanItsHeader) {
    const StreamShape shape{2048, 3, false, 4000};  // 25 frames of 6144 bytes per millisecond
    configure(shape);
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(1);
    ASSERT_EQ(getMemory(camera.handle()), 74.0 * 2048);  // whole 4 KiB: 24 frames and 2 images
    ASSERT_EQ(stop(), STATUS_OK);
    const auto files = series();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].records(), 24u);  // not the frame count of the settings
    EXPECT_EQ(checkSeries(files, shape), 72u);

    ASSERT_EQ(start(base("cut")), STATUS_OK);
    std::filesystem::resize_file(base("cut") + ".orv", 100);  // someone cut the file
    EXPECT_EQ(stop(), ERR_FILE_CREATE);
    EXPECT_EQ(std::filesystem::file_size(base("cut") + ".orv"), 100u);
}

TEST_F(ContinuousToFile, DestroyingTheCameraFinishesTheOpenFile) {
    const StreamShape shape{2048, 1, false, 1000};
    configure(shape);
    ASSERT_EQ(start(base()), STATUS_OK);
    vcam.advanceClock(1);
    ASSERT_EQ(getMemory(camera.handle()), 100.0 * 2048);
    {
        StdoutCapture quiet;
        EXPECT_EQ(OrvaneDestr(camera.handle()), STATUS_OK);
    }
    camera.forget();
    EXPECT_EQ(checkSeries(series(), shape), 100u);
}

}  // namespace
}  // namespace orvane
