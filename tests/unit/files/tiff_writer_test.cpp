// The TIFF page writer, read back by libtiff and tiffdump.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/tiff_writer.h"
#include "support/full_disk.h"
#include "support/tiff_reading.h"

namespace orvane::test {
namespace {

// Files are written with TiffWriter and their strips compared with the bytes handed in. The calls
// run open(), writePage() for each announced page, finish(), commit(); the file has its name only
// after the commit, and a writer destroyed earlier must leave nothing behind. pagePixels() makes
// the page contents and is called again for the expected strips, so no copy has to be kept. The
// two lists here are the tag numbers of a page's directory, in the ascending order that TIFF
// requires.
const std::vector<int> kFirstPageTags = {256, 257, 258, 259, 262, 270, 273, 277, 278, 279, 282, 283, 284, 296, 339};
// The same list without 270, the image description, which belongs to the first page alone.
const std::vector<int> kOtherPageTags = {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296, 339};

// Gives each test an empty directory of its own and removes it with everything in it afterwards,
// so files left by one test cannot satisfy or disturb the next.
class TiffWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir = std::filesystem::temp_directory_path() / ("orvane-tiff-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string path(const std::string &leaf) const { return (dir / leaf).string(); }
    std::filesystem::path dir;
};

// A byte depends on its page and position but not on the length asked for, so a short page equals
// the start of a longer one. The i / 256 term keeps rows of 256 bytes from repeating, as i * 13
// alone would: on page 1, byte 0 is 29 and byte 256 is 29 + 3328 + 1 = 3358, which is 30 in the
// low 8 bits.
std::vector<uint8_t> pagePixels(uint32_t page, size_t bytes) {
    std::vector<uint8_t> pixels(bytes);
    for (size_t i = 0; i < bytes; ++i) pixels[i] = static_cast<uint8_t>(page * 29 + i * 13 + i / 256);
    return pixels;
}

TEST_F(TiffWriterTest, EveryPageCarriesExactlyTheBaselineTagsAndItsStrip) {
    struct Case {
        uint32_t rows, bits;
        TiffSampleFormat format;
        uint32_t pages;
        size_t givenBytes;  // bytes handed per page; the rest of the page is 0
    };
    // The third and fourth cases hand over less than a full page: 200 of 256 bytes and 1 of 32.
    // The others fill their strips exactly.
    const Case cases[] = {
        {64, 16, TiffSampleFormat::UnsignedInteger, 3, 64 * 32 * 2},
        {32, 8, TiffSampleFormat::UnsignedInteger, 2, 32 * 32},
        {4, 16, TiffSampleFormat::UnsignedInteger, 2, 100 * 2},  // 100-pixel sub-array
        {1, 8, TiffSampleFormat::UnsignedInteger, 1, 1},
        {64, 64, TiffSampleFormat::IeeeFloat, 1, 2048 * 8},
    };
    const std::string description = "<?xml version=\"1.0\"?><doc>text & more</doc>\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.bits << " bits, " << c.pages << " pages");
        // The cases share this name, so from the second one on the commit has to replace the file
        // of the case before.
        const std::string file = path("pages.tiff");
        // Pages are 32 pixels wide throughout; 4 rows of 16 bits make 4 * 32 * 16 / 8 = 256 bytes.
        const size_t stripBytes = size_t{c.rows} * 32 * c.bits / 8;
        {
            TiffWriter writer;
            ASSERT_EQ(writer.open(file.c_str(), {c.rows, c.bits, c.format, c.pages}, description.c_str()),
                      TiffWriter::Result::Ok);
            // The writer reads the pages when it writes them out: they live until finish().
            std::vector<std::vector<uint8_t>> pages;
            for (uint32_t p = 0; p < c.pages; ++p) pages.push_back(pagePixels(p, c.givenBytes));
            for (const auto &page : pages) ASSERT_EQ(writer.writePage(page), TiffWriter::Result::Ok);
            ASSERT_EQ(writer.finish(), TiffWriter::Result::Ok);
            ASSERT_TRUE(writer.commit());
        }
        const TiffFile tiff = readTiff(file);
        ASSERT_TRUE(tiff.opened);
        // front() is evaluated only when the check fails, so it is not reached with an empty list.
        EXPECT_TRUE(tiff.messages.empty()) << tiff.messages.front();
        ASSERT_EQ(tiff.pages.size(), c.pages);
        for (uint32_t p = 0; p < c.pages; ++p) {
            const TiffPage &page = tiff.pages[p];
            SCOPED_TRACE(testing::Message() << "page " << p);
            EXPECT_EQ(page.width, 32u);
            EXPECT_EQ(page.length, c.rows);
            EXPECT_EQ(page.bits, c.bits);
            EXPECT_EQ(page.compression, COMPRESSION_NONE);
            EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISBLACK);
            EXPECT_EQ(page.samplesPerPixel, 1);
            EXPECT_EQ(page.rowsPerStrip, c.rows);
            EXPECT_EQ(page.strips, 1u);
            EXPECT_EQ(page.stripByteCount, stripBytes);
            // Strips start on multiples of 16 bytes, even after a description or a strip of odd
            // length.
            EXPECT_EQ(page.stripOffset % 16, 0u);
            EXPECT_EQ(page.xResolution, 1.0f);
            EXPECT_EQ(page.yResolution, 1.0f);
            EXPECT_EQ(page.planar, PLANARCONFIG_CONTIG);
            EXPECT_EQ(page.resolutionUnit, RESUNIT_NONE);
            EXPECT_EQ(page.sampleFormat, static_cast<uint16_t>(c.format));
            EXPECT_EQ(page.hasDescription, p == 0);
            if (p == 0) {
                EXPECT_EQ(page.description, description);
            }
            std::vector<uint8_t> expected = pagePixels(p, c.givenBytes);
            // The bytes that were not handed over must read as zeros; the strip keeps its full
            // length.
            expected.resize(stripBytes, 0);
            EXPECT_EQ(page.strip, expected);
        }
        // The dump lists the tags really present in each directory, so an extra or absent tag
        // shows even when all the values above are right.
        const auto tags = tiffdumpTags(file);
        ASSERT_EQ(tags.size(), c.pages);
        for (uint32_t p = 0; p < c.pages; ++p) EXPECT_EQ(tags[p], p == 0 ? kFirstPageTags : kOtherPageTags);
    }
}

