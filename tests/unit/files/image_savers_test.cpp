// The image savers on a snap built in the test: their checks, the raw and
// OME-TIFF files they write (read back by our reader, libtiff, tiffdump and
// tifffile), and what they do when files cannot be created or written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "files/ome_xml.h"
#include "files/raw_file_format.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "unit/files/snap_fixture.h"
#include "unit/files/tiff_reading.h"

namespace orvane::test {
namespace {

const std::vector<int> kFirstPageTags = {256, 257, 258, 259, 262, 270, 273, 277, 278, 279, 282, 283, 284, 296, 339};
const std::vector<int> kOtherPageTags = {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296, 339};

std::string attribute(const std::string &xml, const std::string &element, const std::string &name) {
    const size_t at = xml.find("<" + element);
    if (at == std::string::npos) return "<no element>";
    const std::regex pattern("[\\s]" + name + "=\"([^\"]*)\"");
    std::smatch match;
    const std::string rest = xml.substr(at, xml.find('>', at) - at);
    return std::regex_search(rest, match, pattern) ? match[1].str() : "<no attribute>";
}

std::string entry(const std::string &xml, const std::string &key) {
    const std::regex pattern("K=\"" + std::regex_replace(key, std::regex("[()%#]"), "\\$&") + "\">([^<]*)<");
    std::smatch match;
    return std::regex_search(xml, match, pattern) ? match[1].str() : "<no entry>";
}

class ImageSavers : public SnapFixture {
  protected:
    // Page `page` of a saved file must hold these bytes, zero-padded to the page.
    void expectPages(const TiffFile &tiff, const std::vector<std::vector<uint8_t>> &images, uint32_t rows,
                     uint32_t bits) {
        ASSERT_EQ(tiff.pages.size(), images.size());
        for (size_t p = 0; p < images.size(); ++p) {
            const TiffPage &page = tiff.pages[p];
            SCOPED_TRACE(testing::Message() << "page " << p);
            EXPECT_EQ(page.width, 32u);
            EXPECT_EQ(page.length, rows);
            EXPECT_EQ(page.rowsPerStrip, rows);
            EXPECT_EQ(page.bits, bits);
            EXPECT_EQ(page.sampleFormat, bits == 64 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
            EXPECT_EQ(page.compression, COMPRESSION_NONE);
            EXPECT_EQ(page.photometric, PHOTOMETRIC_MINISBLACK);
            EXPECT_EQ(page.samplesPerPixel, 1);
            EXPECT_EQ(page.planar, PLANARCONFIG_CONTIG);
            EXPECT_EQ(page.resolutionUnit, RESUNIT_NONE);
            EXPECT_EQ(page.xResolution, 1.0f);
            EXPECT_EQ(page.yResolution, 1.0f);
            EXPECT_EQ(page.strips, 1u);
            EXPECT_EQ(page.hasDescription, p == 0);
            std::vector<uint8_t> expected = images[p];
            expected.resize(size_t{rows} * 32 * bits / 8, 0);
            EXPECT_EQ(page.strip, expected);
        }
    }

    void expectTags(const std::string &file, size_t pages) {
        const auto tags = tiffdumpTags(file);
        ASSERT_EQ(tags.size(), pages) << file;
        for (size_t p = 0; p < pages; ++p) EXPECT_EQ(tags[p], p == 0 ? kFirstPageTags : kOtherPageTags) << p;
    }

    // tifffile reads the file as an application would.
    void expectTifffileReads(const std::string &file, const std::string &shape, const std::string &dtype,
                             const std::vector<std::vector<uint8_t>> &images, uint32_t rows, uint32_t bytes,
                             const std::string &document) {
        const std::string pixels = file + ".expected";
        {
            std::ofstream out(pixels, std::ios::binary);
            for (std::vector<uint8_t> image : images) {
                image.resize(size_t{rows} * 32 * bytes, 0);
                out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
            }
            std::ofstream(file + ".xml", std::ios::binary) << document;
        }
        const std::string script = std::string(ORVANE_TEST_SOURCE_DIR) + "/tests/support/check_ome_tiff.py";
        const std::string command = "/usr/bin/python3 '" + script + "' '" + file + "' " + shape + " " + dtype + " '" +
                                    pixels + "' '" + file + ".xml' >'" + file + ".log' 2>&1";
        const int status = std::system(command.c_str());
        std::filesystem::remove(pixels);
        std::filesystem::remove(file + ".xml");
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            std::filesystem::remove(file + ".log");
            GTEST_SKIP() << "python3-tifffile is not installed";
        }
        const std::vector<uint8_t> log = readFile(file + ".log");
        std::filesystem::remove(file + ".log");
        EXPECT_EQ(status, 0) << std::string(log.begin(), log.end());
    }

