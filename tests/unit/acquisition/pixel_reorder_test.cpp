#include "acquisition/pixel_reorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/instruction_sets.h"

namespace orvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Pixel value of image `image`, pixel `k` in row order: distinct across the
// images of a case (modulo the unit width).
uint32_t pixelValue(uint32_t image, uint32_t k) { return (image * 7919u + k * 2654435761u) >> 7; }

// Positions count in pixels, not bytes, and a two-byte pixel is stored low byte first.
void putUnit(Bytes &bytes, size_t unit, uint32_t bytesPerPixel, uint32_t value) {
    bytes[unit * bytesPerPixel] = static_cast<uint8_t>(value);
    if (bytesPerPixel == 2) bytes[unit * 2 + 1] = static_cast<uint8_t>(value >> 8);
}

// The images in row order, as the application should see them.
Bytes expectedImages(uint32_t n, uint32_t p, uint32_t images) {
    Bytes out(static_cast<size_t>(n) * p * images);
    for (uint32_t g = 0; g < images; ++g) {
        for (uint32_t k = 0; k < n; ++k) putUnit(out, static_cast<size_t>(g) * n + k, p, pixelValue(g, k));
    }
    return out;
}

// The camera's side of the full array: pair j = 32q + c carries row q,
// column c first and row N/32 - 1 - q, column c second.
Bytes fullArrayWire(uint32_t n, uint32_t p, uint32_t images) {
    Bytes wire(static_cast<size_t>(n) * p * images);
    const uint32_t rows = n / 32;
    for (uint32_t g = 0; g < images; ++g) {
        const size_t base = static_cast<size_t>(g) * n;
        for (uint32_t j = 0; j < n / 2; ++j) {
            // For 2048 pixels there are 64 rows, so pair 33 gives q = 1 and c = 1: unit 66 holds
            // pixel 33 and unit 67 holds pixel 62 * 32 + 1 = 1985. First units walk down from the
            // top row, second units up from the bottom row.
            const uint32_t q = j / 32, c = j % 32;
            putUnit(wire, base + 2 * j, p, pixelValue(g, q * 32 + c));
            putUnit(wire, base + 2 * j + 1, p, pixelValue(g, (rows - 1 - q) * 32 + c));
        }
    }
    return wire;
}

// Sub-array: every pixel as (value, padding) in row order.
Bytes subArrayWire(uint32_t n, uint32_t p, uint32_t images) {
    Bytes wire(2 * static_cast<size_t>(n) * p * images);
    for (uint32_t g = 0; g < images; ++g) {
        for (uint32_t k = 0; k < n; ++k) {
            const size_t unit = 2 * (static_cast<size_t>(g) * n + k);
            putUnit(wire, unit, p, pixelValue(g, k));
            // The padding varies with the pixel so that a path that keeps the wrong unit of a pair
            // fails the comparison.
            putUnit(wire, unit + 1, p, 0xA5A5u ^ k);  // padding the camera sends
        }
    }
    return wire;
}

// One run per kernel set this processor runs (a set without kernels of its
// own would repeat a narrower one).
class ReorderPaths : public ::testing::TestWithParam<InstructionSet> {
  protected:
    void SetUp() override { test::skipUnlessOwnKernels(GetParam(), reorderKernelSet); }
};

// Output at `phase` bytes past a 64-byte line (1: the frame buffer after its
// width byte); a guard byte on each side must survive.
struct OddOutput {
    // Two extra bytes are the guards and 128 cover the worst shift: rounding up adds at most 63
    // and the phase at most 63 more, so start is at most 127 and the trailing guard still lies
    // inside the storage.
    explicit OddOutput(size_t bytes, size_t phase = 1) : storage(bytes + 2 + 128, 0xEE) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(storage.data()) + 1;
        start = (((base + 63) & ~uintptr_t{63}) + phase) - reinterpret_cast<uintptr_t>(storage.data());
    }
    std::span<uint8_t> span(size_t bytes) { return {storage.data() + start, bytes}; }
    Bytes content(size_t bytes) const { return Bytes(storage.begin() + start, storage.begin() + start + bytes); }
    bool guardsIntact(size_t bytes) const { return storage[start - 1] == 0xEE && storage[start + bytes] == 0xEE; }
    Bytes storage;
    size_t start;
};