// "abc" with its NUL takes 4 bytes, the longest text that fits in the entry; "abcd" takes 5 and is
// the first that needs an offset. Both sides of that limit have to read back alike.
TEST_F(TiffWriterTest, ShortDescriptionsSitInTheirDirectoryEntry) {
    // An ASCII value of up to 4 bytes (NUL included) is held in the entry
    // itself; a reader takes those bytes, not an offset, as the text.
    for (const std::string description : {"", "a", "abc", "abcd"}) {
        SCOPED_TRACE("description \"" + description + "\"");
        const std::string file = path("short.tiff");
        {
            TiffWriter writer;
            ASSERT_EQ(writer.open(file.c_str(), {1, 8, TiffSampleFormat::UnsignedInteger, 2}, description.c_str()),
                      TiffWriter::Result::Ok);
            // One buffer serves both pages, since the writer only reads it; it has to outlive
            // finish().
            const std::vector<uint8_t> page = pagePixels(0, 32);
            ASSERT_EQ(writer.writePage(page), TiffWriter::Result::Ok);
            ASSERT_EQ(writer.writePage(page), TiffWriter::Result::Ok);
            ASSERT_EQ(writer.finish(), TiffWriter::Result::Ok);
            ASSERT_TRUE(writer.commit());
        }
        const TiffFile tiff = readTiff(file);
        ASSERT_TRUE(tiff.opened);
        EXPECT_TRUE(tiff.messages.empty()) << tiff.messages.front();
        ASSERT_EQ(tiff.pages.size(), 2u);
        EXPECT_TRUE(tiff.pages[0].hasDescription);
        EXPECT_EQ(tiff.pages[0].description, description);
        EXPECT_FALSE(tiff.pages[1].hasDescription);
    }
}

