// A camera whose calibration sectors hold anything: the calibration loaded
// from them, then the camera driven through the exports that read it (gate
// widths and shifts, the dual and triple gates, FLIM, dead times), with
// arguments from the input.
//
// Input, every part optional (a short input leaves the rest erased, 0xFF):
//   128 bytes  sector 50: the 64 dead times (u16 LE)
//   606 bytes  sector 51: the three width tables (101 i16 LE each)
//   6 bytes    sector 51: the three trim codes (i16 LE)
//   the rest   calls: an operation byte and 12 argument bytes each
// The bytes of the sectors the camera does not use stay erased.
//
// The camera is the virtual camera in-process, on the manual clock, so the
// protocol's waits cost nothing. It is opened once (an open allocates the
// 256 MiB frame buffer); each input loads its calibration into that camera
// as the open does, from default settings. What a call returns is checked where the
// calibration alone decides it: a delivered width lies within the values of
// the gate's width table (a table is what the camera says it delivers, even
// one that makes no sense), a delivered dead time is one of the table's, a
// delivered shift lies in -500..500 (the shift tables are replaced by the ramp).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "api/camera_handle.h"
#include "device/calibration_loader.h"
#include "orvane.h"
#include "support/in_process_camera.h"

namespace {

constexpr size_t kDeadTimeBytes = 128;
constexpr size_t kWidthTableBytes = 606;
constexpr size_t kTrimCodeBytes = 6;
constexpr size_t kTrimCodeOffset = 6612;
constexpr size_t kSectorBytes = 65536;
constexpr size_t kCallBytes = 13;
constexpr int kMaxCalls = 16;

std::unique_ptr<orvane::test::InProcessCamera> camera;
CameraHandle *openCamera = nullptr;

// Reads bytes from the input in order; past its end, 0xFF as erased flash.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    size_t left() const { return size_ - at_; }
    void copy(uint8_t *out, size_t count) {
        for (size_t i = 0; i < count; ++i) out[i] = at_ < size_ ? data_[at_++] : 0xFF;
    }
    uint32_t u32() {
        std::array<uint8_t, 4> b{};
        copy(b.data(), b.size());
        return b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    }
    uint16_t u16() {
        std::array<uint8_t, 2> b{};
        copy(b.data(), b.size());
        return static_cast<uint16_t>(b[0] | b[1] << 8);
    }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "calibration fuzz: %s\n", what);
    std::abort();
}

// The lowest and highest width of gate 1..3's table, in percent.
std::pair<double, double> widthSpan(const std::vector<uint8_t> &sector, int gate) {
    double lowest = 1e9, highest = -1e9;
    for (int i = 0; i < 101; ++i) {
        const size_t at = 202 * static_cast<size_t>(gate - 1) + 2 * static_cast<size_t>(i);
        const double width = static_cast<int16_t>(sector[at] | sector[at + 1] << 8) / 10.0;
        lowest = std::min(lowest, width);
        highest = std::max(highest, width);
    }
    return {lowest, highest};
}

uint16_t deadTimeOf(const std::vector<uint8_t> &sector, int code) {
    return static_cast<uint16_t>(sector[2 * code] | sector[2 * code + 1] << 8);
}

// One export, picked by `operation`, with arguments from the input.
void call(CameraHandle *handle, uint8_t operation, Input &in, const std::vector<uint8_t> &deadTimes,
          const std::vector<uint8_t> &gates) {
    const uint16_t a = in.u16();
    const uint16_t b = in.u16();
    const uint32_t c = in.u32();
    const uint32_t d = in.u32();
    const auto gate = static_cast<uint16_t>(1 + a % 3);
    switch (operation % 10) {
        case 0:
            OrvaneSetGateValues(handle, a, b);
            break;
        case 1:
            OrvaneSetGateMode(handle, gate, b % 4);
            break;
        case 2: {
            double width = -1e9;
            const auto [lowest, highest] = widthSpan(gates, gate);
            if (OrvaneGetGateWidth(handle, gate, static_cast<int16_t>(b), &width) == STATUS_OK &&
                // The table ends come back in single precision.
                !(width >= lowest - 1e-3 && width <= highest + 1e-3))
                fault("delivered width outside the gate's table");
            break;
        }
        case 3: {
            uint16_t shift = 0;
            if (OrvaneGetGateShift(handle, gate, static_cast<int16_t>(b), &shift) == STATUS_OK &&
                (static_cast<int16_t>(shift) < -500 || static_cast<int16_t>(shift) > 500))
                fault("delivered shift outside -500..500");
            break;
        }
        case 4:
            OrvaneSetDualGate(handle, a % 3, static_cast<int16_t>(b), c & 0xFF, (c >> 8) & 0xFF,
                              static_cast<int16_t>(d));
            break;
        case 5:
            OrvaneSetTripleGate(handle, a % 3, static_cast<int16_t>(b), c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF,
                                static_cast<int16_t>(d), static_cast<int16_t>(d >> 16));
            break;
        case 6: {
            uint32_t frameLength = 0;
            OrvaneSetFlimPar(handle, a, b, static_cast<int16_t>(c), static_cast<uint16_t>(d), &frameLength);
            break;
        }
        case 7:
            OrvaneSetDeadTime(handle, a);
            break;
        case 8: {
            uint16_t delivered = 0;
            if (OrvaneGetDeadTime(handle, a, &delivered) != STATUS_OK) break;
            bool inTable = false;
            for (int code = 0; code < 64; ++code) inTable = inTable || deadTimeOf(deadTimes, code) == delivered;
            if (!inTable) fault("delivered dead time is none of the camera's");
            break;
        }
        default:
            OrvaneSetFlimState(handle, a % 2);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Refused calls print a line each.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    camera = std::make_unique<orvane::test::InProcessCamera>();
    if (OrvaneConstr(&openCamera, 0, "") != STATUS_OK) fault("the camera opens");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in(data, size);
    std::vector<uint8_t> deadTimes(kSectorBytes, 0xFF);
    std::vector<uint8_t> gates(kSectorBytes, 0xFF);
    in.copy(deadTimes.data(), kDeadTimeBytes);
    in.copy(gates.data(), kWidthTableBytes);
    in.copy(gates.data() + kTrimCodeOffset, kTrimCodeBytes);
    if (!camera->writeFlashSector(50, deadTimes) || !camera->writeFlashSector(51, gates)) fault("flash not written");

    orvane::DeviceRecord &record = *openCamera->deviceRecord;
    record.calibration = orvane::CalibrationRecord{};
    *record.settings = orvane::SettingsRecord{};
    openCamera->runFlags = orvane::RunFlags{};
    orvane::LoadDeadTimeTable(record.link(), record.calibration, *record.settings);
    orvane::LoadGateCalibration(record.link(), record.calibration, *record.settings);
    for (int i = 0; i < kMaxCalls && in.left() >= kCallBytes; ++i) {
        uint8_t operation = 0;
        in.copy(&operation, 1);
        call(openCamera, operation, in, deadTimes, gates);
    }
    return 0;
}
