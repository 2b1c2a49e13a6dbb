// A small driver of the camera's register protocol for the model's own tests,
// plus an independent statement of the pattern scene and of the wire order.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "device/front_panel_link.h"
#include "support/in_process_camera.h"
#include "support/pattern_scene.h"

namespace orvane::vcamtest {

struct RunSetup {
    uint32_t pixels = 2048;
    uint32_t counters = 1;
    uint32_t integration = 1040;  // cycles
    uint32_t summed = 1;
    uint32_t frames = 10;
    bool advanced = false;
    bool flim = false;
    uint32_t flimSteps = 1;
    uint32_t flimStepShift = 10;
    int32_t flimStart = 0;
    int32_t flimStop = 0;
    uint32_t flimFrameLength = 0;
    uint32_t control = 0;  // extra control bits (background subtraction, dead-time correction)
};

// Bit 15 holds the sign and the low 15 bits the size, so -3 becomes 0x8003 and 3 stays 0x0003.
// Sizes above 0x7FFF lose their upper bits.
inline uint32_t signMagnitude(int32_t v) { return (v < 0 ? 0x8000u : 0u) | (static_cast<uint32_t>(v < 0 ? -v : v) & 0x7FFF); }

class BoardDriver {
  public:
    BoardDriver() {
        EXPECT_TRUE(link.openBySerial(""));
        send(0x00, 0x2, 0x2);  // sensor power
        camera.advanceClock(50);
    }
    // Setting a wire only stages the masked bits; the update sends them to the board.
    void send(uint32_t endpoint, uint32_t value, uint32_t mask) {
        link.setWireIn(endpoint, value, mask);
        link.updateWireIns();
    }
    // Stages every register and sends them with one update. The extra control bits are merely
    // remembered here and reach the board with the next control word, so load a setup before
    // starting it.
    void load(const RunSetup &s) {
        link.setWireIn(0x01, s.integration, 0xFFFF);
        link.setWireIn(0x02, s.summed | (signMagnitude(s.flimStart) << 16), 0xFFFFFFFF);
        // The counter count is stored less one from bit 3 up: advanced mode with 3 counters gives
        // 1 | 2 << 3 = 0x11.
        link.setWireIn(0x03, (s.advanced ? 1u : 0u) | (s.flim ? 4u : 0u) | ((s.counters - 1) << 3), 0x1F);
        // From 1024 pixels up the register takes half the count: 2048 is written as 1024, but 100
        // as 100.
        link.setWireIn(0x04, s.pixels >= 1024 ? s.pixels / 2 : s.pixels, 0xFFFF);
        link.setWireIn(0x06, s.frames + 1, 0x1FFFF);
        link.setWireIn(0x0F, s.frames, 0x1FFFF);
        link.setWireIn(0x07, s.flimSteps | ((s.flimStepShift - 1) << 16), 0xFFFFFFFF);
        link.setWireIn(0x08, signMagnitude(s.flimStop) << 16, 0xFFFF0000);
        link.setWireIn(0x09, s.flimFrameLength, 0xFFFFFFFF);
        link.updateWireIns();
        extra = s.control;
    }
    // Control words as the register holds them (bit 0 = run).
    void control(uint32_t value) { send(0x00, value | extra, 0x39FF); }
    // Each start sends its word first with the run bit clear and then with it set, so the bit
    // rises even if it was already set.
    void startSnap() { control(0x0006), control(0x0007); }
    void startContinuous() { control(0x0806), control(0x0807); }
    void startLive() { control(0x080E), control(0x080F); }
    void stop() { control(0x0003), control(0x0002); }
    uint32_t status() {
        link.updateWireOuts();
        return link.wireOut(0x20);
    }
    // One update comes before both reads, so the two 16-bit halves belong to the same moment.
    uint32_t memoryFill() {
        link.updateWireOuts();
        return link.wireOut(0x22) + (link.wireOut(0x23) << 16);
    }
    long read(std::span<uint8_t> data, int block = 1024, uint32_t endpoint = 0xA1) {
        return link.readFromPipeOut(endpoint, block, data);
    }
    // The buffer always has the requested size and starts as zeros; check lastResult to learn
    // whether the read succeeded.
    std::vector<uint8_t> read(size_t bytes, int block = 1024, uint32_t endpoint = 0xA1) {
        std::vector<uint8_t> data(bytes);
        lastResult = read(data, block, endpoint);
        return data;
    }

    // Keep this order: the device is built from the camera and the link from the device, and
    // destruction runs the other way round.
    test::InProcessCamera camera;
    FrontPanelDevice device{camera.api()};
    FrontPanelLink link = device.link();
    uint32_t extra = 0;
    long lastResult = 0;
};

using test::patternValue;  // the pattern scene, stated independently of the model

// Puts one image of wire units into row order, the way the host does.
inline std::vector<uint32_t> reorder(std::span<const uint8_t> wire, uint32_t pixels, int bytesPerUnit) {
    const auto unit = [&](size_t u) {
        return bytesPerUnit == 1 ? wire[u] : static_cast<uint32_t>(wire[2 * u] | (wire[2 * u + 1] << 8));
    };
    std::vector<uint32_t> out(pixels);
    // Small images use every second unit, so the wire holds twice as many units as pixels.
    if (pixels < 1024) {
        for (uint32_t i = 0; i < pixels; ++i) out[i] = unit(2 * i);
        return out;
    }
    const uint32_t n = pixels;
    for (uint32_t i = 0; i < n / 2; ++i) out[i] = unit(2 * i);
    // The second half of the image sits in the odd units, last row first but left to right within
    // a row. For 2048 pixels, row 0 starts at unit 1985 and row 31 at unit 1.
    for (uint32_t r = 0; r < n / 64; ++r)
        for (uint32_t m = 0; m < 32; ++m) out[n / 2 + 32 * r + m] = unit(n - 63 + 2 * m - 64 * r);
    return out;
}

// 100 pixels of 2 bytes take 400 bytes, since small images are sent at double length; 2048 pixels
// of 1 byte take 2048.
inline size_t wireImageBytes(uint32_t pixels, int bytesPerUnit) {
    return static_cast<size_t>(pixels < 1024 ? 2 * pixels : pixels) * static_cast<size_t>(bytesPerUnit);
}

}  // namespace orvane::vcamtest
