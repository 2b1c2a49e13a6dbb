/*
 * Gathers count, sum and extremes image by image, then formats one table row per counter; the mean
 * is derived only when a row is printed.
 */
#include "statistics_table.h"

#include <cmath>
#include <cstdio>

namespace orvane::tool {

void CounterStatistics::add(const Image &image) {
    for (const double value : image.values) {
        if (std::isnan(value)) continue;
        // The first value sets both extremes; otherwise the initial 0 would stay as the minimum of
        // all-positive counts.
        if (values == 0 || value < minimum) minimum = value;
        if (values == 0 || value > maximum) maximum = value;
        total += value;
        ++values;
    }
}

std::string formatStatisticsTable(std::span<const CounterStatistics> counters, std::string_view label) {
    char heading[96];
    // A string_view need not end in a zero, so its length is passed as the precision. Width 7
    // matches the %7u of the rows.
    std::snprintf(heading, sizeof heading, "%7.*s    mean/pixel/frame         min         max    total counts\n",
                  static_cast<int>(label.size()), label.data());
    std::string text = heading;
    for (const CounterStatistics &statistics : counters) {
        char mean[32];
        std::snprintf(mean, sizeof mean, "%.4f", statistics.mean());
        char row[160];
        std::snprintf(row, sizeof row, "%7u  %18s  %10s  %10s  %14s\n", static_cast<unsigned>(statistics.counter),
                      mean, formatValue(statistics.minimum).c_str(), formatValue(statistics.maximum).c_str(),
                      formatValue(statistics.total).c_str());
        text += row;
    }
    return text;
}

}  // namespace orvane::tool
