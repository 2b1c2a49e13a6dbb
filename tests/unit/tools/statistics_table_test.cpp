#include "orvane/statistics_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::tool {
namespace {

TEST(CounterStatistics, AccumulatesOverFramesAndSkipsMissingPixels) {
    CounterStatistics statistics{.counter = 2};
    statistics.add(imageFromCounts(std::vector<uint16_t>{1, 2, 3}, false, 16));  // one row, 29 missing pixels
    statistics.add(imageFromCounts(std::vector<uint16_t>{9, 0, 5}, false, 16));
    EXPECT_EQ(statistics.values, 6u);
    EXPECT_DOUBLE_EQ(statistics.total, 20.0);
    EXPECT_DOUBLE_EQ(statistics.minimum, 0.0);
    EXPECT_DOUBLE_EQ(statistics.maximum, 9.0);
    EXPECT_DOUBLE_EQ(statistics.mean(), 20.0 / 6.0);
    EXPECT_DOUBLE_EQ(CounterStatistics{}.mean(), 0.0);
}

TEST(CounterStatistics, ReadsSignedDataAsTwosComplementOfItsWidth) {
    CounterStatistics sixteen;
    sixteen.add(imageFromCounts(std::vector<uint16_t>{0xFFFF, 0x8000, 0x7FFF}, true, 16));
    EXPECT_DOUBLE_EQ(sixteen.minimum, -32768.0);
    EXPECT_DOUBLE_EQ(sixteen.maximum, 32767.0);
    EXPECT_DOUBLE_EQ(sixteen.total, -2.0);
    CounterStatistics eight;
    eight.add(imageFromCounts(std::vector<uint16_t>{0x00FF, 0x0080, 0x007F}, true, 8));
    EXPECT_DOUBLE_EQ(eight.minimum, -128.0);
    EXPECT_DOUBLE_EQ(eight.total, -2.0);
    CounterStatistics unsignedEight;
    unsignedEight.add(imageFromCounts(std::vector<uint16_t>{0x00FF}, false, 8));
    EXPECT_DOUBLE_EQ(unsignedEight.maximum, 255.0);
}

TEST(StatisticsTable, PrintsOneAlignedRowPerCounter) {
    CounterStatistics first{.counter = 1, .values = 4, .total = 6, .minimum = 0, .maximum = 3};
    CounterStatistics second{.counter = 2, .values = 4, .total = 123456789, .minimum = 7, .maximum = 65535};
    const std::vector<CounterStatistics> counters{first, second};
    EXPECT_EQ(formatStatisticsTable(counters),
              "counter    mean/pixel/frame         min         max    total counts\n"
              "      1              1.5000           0           3               6\n"
              "      2       30864197.2500           7       65535       123456789\n");
}

}  // namespace
}  // namespace orvane::tool
