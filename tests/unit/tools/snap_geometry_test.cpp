/*
 * Checks the arithmetic around a snap: how many sub-array frames make whole 1024-byte blocks, how
 * long a snap should take, and which file names it produces.
 */
#include "orvane/camera/snap_geometry.h"

#include <gtest/gtest.h>

#include <array>

namespace orvane::tool {
namespace {

TEST(SubArrayFrameMultiple, MakesTheWireBytesAWholeNumberOfBlocks) {
    struct Case {
        uint32_t pixels, bytesPerPixel, multiple;
    };
    const Case cases[] = {
        {256, 1, 2},    // 512 wire bytes per frame
        {256, 2, 1},    // 1024
        {100, 1, 128},  // 200 = 8 x 25
        {100, 2, 64},
        {1, 1, 512},
        {128, 1, 4},
    };
    for (const Case &c : cases) {
        const uint32_t multiple = subArrayFrameMultiple(c.pixels, c.bytesPerPixel);
        EXPECT_EQ(multiple, c.multiple) << c.pixels << " pixels, " << c.bytesPerPixel << " bytes";
        // Divisibility alone would also accept a multiple that is too large; the exact value above
        // pins the smallest. For 100 pixels of 1 byte, 128 x 200 = 25600 = 25 x 1024.
        EXPECT_EQ(multiple * c.pixels * 2 * c.bytesPerPixel % 1024, 0u);
    }
}

TEST(ExpectedSnapSeconds, AddsTheBurstAndTheTransfer) {
    // 1000 frames x 2 summed x 2080 cycles of 10 ns, plus 4 MB at 200 MB/s.
    EXPECT_DOUBLE_EQ(expectedSnapSeconds(1000, 2, 2080, 4e6, 200e6), 0.0416 + 0.02);
}

TEST(SnapFileNames, FollowTheLibrarysNamingPerFormat) {
    EXPECT_EQ(snapFileNames("d/demo", FileFormat::omeTiff, 3),
              (std::vector<std::string>{"d/demo.ome.tiff", "d/demo2.ome.tiff", "d/demo3.ome.tiff"}));
    // Raw keeps all three images in one file, while OME-TIFF numbers its files from the second on.
    EXPECT_EQ(snapFileNames("d/demo", FileFormat::raw, 3), (std::vector<std::string>{"d/demo.orv"}));
    EXPECT_EQ(meanFileBase("demo", 2) + fileExtension(FileFormat::raw), "demo-mean2.orv");
}

}  // namespace
}  // namespace orvane::tool