TEST_P(ReorderPaths, FullAndHalfArrayImagesLandInRowOrder) {
    for (uint32_t n : {kFullArrayPixels, kHalfArrayPixels}) {
        for (uint32_t p : {1u, 2u}) {
            // Phase 0 is an aligned output, 1 lies just past a 64-byte line and 63 just before the
            // next, so wide stores meet both aligned and line-crossing addresses.
            for (size_t phase : {1, 0, 63}) {
                SCOPED_TRACE(::testing::Message() << "N " << n << " P " << p << " phase " << phase);
                const uint32_t images = 3;
                const Bytes wire = fullArrayWire(n, p, images);
                OddOutput out(wire.size(), phase);
                EXPECT_EQ(reorderFullArray(wire, out.span(wire.size()), {n, p}, GetParam()), images);
                EXPECT_EQ(out.content(wire.size()), expectedImages(n, p, images));
                EXPECT_TRUE(out.guardsIntact(wire.size()));
            }
        }
    }
}

// Phases 1 and 63 put a line boundary inside a 16-bit unit, 2 between units.
TEST_P(ReorderPaths, SubArrayKeepsTheFirstUnitOfEveryPair) {
    for (uint32_t n : {1u, 100u, 256u}) {
        for (uint32_t p : {1u, 2u}) {
            for (size_t phase : {1, 0, 2, 63}) {
                SCOPED_TRACE(::testing::Message() << "N " << n << " P " << p << " phase " << phase);
                const uint32_t images = 37;
                Bytes wire = subArrayWire(n, p, images);
                wire.resize(wire.size() + 3, 0x11);  // part of a further image: ignored
                const size_t outBytes = static_cast<size_t>(n) * p * images;
                OddOutput out(outBytes, phase);
                EXPECT_EQ(reorderSubArray(wire, out.span(outBytes), {n, p}, GetParam()), images);
                EXPECT_EQ(out.content(outBytes), expectedImages(n, p, images));
                EXPECT_TRUE(out.guardsIntact(outBytes));
            }
        }
    }
}

// Pixels of a sub-array arrive as one run of pairs across the images, so a
// transfer may end inside an image (100 pixels: 8 MiB is no whole number of
// images); the pixels it carries must land, and the next transfer goes on
// from the following pixel.
TEST_P(ReorderPaths, SubArrayTransferEndingInsideAnImageKeepsItsPixels) {
    for (uint32_t p : {1u, 2u}) {
        SCOPED_TRACE(::testing::Message() << "P " << p);
        const uint32_t n = 100, images = 37;
        const Bytes wire = subArrayWire(n, p, images);
        // 1234 pixels are 12 images and 34 pixels, so the second call starts at pixel 34 of image
        // 12 without being told. That works because a pair's place in the output depends only on
        // its place in the run.
        const size_t splitPixels = 1234;  // inside image 12
        const size_t splitWire = 2 * splitPixels * p;
        const size_t outBytes = static_cast<size_t>(n) * p * images;
        OddOutput out(outBytes);
        const std::span<uint8_t> all = out.span(outBytes);
        reorderSubArray(std::span(wire).first(splitWire), all.first(splitPixels * p), {n, p}, GetParam());
        reorderSubArray(std::span(wire).subspan(splitWire), all.subspan(splitPixels * p), {n, p}, GetParam());
        EXPECT_EQ(out.content(outBytes), expectedImages(n, p, images));
        EXPECT_TRUE(out.guardsIntact(outBytes));
    }
}

TEST_P(ReorderPaths, OutputNeverGrowsPastItsSpan) {
    const Bytes wire = fullArrayWire(kHalfArrayPixels, 2, 4);
    // The wire holds four images, so it is the output span that limits the result to two.
    const size_t room = 2 * kHalfArrayPixels * 2 + 100;  // two images and a bit
    OddOutput out(room);
    EXPECT_EQ(reorderFullArray(wire, out.span(room), {kHalfArrayPixels, 2}, GetParam()), 2u);
    EXPECT_TRUE(out.guardsIntact(room));
    const Bytes expected = expectedImages(kHalfArrayPixels, 2, 2);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.content(room).begin()));
}

TEST_P(ReorderPaths, SameBytesAsThePlainPathOnRandomData) {
    std::mt19937 random(5);
    for (uint32_t n : {kFullArrayPixels, kHalfArrayPixels, 256u, 100u, 7u}) {
        for (uint32_t p : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << "N " << n << " P " << p);
            Bytes wire(static_cast<size_t>(n) * p * 2 * 5);
            for (uint8_t &b : wire) b = static_cast<uint8_t>(random());
            Bytes plain(wire.size(), 0), fast(wire.size(), 0);
            if (n >= kHalfArrayPixels) {
                reorderFullArray(wire, plain, {n, p}, InstructionSet::Plain);
                reorderFullArray(wire, fast, {n, p}, GetParam());
            } else {
                reorderSubArray(wire, plain, {n, p}, InstructionSet::Plain);
                reorderSubArray(wire, fast, {n, p}, GetParam());
            }
            EXPECT_EQ(fast, plain);
        }
    }
}

