// A stop requested from a second thread during a long snap, through the
// shared library on the virtual camera's libokFrontPanel.so with the real
// waits and clock. Built under ThreadSanitizer too.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "orvane.h"

namespace {

TEST(StopRequestE2E, ALongSnapEndsSoonAfterTheRequestAndTheNextSnapWorks) {
#ifndef ORVANE_VIRTUAL_CAMERA_FILE
    GTEST_SKIP() << "the virtual camera is not built";
#else
    using Clock = std::chrono::steady_clock;
    ASSERT_EQ(OrvaneSetFrontPanelLibrary(ORVANE_VIRTUAL_CAMERA_FILE), STATUS_OK);
    void *control = dlopen(ORVANE_VIRTUAL_CAMERA_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(control, nullptr) << dlerror();
    auto reset = reinterpret_cast<void (*)()>(dlsym(control, "VirtualCamera_Reset"));
    ASSERT_NE(reset, nullptr);
    reset();

    CameraHandle *camera = nullptr;
    ASSERT_EQ(OrvaneConstr(&camera, 0, ""), STATUS_OK);
    // 20 frames of 65535 summed exposures of 10.4 us: a burst of 13.6 s.
    ASSERT_EQ(OrvaneSetCameraPar(camera, 1040, 20, 65535, 1, 0, 0, 0), STATUS_OK);
    ASSERT_EQ(OrvaneApplySettings(camera), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(camera), STATUS_OK);

    Clock::time_point requestedAt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(325));
        requestedAt = Clock::now();
        OrvaneRequestStop(camera);
    });
    const int32_t status = OrvaneSnapAcquire(camera);
    const Clock::time_point returnedAt = Clock::now();
    stopper.join();
    EXPECT_EQ(status, ERR_STOPPED_ON_REQUEST);
    const double seconds = std::chrono::duration<double>(returnedAt - requestedAt).count();
    RecordProperty("seconds_from_request_to_return", std::to_string(seconds));
    // The bound in camera time is the unit tests'; here the burst's 13 s
    // left shows that the call did not wait it out, on any machine load.
    EXPECT_LT(seconds, 2.0);

    OrvaneSnapGeometry geometry{};
    EXPECT_EQ(OrvaneSnapGetGeometry(camera, &geometry), ERR_INVALID_OPERATION);
    ASSERT_EQ(OrvaneSetCameraPar(camera, 1040, 10, 1, 1, 0, 0, 0), STATUS_OK);
    ASSERT_EQ(OrvaneApplySettings(camera), STATUS_OK);
    ASSERT_EQ(OrvaneSnapPrepare(camera), STATUS_OK);
    EXPECT_EQ(OrvaneSnapAcquire(camera), STATUS_OK);
    EXPECT_EQ(OrvaneSnapGetGeometry(camera, &geometry), STATUS_OK);
    ASSERT_EQ(OrvaneDestr(camera), STATUS_OK);
    reset();
#endif
}

}  // namespace
