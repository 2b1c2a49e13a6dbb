// One camera per thread, as multi-camera rigs run them: two cameras opened,
// snapped and closed at the same time, and a flash-access board beside them,
// through the shared library on the virtual camera with the real waits. Built
// under ThreadSanitizer too, which reports any unguarded process-wide state.
#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "orvane.h"
#include "support/pattern_scene.h"
#include "support/virtual_camera_file.h"

namespace {

constexpr uint32_t kFrames = 8;

struct CameraRun {
    std::string serial;
    int32_t opened = -100, snapped = -100, closed = -100;
    std::string reportedSerial;
    std::vector<uint16_t> lastImage = std::vector<uint16_t>(2048);
};

void runCamera(CameraRun &run, std::latch &start) {
    start.arrive_and_wait();
    CameraHandle *camera = nullptr;
    run.opened = OrvaneConstr(&camera, 0, run.serial.c_str());
    if (run.opened != STATUS_OK) return;
    run.snapped = OrvaneSetCameraPar(camera, 1040, kFrames, 1, 1, 0, 0, 0);
    if (run.snapped == STATUS_OK) run.snapped = OrvaneApplySettings(camera);
    if (run.snapped == STATUS_OK) run.snapped = OrvaneSnapPrepare(camera);
    if (run.snapped == STATUS_OK) run.snapped = OrvaneSnapAcquire(camera);
    if (run.snapped == STATUS_OK) run.snapped = OrvaneSnapGetImgPosition(camera, run.lastImage.data(), kFrames, 1);
    char serial[11] = "";
    char deviceId[33] = "";
    if (OrvaneGetSerial(camera, serial, deviceId) == STATUS_OK) run.reportedSerial = serial;
    run.closed = OrvaneDestr(camera);
}

struct FlashRun {
    intptr_t connected = 0;
    int32_t written = -100, read = -100;
    std::vector<uint8_t> data = std::vector<uint8_t>(600, 0x3C);
    std::vector<uint8_t> back = std::vector<uint8_t>(600);
};

// ConnectToOk opens the first board no other handle holds: the flash-access
// board is first on the bus, and the cameras open theirs by serial.
void runFlash(FlashRun &run, std::latch &start) {
    start.arrive_and_wait();
    void *device = ConnectToOk();
    run.connected = reinterpret_cast<intptr_t>(device);
    if (run.connected < 0) return;
    run.written = Flash_WriteNBytes(device, 30, static_cast<uint32_t>(run.data.size()), run.data.data());
    run.read = Flash_ReadNBytes(device, 30 * 65536, static_cast<uint32_t>(run.back.size()), run.back.data());
    CloseOKConnection(device);
}

TEST(TwoCameras, OneCameraPerThreadAtTheSameTime) {
#ifndef ORVANE_VIRTUAL_CAMERA_FILE
    GTEST_SKIP() << "the virtual camera is not built";
#else
    const orvane::test::VirtualCameraFile frontPanel(ORVANE_VIRTUAL_CAMERA_FILE);
    ASSERT_TRUE(frontPanel) << dlerror();
    auto reset = frontPanel.symbol<void (*)()>("VirtualCamera_Reset");
    auto setCount = frontPanel.symbol<int32_t (*)(int32_t)>("VirtualCamera_SetBoardCount");
    auto setModel = frontPanel.symbol<int32_t (*)(int32_t, int32_t)>("VirtualCamera_SetBoardModel");
    auto setScene = frontPanel.symbol<int32_t (*)(const char *, uint32_t)>("VirtualCamera_SetScene");
    ASSERT_TRUE(reset && setCount && setModel && setScene);
    reset();
    ASSERT_EQ(setCount(3), 0);
    ASSERT_EQ(setModel(0, 13), 0);  // the first board carries the flash-access design
    ASSERT_EQ(setScene("pattern", 3), 0);

    // Every thread makes its first library call at once: the first load of
    // the FrontPanel library and the device count race here.
    std::latch start(3);
    CameraRun first, second;
    first.serial = "VC00000002";
    second.serial = "VC00000003";
    FlashRun flash;
    {
        std::jthread a(runCamera, std::ref(first), std::ref(start));
        std::jthread b(runCamera, std::ref(second), std::ref(start));
        std::jthread c(runFlash, std::ref(flash), std::ref(start));
    }
    for (const CameraRun *run : {&first, &second}) {
        EXPECT_EQ(run->opened, STATUS_OK) << run->serial;
        EXPECT_EQ(run->snapped, STATUS_OK) << run->serial;
        EXPECT_EQ(run->closed, STATUS_OK) << run->serial;
        EXPECT_EQ(run->reportedSerial, run->serial);
    }
    // The same scene on both boards: each camera read its own whole burst (8-bit pixels).
    for (uint32_t p = 0; p < 2048; ++p) {
        const auto expected = static_cast<uint16_t>(orvane::test::patternValue(3, kFrames - 1, p) & 0xFF);
        ASSERT_EQ(first.lastImage[p], expected) << p;
        ASSERT_EQ(second.lastImage[p], expected) << p;
    }
    EXPECT_GT(flash.connected, 0);
    EXPECT_EQ(flash.written, 0);
    EXPECT_EQ(flash.read, 0);
    EXPECT_EQ(flash.back, flash.data);
    reset();
#endif
}

}  // namespace
