/*
 * Builds raw file headers byte by byte and checks what is read back from them: where an image
 * lies, how many frame records a file of a given size holds, and how the header is described in
 * words. snapHeader gives a plain snap of two counters, and the later tests overwrite a few of its
 * fields to turn it into an averaged, FLIM or gated one. The bytes go to literal offsets rather
 * than through the header struct, so a shifted field shows up as a wrong value here.
 */
#include "orvane/formats/raw_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace orvane::tool {
namespace {

// The start of a raw file: the signature, then a header written the way the
// camera library lays it out, one field at a time (offsets in the header).
class HeaderBytes {
  public:
    HeaderBytes() {
        // A field that no test sets must read as 0, and short texts need zero bytes after them.
        bytes.fill(0);
        std::copy(rawSignature.begin(), rawSignature.end(), bytes.begin());
    }
    HeaderBytes &u8(std::size_t offset, uint8_t value) {
        bytes[rawSignatureSize + offset] = value;
        return *this;
    }
    // Low byte first: 2080 (0x0820) is stored as 0x20, 0x08.
    HeaderBytes &u16(std::size_t offset, uint16_t value) {
        u8(offset, static_cast<uint8_t>(value));
        u8(offset + 1, static_cast<uint8_t>(value >> 8));
        return *this;
    }
    HeaderBytes &u32(std::size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) u8(offset + i, static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }
    // Leaves out the closing zero because fields may touch: VC00000001 fills offsets 0 to 9 and
    // the next text starts at 10. The caller keeps offset plus length within bytes.
    HeaderBytes &text(std::size_t offset, const char *value) {
        std::memcpy(&bytes[rawSignatureSize + offset], value, std::strlen(value));
        return *this;
    }
    OrvaneRawHeader header() const { return rawHeaderOf(bytes); }
    std::array<uint8_t, rawDataOffset> bytes;
};

HeaderBytes snapHeader() {
    HeaderBytes h;
    h.text(0, "VC00000001").text(10, "$OR1-64X32").u16(42, 105).u8(44, 0).text(45, "2026-12-22T18:30:05");
    // 64 x 32 pixels of 16 bits make an image of 4096 bytes, and two counters a frame record of
    // 8192; the file sizes in the tests rest on this.
    h.u8(100, 64).u8(101, 32).u8(102, 16).u8(103, 2).u16(104, 2080).u16(106, 4).u8(108, 1).u8(109, 100);
    h.u16(110, 17).u8(112, 0).u8(113, 0).u32(114, 70000).u8(122, 50).u8(123, 25).u16(124, 0).u16(126, 2048);
    return h;
}

TEST(RawFile, LocatesImagesByFrameAndCounter) {
    const OrvaneRawHeader header = snapHeader().header();
    EXPECT_EQ(rawImageOffset(header, 1, 1), 1032u);
    // Frames and counters count from 1 and a frame's images lie together, so (3 - 1) x 2 + (2 - 1)
    // = 5 images come before this one.
    EXPECT_EQ(rawImageOffset(header, 3, 2), 1032u + 5u * 4096u);
    EXPECT_EQ(rawImageOffset(header, 70000, 2), 1032u + (2u * 69999u + 1u) * 4096u);  // past 32 bits
    EXPECT_TRUE(hasRawSignature(rawSignature));
    const std::array<uint8_t, 8> other{'K', 'V', 'T', 0xFF, 0x04, 0, 0, 1};
    EXPECT_FALSE(hasRawSignature(other));
    // Seven correct bytes are still refused: a span shorter than the signature is no match.
    EXPECT_FALSE(hasRawSignature(std::span(rawSignature).first(7)));
}

TEST(RawFile, DescribesASnapInWords) {
    const OrvaneRawHeader header = snapHeader().header();
    const std::string text = describeRawHeader(header, 1032 + 70000ull * 8192);
    for (const char *part : {"board serial VC00000001, device $OR1-64X32, firmware 1.05A",
                             "2026-12-22T18:30:05 (local time)", "70000 frames of 2 counters",
                             "32 pixels wide, 64 high (2048 per image), 16 bit unsigned", "2080 cycles (20.80 us)",
                             "4 summed frames per frame", "dead-time correction on", "hold-off code 17",
                             "gate 1 100 %, gate 2 50 %, gate 3 25 %"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // The colon in "gate:" matters, since the text does contain "gate 1 100 %".
    for (const char *absent : {"FLIM", "gate:", "Averaged", "Stored"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
}

TEST(RawFile, DescribesAveragedFlimAndShortFiles) {
    HeaderBytes averaged = snapHeader();
    averaged.u8(102, 64).u8(103, 2).u32(114, 1).u8(118, 1).u8(119, 2).u16(120, 1000).u8(232, 1).u16(233, 0).u16(235, 1035);
    // One mean image takes 2048 x 8 = 16384 bytes. If the two counters still counted, a record
    // would need 32768 bytes and the file would hold none.
    const OrvaneRawHeader meanHeader = averaged.header();
    // One image of 2048 doubles, although the snap had two counters.
    EXPECT_EQ(storedFrameRecords(meanHeader, 1032 + 2048 * 8), 1u);
    EXPECT_EQ(rawImageOffset(meanHeader, 1, 1), 1032u);
    const std::string mean = describeRawHeader(meanHeader, 1032 + 2048 * 8);
    EXPECT_NE(mean.find("one mean image"), std::string::npos) << mean;
    EXPECT_NE(mean.find("(2048 per image), 64-bit floating point"), std::string::npos) << mean;
    EXPECT_NE(mean.find("mean of counter 2 over 1000 frames"), std::string::npos) << mean;
    EXPECT_NE(mean.find("Coarse gate 1: open from cycle 0 to cycle 1035"), std::string::npos) << mean;

    HeaderBytes flim = snapHeader();
    // The 40 step images come from the frame count at 114, the 20 gate steps from 203. Bin width
    // is held in thousandths of a picosecond, so 20000 reads as 20.000 ps.
    flim.u8(103, 1).u32(114, 40).u8(200, 1).u16(201, 25).u16(203, 20).u32(205, 5000).u16(209, 20000);
    const std::string steps = describeRawHeader(flim.header(), std::nullopt);
    EXPECT_NE(steps.find("40 step images"), std::string::npos) << steps;
    EXPECT_NE(steps.find("20 gate steps of 25 bins, bin width 20.000 ps, frame length 5000 cycles"),
              std::string::npos) << steps;

    // A continuous file cut short: the header's count and what is stored differ.
    const std::string cut = describeRawHeader(snapHeader().header(), 1032 + 3 * 8192 + 100);
    // The 100 bytes left over belong to an unfinished fourth record and are not counted.
    EXPECT_NE(cut.find("the file holds 3 complete frame records (the header counts 70000)"), std::string::npos) << cut;
}

// Multi-gate starts and gaps are signed shifts: a window opening 250 bins
// before the period's zero reads -250, not 65286.
TEST(RawFile, DescribesMultiGateShiftsWithTheirSign) {
    struct Case {
        uint8_t kind;
        int16_t start, gap1, gap2;
        const char *expected;
    };
    for (const Case &c : {Case{2, -250, -40, 0, "Dual gate:     start -250, widths 30 and 20, gap -40, bin width 20.000 ps"},
                          Case{2, 120, 35, 0, "Dual gate:     start 120, widths 30 and 20, gap 35, bin width 20.000 ps"},
                          Case{3, -500, 10, -5,
                               "Triple gate:   start -500, widths 30, 20 and 10, gaps 10 and -5, bin width 20.000 ps"}}) {
        HeaderBytes h = snapHeader();
        // The casts keep the bit pattern: -40 is stored as 65496 and has to come back as -40. The
        // third width is set for the triple gate alone.
        h.u8(220, c.kind).u16(221, static_cast<uint16_t>(c.start)).u8(223, 30).u8(224, 20).u8(225, c.kind == 3 ? 10 : 0);
        h.u16(226, static_cast<uint16_t>(c.gap1)).u16(228, static_cast<uint16_t>(c.gap2)).u16(230, 20000);
        const std::string text = describeRawHeader(h.header(), std::nullopt);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.expected << "\n" << text;
    }
}

}  // namespace
}  // namespace orvane::tool
