/*
 * Checks the figures kept per counter (number of values, total, minimum, maximum, mean) and the
 * table printed from them. CounterStatistics gathers them image by image through add, and
 * snapStatistics computes them from the bytes of a whole snap. The simple route serves as the
 * reference for the fast one, so its own tests come first and use figures that can be worked out
 * by hand.
 */
#include "orvane/formats/statistics_table.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orvane::tool {
namespace {

TEST(CounterStatistics, AccumulatesOverFramesAndSkipsMissingPixels) {
    CounterStatistics statistics{.counter = 2};
    statistics.add(imageFromCounts(std::vector<uint16_t>{1, 2, 3}, false, 16));  // one row, 29 missing pixels
    statistics.add(imageFromCounts(std::vector<uint16_t>{9, 0, 5}, false, 16));
    // 3 + 3 pixels are counted, not the 64 places of two rows; otherwise the mean of 20 / 6 would
    // drop to 20 / 64.
    EXPECT_EQ(statistics.values, 6u);
    EXPECT_DOUBLE_EQ(statistics.total, 20.0);
    EXPECT_DOUBLE_EQ(statistics.minimum, 0.0);
    EXPECT_DOUBLE_EQ(statistics.maximum, 9.0);
    EXPECT_DOUBLE_EQ(statistics.mean(), 20.0 / 6.0);
    // With no values the mean is 0 rather than a division by zero.
    EXPECT_DOUBLE_EQ(CounterStatistics{}.mean(), 0.0);
}

TEST(CounterStatistics, ReadsSignedDataAsTwosComplementOfItsWidth) {
    CounterStatistics sixteen;
    sixteen.add(imageFromCounts(std::vector<uint16_t>{0xFFFF, 0x8000, 0x7FFF}, true, 16));
    EXPECT_DOUBLE_EQ(sixteen.minimum, -32768.0);
    EXPECT_DOUBLE_EQ(sixteen.maximum, 32767.0);
    // -1 - 32768 + 32767 = -2.
    EXPECT_DOUBLE_EQ(sixteen.total, -2.0);
    CounterStatistics eight;
    // The sign bit is bit 7 here: 0x00FF has to read as -1 although the 16-bit word that carries
    // it is positive.
    eight.add(imageFromCounts(std::vector<uint16_t>{0x00FF, 0x0080, 0x007F}, true, 8));
    EXPECT_DOUBLE_EQ(eight.minimum, -128.0);
    EXPECT_DOUBLE_EQ(eight.total, -2.0);
    CounterStatistics unsignedEight;
    unsignedEight.add(imageFromCounts(std::vector<uint16_t>{0x00FF}, false, 8));
    EXPECT_DOUBLE_EQ(unsignedEight.maximum, 255.0);
}

// The one pass over a snap against adding its images one by one, on random
// counts: 8 and 16 bit, signed and not, several counters, images wider than
// one 32-bit partial sum, and data that hold fewer frames than the snap.
TEST(ToolSnapStatistics, SameFiguresAsAddingEveryImage) {
    struct Case {
        unsigned bits;
        bool signedValues;
        uint32_t pixels;
        uint16_t imagesPerFrame;
        uint32_t frames;
        uint32_t heldFrames;
    };
    const Case cases[] = {
        {16, false, 2048, 3, 7, 7}, {8, false, 2048, 1, 9, 9}, {16, true, 100, 2, 5, 5},
        {8, true, 1024, 2, 4, 4},   {16, false, 5000, 1, 3, 3}, {8, false, 64, 3, 6, 4},
    };
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(11);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << "-bit signed " << c.signedValues << " pixels " << c.pixels
                                          << " images " << c.imagesPerFrame << " frames " << c.frames);
        const size_t bytesPerPixel = c.bits / 8;
        // Sized by the frames held, not those announced: the last case has bytes for 4 of its 6
        // frames, and the expected figures cover those 4.
        std::vector<uint8_t> data(static_cast<size_t>(c.heldFrames) * c.imagesPerFrame * c.pixels * bytesPerPixel);
        for (uint8_t &b : data) b = static_cast<uint8_t>(random());
        const std::vector<CounterStatistics> counters = snapStatistics(
            {data, c.pixels, c.imagesPerFrame, c.frames, c.bits, c.signedValues});
        // Must stop the test on a mismatch, because the loop below indexes counters by k.
        ASSERT_EQ(counters.size(), c.imagesPerFrame);
        for (uint16_t k = 0; k < c.imagesPerFrame; ++k) {
            CounterStatistics expected{.counter = static_cast<uint16_t>(k + 1)};
            for (uint32_t f = 0; f < c.heldFrames; ++f) {
                std::vector<uint16_t> counts(c.pixels);
                // Images lie frame by frame, and by counter within a frame. With 100 pixels of 2
                // bytes and 2 images per frame, f = 1 and k = 1 start at byte (1 x 2 + 1) x 200 =
                // 600.
                const size_t image = (static_cast<size_t>(f) * c.imagesPerFrame + k) * c.pixels * bytesPerPixel;
                for (uint32_t i = 0; i < c.pixels; ++i) {
                    // 16-bit counts are stored low byte first. 8-bit counts keep a zero high byte,
                    // and imageFromCounts gets the width to find the sign.
                    counts[i] = static_cast<uint16_t>(bytesPerPixel == 2 ? data[image + 2 * i] | data[image + 2 * i + 1] << 8
                                                                    : data[image + i]);
                }
                expected.add(imageFromCounts(counts, c.signedValues, c.bits));
            }
            EXPECT_EQ(counters[k].counter, expected.counter);
            EXPECT_EQ(counters[k].values, expected.values);
            // Exact comparison of doubles is right here: the totals are whole numbers far below
            // 2^53, so the order of adding cannot change them.
            EXPECT_EQ(counters[k].total, expected.total);
            EXPECT_EQ(counters[k].minimum, expected.minimum);
            EXPECT_EQ(counters[k].maximum, expected.maximum);
        }
    }
}

TEST(ToolSnapStatistics, NoWholeFrameGivesEmptyRows) {
    const std::vector<uint8_t> data(100, 7);
    // A frame needs 2 x 64 = 128 bytes and there are 100, so no frame is complete. Both rows must
    // still be there, with zeros in place of a minimum and maximum that were never set.
    const std::vector<CounterStatistics> counters = snapStatistics({data, 64, 2, 10, 8, false});
    ASSERT_EQ(counters.size(), 2u);
    EXPECT_EQ(counters[1].counter, 2);
    EXPECT_EQ(counters[1].values, 0u);
    EXPECT_EQ(counters[1].maximum, 0.0);
}

TEST(StatisticsTable, PrintsOneAlignedRowPerCounter) {
    CounterStatistics first{.counter = 1, .values = 4, .total = 6, .minimum = 0, .maximum = 3};
    // The mean is total / values, 123456789 / 4 = 30864197.25; a large total shows that the
    // columns stay aligned.
    CounterStatistics second{.counter = 2, .values = 4, .total = 123456789, .minimum = 7, .maximum = 65535};
    const std::vector<CounterStatistics> counters{first, second};
    EXPECT_EQ(formatStatisticsTable(counters),
              "counter    mean/pixel/frame         min         max    total counts\n"
              "      1              1.5000           0           3               6\n"
              "      2       30864197.2500           7       65535       123456789\n");
}

}  // namespace
}  // namespace orvane::tool
