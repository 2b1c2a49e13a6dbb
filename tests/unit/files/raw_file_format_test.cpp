// The raw image file: header fields written by the savers, read back through
// OrvaneReadOrvaneFileFormatImage, and the reader's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files/raw_file_format.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/snap_fixture.h"

namespace orvane::test {
namespace {

using Header = std::array<uint8_t, kRawHeaderBytes>;

// Offsets count from the start of the header, not of the file. The expected value is the unsigned
// bit pattern, so a signed field such as a dual start of -3 is listed as 0xFFFD.
struct Field {
    const char *name;
    size_t offset;
    size_t size;  // 1, 2 or 4 bytes, little-endian
    uint32_t expected;
};

// Builds the value from the lowest byte up: 0x45 followed by 0x23 gives 0x45 | 0x23 << 8 = 0x2345.
// Each byte is widened to 32 bits before the shift, so the top byte of a four-byte field isn't
// shifted into a sign bit.
uint32_t fieldValue(const Header &header, const Field &field) {
    uint32_t value = 0;
    for (size_t i = 0; i < field.size; ++i) value |= uint32_t{header[field.offset + i]} << (8 * i);
    return value;
}

// Every byte outside the listed fields (and the texts) is zero.
void expectOnlyFields(const Header &header, const std::vector<Field> &fields) {
    // Starts as all false; bytes are then marked as accounted for, and whatever stays unmarked
    // must be zero.
    std::array<bool, kRawHeaderBytes> listed{};
    for (const Field &f : fields)
        for (size_t i = 0; i < f.size; ++i) listed[f.offset + i] = true;
    // Covers the serial (0 to 9), the device ID (10 to 41), the firmware fields (42 to 44) and the
    // timestamp (45 to 64). Their contents aren't judged here, so a test that cares about them has
    // to compare them itself.
    for (size_t i = 0; i < 65; ++i) listed[i] = true;  // serial, device ID, firmware, timestamp
    for (size_t i = 0; i < kRawHeaderBytes; ++i)
        if (!listed[i]) {
            EXPECT_EQ(header[i], 0) << "stray byte at header offset " << i;
        }
}

// Works in both directions: a listed field must hold its value, and a field the saver fills but
// the list omits is reported as a stray byte. Fields expected to be zero can therefore be left out
// of a list.
void expectFields(const Header &header, const std::vector<Field> &fields) {
    for (const Field &f : fields) EXPECT_EQ(fieldValue(header, f), f.expected) << f.name;
    expectOnlyFields(header, fields);
}

// A text that fills its field has no terminating zero, so the length is limited to the field size
// and doesn't run into the next field.
std::string headerText(const Header &header, size_t offset, size_t size) {
    const char *text = reinterpret_cast<const char *>(header.data() + offset);
    return std::string(text, strnlen(text, size));
}

class RawFileFormat : public SnapFixture {
  protected:
    void writeFile(const std::string &file, const std::vector<uint8_t> &bytes) {
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // when the reader opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    // A file with the signature, a header of `pixels`, `bits` and `counters`,
    // and `dataBytes` bytes of data counting up.
    std::string craftFile(uint32_t pixels, uint8_t bits, uint8_t counters, size_t dataBytes) {
        // Layout of the file: signature, header, then the pixel data. Header fields not set below
        // stay zero.
        std::vector<uint8_t> bytes(kRawFileMagic.begin(), kRawFileMagic.end());
        Header header{};
        header[raw_header::BITS_PER_PIXEL] = bits;
        header[raw_header::COUNTERS] = counters;
        // The count is stored in two bytes, low byte first: 2049 is 0x0801 and becomes 0x01, 0x08.
        // Larger counts than 65535 don't fit.
        header[raw_header::PIXEL_COUNT] = static_cast<uint8_t>(pixels);
        header[raw_header::PIXEL_COUNT + 1] = static_cast<uint8_t>(pixels >> 8);
        bytes.insert(bytes.end(), header.begin(), header.end());
        // i * 7 alone would repeat after 256 bytes, which would make images at multiples of 256
        // look the same. The i / 251 term breaks that: byte 0 is 0, while byte 256 is 1792 + 1,
        // stored as 1.
        for (size_t i = 0; i < dataBytes; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + i / 251));
        // The name is fixed, so a second call in the same test replaces the first file.
        const std::string file = path("crafted.orv");
        writeFile(file, bytes);
        return file;
    }
};

TEST_F(RawFileFormat, SavedHeaderRoundTripsFieldByFieldThroughTheReader) {
    SettingsRecord &s = live();
    s.integrationTime = 0x12345;  // low 16 bits stored
    s.summedFrames = 7;
    s.deadTimeCorrection = 1;
    s.gateDutyCycle = {41, 52, 63};
    s.holdOff = 0x10203;
    s.signedData = 1;
    s.syncInFrames = 12;
    s.dualGateEnabled = 1;
    // Negative on purpose: it is stored as the two bytes of 0xFFFD and must come back from the
    // decoder as -3.
    s.dualGateStart = -3;
    s.dualGateWidth1 = 40;
    s.dualGateWidth2 = 50;
    s.dualGateGap = 6;
    // Stored in thousandths with the rest cut off, not rounded: 17.8889 becomes 17888.
    s.calibratedBinWidth = 17.8889;
    // Gate 2 is fine rather than coarse, so its coarse start and stop must not reach the header
    // although they are set. They are missing from the list below, which makes expectOnlyFields
    // insist on zeros there.
    s.gateMode = {GateMode::Coarse, GateMode::Fine, GateMode::Coarse};
    s.coarseGateStart = {100, 200, 300};
    s.coarseGateStop = {400, 500, 600};
    handle.runFlags.backgroundSubtraction = 1;
    handle.deviceRecord->firmwareRevision = 1;
    takeSnap(2048, 2, 4, 16);

    const std::string base = path("round");
    // Saves frames 2 to 3 of a snap of four. The file then numbers its frames from 1, while the
    // header still records the snap's four.
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 2, 3, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);