    std::vector<std::vector<uint8_t>> snapImages(uint64_t first, uint64_t count, uint64_t stride = 1) {
        std::vector<std::vector<uint8_t>> images;
        for (uint64_t i = 0; i < count; ++i) images.push_back(snapImage(first + i * stride));
        return images;
    }
};

TEST_F(ImageSavers, ChecksRefuseInOrderAndCreateNoFile) {
    const std::string base = path("refused");
    const std::string longBase = path("") + std::string(251 - path("").size() + 1, 'x');  // 252 + ".orv" = 256
    struct Case {
        const char *what;
        std::function<void(CameraHandle &)> setUp;
        std::function<int32_t(CameraHandle *)> call;
        int32_t code;
        const char *line;  // the status line's text after the context name
    };
    const char *kNull = "A NULL pointer was passed to the function.";
    const char *kInvalid = "The required operation is not valid.";
    const char *kRange = "The parameters provided to the function were outside the valid boundaries.";
    const Case cases[] = {
        {"null handle", nullptr, [&](CameraHandle *) { return OrvaneSaveImgDisk(nullptr, 1, 1, base.c_str(), 0); },
         ERR_NULL_POINTER, kNull},
        {"null base name", nullptr, [](CameraHandle *h) { return OrvaneSaveImgDisk(h, 1, 1, nullptr, 0); },
         ERR_NULL_POINTER, kNull},
        {"no snap", [](CameraHandle &h) { h.runFlags.snapValid = false; },
         [&](CameraHandle *h) { return OrvaneSaveImgDisk(h, 1, 1, base.c_str(), 0); }, ERR_INVALID_OPERATION,
         kInvalid},
        {"FLIM on", [](CameraHandle &h) { h.deviceRecord->settings->flimState = 1; },
         [&](CameraHandle *h) { return OrvaneSaveImgDisk(h, 1, 1, base.c_str(), 0); }, ERR_INVALID_OPERATION,
         kInvalid},
        {"first 0", nullptr, [&](CameraHandle *h) { return OrvaneSaveImgDisk(h, 0, 1, base.c_str(), 0); },
         ERR_OUT_OF_RANGE, kRange},
        {"last 0", nullptr, [&](CameraHandle *h) { return OrvaneSaveImgDisk(h, 0, 0, base.c_str(), 0); },
         ERR_OUT_OF_RANGE, kRange},
        {"last past the snap (before the format check)", nullptr,
         [&](CameraHandle *h) { return OrvaneSaveImgDisk(h, 1, 11, base.c_str(), 1); }, ERR_OUT_OF_RANGE, kRange},
        {"last below first", nullptr, [&](CameraHandle *h) { return OrvaneSaveImgDisk(h, 3, 2, base.c_str(), 0); },
         ERR_OUT_OF_RANGE, kRange},
        {"format 1", nullptr, [&](CameraHandle *h) { return OrvaneSaveImgDisk(h, 1, 1, base.c_str(), 1); },
         ERR_INVALID_OPERATION, kInvalid},
        {"name of 256 characters", nullptr,
         [&](CameraHandle *h) { return OrvaneSaveImgDisk(h, 1, 1, longBase.c_str(), ORVANE_FORMAT_RAW); },
         ERR_OUT_OF_RANGE, kRange},
        {"FLIM saver, null base", nullptr, [](CameraHandle *h) { return OrvaneSaveFlimDisk(h, nullptr, 0); },
         ERR_NULL_POINTER, kNull},
        {"FLIM saver, no snap", [](CameraHandle &h) { h.runFlags.snapValid = false; h.deviceRecord->settings->flimState = 1; },
         [&](CameraHandle *h) { return OrvaneSaveFlimDisk(h, base.c_str(), 0); }, ERR_INVALID_OPERATION, kInvalid},
        {"FLIM saver, FLIM off", nullptr, [&](CameraHandle *h) { return OrvaneSaveFlimDisk(h, base.c_str(), 0); },
         ERR_INVALID_OPERATION, kInvalid},
        {"FLIM saver, FLIM on but the snap is not a FLIM snap",
         [](CameraHandle &h) { h.deviceRecord->settings->flimState = 1; },
         [&](CameraHandle *h) { return OrvaneSaveFlimDisk(h, base.c_str(), 0); }, ERR_INVALID_OPERATION, kInvalid},
        {"FLIM saver, format 3",
         [](CameraHandle &h) { h.deviceRecord->settings->flimState = 1; h.snapSettings.flimState = 1; },
         [&](CameraHandle *h) { return OrvaneSaveFlimDisk(h, base.c_str(), 3); }, ERR_INVALID_OPERATION, kInvalid},
        {"FLIM saver, name of 256 characters",
         [](CameraHandle &h) { h.deviceRecord->settings->flimState = 1; h.snapSettings.flimState = 1; },
         [&](CameraHandle *h) { return OrvaneSaveFlimDisk(h, (longBase.substr(1)).c_str(), 0); }, ERR_OUT_OF_RANGE,
         kRange},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        takeSnap(2048, 2, 10, 16);
        live().flimState = 0;
        handle.rawHeader.fill(0xAA);
        if (c.setUp) c.setUp(handle);
        StdoutCapture out;
        EXPECT_EQ(c.call(&handle), c.code);
        const std::string text = out.text();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_TRUE(text.find("OrvaneSaveImgDisk") != std::string::npos ||
                    text.find("OrvaneSaveFlimDisk") != std::string::npos)
            << text;
        EXPECT_TRUE(filesInDir().empty());
        EXPECT_EQ(handle.rawHeader[0], 0xAA) << "a refused save changed the header block";
        EXPECT_EQ(handle.filePath[0], '\0');
    }
}

TEST_F(ImageSavers, CounterFileNamesAreCheckedBeforeAnyFileIsCreated) {
    takeSnap(2048, 3, 2, 8);
    // base.ome.tiff and base2.ome.tiff fit in 255 characters, base3.ome.tiff... too: make the
    // base so long that only the counter files pass 255 ("2" and "3" add one character).
    const std::string dirPart = path("");
    const std::string base = dirPart + std::string(255 - 9 - dirPart.size(), 'y');  // base.ome.tiff: 255
    StdoutCapture out;
    EXPECT_EQ(OrvaneSaveImgDisk(&handle, 1, 2, base.c_str(), ORVANE_FORMAT_OME_TIFF), ERR_OUT_OF_RANGE);
    EXPECT_TRUE(filesInDir().empty());
    // The same name as a raw file (base.orv, 251 characters) is fine.
    EXPECT_EQ(OrvaneSaveImgDisk(&handle, 1, 2, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    EXPECT_EQ(std::string(handle.filePath.data()), base + ".orv");
}

TEST_F(ImageSavers, RawRangeWritesWholeFramesAfterTheHeader) {
    takeSnap(2048, 2, 10, 16);
    const std::string base = path("range");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 3, 5, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    EXPECT_EQ(std::string(handle.filePath.data()), base + ".orv");
    const std::vector<uint8_t> file = readFile(base + ".orv");
    ASSERT_EQ(file.size(), kRawDataOffset + 3 * 2 * 2048 * 2);
    EXPECT_TRUE(std::equal(kRawFileMagic.begin(), kRawFileMagic.end(), file.begin()));
    EXPECT_TRUE(std::equal(handle.rawHeader.begin(), handle.rawHeader.end(), file.begin() + 8));
    EXPECT_EQ(getLe32(handle.rawHeader, raw_header::FRAME_RECORDS), 10u);
    std::vector<uint8_t> expected;
    for (uint64_t image = 4; image < 10; ++image) {
        const std::vector<uint8_t> bytes = snapImage(image);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + kRawDataOffset));

    // first = last = frame count: exactly the last frame.
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 10, 10, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    const std::vector<uint8_t> last = readFile(base + ".orv");
    ASSERT_EQ(last.size(), kRawDataOffset + 2 * 2048 * 2);
    const std::vector<uint8_t> image18 = snapImage(18);
    EXPECT_TRUE(std::equal(image18.begin(), image18.end(), last.begin() + kRawDataOffset));
}

TEST_F(ImageSavers, OmeTiffRangeGivesOneFilePerCounter) {
    takeSnap(2048, 2, 10, 16);
    live().signedData = 1;
    handle.snapSettings.signedData = 1;
    const std::string base = path("range");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 3, 5, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"range.ome.tiff", "range2.ome.tiff"}));
    EXPECT_EQ(std::string(handle.filePath.data()), base + "2.ome.tiff");

