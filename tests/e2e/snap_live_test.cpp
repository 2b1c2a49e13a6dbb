// A snap, its statistics and a live frame through the shared library, on the
// virtual camera's libokFrontPanel.so with the real waits and clock.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "orvane.h"
#include "support/pattern_scene.h"

namespace {

using orvane::test::patternPixelHash;

// The pattern scene's 16-bit value of pixel p of image i.
uint16_t pattern(uint32_t seed, uint32_t image, uint32_t pixel) {
    return static_cast<uint16_t>(orvane::test::patternValue(seed, image, pixel));
}

TEST(SnapLiveE2E, SnapStatisticsAndLiveOnThePatternScene) {
#ifndef ORVANE_VIRTUAL_CAMERA_FILE
    GTEST_SKIP() << "the virtual camera is not built";
#else
    ASSERT_EQ(OrvaneSetFrontPanelLibrary(ORVANE_VIRTUAL_CAMERA_FILE), STATUS_OK);
    void *control = dlopen(ORVANE_VIRTUAL_CAMERA_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(control, nullptr) << dlerror();
    auto reset = reinterpret_cast<void (*)()>(dlsym(control, "VirtualCamera_Reset"));
    auto setScene = reinterpret_cast<int32_t (*)(const char *, uint32_t)>(dlsym(control, "VirtualCamera_SetScene"));
    ASSERT_TRUE(reset && setScene);
    reset();
    ASSERT_EQ(setScene("pattern", 5), 0);

    CameraHandle *camera = nullptr;
    ASSERT_EQ(OrvaneConstr(&camera, 0, ""), STATUS_OK);
    // 2 counters, 40 frames, 2 summed: 16-bit, 80 images.
    ASSERT_EQ(OrvaneSetCameraPar(camera, 1, 40, 2, 2, 0, 0, 0), STATUS_OK);
    ASSERT_EQ(OrvaneApplySettings(camera), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(camera), STATUS_OK);
    ASSERT_EQ(OrvaneSnapAcquire(camera), STATUS_OK);

    std::vector<uint16_t> image(2048);
    ASSERT_EQ(OrvaneSnapGetImgPosition(camera, image.data(), 7, 2), STATUS_OK);  // image 7
    for (uint32_t p = 0; p < 2048; ++p) ASSERT_EQ(image[p], pattern(5, 7, p)) << p;

    uint8_t *data = nullptr;
    uint32_t bits = 0;
    ASSERT_EQ(OrvaneSnapGetImageBuffer(camera, &data, &bits), STATUS_OK);
    EXPECT_EQ(bits, 16u);
    EXPECT_EQ(data[2 * (79 * 2048 + 2047)] | data[2 * (79 * 2048 + 2047) + 1] << 8, pattern(5, 79, 2047));

    std::vector<double> mean(2048), deviation(2048);
    ASSERT_EQ(OrvaneAverageImg(camera, mean.data(), 1), STATUS_OK);
    ASSERT_EQ(OrvaneStDevImg(camera, deviation.data(), 1), STATUS_OK);
    double sum = 0;
    for (uint32_t f = 0; f < 40; ++f) sum += pattern(5, 2 * f, 100);
    EXPECT_EQ(mean[100], sum * (1.0 / 40));
    EXPECT_GT(deviation[100], 0.0);

    ASSERT_EQ(OrvaneLiveSetModeON(camera), STATUS_OK);
    std::vector<uint16_t> live(2 * 2048, 0);
    ASSERT_EQ(OrvaneLiveGetImg(camera, live.data()), STATUS_OK);
    // Every pixel of the live image differs from pixel 0 as the pattern's
    // pixel hashes do: the frame is in row order.
    bool consistent = true;
    for (uint32_t p = 1; p < 2048 && consistent; ++p) {
        consistent = static_cast<uint16_t>(live[p] - live[0]) ==
                     static_cast<uint16_t>(patternPixelHash(p) - patternPixelHash(0));
    }
    EXPECT_TRUE(consistent);
    ASSERT_EQ(OrvaneLiveSetModeOFF(camera), STATUS_OK);
    // The live preview left the snap alone.
    ASSERT_EQ(OrvaneSnapGetImgPosition(camera, image.data(), 7, 2), STATUS_OK);
    EXPECT_EQ(image[0], pattern(5, 7, 0));
    ASSERT_EQ(OrvaneDestr(camera), STATUS_OK);
    reset();
#endif
}

}  // namespace