    Header header{};
    std::vector<uint16_t> image(2048);
    // Asks for frame 1 and counter 1 of the file. The saver was given the name without its
    // extension, so ".orv" is added here.
    ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + ".orv").c_str(), 1, 1, image.data(), header.data()),
              STATUS_OK);
    // The reader must return the header exactly as the handle holds it, so the checks below apply
    // to both.
    EXPECT_EQ(header, handle.rawHeader);
    EXPECT_EQ(headerText(header, 0, 10), "1234ABC");
    EXPECT_EQ(headerText(header, 10, 32), "$OR1-64X32");
    EXPECT_EQ(headerText(header, 45, 20), kFixedTimestamp);
    expectFields(header, {
        {"firmware version", 42, 2, 105},
        {"firmware revision", 44, 1, 1},
        {"rows", 100, 1, 64},
        {"columns", 101, 1, 32},
        {"bits", 102, 1, 16},
        {"counters", 103, 1, 2},
        {"integration time", 104, 2, 0x2345},
        {"summed frames", 106, 2, 7},
        {"dead-time correction", 108, 1, 1},
        {"gate 1 duty cycle", 109, 1, 41},
        {"hold-off", 110, 2, 0x0203},
        {"background subtraction", 112, 1, 1},
        {"signed data", 113, 1, 1},
        {"frame records: the snap's count, not the range", 114, 4, 4},
        {"gate 2 duty cycle", 122, 1, 52},
        {"gate 3 duty cycle", 123, 1, 63},
        {"sync-in frames", 124, 2, 12},
        {"pixel count", 126, 2, 2048},
        {"multi-gate kind", 220, 1, 2},
        {"dual start", 221, 2, 0xFFFD},
        {"dual width 1", 223, 1, 40},
        {"dual width 2", 224, 1, 50},
        {"dual gap", 226, 2, 6},
        {"gate bin width", 230, 2, 17888},
        {"coarse 1 present", 232, 1, 1},
        {"coarse 1 start", 233, 2, 100},
        {"coarse 1 stop", 235, 2, 400},
        {"coarse 3 present", 242, 1, 1},
        {"coarse 3 start", 243, 2, 300},
        {"coarse 3 stop", 245, 2, 600},
    });

    // The library's decoder hands the same fields back by name.
    OrvaneRawHeader decoded{};
    ASSERT_EQ(OrvaneDecodeRawHeader(header.data(), &decoded), STATUS_OK);
    EXPECT_STREQ(decoded.boardSerial, "1234ABC");
    EXPECT_STREQ(decoded.deviceId, "$OR1-64X32");
    EXPECT_STREQ(decoded.timestamp, kFixedTimestamp);
    EXPECT_EQ(decoded.rows, 64);
    EXPECT_EQ(decoded.integrationCycles, 0x2345);
    EXPECT_EQ(decoded.holdOff, 0x0203);
    EXPECT_EQ(decoded.multiGateKind, 2);
    EXPECT_EQ(decoded.multiGateStart, -3);
    EXPECT_EQ(decoded.multiGateGap[0], 6);
    // Gate arrays in the decoded struct are indexed from 0, so index 1 is gate 2, the fine one.
    EXPECT_EQ(decoded.coarseGatePresent[1], 0);
    EXPECT_EQ(decoded.coarseGateStop[2], 600);

    // Frame 1 of the file is frame 2 of the snap; frame 2, counter 2 is snap image 5.
    std::vector<uint16_t> expected(2048);
    // Snap images are numbered from 0 with the counters of a frame side by side. Frame 2, counter
    // 1 of a two-counter snap is (2 - 1) * 2 + 0 = image 2.
    for (uint32_t p = 0; p < 2048; ++p) expected[p] = static_cast<uint16_t>(pixelValue(2, p, 16));
    EXPECT_EQ(image, expected);
    ASSERT_EQ(OrvaneReadOrvaneFileFormatImage((base + ".orv").c_str(), 2, 2, image.data(), header.data()),
              STATUS_OK);
    // Frame 2 of the file is frame 3 of the snap, so counter 2 is (3 - 1) * 2 + 1 = image 5.
    for (uint32_t p = 0; p < 2048; ++p) expected[p] = static_cast<uint16_t>(pixelValue(5, p, 16));
    EXPECT_EQ(image, expected);
}

