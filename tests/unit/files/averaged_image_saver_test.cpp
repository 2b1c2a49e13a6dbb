// OrvaneSaveAveragedImgDisk: the mean image of one counter as 16-bit integers
// or doubles, raw and OME-TIFF, read back by our reader, libtiff and tifffile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "files/raw_file_format.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/snap_fixture.h"
#include "support/tiff_reading.h"

namespace orvane::test {
namespace {

// Each test takes a snap through the fixture, saves the mean of one counter and compares what
// reached the disk with bytes worked out here. The expected means come from the fixture's pixel
// values, are encoded as little-endian integers or doubles, and are matched with the data area of
// the raw file or the strip of the TIFF page. The same bytes and the OME document then go to a
// Python script as a second reader. A snap must be taken before the means are asked for, since
// they follow the settings stored with it.
std::string pixelsAttribute(const std::string &xml, const std::string &name) {
    std::smatch match;
    // The search starts at the Pixels element, so an attribute of the same name earlier in the
    // document is not taken. Without that element substr throws and the test fails.
    const std::string pixels = xml.substr(xml.find("<ome:Pixels"));
    // The leading white space makes the whole name match: "Type" is not found inside a longer name
    // that ends in it.
    return std::regex_search(pixels, match, std::regex("\\s" + name + "=\"([^\"]*)\"")) ? match[1].str() : "";
}

class AveragedImageSaver : public SnapFixture {
  protected:
    // Mean of counter `counter` over the snap, pixel by pixel, from the fixture's values.
    std::vector<double> expectedMeans(uint32_t counter) const {
        const SettingsRecord &s = handle.snapSettings;
        std::vector<double> means(s.pixelCount, 0.0);
        for (uint32_t p = 0; p < s.pixelCount; ++p) {
            double sum = 0;
            // Images are stored frame by frame with the counters interleaved, and counters count
            // from 1. For counter 2 of 3, frame index 4 is image 4 * 3 + 2 - 1 = 13.
            for (uint32_t f = 0; f < s.frameCount; ++f)
                sum += pixelValue(uint64_t{f} * s.counterCount + counter - 1, p, handle.snapPixelBits);
            // The doubles are compared bit for bit, so the form of this expression matters. A sum
            // of 5 over 3 frames gives 1.6666666666666665 this way, but 1.6666666666666667 when
            // divided directly.
            means[p] = sum * (1.0 / s.frameCount);
        }
        return means;
    }
    static std::vector<uint8_t> encode16(const std::vector<double> &means, size_t values) {
        // `values` is the size of the image and must not be less than the number of means. The
        // rest stays zero: 100 means in a 32 by 32 image leave 924 zero values.
        std::vector<uint8_t> bytes(values * 2, 0);
        for (size_t p = 0; p < means.size(); ++p) {
            // Halves round up, so 12.5 becomes 13 and 12.25 becomes 12. The limit is tested before
            // the cast because converting a double beyond the range of uint16_t is undefined.
            const uint16_t v = means[p] > 65535.0 ? 65535 : static_cast<uint16_t>(std::floor(means[p] + 0.5));
            bytes[2 * p] = static_cast<uint8_t>(v);
            bytes[2 * p + 1] = static_cast<uint8_t>(v >> 8);
        }
        return bytes;
    }
    static std::vector<uint8_t> encodeDouble(const std::vector<double> &means, size_t values) {
        std::vector<uint8_t> bytes(values * 8, 0);
        for (size_t p = 0; p < means.size(); ++p) {
            uint64_t bits = 0;
            std::memcpy(&bits, &means[p], sizeof bits);
            // Shifting the bits out lowest byte first gives little-endian bytes whatever the byte
            // order of the host.
            for (int b = 0; b < 8; ++b) bytes[8 * p + static_cast<size_t>(b)] = static_cast<uint8_t>(bits >> (8 * b));
        }
        return bytes;
    }
    void runTifffile(const std::string &file, const std::string &shape, const std::string &dtype,
                     const std::vector<uint8_t> &pixels, const std::string &document) {
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before the script opens them.
        std::ofstream(file + ".expected", std::ios::binary)
            .write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        std::ofstream(file + ".xml", std::ios::binary) << document;
        const std::string command = "/usr/bin/python3 '" + std::string(ORVANE_TEST_SOURCE_DIR) +
                                    "/tests/support/check_ome_tiff.py' '" + file + "' " + shape + " " + dtype + " '" +
                                    file + ".expected' '" + file + ".xml' >'" + file + ".log' 2>&1";
        const int status = std::system(command.c_str());
        // The log is read before the files are removed, because it is the message of a failed
        // check.
        const std::vector<uint8_t> log = readFile(file + ".log");
        for (const char *suffix : {".expected", ".xml", ".log"}) std::filesystem::remove(file + suffix);
        // Exit status 77 marks a missing Python module rather than a bad file. The skip returns
        // from this helper only, so the caller's loop goes on with its next case.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "python3-tifffile is not installed";
        EXPECT_EQ(status, 0) << std::string(log.begin(), log.end());
    }
};

TEST_F(AveragedImageSaver, RoundsHalfUpInSixteenBitAndKeepsDoubles) {
    // Counter 2 of a 4-frame snap: pixel 0 averages 12.5, pixel 1 12.25, pixel 2 12.75.
    takeSnap(2048, 2, 4, 16);
    uint8_t *buffer = handle.deviceRecord->frameBuffer.get();
    const uint16_t values[3][4] = {{12, 12, 13, 13}, {12, 12, 12, 13}, {12, 13, 13, 13}};
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t f = 0; f < 4; ++f) {
            // The images start at byte 1 of the buffer, and counter 2 of frame f is image f * 2 +
            // 1. For p = 2 and f = 3 that is image 7, at byte 1 + (7 * 2048 + 2) * 2 = 28677.
            uint8_t *at = buffer + 1 + ((f * 2 + 1) * 2048 + p) * 2;
            at[0] = static_cast<uint8_t>(values[p][f]);
            at[1] = 0;
        }
    const std::string base = path("mean");
    ASSERT_EQ(OrvaneSaveAveragedImgDisk(&handle, 2, base.c_str(), ORVANE_FORMAT_RAW, 0), STATUS_OK);
    std::vector<uint16_t> image(2048);
    std::array<uint8_t, kRawHeaderBytes> header{};
    ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + ".orv").c_str(), 1, 1, image.data(), header.data()), STATUS_OK);
    EXPECT_EQ(image[0], 13);
    EXPECT_EQ(image[1], 12);
    EXPECT_EQ(image[2], 13);
    // The bytes are also checked without the library's reader, so a mistake shared by writer and
    // reader cannot hide.
    const std::vector<uint8_t> file = readFile(base + ".orv");
    ASSERT_EQ(file.size(), kRawDataOffset + 2048 * 2);
    EXPECT_EQ(getLe16(file, kRawDataOffset + 0), 13u);
    EXPECT_EQ(getLe16(file, kRawDataOffset + 2), 12u);
    EXPECT_EQ(getLe16(file, kRawDataOffset + 4), 13u);

    // Saving under the same name replaces the first file; the size checked below shows that
    // nothing of it is left over.
    ASSERT_EQ(OrvaneSaveAveragedImgDisk(&handle, 2, base.c_str(), ORVANE_FORMAT_RAW, 1), STATUS_OK);
    const std::vector<uint8_t> doubles = readFile(base + ".orv");
    ASSERT_EQ(doubles.size(), kRawDataOffset + 2048 * 8);
    // These three means are exact in binary, so they can be compared for equality.
    const double expected[3] = {12.5, 12.25, 12.75};
    for (size_t p = 0; p < 3; ++p) {
        uint64_t bits = 0;
        for (int b = 7; b >= 0; --b) bits = bits << 8 | doubles[kRawDataOffset + 8 * p + static_cast<size_t>(b)];
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        EXPECT_EQ(value, expected[p]) << p;
    }
    EXPECT_EQ(handle.rawHeader[raw_header::BITS_PER_PIXEL], 64);
}

