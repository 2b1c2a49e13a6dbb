// A stop asked for from another thread while the camera's thread waits in an
// acquisition, on the in-process virtual camera with the recording clock. A
// sleep function that can hold the acquiring thread at a chosen wait makes
// the moment of the request exact in camera time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "device/platform_sleep.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using namespace test;

constexpr uint32_t kRunBitOnTheWire = 0x0001;  // WI_CONTROL bit 0: the camera runs
constexpr uint32_t kAcquireBit = 0x0004;
constexpr uint64_t kStopBoundUs = 200000;
constexpr const char *kStoppedLine = "(ERROR) OrvaneSnapAcquire: The acquisition was stopped on request.\n";

// Each library wait is recorded as the in-process camera records it; the
// first wait for which `holdAt` says yes first holds the waiting thread
// until the test has made its request, as when a request comes at the start
// of that wait.
class HoldingSleep {
  public:
    explicit HoldingSleep(std::function<bool(uint32_t ms)> holdAt) : holdAt_(std::move(holdAt)) {
        setSleepFunction([this](uint32_t ms) {
            if (!held_ && holdAt_(ms)) hold();
            VirtualCamera_RecordWait(ms);
        });
    }
    ~HoldingSleep() {
        setSleepFunction([](uint32_t ms) { VirtualCamera_RecordWait(ms); });
    }
    HoldingSleep(const HoldingSleep &) = delete;
    HoldingSleep &operator=(const HoldingSleep &) = delete;

    // On the test's thread: waits until the acquiring thread is held, runs
    // `request` and lets it go on. False when it never got there.
    bool requestWhenHeld(const std::function<void()> &request) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [this] { return held_; })) return false;
        request();
        released_ = true;
        changed_.notify_all();
        return true;
    }

  private:
    void hold() {
        std::unique_lock lock(mutex_);
        held_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }

    std::function<bool(uint32_t)> holdAt_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

uint64_t sumOfWaitsBefore(const Lines &trace, const std::string &until) {
    uint64_t sum = 0;
    for (const std::string &line : trace) {
        if (line.rfind(until, 0) == 0) break;
        if (line.rfind("wait ", 0) == 0) sum += std::stoull(line.substr(5));
    }
    return sum;
}

size_t countStarting(const Lines &trace, const std::string &prefix) {
    size_t n = 0;
    for (const std::string &line : trace) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class StopRequestTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(camera_.status(), STATUS_OK); }

    // Frame parameters of the full array, one counter, applied and armed.
    void arm(uint32_t frames, uint16_t summed) {
        ASSERT_EQ(OrvaneSetCameraPar(camera_.handle(), 1040, frames, summed, 1, 0, 0, 0), STATUS_OK);
        ASSERT_EQ(OrvaneApplySettings(camera_.handle()), STATUS_OK);
        ASSERT_EQ(OrvaneSnapPrepare(camera_.handle()), STATUS_OK);
        vcam_.clearTrace();
    }

    struct Stopped {
        int32_t status = 0;
        uint64_t requestedAtUs = 0;
        uint64_t returnedAtUs = 0;
        std::string printed;
    };
    // OrvaneSnapAcquire on a thread of its own, a stop requested from this
    // one at the first wait `holdAt` picks.
    Stopped acquireStoppedAt(std::function<bool(uint32_t)> holdAt) {
        Stopped result;
        HoldingSleep sleep(std::move(holdAt));
        StdoutCapture capture;
        std::thread acquiring([&] {
            result.status = OrvaneSnapAcquire(camera_.handle());
            result.returnedAtUs = vcam_.nowMicroseconds();
        });
        const bool requested = sleep.requestWhenHeld([&] {
            result.requestedAtUs = vcam_.nowMicroseconds();
            EXPECT_EQ(OrvaneRequestStop(camera_.handle()), STATUS_OK);
        });
        if (!requested) OrvaneRequestStop(camera_.handle());  // never held: end it anyway
        acquiring.join();
        EXPECT_TRUE(requested);
        result.printed = capture.text();
        return result;
    }

    // The camera holds the end-of-snap word: stopped, not acquiring.
    void expectCameraStoppedAndNoSnap() {
        const uint32_t control = vcam_.wireIn(0x00);
        EXPECT_EQ(control & (kRunBitOnTheWire | kAcquireBit), 0u) << std::hex << control;
        EXPECT_FALSE(camera_->runFlags.snapPrepared);
        EXPECT_FALSE(camera_->runFlags.snapValid);
        OrvaneSnapGeometry geometry{};
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSnapGetGeometry(camera_.handle(), &geometry), ERR_INVALID_OPERATION);
    }

    void expectNextSnapWorks() {
        arm(10, 1);
        EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
        EXPECT_TRUE(camera_->runFlags.snapValid);
    }

    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

// 100 frames of 65535 summed exposures: 0.68 s a frame, 68 s of burst. The
// request comes 5 s into it; the call returns within 0.2 s of camera time,
// having read nothing, with the camera stopped.
TEST_F(StopRequestTest, ALongBurstStopsWithinTheBoundAndReadsNothingNotTaken) {
    arm(100, 65535);
    const uint64_t armedAtUs = vcam_.nowMicroseconds();
    const Stopped stopped = acquireStoppedAt([&](uint32_t) { return vcam_.nowMicroseconds() >= armedAtUs + 5000000; });
    EXPECT_EQ(stopped.status, ERR_STOPPED_ON_REQUEST);
    EXPECT_EQ(stopped.printed, kStoppedLine);
    EXPECT_LE(stopped.returnedAtUs - stopped.requestedAtUs, kStopBoundUs);
    const Lines trace = vcam_.trace();
    EXPECT_EQ(countStarting(trace, "po "), 0u);
    for (const std::string &line : trace) {
        if (line.rfind("wait ", 0) == 0) {
            EXPECT_LE(std::stoul(line.substr(5)), 50u) << line;
        }
    }
    expectCameraStoppedAndNoSnap();
    EXPECT_EQ(camera_.record().status, STATUS_OK);
    expectNextSnapWorks();
}