TEST_F(RawFileFormat, TripleGateWinsOverDualAndFillsEveryGateField) {
    SettingsRecord &s = live();
    // The dual gate gets values of its own so that they would show if they leaked: neither 9 may
    // turn up in the gate fields.
    s.dualGateEnabled = 1;
    s.dualGateStart = 9;
    s.dualGateGap = 9;
    s.tripleGateEnabled = 1;
    s.tripleGateStart = 21;
    s.tripleGateWidth1 = 22;
    s.tripleGateWidth2 = 23;
    s.tripleGateWidth3 = 24;
    s.tripleGateGap1 = 25;
    s.tripleGateGap2 = 26;
    takeSnap(1024, 3, 2, 8);
    const std::string base = path("triple");
    ASSERT_EQ(OrvaneSaveImgDisk(&handle, 1, 2, base.c_str(), ORVANE_FORMAT_RAW), STATUS_OK);
    Header header{};
    // Looks at the header held by the handle after the save, without reading the file back.
    std::copy(handle.rawHeader.begin(), handle.rawHeader.end(), header.begin());
    // The dual start and gap share their offsets with the triple gate's start and first gap; width
    // 3 at 225 and gap 2 at 228 are used by the triple gate alone. The default bin width of 20 is
    // stored as 20000.
    expectFields(header, {
        {"firmware version", 42, 2, 105},
        {"rows", 100, 1, 32},
        {"columns", 101, 1, 32},
        {"bits", 102, 1, 8},
        {"counters", 103, 1, 3},
        {"integration time", 104, 2, 1040},
        {"summed frames", 106, 2, 1},
        {"gate 1 duty cycle", 109, 1, 100},
        {"hold-off", 110, 2, 10},
        {"frame records", 114, 4, 2},
        {"gate 2 duty cycle", 122, 1, 100},
        {"gate 3 duty cycle", 123, 1, 100},
        {"pixel count", 126, 2, 1024},
        {"multi-gate kind", 220, 1, 3},
        {"start", 221, 2, 21},
        {"width 1", 223, 1, 22},
        {"width 2", 224, 1, 23},
        {"width 3", 225, 1, 24},
        {"gap 1", 226, 2, 25},
        {"gap 2", 228, 2, 26},
        {"gate bin width", 230, 2, 20000},
    });
}