TEST_P(ReorderPaths, LiveFrameIsSixteenBitWithHighBytesZeroIn8BitMode) {
    struct Case {
        uint32_t n;
        uint32_t counters;
    };
    for (const Case c : {Case{kFullArrayPixels, 3}, Case{kHalfArrayPixels, 2}, Case{256, 1}, Case{32, 1}}) {
        for (bool sixteenBit : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "N " << c.n << " counters " << c.counters << " 16-bit " << sixteenBit);
            // The extra byte guards the largest frame, three counters of the full array. Smaller
            // frames must leave the byte after them at 0xEE although the span has room and staging
            // still holds 0x5A there.
            Bytes staging(12288, 0x5A), image(12288 + 1, 0xEE);
            Bytes wire = c.n >= kHalfArrayPixels ? fullArrayWire(c.n, 2, c.counters) : subArrayWire(c.n, 2, 1);
            std::copy(wire.begin(), wire.end(), staging.begin());
            reorderLiveFrame(staging, std::span(image).first(12288), c.n, c.counters, sixteenBit, GetParam());
            Bytes expected = expectedImages(c.n, 2, c.counters);
            if (!sixteenBit) {
                // The wire built above has nonzero high bytes in this mode too, so the reorder has
                // to clear them and not just copy them.
                for (size_t i = 1; i < expected.size(); i += 2) expected[i] = 0;
            }
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin()));
            EXPECT_EQ(image[expected.size()], 0xEE);  // nothing past the frame
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ReorderPaths, test::everyInstructionSet(), test::instructionSetParamName);

// Wire positions named by the camera's documentation of its readout.
TEST(ReorderFormula, DocumentedWirePositions) {
    struct Case {
        uint32_t n, p;
        size_t wireByte;  // low byte of the unit
        size_t pixel;
    };
    constexpr uint32_t F = kFullArrayPixels, H = kHalfArrayPixels;
    // The fourth row by the pairing rule: unit F - 63 is the second of pair F/2 - 32, so q = F/64
    // - 1 and c = 0. It belongs to row F/32 - 1 - q = F/64, which starts at pixel F/2.
    const Case cases[] = {
        {F, 1, 0, 0},          {F, 1, 2, 1},          {F, 1, F - 2, F / 2 - 1}, {F, 1, F - 63, F / 2},
        {F, 1, F - 1, F / 2 + 31}, {F, 1, 1, F - 32}, {F, 1, 63, F - 1},
        {H, 2, 2 * H - 126, H / 2}, {H, 2, 2, H - 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "N " << c.n << " P " << c.p << " wire byte " << c.wireByte);
        Bytes wire(static_cast<size_t>(c.n) * c.p, 0), out(wire.size(), 0);
        wire[c.wireByte] = 0xC3;
        if (c.p == 2) wire[c.wireByte + 1] = 0x3C;
        reorderFullArray(wire, out, {c.n, c.p});
        EXPECT_EQ(out[c.pixel * c.p], 0xC3);
        if (c.p == 2) {
            EXPECT_EQ(out[c.pixel * 2 + 1], 0x3C);
        }
        // The other output bytes must still be zero, so the marked pixel was written to one place
        // only.
        EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<long>(out.size() - c.p));
    }
}

TEST(ReorderFormula, SubArrayOf256PixelsOver4Frames) {
    Bytes wire(2048);
    // Even bytes are pixels counting up modulo 256, odd bytes are padding. Output byte i must
    // therefore equal wire byte 2i, and 2048 wire bytes make four images of 256 pixels.
    for (size_t i = 0; i < wire.size(); ++i) wire[i] = static_cast<uint8_t>(i % 2 ? 0xFF : i / 2);
    Bytes out(1024, 0xEE);
    EXPECT_EQ(reorderSubArray(wire, out, {256, 1}), 4u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<uint8_t>(i)) << i;
}

TEST(ReorderFormula, LayoutsTheRuleDoesNotCoverWriteNothing) {
    Bytes wire(4096, 1), out(4096, 0);
    // An unsupported pixel count, a width of three bytes and an empty image each give a count of 0
    // and leave the output as it was.
    EXPECT_EQ(reorderFullArray(wire, out, {100, 1}), 0u);
    EXPECT_EQ(reorderFullArray(wire, out, {1024, 3}), 0u);
    EXPECT_EQ(reorderSubArray(wire, out, {0, 1}), 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 4096);
}

}  // namespace
}  // namespace orvane
