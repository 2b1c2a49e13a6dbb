/*
 * Checks the exact terminal text of the heat map and its colour bar: escape sequences, half-block
 * characters and line structure. The expected strings are put together from the same viridis
 * colours the renderer should pick, through foreground and background, and lines cuts the drawing
 * into terminal rows. Each character cell carries two image rows, the upper in one colour and the
 * lower in the other, so the cases turn on which of the two pixels exists.
 */
#include "orvane/formats/heat_map.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "orvane/formats/colour_map.h"

namespace orvane::tool {
namespace {

std::string foreground(const Rgb &c) {
    return "\x1b[38;2;" + std::to_string(c.red) + ";" + std::to_string(c.green) + ";" + std::to_string(c.blue) + "m";
}
std::string background(const Rgb &c) {
    return "\x1b[48;2;" + std::to_string(c.red) + ";" + std::to_string(c.green) + ";" + std::to_string(c.blue) + "m";
}

// Text after the last newline is not returned; it fails the expectation below instead.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the text ends in a newline";
    return result;
}

TEST(HeatMap, DrawsTwoPixelRowsPerLineWithTheUpperHalfBlock) {
    // Three rows: pixel (0,0) is the lowest value, (1,0) the highest, row 2 has one pixel.
    std::vector<uint16_t> counts(2 * 32 + 1, 5);
    counts[0] = 0;
    // Rows are 32 pixels wide, so index 32 is row 1, column 0, right below index 0. In the range 0
    // to 10 the two map to 0.0 and 1.0, and the filler 5 to 0.5.
    counts[32] = 10;
    const Image image = imageFromCounts(counts, false, 16);
    ASSERT_EQ(image.rows, 3u);
    const std::vector<std::string> text = lines(renderHeatMap(image, {0, 10}));
    ASSERT_EQ(text.size(), 2u);

    const std::string firstCell = foreground(viridis(0.0)) + background(viridis(1.0)) + "\u2580";
    // rfind from position 0 can match only at the start, which makes it a prefix test.
    EXPECT_EQ(text[0].rfind(firstCell, 0), 0u);
    const std::string middleCell = foreground(viridis(0.5)) + background(viridis(0.5)) + "\u2580";
    std::size_t cells = 0;
    // The block character takes three bytes in UTF-8, hence the step of 3.
    for (std::size_t at = 0; (at = text[0].find("\u2580", at)) != std::string::npos; at += 3) ++cells;
    EXPECT_EQ(cells, 32u);
    EXPECT_NE(text[0].find(middleCell), std::string::npos);
    // The four-byte reset must end the line, or its colours would run on into later output.
    EXPECT_EQ(text[0].substr(text[0].size() - 4), "\x1b[0m");

    // The last line has only an upper row: its one pixel on the terminal's
    // background, the 31 missing pixels blank.
    const std::string lastFirstCell = foreground(viridis(0.5)) + "\x1b[49m\u2580";
    EXPECT_EQ(text[1].rfind(lastFirstCell, 0), 0u);
    std::size_t blanks = 0;
    for (std::size_t at = 0; (at = text[1].find("\x1b[0m ", at)) != std::string::npos; at += 5) ++blanks;
    EXPECT_EQ(blanks, 31u);
}

TEST(HeatMap, ShowsALowerPixelAloneWithTheLowerHalfBlock) {
    Image image;
    image.rows = 2;
    image.values.assign(64, std::numeric_limits<double>::quiet_NaN());
    // The one finite value sits in row 1, column 0, so its cell has no upper pixel. It equals the
    // top of the range, hence viridis(1.0).
    image.values[32] = 4;
    const std::string text = renderHeatMap(image, {0, 4});
    EXPECT_EQ(text.rfind(foreground(viridis(1.0)) + "\x1b[49m\u2584", 0), 0u);
}

TEST(ColourBar, LabelsTheRangeAroundAGradient) {
    const std::string bar = renderColourBar({3, 1250.25}, 4, "counts");
    // Four cells sample the colours at i / 3, so both ends of the range are shown exactly.
    const std::string expected = "3 " + background(viridis(0.0)) + " " + background(viridis(1.0 / 3)) + " " +
                                 background(viridis(2.0 / 3)) + " " + background(viridis(1.0)) + " " +
                                 "\x1b[0m 1250 counts\n";
    // 1250.25 is shown with four significant digits.
    EXPECT_EQ(bar, expected);
    // No sequence at all for zero, because terminals take a cursor movement of 0 as 1.
    EXPECT_EQ(cursorUp(0), "");
    EXPECT_EQ(cursorUp(33), "\x1b[33A");
}

}  // namespace
}  // namespace orvane::tool