TEST_F(RawFileFormat, ReaderAddressesImagesAndWidensPixels) {
    struct Case {
        uint32_t pixels;
        uint8_t bits;
        uint8_t counters;
        uint32_t frame;
        uint16_t counter;
        size_t expectedOffset;  // of the image within the data
    };
    // An image's offset is ((frame - 1) * counters + counter - 1) times its size in bytes. Frame
    // 3, counter 2 of two gives 2 * 2 + 1 = 5 images of 4096 bytes; frame 2, counter 3 of three
    // gives 1 * 3 + 2 = 5 images of 2048 bytes.
    const Case cases[] = {
        {2048, 16, 2, 3, 2, 5 * 4096},  // frame 3, counter 2 of a two-counter 16-bit file
        {128, 16, 1, 1, 1, 0},          // a 128-pixel sub-array reads 128 pixels
        {2048, 8, 3, 2, 3, 5 * 2048},   // 8-bit values widen to 0..255
        {100, 64, 1, 2, 1, 200},        // a double file reads as 16-bit values
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " pixels, " << int{c.bits} << " bits");
        // Anything but 8 bits counts as two bytes per pixel, including the 64-bit case, so its
        // second frame of 100 pixels starts at byte 200.
        const size_t bytesPerPixel = c.bits == 8 ? 1 : 2;
        // The data stops exactly where the requested image ends, so a reader that asked for more
        // than the header's pixel count would run out of file and fail.
        const size_t dataBytes = c.expectedOffset + c.pixels * bytesPerPixel;
        const std::string file = craftFile(c.pixels, c.bits, c.counters, dataBytes);
        const std::vector<uint8_t> bytes = readFile(file);
        // One element more than the image, set to a marker that must survive the read.
        std::vector<uint16_t> image(c.pixels + 1, 0xBEEF);
        Header header{};
        ASSERT_EQ(OrvaneReadOrvaneFileFormatImage(file.c_str(), c.frame, c.counter, image.data(), header.data()),
                  STATUS_OK);
        for (uint32_t p = 0; p < c.pixels; ++p) {
            // Works out the expected pixel from the file's own bytes, independently of the reader:
            // past the signature and header, then to the image, then to the pixel.
            const uint8_t *at = bytes.data() + kRawDataOffset + c.expectedOffset + p * bytesPerPixel;
            const uint16_t want = bytesPerPixel == 1 ? at[0] : static_cast<uint16_t>(at[0] | at[1] << 8);
            ASSERT_EQ(image[p], want) << "pixel " << p;
        }
        EXPECT_EQ(image[c.pixels], 0xBEEF) << "wrote past the file's pixel count";
    }
}

