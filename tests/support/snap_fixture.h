// A camera handle holding a snap, built directly (no camera), and a scratch
// directory for the files the savers write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/camera_handle.h"
#include "device/allocation.h"
#include "device/device_record.h"
#include "files/local_time.h"
#include "settings/settings_record.h"

namespace orvane::test {

// 2026-12-22T09:05:07 local time, for every header and document of a test.
inline std::tm fixedLocalTime() {
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 11;
    time.tm_mday = 22;
    time.tm_hour = 9;
    time.tm_min = 5;
    time.tm_sec = 7;
    return time;
}
inline constexpr const char *kFixedTimestamp = "2026-12-22T09:05:07";

// Pixel value of image `image` (0-based, acquisition order), pixel `pixel`:
// distinct per image and pixel, and both bytes vary in 16-bit data.
inline uint32_t pixelValue(uint64_t image, uint32_t pixel, uint32_t bits) {
    const uint32_t value = static_cast<uint32_t>(image * 2053 + pixel * 37 + 11);
    return bits == 16 ? value & 0xFFFF : value & 0xFF;
}

class SnapFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        setLocalTimeSource(fixedLocalTime);
        auto record = std::make_unique<DeviceRecord>();
        record->settings = CreateSettingsRecord();
        record->frameBuffer = FrameBuffer::allocate(kFrameBufferBytes);
        ASSERT_TRUE(record->settings && record->frameBuffer);
        std::strcpy(record->boardSerial.data(), "1234ABC");
        std::strcpy(record->deviceId.data(), "$OR1-64X32");
        record->firmwareVersion = 105;
        record->firmwareRevision = 0;
        handle.deviceRecord = std::move(record);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
        for (char &c : leaf)
            if (c == '/') c = '_';
        dir = std::filesystem::temp_directory_path() / ("orvane-files-" + std::to_string(::getpid())) / leaf;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        setLocalTimeSource(nullptr);
        std::filesystem::remove_all(dir);
    }

    SettingsRecord &live() { return *handle.deviceRecord->settings; }

    // Takes a snap of `frames` frames with `images` images per frame: the live
    // settings get the geometry, snapSettings their copy.
    void takeSnap(uint32_t pixelCount, uint32_t counters, uint32_t frames, uint32_t bits,
                  uint32_t imagesPerFrame = 0) {
        live().pixelCount = pixelCount;
        live().counterCount = counters;
        live().frameCount = frames;
        live().is16Bit = bits == 16 ? 1 : 0;
        const uint32_t perFrame = imagesPerFrame != 0 ? imagesPerFrame : counters;
        uint8_t *buffer = handle.deviceRecord->frameBuffer.get();
        buffer[0] = static_cast<uint8_t>(bits);
        const uint64_t images = uint64_t{frames} * perFrame;
        for (uint64_t i = 0; i < images; ++i) {
            for (uint32_t p = 0; p < pixelCount; ++p) {
                const uint32_t v = pixelValue(i, p, bits);
                if (bits == 16) {
                    uint8_t *at = buffer + 1 + (i * pixelCount + p) * 2;
                    at[0] = static_cast<uint8_t>(v);
                    at[1] = static_cast<uint8_t>(v >> 8);
                } else {
                    buffer[1 + i * pixelCount + p] = static_cast<uint8_t>(v);
                }
            }
        }
        handle.snapSettings = live();
        handle.snapPixelBits = bits;
        handle.runFlags.snapValid = true;
        handle.snapBackgroundSubtraction = handle.runFlags.backgroundSubtraction;
    }

    // The bytes of snap image `image`, as the frame buffer holds them.
    std::vector<uint8_t> snapImage(uint64_t image) const {
        const uint32_t p = handle.snapSettings.pixelCount;
        const uint32_t b = handle.snapPixelBits / 8;
        const uint8_t *at = handle.deviceRecord->frameBuffer.get() + 1 + image * p * b;
        return {at, at + size_t{p} * b};
    }

    std::string path(const std::string &leaf) const { return (dir / leaf).string(); }

    static std::vector<uint8_t> readFile(const std::string &file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    CameraHandle handle;
    std::filesystem::path dir;
};

}  // namespace orvane::test
