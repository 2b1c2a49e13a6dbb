/*
 * Renders images into RGB rasters and probes single picture pixels, then writes a raster as PNG
 * and decodes it with libpng to compare every byte. The tests take positions from pictureLayout,
 * which must get the row count, scale and label length that match the renderPicture call, or the
 * probes land in the wrong place. ramp supplies counts that are known from a pixel's index, and
 * pixelAt reads the packed raster.
 */
#include "orvane/formats/png_picture.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/formats/colour_map.h"

namespace orvane::tool {
namespace {

// Rows follow each other without padding, three bytes per pixel. The index is widened before
// multiplying, and x and y are not checked against the raster.
Rgb pixelAt(const RgbRaster &raster, uint32_t x, uint32_t y) {
    const uint8_t *p = &raster.pixels[(static_cast<std::size_t>(y) * raster.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Counts repeat 0 to 99 along the index: row 1, column 3 is index 35 and holds 35, while index 135
// holds 35 again.
Image ramp(std::size_t pixels) {
    std::vector<uint16_t> counts(pixels);
    for (std::size_t i = 0; i < pixels; ++i) counts[i] = static_cast<uint16_t>(i % 100);
    return imageFromCounts(counts, false, 16);
}

TEST(Picture, ScalesTheMapAndPutsTheColourBarBesideIt) {
    const Image image = ramp(2048);
    const RgbRaster raster = renderPicture(image, {0, 99}, 8);
    const PictureLayout layout = pictureLayout(64, 8, 2);  // labels "0" and "99"
    ASSERT_EQ(raster.width, layout.width);
    ASSERT_EQ(raster.height, layout.height);
    ASSERT_EQ(raster.pixels.size(), std::size_t{raster.width} * raster.height * 3);
    // 32 columns x 8 and, below, 2048 / 32 = 64 rows x 8.
    EXPECT_EQ(layout.mapWidth, 256u);
    EXPECT_EQ(layout.mapHeight, 512u);
    EXPECT_GT(layout.barX, layout.mapX + layout.mapWidth);

    // Every picture pixel of a camera pixel has the camera pixel's colour.
    for (const auto &[row, column] : {std::pair{0u, 0u}, {0u, 31u}, {1u, 3u}, {63u, 31u}}) {
        const Rgb expected = viridis(normalised(image.at(row, column), 0, 99));
        // Offsets 0 and 7 are the first and last picture pixels of an 8 x 8 block, so a block
        // shifted or sized wrongly by one shows up.
        for (const uint32_t dx : {0u, 7u}) {
            for (const uint32_t dy : {0u, 7u}) {
                EXPECT_EQ(pixelAt(raster, layout.mapX + column * 8 + dx, layout.mapY + row * 8 + dy), expected)
                    << row << "," << column;
            }
        }
    }
    // High counts at the top of the bar, low at the bottom.
    const uint32_t barMiddle = layout.barX + layout.barWidth / 2;
    EXPECT_EQ(pixelAt(raster, barMiddle, layout.mapY), viridis(1.0));
    EXPECT_EQ(pixelAt(raster, barMiddle, layout.mapY + layout.barHeight - 1), viridis(0.0));
}

TEST(Picture, LeavesTheMissingPixelsOfASubArrayEmptyAndKeepsRoomForTheLabels) {
    const Image image = ramp(40);  // two rows, the second with 8 pixels
    const RgbRaster raster = renderPicture(image, {0, 39}, 2);
    const PictureLayout layout = pictureLayout(2, 2, 2);
    ASSERT_EQ(raster.height, layout.height);
    // Two rows at scale 2 make a map only 4 picture pixels high, so the bar cannot simply take the
    // map's height.
    EXPECT_GE(layout.barHeight, 12u * layout.glyphScale);  // both labels fit above each other
    const Rgb emptyPixel = pixelAt(raster, 0, 0);          // the margin's colour
    // Row 1, column 8 would be index 40, the first one missing; column 7 is index 39, the last one
    // present.
    EXPECT_EQ(pixelAt(raster, layout.mapX + 8 * 2, layout.mapY + 1 * 2), emptyPixel);
    EXPECT_NE(pixelAt(raster, layout.mapX + 7 * 2, layout.mapY + 1 * 2), emptyPixel);
}

TEST(PngFile, DecodesToThePictureItWasWrittenFrom) {
    const RgbRaster raster = renderPicture(ramp(1024), {0, 99}, 3);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("orvane-png-test-" + std::to_string(::getpid()) + ".png")).string();
    std::string error;
    ASSERT_TRUE(writePng(path, raster, error)) << error;

    png_image decoded{};
    // libpng wants the structure zeroed and its version set before reading begins.
    decoded.version = PNG_IMAGE_VERSION;
    ASSERT_NE(png_image_begin_read_from_file(&decoded, path.c_str()), 0) << decoded.message;
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    decoded.format = PNG_FORMAT_RGB;
    EXPECT_EQ(decoded.width, raster.width);
    EXPECT_EQ(decoded.height, raster.height);
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(decoded));
    // A row stride of 0 means tightly packed rows, the layout of the raster, so the two buffers
    // compare directly.
    ASSERT_NE(png_image_finish_read(&decoded, nullptr, pixels.data(), 0, nullptr), 0) << decoded.message;
    EXPECT_EQ(pixels, raster.pixels);
    std::filesystem::remove(path);

    EXPECT_FALSE(writePng("/nonexistent-folder/x.png", raster, error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace orvane::tool