TEST_F(AveragedImageSaver, HeaderDescribesTheAveragedImage) {
    live().syncInFrames = 9;
    live().gateMode = {GateMode::Coarse, GateMode::Coarse, GateMode::Coarse};
    // Every counter has its own start and stop, so the values in the header tell whose gate was
    // written.
    live().coarseGateStart = {1, 2, 3};
    live().coarseGateStop = {10, 20, 30};
    live().dualGateEnabled = 1;
    takeSnap(2048, 3, 5, 8);
    const std::string base = path("header");
    ASSERT_EQ(OrvaneSaveAveragedImgDisk(&handle, 2, base.c_str(), ORVANE_FORMAT_RAW, 0), STATUS_OK);
    const RawHeaderBlock h = handle.rawHeader;
    EXPECT_EQ(h[raw_header::ROWS], 64);
    // The snap has 8-bit pixels, but its integer mean is stored in 16 bits.
    EXPECT_EQ(h[raw_header::BITS_PER_PIXEL], 16);
    EXPECT_EQ(h[raw_header::COUNTERS], 3);
    // The five frames become one record; their number is kept in the field for averaged frames.
    EXPECT_EQ(getLe32(h, raw_header::FRAME_RECORDS), 1u);
    EXPECT_EQ(h[raw_header::AVERAGED], 1);
    EXPECT_EQ(h[raw_header::AVERAGED_COUNTER], 2);
    EXPECT_EQ(getLe16(h, raw_header::AVERAGED_FRAMES), 5u);
    // The 9 set above is not carried into the header of an averaged image.
    EXPECT_EQ(getLe16(h, raw_header::SYNC_IN_FRAMES), 0u);
    EXPECT_EQ(getLe16(h, raw_header::PIXEL_COUNT), 2048u);
    EXPECT_EQ(h[raw_header::MULTI_GATE_KIND], 0);
    // Only the coarse block of the saved counter.
    EXPECT_EQ(h[232], 0);
    // The blocks are five bytes apart from byte 232: a flag, then a 16-bit start and a 16-bit
    // stop. Counter 2 is at 232 + 5 = 237, with its start at 238 and its stop at 240.
    EXPECT_EQ(h[237], 1);
    EXPECT_EQ(getLe16(h, 238), 2u);
    EXPECT_EQ(getLe16(h, 240), 20u);
    EXPECT_EQ(h[242], 0);
    const std::vector<uint8_t> file = readFile(base + ".orv");
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + kRawDataOffset, file.end()), encode16(expectedMeans(2), 2048));
}