TEST_F(RawFileFormat, ReaderRefusesWithTheRightCodeAndLine) {
    // A valid file of one counter and two frames. Frame 3 is a legal request whose data isn't
    // there, hence a read error, while counter 2 contradicts the header and is out of range.
    const std::string good = craftFile(2048, 8, 1, 2048 * 2);  // two frames
    const std::string shortFile = path("short.orv");
    writeFile(shortFile, {'K', 'V', 'T', 0xFF});
    const std::string foreign = path("foreign.orv");
    // Long enough to hold a full header, so the refusal has to come from the wrong signature and
    // not from a short read.
    std::vector<uint8_t> foreignBytes(2000, 0);
    foreignBytes[0] = 'I';
    writeFile(foreign, foreignBytes);
    const std::string signatureOnly = path("signature.orv");
    writeFile(signatureOnly, std::vector<uint8_t>(kRawFileMagic.begin(), kRawFileMagic.end()));

    struct Case {
        const char *what;
        const char *file;
        uint32_t frame;
        uint16_t counter;
        int32_t code;
    };
    // The last case is chosen so that (2097153 - 1) * 2048 is exactly 2^32. In 32 bits the offset
    // would wrap to 0 and the reader would quietly return frame 1.
    const Case cases[] = {
        {"no such file", "/nonexistent/x.orv", 1, 1, ERR_FILE_READ},
        {"shorter than the signature", shortFile.c_str(), 1, 1, ERR_FILE_READ},
        {"another signature", foreign.c_str(), 1, 1, ERR_FILE_READ},
        {"no header", signatureOnly.c_str(), 1, 1, ERR_FILE_READ},
        {"fewer pixels than the image", good.c_str(), 3, 1, ERR_FILE_READ},
        {"counter above the file's counters", good.c_str(), 1, 2, ERR_OUT_OF_RANGE},
        {"frame 0 (before the file)", good.c_str(), 0, 1, ERR_OUT_OF_RANGE},
        {"counter 0 (previous frame's last image)", good.c_str(), 2, 0, ERR_OUT_OF_RANGE},
        {"offset a 32-bit sum would wrap", good.c_str(), 2097153, 1, ERR_OUT_OF_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> image(2048);
        Header header{};
        // A fresh capture for each case, so the text compared below holds the one line printed by
        // this call.
        StdoutCapture out;
        EXPECT_EQ(OrvaneReadOrvaneFileFormatImage(c.file, c.frame, c.counter, image.data(), header.data()), c.code);
        const char *line = c.code == ERR_FILE_READ
                               ? "(ERROR) OrvaneReadOrvaneFileFormatImage: Unable to read a file.\n"
                               : "(ERROR) OrvaneReadOrvaneFileFormatImage: The parameters provided to the function "
                                 "were outside the valid boundaries.\n";
        EXPECT_EQ(out.text(), line);
    }
    std::vector<uint16_t> image(2048);
    Header header{};
    StdoutCapture out;
    EXPECT_EQ(OrvaneReadOrvaneFileFormatImage(nullptr, 1, 1, image.data(), header.data()), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneReadOrvaneFileFormatImage(good.c_str(), 1, 1, nullptr, header.data()), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneReadOrvaneFileFormatImage(good.c_str(), 1, 1, image.data(), nullptr), ERR_NULL_POINTER);
    // Three calls have printed into this capture by now, so the test searches for the message
    // instead of comparing the whole text.
    EXPECT_NE(out.text().find("OrvaneReadOrvaneFileFormatImage: A NULL pointer"), std::string::npos);
}

TEST_F(RawFileFormat, ReaderRefusesPixelCountsTheCameraNeverDeliversBeforeWritingAnything) {
    // Each file holds enough data for the count it claims: only the count is wrong.
    for (const uint32_t pixels : {65535u, 2049u, 2047u, 1025u, 1000u, 257u, 0u}) {
        SCOPED_TRACE(testing::Message() << pixels << " pixels");
        // Two bytes per pixel for one frame and one counter, so the data always matches the
        // claimed count and a short file can't be the cause of the refusal.
        const std::string file = craftFile(pixels, 16, 1, size_t{pixels} * 2);
        // Sized for a full 2048-pixel image, as a caller would have it. A claimed 65535 pixels
        // would overrun it if the reader believed the header, so the count must be rejected before
        // any pixel is copied.
        std::vector<uint16_t> image(2048, 0xBEEF);
        Header header{};
        // A pattern in the caller's header buffer shows whether the refused file's header was
        // copied out; all 1024 bytes must still hold it afterwards.
        header.fill(0xA5);
        StdoutCapture out;
        EXPECT_EQ(OrvaneReadOrvaneFileFormatImage(file.c_str(), 1, 1, image.data(), header.data()), ERR_FILE_READ);
        EXPECT_EQ(out.text(), "(ERROR) OrvaneReadOrvaneFileFormatImage: Unable to read a file.\n");
        EXPECT_EQ(std::count(image.begin(), image.end(), 0xBEEF), 2048) << "image written";
        EXPECT_EQ(std::count(header.begin(), header.end(), 0xA5), 1024) << "header written";
    }
    // The largest sub-array still reads.
    const std::string file = craftFile(256, 16, 1, 256 * 2);
    // Exactly as large as the image: 256 is accepted, while 257 in the loop above was refused.
    std::vector<uint16_t> image(256);
    Header header{};
    EXPECT_EQ(OrvaneReadOrvaneFileFormatImage(file.c_str(), 1, 1, image.data(), header.data()), STATUS_OK);
}

// Every field at its offset, little-endian, signed where the gates' shifts
// are: a block of distinct bytes, each field compared with its bytes.
TEST(RawHeaderDecoder, TakesEveryFieldFromItsOffset) {
    Header header{};
    // As 7 is odd, the byte values don't repeat within 256 positions, so a field taken from a
    // wrong offset gives a wrong value. The first zero byte falls at offset 201, behind the texts,
    // so the three texts fill their fields without a terminator.
    for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i * 7 + 0x81);
    // Borrows fieldValue for reading raw bytes; the name and expected value of the temporary Field
    // are unused.
    const auto at = [&](size_t offset, size_t size) { return fieldValue(header, {"", offset, size, 0}); };
    OrvaneRawHeader d{};
    ASSERT_EQ(OrvaneDecodeRawHeader(header.data(), &d), STATUS_OK);
    struct Case {
        const char *name;
        // 64 bits wide so that a full unsigned 32-bit field and a negative gate shift both fit and
        // can be compared in one table.
        int64_t decoded;
        size_t offset, size;
        bool isSigned = false;
    };
    const Case cases[] = {
        {"firmwareVersion", d.firmwareVersion, 42, 2},     {"firmwareRevision", d.firmwareRevision, 44, 1},
        {"rows", d.rows, 100, 1},                         {"columns", d.columns, 101, 1},
        {"bitsPerPixel", d.bitsPerPixel, 102, 1},         {"counters", d.counters, 103, 1},
        {"integrationCycles", d.integrationCycles, 104, 2}, {"summedFrames", d.summedFrames, 106, 2},
        {"deadTimeCorrection", d.deadTimeCorrection, 108, 1}, {"gate 1 duty", d.gateDutyCyclePercent[0], 109, 1},
        {"holdOff", d.holdOff, 110, 2},                   {"backgroundSubtraction", d.backgroundSubtraction, 112, 1},
        {"signedData", d.signedData, 113, 1},             {"frameRecords", d.frameRecords, 114, 4},
        {"averaged", d.averaged, 118, 1},                 {"averagedCounter", d.averagedCounter, 119, 1},
        {"averagedFrames", d.averagedFrames, 120, 2},     {"gate 2 duty", d.gateDutyCyclePercent[1], 122, 1},
        {"gate 3 duty", d.gateDutyCyclePercent[2], 123, 1}, {"syncInFrames", d.syncInFrames, 124, 2},
        {"pixelCount", d.pixelCount, 126, 2},             {"flimPresent", d.flimPresent, 200, 1},
        {"flimStepShift", d.flimStepShift, 201, 2},       {"flimSteps", d.flimSteps, 203, 2},
        {"flimFrameLength", d.flimFrameLength, 205, 4},   {"flimBinWidth", d.flimBinWidth, 209, 2},
        {"multiGateKind", d.multiGateKind, 220, 1},       {"multiGateStart", d.multiGateStart, 221, 2, true},
        {"width 1", d.multiGateWidthPercent[0], 223, 1},  {"width 2", d.multiGateWidthPercent[1], 224, 1},
        {"width 3", d.multiGateWidthPercent[2], 225, 1},  {"gap 1", d.multiGateGap[0], 226, 2, true},
        {"gap 2", d.multiGateGap[1], 228, 2, true},       {"multiGateBinWidth", d.multiGateBinWidth, 230, 2},
        {"coarse 1", d.coarseGatePresent[0], 232, 1},     {"coarse 1 start", d.coarseGateStart[0], 233, 2},
        {"coarse 1 stop", d.coarseGateStop[0], 235, 2},   {"coarse 2", d.coarseGatePresent[1], 237, 1},
        {"coarse 2 start", d.coarseGateStart[1], 238, 2}, {"coarse 3 stop", d.coarseGateStop[2], 245, 2},
    };
    for (const Case &c : cases) {
        const uint32_t raw = at(c.offset, c.size);
        // Signed fields are reinterpreted as 16-bit two's complement first. The start field at 221
        // holds 0x8C, 0x93, which is 0x938C and must decode to -27764 rather than 37772.
        const int64_t expected = c.isSigned ? int64_t{static_cast<int16_t>(raw)} : int64_t{raw};
        EXPECT_EQ(c.decoded, expected) << c.name;
    }
    // Texts filling their whole field still end in a zero here.
    EXPECT_EQ(std::string(d.boardSerial), std::string(reinterpret_cast<const char *>(header.data()), 10));
    // The decoded text must be exactly 32 characters long, which takes a terminator beyond the 32
    // bytes copied from the header.
    EXPECT_EQ(std::string(d.deviceId), std::string(reinterpret_cast<const char *>(header.data()) + 10, 32));
    EXPECT_EQ(std::string(d.timestamp), std::string(reinterpret_cast<const char *>(header.data()) + 45, 20));
}