    for (uint32_t counter = 1; counter <= 2; ++counter) {
        SCOPED_TRACE(testing::Message() << "counter " << counter);
        const std::string file = base + (counter == 1 ? "" : "2") + ".ome.tiff";
        const TiffFile tiff = readTiff(file);
        ASSERT_TRUE(tiff.opened);
        EXPECT_TRUE(tiff.messages.empty()) << tiff.messages.front();
        const auto images = snapImages(4 + (counter - 1), 3, 2);
        expectPages(tiff, images, 64, 16);
        expectTags(file, 3);
        const std::string &document = tiff.pages[0].description;
        EXPECT_EQ(attribute(document, "ome:Image", "Name"), base);
        EXPECT_EQ(attribute(document, "ome:Pixels", "SizeT"), "3");
        EXPECT_EQ(attribute(document, "ome:Pixels", "SizeY"), "64");
        EXPECT_EQ(attribute(document, "ome:Pixels", "Type"), counter == 1 ? "uint16" : "int16");
        EXPECT_EQ(entry(document, "Counter#"), std::to_string(counter));

        // The whole document, exactly as the builder makes it for this counter.
        OmeStack stack;
        stack.counter = static_cast<int32_t>(counter);
        stack.name = base.c_str();
        stack.sizeT = 3;
        stack.pixelType = counter == 1 ? "uint16" : "int16";
        stack.pixelCount = 2048;
        std::vector<char> built(kOmeXmlBytes);
        BuildOmeXml(handle, stack, std::span<char, kOmeXmlBytes>(built.data(), kOmeXmlBytes));
        EXPECT_EQ(document, std::string(built.data()));

        expectTifffileReads(file, "3,64,32", "uint16", images, 64, 2, document);
    }
}

