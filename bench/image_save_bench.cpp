// Saving a 128 MiB full-array snap (the largest a snap holds) as OME-TIFF and
// as a raw file, at 8 and 16 bit, with 1 and 3 counters, each beside plain
// gathered writes of the same bytes into the same number of files in the
// same iterations: writev straight from the frame buffer, up to IOV_MAX
// pieces a call (a counter's images lie three images apart, so with three
// counters neither side can write a counter in one piece). Every write goes
// to a fresh path: the files a side is about to write are removed first,
// untimed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include "api/camera_handle.h"
#include "device/allocation.h"
#include "device/device_record.h"
#include "orvane.h"
#include "paired_timing.h"
#include "settings/settings_record.h"

namespace {

constexpr uint32_t kPixels = 2048;
constexpr size_t kSnapBytes = 0x8000000;

struct Case {
    uint32_t bits;
    uint32_t counters;
    uint32_t frames() const { return static_cast<uint32_t>(kSnapBytes / (size_t{kPixels} * counters * (bits / 8))); }
    size_t imageBytes() const { return size_t{kPixels} * (bits / 8); }
    size_t snapBytes() const { return imageBytes() * counters * frames(); }
};

constexpr Case kCases[] = {{16, 1}, {16, 3}, {8, 1}, {8, 3}};

std::string scratchBase(const std::string &what) {
    return (std::filesystem::temp_directory_path() /
            ("orvane-save-bench-" + std::to_string(::getpid()) + "-" + what))
        .string();
}

// A handle holding a snap of the case in its frame buffer, as after OrvaneSnapAcquire.
std::unique_ptr<CameraHandle> snapHandle(const Case &c) {
    auto h = std::make_unique<CameraHandle>();
    auto record = std::make_unique<orvane::DeviceRecord>();
    record->settings = orvane::CreateSettingsRecord();
    record->frameBuffer = orvane::FrameBuffer::allocate(orvane::kFrameBufferBytes);
    std::strcpy(record->boardSerial.data(), "1234ABC");
    std::strcpy(record->deviceId.data(), "$OR1-64X32");
    record->firmwareVersion = 105;
    uint8_t *buffer = record->frameBuffer.get();
    buffer[0] = static_cast<uint8_t>(c.bits);
    for (size_t i = 0; i < c.snapBytes(); ++i) buffer[1 + i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    record->settings->frameCount = c.frames();
    record->settings->counterCount = c.counters;
    record->settings->is16Bit = c.bits == 16 ? 1 : 0;
    h->deviceRecord = std::move(record);
    h->snapSettings = *h->deviceRecord->settings;
    h->snapPixelBits = c.bits;
    h->runFlags.snapValid = true;
    return h;
}

// The files of one save: BASE.ome.tiff, BASE2.ome.tiff, ... or BASE.orv.
std::vector<std::string> savedFiles(const std::string &base, uint32_t format, uint32_t counters) {
    if (format == ORVANE_FORMAT_RAW) return {base + ".orv"};
    std::vector<std::string> files{base + ".ome.tiff"};
    for (uint32_t k = 2; k <= counters; ++k) files.push_back(base + std::to_string(k) + ".ome.tiff");
    return files;
}

void removeAll(const std::vector<std::string> &files) {
    for (const std::string &file : files) std::filesystem::remove(file);
}

// The same bytes with plain gathered writes: one file per counter file of
// the save (one file for raw), each file's images in frame order.
void plainWrites(const CameraHandle &handle, const Case &c, const std::vector<std::string> &files) {
    const uint8_t *images = handle.deviceRecord->frameBuffer.get() + 1;
    const bool oneFile = files.size() == 1;
    std::vector<iovec> pieces;
    for (uint32_t k = 0; k < files.size(); ++k) {
        const int out = ::open(files[k].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0) return;
        pieces.clear();
        if (oneFile) {
            pieces.push_back({const_cast<uint8_t *>(images), c.snapBytes()});
        } else {
            for (uint32_t f = 0; f < c.frames(); ++f) {
                pieces.push_back({const_cast<uint8_t *>(images + (size_t{f} * c.counters + k) * c.imageBytes()),
                                  c.imageBytes()});
            }
        }
        for (size_t at = 0; at < pieces.size(); at += IOV_MAX) {
            const int count = static_cast<int>(std::min<size_t>(IOV_MAX, pieces.size() - at));
            if (::writev(out, pieces.data() + at, count) < 0) break;
        }
        ::close(out);
    }
}

// Arguments: case index, format.
void BM_Save(benchmark::State &state) {
    const Case &c = kCases[state.range(0)];
    const uint32_t format = static_cast<uint32_t>(state.range(1));
    const std::unique_ptr<CameraHandle> handle = snapHandle(c);
    const std::string base = scratchBase("save"), referenceBase = scratchBase("fwrite");
    const std::vector<std::string> files = savedFiles(base, format, c.counters);
    const std::vector<std::string> referenceFiles = savedFiles(referenceBase, format, c.counters);
    orvane::bench::runCompared(
        state, static_cast<int64_t>(c.snapBytes()),
        {"save",
         [&] {
             if (OrvaneSaveImgDisk(handle.get(), 1, c.frames(), base.c_str(), format) != STATUS_OK) {
                 state.SkipWithError("save failed");
             }
         },
         [&] { removeAll(files); }},
        {{"writev", [&] { plainWrites(*handle, c, referenceFiles); }, [&] { removeAll(referenceFiles); }}});
    removeAll(files);
    removeAll(referenceFiles);
    state.SetLabel(std::string(format == ORVANE_FORMAT_RAW ? "raw" : "OME-TIFF") + " " + std::to_string(c.bits) +
                   "-bit " + std::to_string(c.counters) + " counter" + (c.counters == 1 ? "" : "s") + ", " +
                   std::to_string(c.frames()) + " frames, 128 MiB");
}

BENCHMARK(BM_Save)
    ->ArgsProduct({{0, 1, 2, 3}, {ORVANE_FORMAT_OME_TIFF, ORVANE_FORMAT_RAW}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
