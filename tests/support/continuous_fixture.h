// A camera on the in-process virtual camera (pattern scene,
// manual clock, no link limit), a scratch folder for the run's files, and
// readers of the files a run to file leaves.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <unistd.h>

#include "files/local_time.h"
#include "files/raw_file_format.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/pattern_scene.h"
#include "support/snap_fixture.h"

namespace orvane::test {

inline constexpr uint32_t kStreamSeed = 5;

// What the camera delivers in a run: `pixels` (2048, 1024 or a sub-array),
// images per frame, 16-bit or 8-bit, and the frame period in 10 ns cycles.
struct StreamShape {
    uint32_t pixels = 2048;
    uint32_t counters = 1;
    bool wide = false;
    uint32_t cycles = 1000;  // 10 us per frame

    uint32_t imageBytes() const { return pixels * (wide ? 2 : 1); }
    uint32_t frameBytes() const { return imageBytes() * counters; }
    uint32_t wireImageBytes() const { return imageBytes() * (pixels < 1024 ? 2 : 1); }
};

// One raw file as it lies on disk.
struct RawFileOnDisk {
    std::vector<uint8_t> bytes;

    std::span<const uint8_t> header() const { return std::span(bytes).subspan(kRawFileMagic.size(), kRawHeaderBytes); }
    std::span<const uint8_t> data() const { return std::span(bytes).subspan(kRawDataOffset); }
    uint32_t records() const { return getLe32(header(), raw_header::FRAME_RECORDS); }
    bool signed_() const { return std::equal(kRawFileMagic.begin(), kRawFileMagic.end(), bytes.begin()); }
};

class ContinuousFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camera.status(), STATUS_OK);
        ASSERT_TRUE(vcam.setScene("pattern", kStreamSeed));
        vcam.setLinkBandwidth(0);
        setLocalTimeSource(fixedLocalTime);
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(leaf.begin(), leaf.end(), '/', '_');
        dir = std::filesystem::temp_directory_path() / ("orvane-stream-" + std::to_string(::getpid())) / leaf;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        setLocalTimeSource(nullptr);
        std::filesystem::remove_all(dir);
    }

    SettingsRecord &settings() { return camera.settings(); }

    // Stores the shape in the settings (the frame parameters' own checks are
    // theirs to test) and applies it.
    void configure(const StreamShape &shape) {
        SettingsRecord &s = settings();
        s.pixelCount = shape.pixels;
        s.counterCount = shape.counters;
        s.integrationTime = shape.wide ? shape.cycles / 2 : shape.cycles;
        s.summedFrames = shape.wide ? 2 : 1;  // the camera sends 16 bits when it sums
        s.advancedFlag = shape.wide ? 0 : 1;
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneApplySettings(camera.handle()), STATUS_OK);
    }

    // Bytes waiting in the camera memory now.
    uint32_t fill() const { return VirtualCamera_WireOut(0, 0x22) + (VirtualCamera_WireOut(0, 0x23) << 16); }

    std::string base(const std::string &leaf = "run") const { return (dir / leaf).string(); }

    static RawFileOnDisk readFile(const std::filesystem::path &file) {
        std::ifstream in(file, std::ios::binary);
        return {{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}};
    }

    // The files of series `leaf` in order: leaf.orv, leaf2.orv, ... as long as they go on.
    std::vector<RawFileOnDisk> series(const std::string &leaf = "run", const std::string &extension = ".orv") const {
        std::vector<RawFileOnDisk> files;
        for (int index = 1;; ++index) {
            const auto name = dir / (leaf + (index == 1 ? "" : std::to_string(index)) + extension);
            if (!std::filesystem::exists(name)) break;
            files.push_back(readFile(name));
        }
        return files;
    }

    std::vector<std::string> filesInDir() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    InProcessCamera vcam;
    ConstructedCamera camera;
    std::filesystem::path dir;
};

}  // namespace orvane::test