TEST_F(AveragedImageSaver, OmeTiffPageHoldsWhatTheDocumentSays) {
    struct Case {
        uint32_t pixels, rows;
        uint16_t doubleData;
    };
    // The case of 100 pixels does not fill its 32 rows of 32 values and so covers the padding.
    for (const Case c : {Case{2048, 64, 0}, Case{2048, 64, 1}, Case{100, 32, 0}, Case{1024, 32, 1}}) {
        SCOPED_TRACE(testing::Message() << c.pixels << " pixels, doubles " << c.doubleData);
        takeSnap(c.pixels, 1, 3, 16);
        const std::string base = path("avg" + std::to_string(c.pixels) + "_" + std::to_string(c.doubleData));
        ASSERT_EQ(OrvaneSaveAveragedImgDisk(&handle, 1, base.c_str(), ORVANE_FORMAT_OME_TIFF, c.doubleData),
                  STATUS_OK);
        const std::string file = base + ".ome.tiff";
        const TiffFile tiff = readTiff(file);
        ASSERT_TRUE(tiff.opened);
        ASSERT_EQ(tiff.pages.size(), 1u);
        EXPECT_TRUE(tiff.messages.empty());
        const TiffPage &page = tiff.pages[0];
        EXPECT_EQ(page.length, c.rows);
        EXPECT_EQ(page.bits, c.doubleData == 1 ? 64 : 16);
        EXPECT_EQ(page.sampleFormat, c.doubleData == 1 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        const std::vector<uint8_t> expected = c.doubleData == 1 ? encodeDouble(expectedMeans(1), c.rows * 32)
                                                                : encode16(expectedMeans(1), c.rows * 32);
        EXPECT_EQ(page.strip, expected);  // values past the pixel count are 0
        EXPECT_EQ(pixelsAttribute(page.description, "Type"), c.doubleData == 1 ? "double" : "uint16");
        EXPECT_EQ(pixelsAttribute(page.description, "SizeT"), "1");
        EXPECT_EQ(pixelsAttribute(page.description, "SizeY"), std::to_string(c.rows));
        EXPECT_NE(page.description.find("K=\"Number of averaged frames\">3<"), std::string::npos);
        EXPECT_EQ(tiffdumpTags(file).size(), 1u);
        runTifffile(file, std::to_string(c.rows) + ",32", c.doubleData == 1 ? "float64" : "uint16", expected,
                    page.description);
    }
}

TEST_F(AveragedImageSaver, ChecksComeFirstAndCreateNoFile) {
    const std::string base = path("refused");
    // `context` is the function named in the error text. A bad counter is reported by the
    // averaging step, the other refusals by the save itself.
    struct Case {
        const char *what;
        uint16_t counter;
        uint32_t format;
        uint16_t doubleData;
        uint32_t flimState, snapValid;
        int32_t code;
        const char *context;
    };
    // Each row breaks one condition and keeps the others valid, so its code can have no other
    // cause.
    const Case cases[] = {
        {"no snap", 1, 0, 0, 0, 0, ERR_INVALID_OPERATION, "OrvaneSaveAveragedImgDisk"},
        {"FLIM on", 1, 0, 0, 1, 1, ERR_INVALID_OPERATION, "OrvaneSaveAveragedImgDisk"},
        {"format 1", 1, 1, 0, 0, 1, ERR_INVALID_OPERATION, "OrvaneSaveAveragedImgDisk"},
        {"double flag 2", 1, 0, 2, 0, 1, ERR_INVALID_OPERATION, "OrvaneSaveAveragedImgDisk"},
        {"counter 0", 0, 2, 0, 0, 1, ERR_OUT_OF_RANGE, "OrvaneAverageImg"},
        {"counter 4", 4, 0, 0, 0, 1, ERR_OUT_OF_RANGE, "OrvaneAverageImg"},
        {"counter 3 of a two-counter snap", 3, 2, 1, 0, 1, ERR_OUT_OF_RANGE, "OrvaneAverageImg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        takeSnap(2048, 2, 3, 16);
        // The state is changed after the snap, so that taking the snap cannot undo it.
        live().flimState = c.flimState;
        handle.runFlags.snapValid = c.snapValid != 0;
        StdoutCapture out;
        EXPECT_EQ(OrvaneSaveAveragedImgDisk(&handle, c.counter, base.c_str(), c.format, c.doubleData), c.code);
        EXPECT_NE(out.text().find(c.context), std::string::npos);
        EXPECT_TRUE(filesInDir().empty());
        EXPECT_EQ(handle.filePath[0], '\0');
    }
    StdoutCapture out;
    // The last row left a valid snap with FLIM off, so the null path alone causes this refusal.
    EXPECT_EQ(OrvaneSaveAveragedImgDisk(&handle, 1, nullptr, 0, 0), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneSaveAveragedImgDisk(nullptr, 1, base.c_str(), 0, 0), ERR_NULL_POINTER);
}

}  // namespace
}  // namespace orvane::test