TEST_F(ImageSavers, ThreeCounterEightBitSnapAndOnePageFile) {
    takeSnap(1024, 3, 4, 8);
    const std::string base = path("three");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 2, 2, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"three.ome.tiff", "three2.ome.tiff", "three3.ome.tiff"}));
    for (uint32_t counter = 1; counter <= 3; ++counter) {
        const std::string file = base + (counter == 1 ? "" : std::to_string(counter)) + ".ome.tiff";
        const TiffFile tiff = readTiff(file);
        const auto images = snapImages(3 + (counter - 1), 1);
        expectPages(tiff, images, 32, 8);
        ASSERT_FALSE(tiff.pages.empty());
        EXPECT_EQ(attribute(tiff.pages[0].description, "ome:Pixels", "Type"), "uint8");
        expectTifffileReads(file, "32,32", "uint8", images, 32, 1, tiff.pages[0].description);
    }
}

TEST_F(ImageSavers, SubArrayPagesArePaddedWithZeros) {
    takeSnap(100, 1, 3, 16);
    const std::string base = path("sub");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 1, 3, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    const TiffFile tiff = readTiff(base + ".ome.tiff");
    const auto images = snapImages(0, 3);
    expectPages(tiff, images, 4, 16);  // 4 rows, the last 28 values 0
    EXPECT_EQ(attribute(tiff.pages[0].description, "ome:Pixels", "SizeY"), "4");
    EXPECT_EQ(entry(tiff.pages[0].description, "Number of pixels"), "100");
    expectTifffileReads(base + ".ome.tiff", "3,4,32", "uint16", images, 4, 2, tiff.pages[0].description);

    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 2, 3, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    std::vector<uint16_t> image(100);
    std::array<uint8_t, kRawHeaderBytes> header{};
    ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + ".orv").c_str(), 2, 1, image.data(), header.data()), STATUS_OK);
    EXPECT_EQ(header[raw_header::ROWS], 4);
    for (uint32_t p = 0; p < 100; ++p) ASSERT_EQ(image[p], pixelValue(2, p, 16)) << p;
}

TEST_F(ImageSavers, GeometryComesFromTheSnapNotFromLaterSettings) {
    takeSnap(2048, 2, 4, 16);
    live().pixelCount = 100;  // changed after the snap
    live().counterCount = 3;
    live().is16Bit = 0;
    live().frameCount = 1;
    const std::string base = path("later");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 4, 4, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    EXPECT_EQ(readFile(base + ".orv").size(), kRawDataOffset + 2 * 2048 * 2);
    EXPECT_EQ(getLe16(handle.rawHeader, raw_header::PIXEL_COUNT), 2048u);
    EXPECT_EQ(handle.rawHeader[raw_header::COUNTERS], 2);
    EXPECT_EQ(handle.rawHeader[raw_header::BITS_PER_PIXEL], 16);
    EXPECT_EQ(handle.rawHeader[raw_header::ROWS], 64);
    EXPECT_EQ(getLe32(handle.rawHeader, raw_header::FRAME_RECORDS), 4u);

    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 4, 4, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"later.ome.tiff", "later.orv", "later2.ome.tiff"}));
    const TiffFile tiff = readTiff(base + "2.ome.tiff");
    expectPages(tiff, snapImages(7, 1), 64, 16);
    EXPECT_EQ(attribute(tiff.pages[0].description, "ome:Pixels", "Type"), "uint16");
    EXPECT_EQ(entry(tiff.pages[0].description, "Number of pixels"), "2048");
}

TEST_F(ImageSavers, FlimSnapSavesEveryStepImage) {
    // 2 frames of 3 FLIM steps: 6 images, one per record.
    live().flimState = 1;
    live().flimSteps = 3;
    live().flimStepShift = 15;
    live().flimFrameLength = 5000;
    live().syncInFrames = 4;
    live().gateMode = {GateMode::Coarse, GateMode::Off, GateMode::Off};
    live().dualGateEnabled = 1;
    for (const uint32_t pixels : {2048u, 1024u}) {
        SCOPED_TRACE(testing::Message() << pixels << " pixels");
        takeSnap(pixels, 1, 2, 16, 3);
        const uint32_t rows = pixels == 2048 ? 64 : 32;
        const std::string base = path("flim" + std::to_string(pixels));
        ASSERT_EQ(OrvaneSaveFlimDisk(&handle, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
        const std::vector<uint8_t> file = readFile(base + ".orvf");
        ASSERT_EQ(file.size(), kRawDataOffset + 6 * size_t{pixels} * 2);
        const auto images = snapImages(0, 6);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_TRUE(std::equal(images[i].begin(), images[i].end(),
                                   file.begin() + static_cast<std::ptrdiff_t>(kRawDataOffset + i * pixels * 2)));
        const RawHeaderBlock header = handle.rawHeader;
        EXPECT_EQ(header[raw_header::ROWS], rows);
        EXPECT_EQ(getLe32(header, raw_header::FRAME_RECORDS), 6u);
        EXPECT_EQ(getLe16(header, raw_header::SYNC_IN_FRAMES), 12u);
        EXPECT_EQ(header[raw_header::FLIM_PRESENT], 1);
        EXPECT_EQ(getLe16(header, raw_header::FLIM_STEPS), 3u);
        EXPECT_EQ(getLe16(header, raw_header::FLIM_STEP_SHIFT), 15u);
        EXPECT_EQ(getLe32(header, raw_header::FLIM_FRAME_LENGTH), 5000u);
        EXPECT_EQ(header[raw_header::MULTI_GATE_KIND], 0) << "the FLIM saver fills no gate block";
        EXPECT_EQ(header[raw_header::COARSE_GATE], 0);

        std::vector<uint16_t> image(pixels);
        std::array<uint8_t, kRawHeaderBytes> readHeader{};
        ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + ".orvf").c_str(), 5, 1, image.data(), readHeader.data()),
                  STATUS_OK);
        EXPECT_EQ(image[7], pixelValue(4, 7, 16));

        ASSERT_EQ(OrvaneSaveFlimDisk(&handle, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
        const TiffFile tiff = readTiff(base + ".ome.tiff");
        expectPages(tiff, images, rows, 16);
        expectTags(base + ".ome.tiff", 6);
        const std::string &document = tiff.pages[0].description;
        EXPECT_EQ(attribute(document, "ome:Pixels", "SizeT"), "6");
        EXPECT_EQ(attribute(document, "ModuloAlongT", "End"), "3");
        EXPECT_EQ(entry(document, "Frames per sync-in pulse"), "12");
        EXPECT_EQ(entry(document, "Coarse gate 1 Start Position (ns)"), "0");
        expectTifffileReads(base + ".ome.tiff", "6," + std::to_string(rows) + ",32", "uint16", images, rows, 2,
                            document);
    }
}

TEST_F(ImageSavers, WriteFailuresReportFileCreateAndLeaveNoPartialFile) {
    takeSnap(2048, 2, 3, 16);
    // A full disk under both formats: /dev/full behind the composed names.
    for (const uint32_t format : {ORVANE_FORMAT_RAW, ORVANE_FORMAT_OME_TIFF}) {
        const std::string base = path("full");
        const std::string name = base + (format == ORVANE_FORMAT_RAW ? ".orv" : ".ome.tiff");
        std::filesystem::create_symlink("/dev/full", name);
        StdoutCapture out;
        EXPECT_EQ(OrvaneSaveImgDisk(&handle, 1, 3, base.c_str(), format), ERR_FILE_CREATE) << format;
        EXPECT_EQ(out.text().substr(0, 58), "(ERROR) OrvaneSaveImgDisk: Unable to create a file.\n");
        EXPECT_FALSE(std::filesystem::is_symlink(name)) << "the partly written file stays";
        EXPECT_TRUE(filesInDir().empty()) << "a file of the failed call stays";
        EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    }
    // The counter-2 file cannot be written: the counter-1 file goes too.
    {
        const std::string base = path("second");
        std::filesystem::create_symlink("/dev/full", base + "2.ome.tiff");
        StdoutCapture out;
        EXPECT_EQ(OrvaneSaveImgDisk(&handle, 1, 3, base.c_str(), ORVANE_FORMAT_OME_TIFF), ERR_FILE_CREATE);
        EXPECT_TRUE(filesInDir().empty());
    }
    // The counter-2 file cannot be created: the counter-1 file this call created is removed.
    {
        const std::string base = path("blocked");
        std::filesystem::create_directory(base + "2.ome.tiff");
        StdoutCapture out;
        EXPECT_EQ(OrvaneSaveImgDisk(&handle, 1, 3, base.c_str(), ORVANE_FORMAT_OME_TIFF), ERR_FILE_CREATE);
        EXPECT_EQ(filesInDir(), (std::vector<std::string>{"blocked2.ome.tiff"}));
        std::filesystem::remove(base + "2.ome.tiff");
    }
    // A directory that does not exist.
    live().flimState = 1;
    handle.snapSettings.flimState = 1;
    StdoutCapture out;
    EXPECT_EQ(OrvaneSaveFlimDisk(&handle, path("none/flim").c_str(), ORVANE_FORMAT_RAW), ERR_FILE_CREATE);
    EXPECT_EQ(out.text(), "(ERROR) OrvaneSaveFlimDisk: Unable to create a file.\n");
}

TEST_F(ImageSavers, ExistingFileIsReplaced) {
    takeSnap(2048, 1, 2, 8);
    const std::string base = path("again");
    std::ofstream(base + ".orv") << std::string(100000, 'z');
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 1, 1, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    EXPECT_EQ(readFile(base + ".orv").size(), kRawDataOffset + 2048);
}

}  // namespace
}  // namespace orvane::test