TEST(RawHeaderDecoder, RefusesNullPointersWithItsLine) {
    Header header{};
    OrvaneRawHeader decoded{};
    StdoutCapture out;
    EXPECT_EQ(OrvaneDecodeRawHeader(nullptr, &decoded), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneDecodeRawHeader(header.data(), nullptr), ERR_NULL_POINTER);
    // One line per refused call, and the same line whichever of the two pointers is null.
    EXPECT_EQ(out.text(), "(ERROR) OrvaneDecodeRawHeader: A NULL pointer was passed to the function.\n"
                          "(ERROR) OrvaneDecodeRawHeader: A NULL pointer was passed to the function.\n");
}

TEST(RawHeaderBlocks, FlimBlockCarriesBinWidthTimesThousand) {
    SettingsRecord s;
    s.flimStepShift = 12;
    // Needs both bytes of its field: 300 is 0x012C. The frame length below has four different
    // bytes, so a wrong byte order would show.
    s.flimSteps = 300;
    s.flimFrameLength = 0x01020304;
    s.flimBinWidth = 20.0;
    Header header{};
    // Called directly on an empty header, without a snap or a file. The function sets the present
    // flag at 200 itself; the settings have no field for it here.
    fillRawHeaderFlim(header, s);
    const std::vector<Field> fields = {
        {"present", 200, 1, 1},   {"step shift", 201, 2, 12},          {"steps", 203, 2, 300},
        {"frame length", 205, 4, 0x01020304}, {"bin width", 209, 2, 20000},
    };
    // Checks the listed fields alone, not that the remaining bytes stayed zero.
    for (const Field &f : fields) EXPECT_EQ(fieldValue(header, f), f.expected) << f.name;
}

}  // namespace
}  // namespace orvane::test
