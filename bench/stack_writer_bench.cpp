// Writing a 1 GiB stack of 16-bit full-array planes (4 KiB each) through the
// OME-TIFF stack writer, one append per plane as a converter hands them over,
// beside plain write loops of the same bytes into a new file in the same
// iterations: one write() per plane (the same sizes), and one write() per
// 4 MiB (a copy at its fastest). Files go to ORVANE_BENCH_DIR, else /dev/shm
// (the page cache without a disk), else the temporary folder; each side
// removes the file it is about to write first, untimed. ORVANE_BENCH_BRIEF
// writes 64 MiB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane.h"
#include "paired_timing.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kPlaneBytes = 64 * 32 * 2;
constexpr size_t kChunkBytes = size_t{4} << 20;

size_t stackBytes() { return std::getenv("ORVANE_BENCH_BRIEF") != nullptr ? size_t{64} << 20 : size_t{1} << 30; }

fs::path scratchFolder() {
    if (const char *chosen = std::getenv("ORVANE_BENCH_DIR")) return chosen;
    if (fs::is_directory("/dev/shm")) return "/dev/shm";
    return fs::temp_directory_path();
}

std::string cpuModel() {
    std::ifstream info("/proc/cpuinfo");
    for (std::string line; std::getline(info, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown";
}

// The machine beside the figures (Google Benchmark adds the cores and caches).
const bool kContext = [] {
    benchmark::AddCustomContext("cpu_model", cpuModel());
    benchmark::AddCustomContext("vector_path", "none: the writer copies planes with memcpy into its buffer");
    benchmark::AddCustomContext("scratch_folder", scratchFolder().string());
    return true;
}();

// Plain writes of `data` in pieces of `piece` bytes into a new file.
void writeLoop(const std::string &path, const std::vector<uint8_t> &data, size_t piece) {
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return;
    for (size_t at = 0; at < data.size(); at += piece)
        if (::write(out, data.data() + at, piece) != static_cast<ssize_t>(piece)) break;
    ::close(out);
}

void BM_StackWriterAppendPerPlane(benchmark::State &state) {
    const size_t bytes = stackBytes();
    std::vector<uint8_t> data(bytes);  // the planes exist before any side runs
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 131 + (i >> 12));
    const fs::path folder = scratchFolder();
    const std::string tag = std::to_string(::getpid());
    const std::string stackPath = (folder / ("orvane-stack-bench-" + tag + ".ome.tiff")).string();
    const std::string planePath = (folder / ("orvane-stack-bench-" + tag + ".plane")).string();
    const std::string chunkPath = (folder / ("orvane-stack-bench-" + tag + ".chunk")).string();

    OrvaneStackDescription d{};
    d.rows = 64;
    d.pixelType = ORVANE_PIXELS_UINT16;
    d.frames = static_cast<uint32_t>(bytes / kPlaneBytes / 2);
    d.channels = 2;
    d.frameSeconds = 1e-5;
    d.pixelSizeUm = ORVANE_PIXEL_SIZE_UM;
    static const char *const kNames[2] = {"counter 1", "counter 2"};
    d.channelNames = kNames;

    bool failed = false;
    orvane::bench::runCompared(
        state, static_cast<int64_t>(bytes),
        {"stack_writer",
         [&] {
             OrvaneStackWriter *writer = nullptr;
             bool ok = OrvaneStackWriterOpen(&writer, stackPath.c_str(), &d, nullptr, 0) == STATUS_OK;
             for (size_t at = 0; ok && at < bytes; at += kPlaneBytes)
                 ok = OrvaneStackWriterAppend(writer, data.data() + at, kPlaneBytes) == STATUS_OK;
             ok = ok && OrvaneStackWriterFinish(writer) == STATUS_OK;
             OrvaneStackWriterDestroy(writer);
             failed = failed || !ok;
         },
         [&] { fs::remove(stackPath); }},
        {{"write_per_plane", [&] { writeLoop(planePath, data, kPlaneBytes); }, [&] { fs::remove(planePath); }},
         {"write_4MiB", [&] { writeLoop(chunkPath, data, kChunkBytes); }, [&] { fs::remove(chunkPath); }}});
    if (failed) state.SkipWithError("the stack writer failed");
    for (const std::string &path : {stackPath, planePath, chunkPath}) fs::remove(path);
    state.SetLabel(std::to_string(bytes >> 20) + " MiB of 4 KiB uint16 planes, 2 channels, into " + folder.string());
}

BENCHMARK(BM_StackWriterAppendPerPlane)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