TEST_F(TiffWriterTest, ManyPagesSpanSeveralGatheredWrites) {
    // 5000 pages in groups of 4 that lie back to back in memory (one piece
    // each), the groups in reverse order: 1250 pieces, more than one gathered
    // write takes, and more directories than one chunk holds.
    const uint32_t pages = 5000;
    const uint32_t groups = pages / 4;
    std::vector<uint8_t> memory(size_t{pages} * 4096);
    // Page 0 lies in slot (1249 - 0) * 4 + 0 = 4996 and page 3 in 4999, but page 4 goes back to
    // 4992 and page 4999 ends in slot 3. Within a group the addresses rise with the page number,
    // and between groups they jump backwards, which stops neighbouring groups from merging into
    // one piece.
    auto slot = [&](uint32_t p) { return memory.data() + (size_t{groups - 1 - p / 4} * 4 + p % 4) * 4096; };
    for (uint32_t p = 0; p < pages; ++p) {
        const std::vector<uint8_t> page = pagePixels(p, 4096);
        std::copy(page.begin(), page.end(), slot(p));
    }
    const std::string file = path("many.tiff");
    {
        TiffWriter writer;
        ASSERT_EQ(writer.open(file.c_str(), {64, 16, TiffSampleFormat::UnsignedInteger, pages}, "d"),
                  TiffWriter::Result::Ok);
        // 4096 bytes are a full strip of 64 rows of 32 pixels at 16 bits, so no padding comes
        // between the pages of a group. The spans point into memory, which is declared outside
        // this block and so outlives the writer.
        for (uint32_t p = 0; p < pages; ++p) ASSERT_EQ(writer.writePage({slot(p), 4096}), TiffWriter::Result::Ok);
        ASSERT_EQ(writer.finish(), TiffWriter::Result::Ok);
        ASSERT_TRUE(writer.commit());
    }
    const TiffFile tiff = readTiff(file);
    // The count is asserted first because the loop below indexes the pages without a check of its
    // own.
    ASSERT_EQ(tiff.pages.size(), pages);
    EXPECT_TRUE(tiff.messages.empty());
    for (uint32_t p = 0; p < pages; ++p) ASSERT_EQ(tiff.pages[p].strip, pagePixels(p, 4096)) << p;
    EXPECT_EQ(tiff.pages.back().strip, pagePixels(pages - 1, 4096));
}

// Each block ends a writer's life at a different point, and the checks after the block see what
// its destructor left.
TEST_F(TiffWriterTest, FailuresLeaveNoFileBehind) {
    const std::string file = path("unfinished.tiff");
    {
        TiffWriter writer;  // announced two pages, wrote one
        ASSERT_EQ(writer.open(file.c_str(), {32, 8, TiffSampleFormat::UnsignedInteger, 2}, "d"),
                  TiffWriter::Result::Ok);
        const std::vector<uint8_t> page = pagePixels(0, 1024);
        // One byte more than the 32 * 32 = 1024 of a page.
        const std::vector<uint8_t> tooLarge = pagePixels(0, 1025);
        ASSERT_EQ(writer.writePage(page), TiffWriter::Result::Ok);
        EXPECT_EQ(writer.writePage(tooLarge), TiffWriter::Result::WriteFailed);
        // One page was accepted and one refused, so the two announced in open() have not arrived
        // and finish() must not succeed.
        EXPECT_EQ(writer.finish(), TiffWriter::Result::WriteFailed);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    {
        TiffWriter writer;  // destroyed before it finished
        ASSERT_EQ(writer.open(file.c_str(), {32, 8, TiffSampleFormat::UnsignedInteger, 1}, "d"),
                  TiffWriter::Result::Ok);
    }
    EXPECT_FALSE(std::filesystem::exists(file));

    {
        TiffWriter writer;  // complete, but never given its name
        ASSERT_EQ(writer.open(file.c_str(), {32, 8, TiffSampleFormat::UnsignedInteger, 1}, "d"),
                  TiffWriter::Result::Ok);
        const std::vector<uint8_t> page = pagePixels(0, 1024);
        ASSERT_EQ(writer.writePage(page), TiffWriter::Result::Ok);
        ASSERT_EQ(writer.finish(), TiffWriter::Result::Ok);
        EXPECT_FALSE(std::filesystem::exists(file)) << "the name is taken before the commit";
    }
    EXPECT_FALSE(std::filesystem::exists(file));

    // A full disk: the writes fail when the staged pages go out.
    {
        TiffWriter writer;
        ASSERT_EQ(writer.open(file.c_str(), {32, 8, TiffSampleFormat::UnsignedInteger, 1}, "d"),
                  TiffWriter::Result::Ok);
        const std::vector<uint8_t> page = pagePixels(0, 1024);
        ASSERT_EQ(writer.writePage(page), TiffWriter::Result::Ok);
        // Made after the page is staged, so that the failure falls into finish(). Being declared
        // after the writer, it is destroyed first, before the writer's own destructor runs.
        const FullDisk full(512);
        EXPECT_EQ(writer.finish(), TiffWriter::Result::WriteFailed);
        // A failed finish() must also keep the commit from giving the file its name.
        EXPECT_FALSE(writer.commit());
    }
    // The exists() checks look at the final name only; an empty directory also rules out leftovers
    // under other names, from this block and the earlier ones.
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "a temporary file stays";

    // The parent directories do not exist, and open() reports that at once instead of creating
    // them.
    TiffWriter writer;
    EXPECT_EQ(writer.open(path("no/such/dir.tiff").c_str(), {32, 8, TiffSampleFormat::UnsignedInteger, 1}, "d"),
              TiffWriter::Result::CannotCreate);
}

}  // namespace
}  // namespace orvane::test
