// Saving a 16-bit full-array snap of 32768 frames (256 MiB of images) as
// OME-TIFF and as a raw file, each beside one plain fwrite of the same bytes.
// Every timed write goes to a fresh path: the previous file is deleted first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "api/camera_handle.h"
#include "device/allocation.h"
#include "device/device_record.h"
#include "orvane.h"
#include "settings/settings_record.h"

namespace {

constexpr uint32_t kFrames = 32768;
constexpr uint32_t kPixels = 2048;
constexpr size_t kSnapBytes = size_t{kFrames} * kPixels * 2;

std::string scratchBase() {
    static const std::string base =
        (std::filesystem::temp_directory_path() / ("orvane-save-bench-" + std::to_string(::getpid()))).string();
    return base;
}

CameraHandle &snapHandle() {
    static std::unique_ptr<CameraHandle> handle = [] {
        auto h = std::make_unique<CameraHandle>();
        auto record = std::make_unique<orvane::DeviceRecord>();
        record->settings = orvane::CreateSettingsRecord();
        record->frameBuffer = orvane::allocateZeroed<uint8_t>(orvane::kFrameBufferBytes);
        std::strcpy(record->boardSerial.data(), "1234ABC");
        std::strcpy(record->deviceId.data(), "$OR1-64X32");
        record->firmwareVersion = 105;
        uint8_t *buffer = record->frameBuffer.get();
        buffer[0] = 16;
        for (size_t i = 0; i < kSnapBytes; ++i) buffer[1 + i] = static_cast<uint8_t>(i * 31 + (i >> 11));
        record->settings->frameCount = kFrames;
        record->settings->is16Bit = 1;
        h->deviceRecord = std::move(record);
        h->snapSettings = *h->deviceRecord->settings;
        h->snapPixelBits = 16;
        h->runFlags.snapValid = true;
        return h;
    }();
    return *handle;
}

void plainFwrite(const std::string &file) {
    std::FILE *out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) return;
    std::fwrite(snapHandle().deviceRecord->frameBuffer.get() + 1, 1, kSnapBytes, out);
    std::fclose(out);
}

template <typename Write>
void timedWrites(benchmark::State &state, const std::string &file, Write write) {
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
        write();
    }
    std::filesystem::remove(file);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSnapBytes));
}

void BM_PlainFwrite(benchmark::State &state) {
    snapHandle();
    const std::string file = scratchBase() + ".bin";
    timedWrites(state, file, [&] { plainFwrite(file); });
}

void BM_SaveOmeTiff(benchmark::State &state) {
    CameraHandle &handle = snapHandle();
    const std::string base = scratchBase();
    timedWrites(state, base + ".ome.tiff", [&] {
        if (OrvaneSaveImgDisk(&handle, 1, kFrames, base.c_str(), ORVANE_FORMAT_OME_TIFF) != STATUS_OK)
            state.SkipWithError("OME-TIFF save failed");
    });
}

void BM_SaveRaw(benchmark::State &state) {
    CameraHandle &handle = snapHandle();
    const std::string base = scratchBase();
    timedWrites(state, base + ".orv", [&] {
        if (OrvaneSaveImgDisk(&handle, 1, kFrames, base.c_str(), ORVANE_FORMAT_RAW) != STATUS_OK)
            state.SkipWithError("raw save failed");
    });
}

// Interleaved so each saver runs right after its reference.
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveOmeTiff)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
