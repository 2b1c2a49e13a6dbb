// Soak: long continuous runs to file on the virtual camera at a 400 MB/s
// link, across many file splits, with the application pausing between
// calls. Every frame of every file is checked against the pattern scene,
// every header against its data, and the camera must lose no frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/continuous_fixture.h"

namespace orvane {
namespace {

using namespace test;

struct SoakCase {
    const char *name;
    StreamShape shape;
    uint32_t simulatedMs;  // of acquisition
    uint64_t splitBytes;
};

class ContinuousSoak : public ContinuousFixture, public ::testing::WithParamInterface<SoakCase> {};

TEST_P(ContinuousSoak, EveryFrameOfEveryFileArrivesAndNoneIsLost) {
    const SoakCase &c = GetParam();
    configure(c.shape);
    vcam.setLinkBandwidth(400e6);
    VirtualCamera_SetTraceEnabled(0);
    camera->continuous.splitBytes = c.splitBytes;
    {
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneContAcqToFileStart(camera.handle(), base().c_str()), STATUS_OK);
    }
    const uint64_t begin = vcam.nowMicroseconds();
    uint64_t moved = 0;
    // The application's own work between calls: 0 to 30 ms, in a fixed pattern.
    for (uint32_t call = 0; vcam.nowMicroseconds() - begin < uint64_t{c.simulatedMs} * 1000; ++call) {
        vcam.advanceClock((call * 7) % 31);
        double out = 0;
        ASSERT_EQ(OrvaneContAcqToFileGetMemory(camera.handle(), &out), STATUS_OK) << "call " << call;
        moved += static_cast<uint64_t>(out);
    }
    EXPECT_EQ(VirtualCamera_FramesLost(0), 0);
    {
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneContAcqToFileStop(camera.handle()), STATUS_OK);
    }

    const std::vector<std::string> names = filesInDir();
    uint64_t image = 0;
    size_t files = 0;
    for (int index = 1;; ++index) {
        const auto name = dir / ("run" + (index == 1 ? std::string() : std::to_string(index)) + ".orv");
        if (!std::filesystem::exists(name)) break;
        ++files;
        SCOPED_TRACE(name.string());
        const RawFileOnDisk file = readFile(name);
        ASSERT_TRUE(file.signed_());
        const auto header = file.header();
        EXPECT_EQ(header[raw_header::BITS_PER_PIXEL], c.shape.wide ? 16 : 8);
        EXPECT_EQ(header[raw_header::COUNTERS], c.shape.counters);
        EXPECT_EQ(getLe16(header, raw_header::PIXEL_COUNT), c.shape.pixels);
        EXPECT_EQ(file.data().size() % c.shape.frameBytes(), 0u);
        EXPECT_EQ(file.records(), file.data().size() / c.shape.frameBytes());
        EXPECT_LT(file.bytes.size(), c.splitBytes);
        ASSERT_EQ(patternMismatch(file.data(), kStreamSeed, image, c.shape.pixels, c.shape.wide), "");
        image += file.data().size() / c.shape.imageBytes();
    }
    EXPECT_EQ(files, names.size());  // nothing else was written
    EXPECT_GE(files, 4u);            // three splits at least
    EXPECT_LE(image * c.shape.imageBytes(), moved);
    EXPECT_GT(image * c.shape.imageBytes() + c.shape.frameBytes(), moved);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ContinuousSoak,
    ::testing::Values(
        // 16-bit frames of 4096 bytes every 11 us: 372 MB/s, 93 % of the link.
        SoakCase{"FullArray16Bit", {2048, 1, true, 1100}, 2000, 128u << 20},
        // Three 8-bit counters, 6144-byte frames every 20 us (307 MB/s): splits inside frames.
        SoakCase{"ThreeCounters8Bit", {2048, 3, false, 2000}, 1500, (96u << 20) + 12345},
        // 100-pixel images that end inside transfers.
        SoakCase{"SubArray100Pixels", {100, 1, false, 1000}, 15000, 16u << 20}),
    [](const auto &param) { return std::string(param.param.name); });

}  // namespace
}  // namespace orvane