// 3000 16-bit frames of 10.4 ms: 2048 fill the first 8 MiB transfer. The
// first transfer waits until the camera holds its frames; the request comes
// after it, and the rest of the burst is never read.
TEST_F(StopRequestTest, ABurstOfSeveralTransfersReadsOnlyWhatTheCameraHolds) {
    arm(3000, 1000);
    const int64_t transfersBefore = vcam_.transferCount();
    const Stopped stopped = acquireStoppedAt([&](uint32_t) { return vcam_.transferCount() > transfersBefore; });
    EXPECT_EQ(stopped.status, ERR_STOPPED_ON_REQUEST);
    EXPECT_LE(stopped.returnedAtUs - stopped.requestedAtUs, kStopBoundUs);
    const Lines trace = vcam_.trace();
    EXPECT_EQ(countStarting(trace, "po a1 1024 8388608 -> 8388608"), 1u);
    EXPECT_EQ(countStarting(trace, "po "), 1u);
    EXPECT_GE(sumOfWaitsBefore(trace, "po "), 2048 * 10.4);  // the first 2048 frames' time, waited before the read
    expectCameraStoppedAndNoSnap();
    expectNextSnapWorks();
}

// The burst is read; the request comes during the one frame time the snap
// waits before its stop word. The frames read are not kept as a snap.
TEST_F(StopRequestTest, ARequestDuringTheLastFrameWaitEndsTheSnapToo) {
    arm(2, 65535);
    const int64_t transfersBefore = vcam_.transferCount();
    const Stopped stopped = acquireStoppedAt([&](uint32_t) { return vcam_.transferCount() > transfersBefore; });
    EXPECT_EQ(stopped.status, ERR_STOPPED_ON_REQUEST);
    EXPECT_LE(stopped.returnedAtUs - stopped.requestedAtUs, kStopBoundUs);
    EXPECT_EQ(countStarting(vcam_.trace(), "po "), 1u);
    expectCameraStoppedAndNoSnap();
    expectNextSnapWorks();
}

// When the request comes relative to the start: before the prepare it is
// dropped (the snap completes), after it the acquire stops before any wait.
TEST_F(StopRequestTest, APrepareDropsAnEarlierRequestAndALaterOneStopsAtOnce) {
    ASSERT_EQ(OrvaneRequestStop(camera_.handle()), STATUS_OK);
    arm(10, 1);
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), STATUS_OK);
    EXPECT_TRUE(camera_->runFlags.snapValid);

    arm(100, 65535);
    ASSERT_EQ(OrvaneRequestStop(camera_.handle()), STATUS_OK);
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapAcquire(camera_.handle()), ERR_STOPPED_ON_REQUEST);
    EXPECT_EQ(capture.text(), kStoppedLine);
    const Lines trace = vcam_.trace();
    EXPECT_EQ(countStarting(trace, "wait "), 0u);
    EXPECT_EQ(countStarting(trace, "po "), 0u);
    expectCameraStoppedAndNoSnap();
    expectNextSnapWorks();
}

// The stop calls of live and continuous runs wait one frame time between
// their two writes; a request cuts that wait and the stop completes.
TEST_F(StopRequestTest, StopCallsCutTheirFrameWaitAndStillStopTheCamera) {
    struct Case {
        const char *name;
        std::function<int32_t(CameraHandle *)> start, stop;
    };
    const Case cases[] = {
        {"live", OrvaneLiveSetModeON, OrvaneLiveSetModeOFF},
        {"continuous to memory", OrvaneContAcqToMemoryStart, OrvaneContAcqToMemoryStop},
    };
    ASSERT_EQ(OrvaneSetCameraPar(camera_.handle(), 1040, 10, 65535, 1, 0, 0, 0), STATUS_OK);  // 0.68 s frames
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The waits of a stop without and with a request: the frame time
        // of 681 ms (in slices of at most 50 ms) goes, the protocol's fixed
        // waits of the register writes stay.
        uint64_t waited[2] = {};
        for (const bool requested : {false, true}) {
            ASSERT_EQ(c.start(camera_.handle()), STATUS_OK);
            if (requested) {
                ASSERT_EQ(OrvaneRequestStop(camera_.handle()), STATUS_OK);
            }
            vcam_.clearTrace();
            EXPECT_EQ(c.stop(camera_.handle()), STATUS_OK);
            EXPECT_EQ(vcam_.wireIn(0x00) & (kRunBitOnTheWire | kAcquireBit), 0u);
            waited[requested ? 1 : 0] = sumOfWaitsBefore(vcam_.trace(), "end");
        }
        EXPECT_EQ(waited[0] - waited[1], 681u);
    }
}

TEST_F(StopRequestTest, ANullHandleIsRefusedSilently) {
    StdoutCapture capture;
    EXPECT_EQ(OrvaneRequestStop(nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace orvane
