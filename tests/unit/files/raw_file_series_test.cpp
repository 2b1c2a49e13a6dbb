// The files of one continuous run, written straight through the series with
// tiny images (4 bytes, holding the image's index in the run) and tiny
// splits, so that frames of several images cross the splits the way FLIM
// frames cross the 1 GiB ones.
#include "files/raw_file_series.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "device/little_endian.h"

namespace orvane {
namespace {

constexpr uint32_t kImageBytes = 4;

struct Step {
    bool lost;        // the images are lost (a gap) instead of appended
    uint32_t images;
};
constexpr Step append(uint32_t images) { return {false, images}; }
constexpr Step lose(uint32_t images) { return {true, images}; }

struct FileImages {
    uint32_t first;
    uint32_t count;
};

struct SeriesCase {
    const char *name;
    uint32_t counters;
    uint32_t frameImages;   // FLIM steps, or the counters
    uint32_t splitImages;   // room of a file before it splits
    std::vector<Step> steps;
    std::vector<FileImages> files;  // what each file holds after the stop
};

void PrintTo(const SeriesCase &c, std::ostream *out) { *out << c.name; }

class RawFileSeriesRun : public ::testing::TestWithParam<SeriesCase> {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("orvane-series-" + std::to_string(::getpid()) + "-" + GetParam().name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Every file of the series in order, each as the indices of its images;
    // its header's record count checked against its length.
    std::vector<std::vector<uint32_t>> files(uint32_t counters) const {
        std::vector<std::vector<uint32_t>> found;
        for (uint32_t index = 1;; ++index) {
            const std::filesystem::path path = RawFileSeries::fileName(base(), ".orvf", index);
            if (!std::filesystem::exists(path)) return found;
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_GE(bytes.size(), kRawDataOffset);
            if (bytes.size() < kRawDataOffset) return found;
            const std::span<const uint8_t> header(bytes.data() + kRawFileMagic.size(), kRawHeaderBytes);
            const size_t images = (bytes.size() - kRawDataOffset) / kImageBytes;
            EXPECT_EQ((bytes.size() - kRawDataOffset) % (kImageBytes * counters), 0u) << path;
            EXPECT_EQ(getLe32(header, raw_header::FRAME_RECORDS), images / counters) << path;
            std::vector<uint32_t> indices(images);
            for (size_t i = 0; i < images; ++i)
                indices[i] = loadLittleEndian<uint32_t>(bytes.data() + kRawDataOffset + i * kImageBytes);
            found.push_back(std::move(indices));
        }
    }

    std::string base() const { return (dir / "run").string(); }
    std::filesystem::path dir;
};

TEST_P(RawFileSeriesRun, TheFilesHoldTheWholeFramesOfTheRun) {
    const SeriesCase &c = GetParam();
    RawFileSeries series;
    series.setDirectWrites(false);
    ASSERT_TRUE(series.create(base(), ".orvf"));
    const std::array<uint8_t, kRawHeaderBytes> header{};
    SeriesLayout layout;
    layout.imageBytes = kImageBytes;
    layout.counters = c.counters;
    layout.frameBytes = kImageBytes * c.frameImages;
    layout.splitBytes = kRawDataOffset + uint64_t{kImageBytes} * c.splitImages;
    ASSERT_TRUE(series.begin(header, layout));
    uint32_t next = 0;  // index of the next image of the run
    for (const Step &step : c.steps) {
        if (step.lost) {
            series.gap(uint64_t{step.images} * kImageBytes);
        } else {
            std::vector<uint8_t> data(size_t{step.images} * kImageBytes);
            for (uint32_t i = 0; i < step.images; ++i) storeLittleEndian(data.data() + i * kImageBytes, next + i);
            ASSERT_TRUE(series.append(data).ok);
        }
        next += step.images;
    }
    ASSERT_TRUE(series.finish());

    const auto found = files(c.counters);
    ASSERT_EQ(found.size(), c.files.size());
    for (size_t f = 0; f < found.size(); ++f) {
        SCOPED_TRACE("file " + std::to_string(f + 1));
        std::vector<uint32_t> expected(c.files[f].count);
        for (uint32_t i = 0; i < c.files[f].count; ++i) expected[i] = c.files[f].first + i;
        EXPECT_EQ(found[f], expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RawFileSeriesRun,
    ::testing::Values(
        // Frames of 3 images, files of 4: the run's last whole frame (6-8)
        // ends in the last file, which began inside it.
        SeriesCase{"LastWholeFrameEndsInTheLastFile", 1, 3, 4, {append(10)}, {{0, 4}, {4, 4}, {8, 1}}},
        // Frames of 4, files of 6: the last file begins inside frame 1
        // (4-7) and holds part of frame 2 after it, which goes.
        SeriesCase{"PartOfTheLastFrameGoes", 1, 4, 6, {append(3), append(8)}, {{0, 6}, {6, 2}}},
        // The frame the run stopped in began in an earlier file: the last
        // file keeps only its header, the full file before it stays whole.
        SeriesCase{"UnfinishedFrameBeganInAnEarlierFile", 1, 6, 4, {append(10)}, {{0, 4}, {4, 4}, {8, 0}}},
        // Two counters, frames of one record: the split and the stop fall
        // on records.
        SeriesCase{"RecordsOfTwoCounters", 2, 2, 9, {append(5), append(14)}, {{0, 8}, {8, 8}, {16, 2}}},
        // After a loss the run goes on from the next whole frame of the run
        // (9), and whole frames are counted from there: 9-11, 12-14.
        SeriesCase{"FramesCountOnAfterAGap", 1, 3, 4, {append(5), lose(2), append(9)},
                   {{0, 4}, {4, 1}, {9, 4}, {13, 2}}},
        // Room for 5 images, capacity 4: the file splits as it reaches 4, and
        // the loss right after it leaves a file of no images (a full file
        // cannot show it); a file ended by a loss holds fewer than 4.
        SeriesCase{"ALossRightAfterASplitLeavesAFileOfNoImages", 1, 1, 5,
                   {append(3), append(1), lose(2), append(6), lose(1)},
                   {{0, 4}, {0, 0}, {6, 4}, {10, 2}}}),
    [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvane
