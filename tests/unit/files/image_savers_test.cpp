// The image savers on a snap built in the test: their checks, the raw and
// OME-TIFF files they write (read back by our reader, libtiff, tiffdump and
// tifffile), and what they do when files cannot be created or written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "files/ome_xml.h"
#include "files/raw_file_format.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/full_disk.h"
#include "support/snap_fixture.h"
#include "support/taken_targets.h"
#include "support/tiff_reading.h"

namespace orvane::test {
namespace {

// Tag numbers a page directory must hold, in the ascending order TIFF asks for. Comparing the
// whole list means an extra tag fails just as a missing one does.
const std::vector<int> kFirstPageTags = {256, 257, 258, 259, 262, 270, 273, 277, 278, 279, 282, 283, 284, 296, 339};
// The same list without 270, the ImageDescription tag: the OME document belongs to the first page
// alone, so later pages have 14 tags and the first has 15.
const std::vector<int> kOtherPageTags = {256, 257, 258, 259, 262, 273, 277, 278, 279, 282, 283, 284, 296, 339};

// Looks in the first element whose tag starts with `element` and returns the text between the
// quotes. A missing element or attribute gives a marker string instead of an empty one, so a
// failed comparison shows which of the two was absent.
std::string attribute(const std::string &xml, const std::string &element, const std::string &name) {
    const size_t at = xml.find("<" + element);
    if (at == std::string::npos) return "<no element>";
    // The leading whitespace in the pattern keeps a name from matching the tail of a longer
    // attribute name.
    const std::regex pattern("[\\s]" + name + "=\"([^\"]*)\"");
    std::smatch match;
    // The text stops before the tag's closing bracket, so an attribute of a later element cannot
    // answer for this one. With no bracket found the length becomes huge and substr cuts it at the
    // end of the document.
    const std::string rest = xml.substr(at, xml.find('>', at) - at);
    return std::regex_search(rest, match, pattern) ? match[1].str() : "<no attribute>";
}

// Returns the text that follows the key up to the next tag, or a marker string when the key is
// absent. Tests also use the marker to assert that an entry was left out.
std::string entry(const std::string &xml, const std::string &key) {
    // Keys such as "Holdoff (ns)" contain regex characters. Unescaped, the parentheses would form
    // a group and the pattern would look for "Holdoff ns". The four characters listed here are the
    // ones escaped, so a key with another special character needs it added.
    const std::regex pattern("K=\"" + std::regex_replace(key, std::regex("[()%#]"), "\\$&") + "\">([^<]*)<");
    std::smatch match;
    return std::regex_search(xml, match, pattern) ? match[1].str() : "<no entry>";
}

// Shared checks for the saver tests. Images are numbered from 0 in snap order with the counters
// interleaved: with 2 counters, frame 3 is images 4 and 5. Frame numbers passed to the savers
// start at 1.
class ImageSavers : public SnapFixture {
  protected:
    // Page `page` of a saved file must hold these bytes, zero-padded to the page.
    void expectPages(const TiffFile &tiff, const std::vector<std::vector<uint8_t>> &images, uint32_t rows,
                     uint32_t bits) {
        // A wrong page count leaves this helper before a page is indexed, but the calling test
        // carries on after the call.
        ASSERT_EQ(tiff.pages.size(), images.size());
        for (size_t p = 0; p < images.size(); ++p) {
            const TiffPage &page = tiff.pages[p];
            SCOPED_TRACE(testing::Message() << "page " << p);
            // Pages are 32 pixels wide whatever the snap size, so 2048 pixels make 64 rows and
            // 1024 make 32.
            EXPECT_EQ(page.width, 32u);
            EXPECT_EQ(page.length, rows);
            // One strip covers the page, which is why page.strip below can be compared with the
            // complete image.
            EXPECT_EQ(page.rowsPerStrip, rows);
            EXPECT_EQ(page.bits, bits);
            // 64-bit pages hold floating point and the others unsigned integers. This holds for
            // signed data too: the sign is told in the OME document's pixel type, not in this tag.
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
            // Fills the last row with zeros as the saver must. For 100 pixels of 16 bits in 4 rows
            // the image has 200 bytes and the page 4 * 32 * 16 / 8 = 256, so 56 zero bytes are
            // added.
            expected.resize(size_t{rows} * 32 * bits / 8, 0);
            EXPECT_EQ(page.strip, expected);
        }
    }

    // Compares the tag lists that tiffdump prints with the two lists at the top, a view of the
    // file that does not depend on the library used to read the pixels.
    void expectTags(const std::string &file, size_t pages) {
        const auto tags = tiffdumpTags(file);
        ASSERT_EQ(tags.size(), pages) << file;
        for (size_t p = 0; p < pages; ++p) EXPECT_EQ(tags[p], p == 0 ? kFirstPageTags : kOtherPageTags) << p;
    }

    // tifffile reads the file as an application would.
    void expectTifffileReads(const std::string &file, const std::string &shape, const std::string &dtype,
                             const std::vector<std::vector<uint8_t>> &images, uint32_t rows, uint32_t bytes,
                             const std::string &document) {
        // The expected pixels and document go to files beside the image for the script to compare.
        // They are removed again below, because tests list the folder's contents.
        const std::string pixels = file + ".expected";
        {
            // The inner block closes the stream, so the pixels are on disk before the script
            // starts.
            std::ofstream out(pixels, std::ios::binary);
            // Each image is taken by value, so padding it leaves the caller's images unchanged for
            // later checks.
            for (std::vector<uint8_t> image : images) {
                image.resize(size_t{rows} * 32 * bytes, 0);
                out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
            }
            std::ofstream(file + ".xml", std::ios::binary) << document;
        }
        const std::string script = std::string(ORVANE_TEST_SOURCE_DIR) + "/tests/support/check_ome_tiff.py";
        // Paths are quoted for the shell; shape and type are plain words such as 3,64,32 and
        // uint16. Both output streams go to a log, which becomes the failure message.
        const std::string command = "/usr/bin/python3 '" + script + "' '" + file + "' " + shape + " " + dtype + " '" +
                                    pixels + "' '" + file + ".xml' >'" + file + ".log' 2>&1";
        const int status = std::system(command.c_str());
        std::filesystem::remove(pixels);
        std::filesystem::remove(file + ".xml");
        // Exit status 77 is taken to mean that the Python module is missing. The skip marks the
        // test and returns from this helper, while the rest of the test body still runs.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
            std::filesystem::remove(file + ".log");
            GTEST_SKIP() << "python3-tifffile is not installed";
        }
        // The log is read before it is removed, so that the message below can still quote it.
        const std::vector<uint8_t> log = readFile(file + ".log");
        std::filesystem::remove(file + ".log");
        EXPECT_EQ(status, 0) << std::string(log.begin(), log.end());
    }

    // Collects `count` images starting at `first`, `stride` apart. With the counter count as
    // stride it picks one counter: snapImages(4, 3, 2) gives images 4, 6 and 8, counter 1 of
    // frames 3 to 5 in a 2-counter snap.
    std::vector<std::vector<uint8_t>> snapImages(uint64_t first, uint64_t count, uint64_t stride = 1) {
        std::vector<std::vector<uint8_t>> images;
        for (uint64_t i = 0; i < count; ++i) images.push_back(snapImage(first + i * stride));
        return images;
    }
};

// Runs each refusal on a new snap and checks the code, the status line and that nothing was left
// behind: no file, no changed header block, no stored path.
TEST_F(ImageSavers, ChecksRefuseInOrderAndCreateNoFile) {
    const std::string base = path("refused");
    // The FLIM saver's suffix .orvf is one character longer, so its case drops one character from
    // this base: 251 + 5 = 256 again.
    const std::string longBase = path("") + std::string(251 - path("").size() + 1, 'x');  // 252 + ".orv" = 256
    // One refused call. `setUp` may be null; otherwise it spoils the snap or settings just before
    // the call. `call` receives the handle but may ignore it, as the null-handle case does.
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
    // A case with two faults fixes the order of the checks: frame 11 of 10 with format 1 must
    // report the range, not the format. The FLIM cases show that the current setting and the
    // snap's own setting must both be on.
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
        // 2048 pixels, 2 counters, 10 frames, 16 bits. The snap is taken again for each case
        // because the set-up functions alter the handle.
        takeSnap(2048, 2, 10, 16);
        // Earlier cases may have switched FLIM on, which would make the image saver refuse for the
        // wrong reason.
        live().flimState = 0;
        // A recognisable fill, so that a save that starts building its header before the checks
        // are done is noticed below.
        handle.rawHeader.fill(0xAA);
        if (c.setUp) c.setUp(handle);
        StdoutCapture out;
        EXPECT_EQ(c.call(&handle), c.code);
        const std::string text = out.text();
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        // The table mixes both savers, so either name is accepted as the context of the status
        // line.
        EXPECT_TRUE(text.find("OrvaneSaveImgDisk") != std::string::npos ||
                    text.find("OrvaneSaveFlimDisk") != std::string::npos)
            << text;
        EXPECT_TRUE(filesInDir().empty());
        EXPECT_EQ(handle.rawHeader[0], 0xAA) << "a refused save changed the header block";
        // The path is still empty because no call in this test gets as far as naming a file.
        EXPECT_EQ(handle.filePath[0], '\0');
    }
}

TEST_F(ImageSavers, CounterFileNamesAreCheckedBeforeAnyFileIsCreated) {
    takeSnap(2048, 3, 2, 8);
    // base.ome.tiff and base2.ome.tiff fit in 255 characters, base3.ome.tiff... too: make the
    // base so long that only the counter files pass 255 ("2" and "3" add one character).
    const std::string dirPart = path("");
    // The suffix .ome.tiff has 9 characters, so the base has 246. Counter 1's name has exactly 255
    // characters and is allowed; counter 2's has 256 and is not.
    const std::string base = dirPart + std::string(255 - 9 - dirPart.size(), 'y');  // base.ome.tiff: 255
    StdoutCapture out;
    EXPECT_EQ(OrvaneSaveImgDisk(&handle, 1, 2, base.c_str(), ORVANE_FORMAT_OME_TIFF), ERR_OUT_OF_RANGE);
    // Counter 1's file could have been created by itself. Its absence shows that the names of all
    // counters are checked before the first file is made.
    EXPECT_TRUE(filesInDir().empty());
    // The same name as a raw file (base.orv, 251 characters) is fine.
    EXPECT_EQ(OrvaneSaveImgDisk(&handle, 1, 2, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    EXPECT_EQ(std::string(handle.filePath.data()), base + ".orv");
}

// Frames 3 to 5 are inclusive and counted from 1. With 2 counters they are images (3 - 1) * 2 = 4
// up to 5 * 2 - 1 = 9, stored in snap order.
TEST_F(ImageSavers, RawRangeWritesWholeFramesAfterTheHeader) {
    takeSnap(2048, 2, 10, 16);
    const std::string base = path("range");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 3, 5, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    EXPECT_EQ(std::string(handle.filePath.data()), base + ".orv");
    const std::vector<uint8_t> file = readFile(base + ".orv");
    // 3 frames of 2 counters, 2048 pixels and 2 bytes each: 24576 bytes of pixels after the data
    // offset.
    ASSERT_EQ(file.size(), kRawDataOffset + 3 * 2 * 2048 * 2);
    EXPECT_TRUE(std::equal(kRawFileMagic.begin(), kRawFileMagic.end(), file.begin()));
    // The header block follows the 8 bytes of magic, and the handle keeps a copy of what was
    // written.
    EXPECT_TRUE(std::equal(handle.rawHeader.begin(), handle.rawHeader.end(), file.begin() + 8));
    // The header tells the snap's 10 frames, although the file holds 3. A reader must not take the
    // number of stored frames from this field.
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
    // Frame 10 starts at image (10 - 1) * 2 = 18. The size check above also shows that the longer
    // file of the first save was replaced.
    const std::vector<uint8_t> image18 = snapImage(18);
    EXPECT_TRUE(std::equal(image18.begin(), image18.end(), last.begin() + kRawDataOffset));
}

TEST_F(ImageSavers, OmeTiffRangeGivesOneFilePerCounter) {
    takeSnap(2048, 2, 10, 16);
    // With signed data on, counter 1 must still be declared uint16 and counter 2 int16, as the
    // type check below expects.
    live().signedData = 1;
    handle.snapSettings.signedData = 1;
    const std::string base = path("range");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 3, 5, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"range.ome.tiff", "range2.ome.tiff"}));
    // With several files in one save, the handle ends up with the name of the last one.
    EXPECT_EQ(std::string(handle.filePath.data()), base + "2.ome.tiff");

    for (uint32_t counter = 1; counter <= 2; ++counter) {
        SCOPED_TRACE(testing::Message() << "counter " << counter);
        // Counter 1 has no number in its name; later counters have theirs between the base name
        // and the extension.
        const std::string file = base + (counter == 1 ? "" : "2") + ".ome.tiff";
        const TiffFile tiff = readTiff(file);
        ASSERT_TRUE(tiff.opened);
        EXPECT_TRUE(tiff.messages.empty()) << tiff.messages.front();
        // Counter 1 gets images 4, 6 and 8, counter 2 gets 5, 7 and 9: the saver has to separate
        // the interleaved counters.
        const auto images = snapImages(4 + (counter - 1), 3, 2);
        expectPages(tiff, images, 64, 16);
        expectTags(file, 3);
        const std::string &document = tiff.pages[0].description;
        EXPECT_EQ(attribute(document, "ome:Image", "Name"), "range") << "the folder is no part of the name";
        EXPECT_EQ(attribute(document, "ome:Pixels", "SizeT"), "3");
        EXPECT_EQ(attribute(document, "ome:Pixels", "SizeY"), "64");
        EXPECT_EQ(attribute(document, "ome:Pixels", "Type"), counter == 1 ? "uint16" : "int16");
        EXPECT_EQ(entry(document, "Counter#"), std::to_string(counter));

        // The whole document, exactly as the builder makes it for this counter.
        OmeStack stack;
        stack.counter = static_cast<int32_t>(counter);
        // The base is passed with its folder, as the saver's caller gave it. The builder must drop
        // the folder itself, since the image name checked above is plain "range".
        stack.name = base.c_str();
        stack.sizeT = 3;
        stack.pixelType = counter == 1 ? "uint16" : "int16";
        stack.pixelCount = 2048;
        stack.rows = 64;
        std::vector<char> built(kOmeXmlBytes);
        // The builder is given the settings kept with the snap, so the expected document describes
        // the same acquisition as the saved one.
        const AcquisitionRecord source{*handle.deviceRecord, handle.snapSettings, handle.runFlags.backgroundSubtraction};
        BuildOmeXml(source, stack, std::span<char, kOmeXmlBytes>(built.data(), kOmeXmlBytes));
        // The buffer has a fixed size and the text ends at its first zero byte, so this compares
        // the text without the unused rest.
        EXPECT_EQ(document, std::string(built.data()));

        // The array type is uint16 for counter 2 as well, because the pages are tagged unsigned
        // even where the document says int16.
        expectTifffileReads(file, "3,64,32", "uint16", images, 64, 2, document);
    }
}

// The bytes FF and E9 do not form valid UTF-8 here. The file name must keep them as given, while
// the document, which has to be valid text, gets the replacement character U+FFFD (EF BF BD) for
// each.
TEST_F(ImageSavers, FileNameKeepsBytesTheDocumentNameReplaces) {
    takeSnap(1024, 1, 1, 8);
    const std::string base = path("run\xFF\xE9");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 1, 1, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    EXPECT_EQ(filesInDir(), std::vector<std::string>{"run\xFF\xE9.ome.tiff"});
    const TiffFile tiff = readTiff(base + ".ome.tiff");
    ASSERT_FALSE(tiff.pages.empty());
    EXPECT_EQ(attribute(tiff.pages[0].description, "ome:Image", "Name"), "run\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(ImageSavers, ThreeCounterEightBitSnapAndOnePageFile) {
    takeSnap(1024, 3, 4, 8);
    const std::string base = path("three");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 2, 2, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"three.ome.tiff", "three2.ome.tiff", "three3.ome.tiff"}));
    for (uint32_t counter = 1; counter <= 3; ++counter) {
        const std::string file = base + (counter == 1 ? "" : std::to_string(counter)) + ".ome.tiff";
        const TiffFile tiff = readTiff(file);
        // Frame 2 of a 3-counter snap starts at image (2 - 1) * 3 = 3, so counters 1 to 3 get
        // images 3, 4 and 5.
        const auto images = snapImages(3 + (counter - 1), 1);
        expectPages(tiff, images, 32, 8);
        ASSERT_FALSE(tiff.pages.empty());
        EXPECT_EQ(attribute(tiff.pages[0].description, "ome:Pixels", "Type"), "uint8");
        // A file with one page is expected as a plain 32 by 32 array, without a leading time axis.
        expectTifffileReads(file, "32,32", "uint8", images, 32, 1, tiff.pages[0].description);
    }
}

// 100 pixels do not fill rows of 32: the TIFF page needs 4 rows, 128 values. The raw file takes
// the pixels unpadded, as the read-back at the end shows.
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
    // The frame number counts within the file. The file starts at the snap's frame 2, so its frame
    // 2 is the snap's frame 3, image 2 counted from 0.
    ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + ".orv").c_str(), 2, 1, image.data(), header.data()), STATUS_OK);
    EXPECT_EQ(header[raw_header::ROWS], 4);
    for (uint32_t p = 0; p < 100; ++p) ASSERT_EQ(image[p], pixelValue(2, p, 16)) << p;
}

TEST_F(ImageSavers, GeometryComesFromTheSnapNotFromLaterSettings) {
    takeSnap(2048, 2, 4, 16);
    // Every size that shapes a file is changed here. A saver that used the current settings would
    // write the wrong number of bytes or refuse frame 4, as frameCount is now 1.
    live().pixelCount = 100;  // changed after the snap
    live().counterCount = 3;
    live().is16Bit = 0;
    live().frameCount = 1;
    const std::string base = path("later");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 4, 4, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    // One frame of 2 counters with 2048 pixels of 2 bytes, as the snap was taken, not 3 counters
    // of 100 one-byte pixels.
    EXPECT_EQ(readFile(base + ".orv").size(), kRawDataOffset + 2 * 2048 * 2);
    EXPECT_EQ(getLe16(handle.rawHeader, raw_header::PIXEL_COUNT), 2048u);
    EXPECT_EQ(handle.rawHeader[raw_header::COUNTERS], 2);
    EXPECT_EQ(handle.rawHeader[raw_header::BITS_PER_PIXEL], 16);
    EXPECT_EQ(handle.rawHeader[raw_header::ROWS], 64);
    EXPECT_EQ(getLe32(handle.rawHeader, raw_header::FRAME_RECORDS), 4u);

    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 4, 4, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    // A raw and an OME-TIFF save share a base name without touching each other's files. There is
    // no third file, although the settings now ask for 3 counters.
    EXPECT_EQ(filesInDir(), (std::vector<std::string>{"later.ome.tiff", "later.orv", "later2.ome.tiff"}));
    const TiffFile tiff = readTiff(base + "2.ome.tiff");
    // Counter 2 of frame 4 is image (4 - 1) * 2 + 1 = 7.
    expectPages(tiff, snapImages(7, 1), 64, 16);
    EXPECT_EQ(attribute(tiff.pages[0].description, "ome:Pixels", "Type"), "uint16");
    EXPECT_EQ(entry(tiff.pages[0].description, "Number of pixels"), "2048");
}

TEST_F(ImageSavers, FlimSnapSavesEveryStepImage) {
    // 2 frames of 3 FLIM steps: 6 images, one per record.
    live().flimState = 1;
    // The settings are made before the snap, because the savers report the values that were in
    // force when it was taken.
    live().flimSteps = 3;
    live().flimStepShift = 15;
    live().flimFrameLength = 5000;
    live().syncInFrames = 4;
    live().gateMode = {GateMode::Coarse, GateMode::Off, GateMode::Off};
    live().dualGateEnabled = 1;
    // Both sizes are run so that the row count is seen to follow the snap: 64 rows, then 32.
    for (const uint32_t pixels : {2048u, 1024u}) {
        SCOPED_TRACE(testing::Message() << pixels << " pixels");
        takeSnap(pixels, 1, 2, 16, 3);
        const uint32_t rows = pixels == 2048 ? 64 : 32;
        const std::string base = path("flim" + std::to_string(pixels));
        ASSERT_EQ(OrvaneSaveFlimDisk(&handle, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
        const std::vector<uint8_t> file = readFile(base + ".orvf");
        // Each step image is stored whole: 2 frames * 3 steps = 6 images of `pixels` 2-byte
        // values.
        ASSERT_EQ(file.size(), kRawDataOffset + 6 * size_t{pixels} * 2);
        const auto images = snapImages(0, 6);
        for (size_t i = 0; i < 6; ++i)
            EXPECT_TRUE(std::equal(images[i].begin(), images[i].end(),
                                   file.begin() + static_cast<std::ptrdiff_t>(kRawDataOffset + i * pixels * 2)));
        const RawHeaderBlock header = handle.rawHeader;
        EXPECT_EQ(header[raw_header::ROWS], rows);
        // In a FLIM file each step image counts as one record, so 2 frames are reported as 6.
        EXPECT_EQ(getLe32(header, raw_header::FRAME_RECORDS), 6u);
        // The setting is 4 frames per sync-in pulse, and each frame has 3 steps, so the header
        // gives 4 * 3 = 12. The document's entry below must agree.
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
        // The reader counts from 1, so its frame 5 is image 4 here. One pixel is enough to tell
        // the images apart, since the full bytes were compared above.
        EXPECT_EQ(image[7], pixelValue(4, 7, 16));

        ASSERT_EQ(OrvaneSaveFlimDisk(&handle, base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
        const TiffFile tiff = readTiff(base + ".ome.tiff");
        expectPages(tiff, images, rows, 16);
        expectTags(base + ".ome.tiff", 6);
        const std::string &document = tiff.pages[0].description;
        // The time axis runs over all 6 step images; the modulo annotation then tells that each
        // group of 3 is one frame.
        EXPECT_EQ(attribute(document, "ome:Pixels", "SizeT"), "6");
        EXPECT_EQ(attribute(document, "ModuloAlongT", "End"), "3");
        EXPECT_EQ(entry(document, "Frames per sync-in pulse"), "12");
        EXPECT_EQ(entry(document, "Coarse gate 1 Start Position (ns)"), "0");
        expectTifffileReads(base + ".ome.tiff", "6," + std::to_string(rows) + ",32", "uint16", images, rows, 2,
                            document);
    }
}

// One call of each saver in each format on base name `base`, and the names it writes.
struct SaveCall {
    // Names the case in failure traces.
    const char *what;
    std::function<int32_t(CameraHandle *, const char *)> save;
    // In the order of the counters, so the last entry is the last file of the call. The folder
    // listings expect exactly these files.
    std::vector<std::string> suffixes;  // appended to the base name
    // The function name in the status line. It also decides which kind of snap is prepared and
    // which header fields are compared, so a new saver has to be added in those places too.
    const char *context;
};

// The calls fit the snaps that snapFor makes: frames 1 to 3 are the whole snap, and the image
// saver's OME-TIFF suffixes assume 2 counters. Changing the snap there means changing the suffixes
// here.
std::vector<SaveCall> everySave() {
    return {
        {"image, raw", [](CameraHandle *h, const char *b) { return OrvaneSaveImgDisk(h, 1, 3, b, ORVANE_FORMAT_RAW); },
         {".orv"}, "OrvaneSaveImgDisk"},
        {"image, OME-TIFF",
         [](CameraHandle *h, const char *b) { return OrvaneSaveImgDisk(h, 1, 3, b, ORVANE_FORMAT_OME_TIFF); },
         {".ome.tiff", "2.ome.tiff"}, "OrvaneSaveImgDisk"},
        {"FLIM, raw", [](CameraHandle *h, const char *b) { return OrvaneSaveFlimDisk(h, b, ORVANE_FORMAT_RAW); },
         {".orvf"}, "OrvaneSaveFlimDisk"},
        {"FLIM, OME-TIFF",
         [](CameraHandle *h, const char *b) { return OrvaneSaveFlimDisk(h, b, ORVANE_FORMAT_OME_TIFF); },
         {".ome.tiff"}, "OrvaneSaveFlimDisk"},
        {"averaged, raw",
         [](CameraHandle *h, const char *b) { return OrvaneSaveAveragedImgDisk(h, 1, b, ORVANE_FORMAT_RAW, 0); },
         {".orv"}, "OrvaneSaveAveragedImgDisk"},
        {"averaged, OME-TIFF",
         [](CameraHandle *h, const char *b) { return OrvaneSaveAveragedImgDisk(h, 2, b, ORVANE_FORMAT_OME_TIFF, 1); },
         {".ome.tiff"}, "OrvaneSaveAveragedImgDisk"},
    };
}

// Fixture for saves onto names that are already in use. It prepares a snap fit for the given saver
// and fills the folder with files and links under the names that saver will write.
class SaveTargets : public ImageSavers {
  protected:
    // A 2-counter 16-bit snap of 3 frames, as a FLIM snap for the FLIM saver.
    void snapFor(const SaveCall &call) {
        const bool flim = std::string(call.context) == "OrvaneSaveFlimDisk";
        live().flimState = flim ? 1 : 0;
        live().flimSteps = flim ? 2 : 1;
        // A FLIM snap has 1 counter and 3 frames of 2 steps, the other kind 2 counters and 3
        // frames, so either way there are 6 images.
        takeSnap(2048, flim ? 1 : 2, 3, 16, flim ? 2 : 0);
    }
    void writeText(const std::string &file, const std::string &text) { std::ofstream(file) << text; }
    std::string readText(const std::string &file) {
        const std::vector<uint8_t> bytes = readFile(file);
        return {bytes.begin(), bytes.end()};
    }

    // An empty folder with the snap `call` saves and its names already taken:
    // with `linkFirst`, the first name is a link to "victim" and a second name
    // an earlier image file; otherwise the other way round.
    void occupyNames(const SaveCall &call, const std::string &base, bool linkFirst) {
        snapFor(call);
        // Clears what the previous round left, so that folder listings can be compared exactly.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        writeText(path("victim"), "the link's target");
        for (size_t i = 0; i < call.suffixes.size(); ++i) {
            const std::string name = base + call.suffixes[i];
            // True for the names that become links. With linkFirst, name 0 is a link and name 1 a
            // file; without it, the reverse. A save with one name therefore meets a link in one
            // round and a plain file in the other.
            if ((i == 0) == linkFirst) {
                std::filesystem::create_symlink(path("victim"), name);
            } else {
                writeText(name, "an earlier image");
            }
        }
    }
};

// A save that fails part way must leave the folder as it was: earlier files keep their text, links
// stay links, and the file a link points to is not written through it.
TEST_F(SaveTargets, FailedSaveLeavesFilesAndLinksOfItsNamesAsTheyWere) {
    for (const SaveCall &call : everySave()) {
        for (const bool linkFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << call.what << (linkFirst ? ", link" : ", file"));
            const std::string base = path("kept");
            occupyNames(call, base, linkFirst);
            const std::vector<std::string> before = filesInDir();
            StdoutCapture out;
            {
                // The limit applies inside this block alone, so the checks after it read and list
                // files under normal conditions.
                const FullDisk full(4096);  // every file of these saves is larger
                EXPECT_EQ(call.save(&handle, base.c_str()), ERR_FILE_CREATE);
            }
            EXPECT_EQ(out.text(), std::string("(ERROR) ") + call.context + ": Unable to create a file.\n");
            EXPECT_EQ(filesInDir(), before) << "a temporary file stays, or a name went";
            EXPECT_EQ(readText(path("victim")), "the link's target");
            for (size_t i = 0; i < call.suffixes.size(); ++i) {
                const std::string name = base + call.suffixes[i];
                // The same rule as in occupyNames; the two must stay in step.
                const bool link = (i == 0) == linkFirst;
                EXPECT_EQ(std::filesystem::is_symlink(name), link) << name;
                if (!link) {
                    EXPECT_EQ(readText(name), "an earlier image") << name;
                }
            }
        }
    }
}

// A successful save takes over the name itself. Where the name was a link, the link is replaced by
// a regular file and its target keeps its content.
TEST_F(SaveTargets, CompleteSaveReplacesAFileOrLinkOfItsNameNotTheLinkedFile) {
    for (const SaveCall &call : everySave()) {
        for (const bool linkFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << call.what << (linkFirst ? ", link" : ", file"));
            const std::string base = path("new");
            occupyNames(call, base, linkFirst);
            ASSERT_EQ(call.save(&handle, base.c_str()), STATUS_OK);
            std::vector<std::string> expected = {"victim"};
            for (const std::string &suffix : call.suffixes) {
                const std::string file = base + suffix;
                // symlink_status looks at the name without following it. A plain status call would
                // follow a link left in place to the regular file behind it and pass.
                EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file))) << suffix;
                const std::vector<uint8_t> bytes = readFile(file);
                // This also matches .orvf, so both raw kinds are checked for the magic and the
                // rest are opened as TIFF.
                const bool raw = suffix.find(".orv") != std::string::npos;
                EXPECT_TRUE(raw ? std::equal(kRawFileMagic.begin(), kRawFileMagic.end(), bytes.begin())
                                : readTiff(file).opened)
                    << suffix;
                expected.push_back("new" + suffix);
            }
            EXPECT_EQ(readText(path("victim")), "the link's target");
            // filesInDir lists names in sorted order, and "victim" was put in first.
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(filesInDir(), expected);
        }
    }
}

TEST_F(SaveTargets, NamesTakenByNoRegularFileAreRefusedUnopened) {
    for (const SaveCall &call : everySave()) {
        for (const TakenTarget &target : takenTargets()) {
            SCOPED_TRACE(testing::Message() << call.what << ", " << target.what);
            snapFor(call);
            std::filesystem::remove_all(dir);
            std::filesystem::create_directories(dir);
            const std::string base = path("taken");
            // The last name of the call is taken: no file of the call may be made.
            const std::string taken = base + call.suffixes.back();
            ASSERT_TRUE(target.make(taken));
            const std::vector<std::string> present = filesInDir();
            // Taken without following links, so that a link replaced by something else would show
            // as a changed type.
            const auto type = std::filesystem::symlink_status(taken).type();
            // Opening a FIFO for writing normally waits for a reader. With one held open, a save
            // that wrongly opened it would not hang, and what it wrote would wait here to be read.
            const int reader = openFifoReader(taken);
            StdoutCapture out;
            EXPECT_EQ(call.save(&handle, base.c_str()), ERR_FILE_CREATE);
            EXPECT_EQ(out.text(), std::string("(ERROR) ") + call.context + ": Unable to create a file.\n");
            EXPECT_EQ(filesInDir(), present);
            EXPECT_EQ(std::filesystem::symlink_status(taken).type(), type);
            if (reader >= 0) {
                char byte = 0;
                // 0 means end of file and -1 nothing to read; a result of 1 would be a byte
                // written by the save.
                EXPECT_LE(::read(reader, &byte, 1), 0) << "the save wrote into it";
                ::close(reader);
            }
        }
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
    EXPECT_TRUE(std::filesystem::exists("/dev/null"));
}

TEST_F(SaveTargets, BaseNamesThatNameNoFileAreRefused) {
    // An empty base name would give just the suffix, a hidden file in the working directory. If
    // such a file was there beforehand, its presence proves nothing, so the check at the end is
    // left out.
    const bool hiddenBefore = std::filesystem::exists(".orv") || std::filesystem::exists(".ome.tiff");
    for (const SaveCall &call : everySave()) {
        for (const std::string &base : {std::string(""), path("folder/"), std::string("/")}) {
            SCOPED_TRACE(testing::Message() << call.what << ", base name \"" << base << "\"");
            snapFor(call);
            // The folder exists, so "folder/" is refused for lacking a file name and not because
            // creating a file there would fail.
            std::filesystem::create_directories(path("folder"));
            StdoutCapture out;
            EXPECT_EQ(call.save(&handle, base.c_str()), ERR_OUT_OF_RANGE);
            EXPECT_NE(out.text().find(std::string(call.context) + ": The parameters provided"), std::string::npos);
            EXPECT_EQ(filesInDir(), std::vector<std::string>{"folder"});
            EXPECT_TRUE(std::filesystem::is_empty(path("folder")));
        }
    }
    if (!hiddenBefore) {
        EXPECT_FALSE(std::filesystem::exists(".orv"));
        EXPECT_FALSE(std::filesystem::exists(".ome.tiff"));
    }
}

// Gives each setting a distinct value, takes a snap, changes the settings and saves. The header
// fields and the document must show the values from before the change.
TEST_F(SaveTargets, EverySettingSavedIsTheSnapsNotOneSetSince) {
    // A header field by byte offset and size, with the value expected from the snap.
    struct Field {
        size_t offset, size;
        uint32_t snap;
    };
    const std::vector<Field> common = {{104, 2, 2000}, {106, 2, 3}, {108, 1, 1},  {109, 1, 41}, {110, 2, 20},
                                       {112, 1, 1},    {113, 1, 1}, {122, 1, 52}, {123, 1, 63}};
    // Fields whose value depends on the saver. At offset 124 the 4 frames per sync-in pulse are
    // stored as 4 by the image saver, as 4 * 2 steps = 8 by the FLIM saver and as 0 by the
    // averaging one. Bin widths are stored in thousandths: 17.5 becomes 17500.
    const std::map<std::string, std::vector<Field>> bySaver = {
        {"OrvaneSaveImgDisk", {{124, 2, 4}, {220, 1, 2}, {221, 2, 5}, {230, 2, 17500}, {232, 1, 1}, {233, 2, 7}}},
        {"OrvaneSaveFlimDisk", {{124, 2, 8}, {201, 2, 11}, {203, 2, 2}, {205, 4, 3000}, {209, 2, 18500}}},
        {"OrvaneSaveAveragedImgDisk", {{124, 2, 0}}},
    };
    for (const SaveCall &call : everySave()) {
        SCOPED_TRACE(call.what);
        // The previous round left the changed values behind, so each round starts from defaults.
        // The reference below stays valid because the record is assigned in place.
        live() = SettingsRecord{};
        SettingsRecord &s = live();
        s.integrationTime = 2000;
        s.summedFrames = 3;
        s.deadTimeCorrection = 1;
        s.gateDutyCycle = {41, 52, 63};
        s.holdOff = 20;
        s.signedData = 1;
        s.syncInFrames = 4;
        s.dualGateEnabled = 1;
        s.dualGateStart = 5;
        s.calibratedBinWidth = 17.5;
        s.gateMode = {GateMode::Coarse, GateMode::Coarse, GateMode::Coarse};
        s.coarseGateStart = {7, 8, 9};
        s.flimStepShift = 11;
        s.flimFrameLength = 3000;
        s.flimBinWidth = 18.5;
        // This flag is kept in the run flags, apart from the settings, and is on just while the
        // snap is taken. The document must still report it as 1.
        handle.runFlags.backgroundSubtraction = 1;
        snapFor(call);
        handle.runFlags.backgroundSubtraction = 0;
        // Setter calls after the snap change every one of them.
        s.integrationTime = 9999;
        s.summedFrames = 9;
        s.deadTimeCorrection = 0;
        s.gateDutyCycle = {99, 99, 99};
        s.holdOff = 99;
        s.signedData = 0;
        s.syncInFrames = 99;
        s.dualGateEnabled = 0;
        // Switched on after the snap alone, so a triple-gate entry in the document would come from
        // the current settings.
        s.tripleGateEnabled = 1;
        s.calibratedBinWidth = 99;
        s.gateMode = {GateMode::Off, GateMode::Off, GateMode::Off};
        s.coarseGateStart = {99, 99, 99};
        s.flimStepShift = 99;
        s.flimFrameLength = 99;
        s.flimBinWidth = 99;
        // The snap had 2 steps, so the value 5 must not reach the header or the document's modulo
        // range.
        s.flimSteps = 5;

        ASSERT_EQ(call.save(&handle, path("settings").c_str()), STATUS_OK);
        std::vector<Field> fields = common;
        // at() throws for a saver without a row in the table, so a new one cannot pass with its
        // own fields unchecked.
        const std::vector<Field> &own = bySaver.at(call.context);
        fields.insert(fields.end(), own.begin(), own.end());
        for (const Field &f : fields) {
            uint32_t value = 0;
            // Header values are little-endian: the bytes D0 07 at offset 104 give 0xD0 + (0x07 <<
            // 8) = 2000.
            for (size_t i = 0; i < f.size; ++i) value |= uint32_t{handle.rawHeader[f.offset + i]} << (8 * i);
            EXPECT_EQ(value, f.snap) << "header offset " << f.offset;
        }
        // Raw saves have no document, so their round ends with the header fields.
        if (call.suffixes.front() != ".ome.tiff") continue;
        const TiffFile tiff = readTiff(path("settings.ome.tiff"));
        ASSERT_FALSE(tiff.pages.empty());
        const std::string &document = tiff.pages[0].description;
        // The integration time is counted in steps of 10 ns: 2000 steps are 20000 ns.
        EXPECT_EQ(entry(document, "Hardware integration time (ns)"), "20000");
        EXPECT_EQ(entry(document, "Summed frames"), "3");
        EXPECT_EQ(entry(document, "Holdoff (ns)"), "20");
        EXPECT_EQ(entry(document, "Deadtime correction enabled"), "1");
        EXPECT_EQ(entry(document, "Background substraction enabled"), "1");
        // One frame sums 3 integrations of 20000 ns, so the pages are 60000 ns apart.
        EXPECT_EQ(attribute(document, "ome:Pixels", "TimeIncrement"), "60000");
        const bool flim = std::string(call.context) == "OrvaneSaveFlimDisk";
        // The FLIM frame length uses the same 10 ns steps, 3000 giving 30000, and the entry is
        // left out of documents for other snaps.
        EXPECT_EQ(entry(document, "FLIM frame length (ns)"), flim ? "30000" : "<no entry>");
        if (flim) {
            EXPECT_EQ(attribute(document, "ModuloAlongT", "End"), "2");
        }
        EXPECT_EQ(entry(document, "TripleGate Start Position"), "<no entry>");
    }
}

TEST_F(ImageSavers, WriteFailuresReportFileCreate) {
    takeSnap(2048, 2, 3, 16);
    // A directory that does not exist.
    live().flimState = 1;
    // Both FLIM flags are set so that the call passes the mode checks and fails at the missing
    // folder.
    handle.snapSettings.flimState = 1;
    StdoutCapture out;
    EXPECT_EQ(OrvaneSaveFlimDisk(&handle, path("none/flim").c_str(), ORVANE_FORMAT_RAW), ERR_FILE_CREATE);
    EXPECT_EQ(out.text(), "(ERROR) OrvaneSaveFlimDisk: Unable to create a file.\n");
}

TEST_F(ImageSavers, ExistingFileIsReplaced) {
    takeSnap(2048, 1, 2, 8);
    const std::string base = path("again");
    // A save that wrote over the old bytes without cutting the file would leave at least 100000
    // bytes, and the exact size below would not match.
    std::ofstream(base + ".orv") << std::string(100000, 'z');
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 1, 1, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    EXPECT_EQ(readFile(base + ".orv").size(), kRawDataOffset + 2048);
}

}  // namespace
}  // namespace orvane::test
