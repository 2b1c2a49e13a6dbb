// orvane convert, stats and correlate over a continuous run's series of raw
// files in the page cache, each run as a user runs it (the tool in a process
// of its own: its start, its reading and the first touch of its memory are in
// its time), beside the strongest fair references in the same run,
// interleaved (paired_timing.h), over the same bytes:
//   convert    copy_loop: the series' bytes read and written in 4 MiB pieces
//              into one new file; cp: /bin/cp of the series' files into a new
//              folder. Goal: 0.7 x.
//   stats      sum and one_pass of the statistics benchmark
//              (statistics_anchors.h), over the series' files mapped afresh in
//              every iteration, so that the first touch of each page of the
//              files is in their time too; the same instruction set the tool
//              takes (the processor's widest). Mean and deviation come from
//              one pass: the deviation's goal holds, 0.75 x sum on AVX-512
//              (0.6 x on AVX2) and never slower than one_pass, with
//              --threads 1; /threads:all shows the machine's cores.
//   correlate  --threads N (4, and the machine's cores) against --threads 1.
//              Goal: 0.7 x N (per_thread_share 0.7), up to the memory bandwidth.
//   memory     peak resident memory (GNU time's %M) of stats and
//              correlate on one thread and on all: compare a run with
//              ORVANE_BENCH_SERIES_FILES=8 (8 GiB) with the default (1 GiB).
//
// The series: a run of the in-process virtual camera (photon scene, full
// array, one counter, 16-bit, 12.5 us frames) in ORVANE_BENCH_DIR (default
// /dev/shm, else the temporary folder), ORVANE_BENCH_SERIES_FILES full files
// of 1 GiB (default 1) and a short last one; ORVANE_BENCH_BRIEF (CTest): one
// file of 24 MiB. Removed when the benchmark ends. Printed besides the CPU,
// the instruction set and the caches: the load average before and after
// (other work on the cores slows N threads more than one): the 1, 5 and
// 15 minute averages at the start, the last minute's after each benchmark.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_context.h"
#include "files/raw_file_format.h"
#include "orvane.h"
#include "paired_timing.h"
#include "statistics_anchors.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "virtual_camera.h"

extern char **environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kPieceBytes = 4 * kMiB;
constexpr uint64_t kFrameBytes = 4096;       // 2048 pixels, 16-bit, one counter
constexpr uint64_t kFramesPerBlock = 32768;  // 32-bit sums of 16-bit counts stay exact

bool brief() { return std::getenv("ORVANE_BENCH_BRIEF") != nullptr; }

uint32_t fullFiles() {
    const char *files = std::getenv("ORVANE_BENCH_SERIES_FILES");
    return files != nullptr ? static_cast<uint32_t>(std::max(1L, std::strtol(files, nullptr, 10))) : 1;
}

uint32_t cores() { return std::max(1u, std::min(64u, std::thread::hardware_concurrency())); }

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

const bool kLoadPrinted = [] {
    benchmark::AddCustomContext("load_average", loadAverage());
    return true;
}();

fs::path benchFolder() {
    if (const char *folder = std::getenv("ORVANE_BENCH_DIR")) return folder;
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
}

// The processor's widest set: the one the tool, a process of its own, takes.
InstructionSet processorSet() {
    for (size_t s = kInstructionSetCount - 1; s > 0; --s) {
        if (processorRuns(static_cast<InstructionSet>(s))) return static_cast<InstructionSet>(s);
    }
    return InstructionSet::Plain;
}

// The series, made at the first use and removed at the end of the process.
class Series {
  public:
    Series() {
        dir_ = benchFolder() / ("orvane-series-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const uint64_t target = brief() ? 24 * kMiB : fullFiles() * uint64_t{ORVANE_SERIES_SPLIT_BYTES} + 16 * kMiB;
        test::InProcessCamera vcam;
        VirtualCamera_SetTraceEnabled(0);
        vcam.setScene("photons", 11);
        vcam.setLinkBandwidth(0);
        test::ConstructedCamera camera;
        SettingsRecord &settings = camera.settings();
        settings.pixelCount = 2048;
        settings.counterCount = 1;
        settings.integrationTime = 625;
        settings.summedFrames = 2;  // 16-bit, 12.5 us a frame
        const std::string base = (dir_ / "run").string();
        test::StdoutCapture quiet;
        if (OrvaneApplySettings(camera.handle()) != STATUS_OK ||
            OrvaneContAcqToFileStart(camera.handle(), base.c_str()) != STATUS_OK) {
            error_ = "the run to file did not start";
            return;
        }
        for (uint64_t written = 0; written < target;) {
            vcam.advanceClock(100);  // 32 MB of frames
            double moved = 0;
            if (OrvaneContAcqToFileGetMemory(camera.handle(), &moved) != STATUS_OK) {
                error_ = "the run to file failed";
                break;
            }
            written += static_cast<uint64_t>(moved);
        }
        if (OrvaneContAcqToFileStop(camera.handle()) != STATUS_OK && error_.empty()) error_ = "the stop failed";
        for (uint32_t index = 1;; ++index) {
            const fs::path file = dir_ / ("run" + (index == 1 ? std::string() : std::to_string(index)) + ".orv");
            if (!fs::exists(file)) break;
            files_.push_back(file);
            bytes_ += fs::file_size(file);
        }
    }
    ~Series() { fs::remove_all(dir_); }
    Series(const Series &) = delete;
    Series &operator=(const Series &) = delete;

    const std::string &error() const { return error_; }
    const std::vector<fs::path> &files() const { return files_; }
    uint64_t bytes() const { return bytes_; }
    fs::path scratch(const std::string &name) const { return dir_ / name; }

  private:
    fs::path dir_;
    std::vector<fs::path> files_;
    uint64_t bytes_ = 0;
    std::string error_;
};

Series &series() {
    static Series made;
    return made;
}

struct Child {
    int exitStatus = -1;
};

// Runs a command to its end, its output to /dev/null, its errors kept in
// `errors` for a failure's message.
Child spawn(const std::vector<std::string> &arguments, const fs::path &errors) {
    std::vector<char *> argv;
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child child;
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) child.exitStatus = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

#ifdef ORVANE_TOOL_BINARY
constexpr const char *kTool = ORVANE_TOOL_BINARY;
#else
constexpr const char *kTool = nullptr;
#endif

// The tool with `arguments`; a failure ends the benchmark with its first error line.
Child runTool(benchmark::State &state, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kTool);
    const fs::path errors = series().scratch("tool-errors.txt");
    const Child child = spawn(arguments, errors);
    if (child.exitStatus != 0) {
        std::ifstream in(errors);
        std::string line;
        std::getline(in, line);
        state.SkipWithError(("orvane " + arguments[1] + " failed: " + line).c_str());
    }
    return child;
}

bool ready(benchmark::State &state) {
    if (kTool == nullptr) {
        state.SkipWithError("the orvane tool is not built");
        return false;
    }
    if (!series().error().empty() || series().files().empty()) {
        state.SkipWithError(("no series: " + series().error()).c_str());
        return false;
    }
    return true;
}

void finishCounters(benchmark::State &state) {
    state.counters["series_MiB"] = static_cast<double>(series().bytes()) / static_cast<double>(kMiB);
    state.counters["files"] = static_cast<double>(series().files().size());
    double load = 0;
    if (::getloadavg(&load, 1) == 1) state.counters["load_after"] = load;
}

// Each file of the series mapped afresh, its data handed to `use`, unmapped.
template <class Use>
bool eachMappedFile(const Use &use) {
    for (const fs::path &file : series().files()) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        const auto size = static_cast<size_t>(fs::file_size(file));
        void *map = fd >= 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
        if (fd >= 0) ::close(fd);
        if (map == MAP_FAILED) return false;
        use(static_cast<const uint8_t *>(map) + kRawDataOffset, size - kRawDataOffset);
        ::munmap(map, size);
    }
    return true;
}

// ---- convert -------------------------------------------------------------------

void copyLoop(benchmark::State &state, const fs::path &target) {
    std::vector<uint8_t> piece(kPieceBytes);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = out >= 0;
    for (const fs::path &file : series().files()) {
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ok = ok && in >= 0;
        for (ssize_t n = 0; ok && (n = ::read(in, piece.data(), piece.size())) > 0;) {
            ok = ::write(out, piece.data(), static_cast<size_t>(n)) == n;
        }
        if (in >= 0) ::close(in);
    }
    if (out >= 0) ::close(out);
    if (!ok) state.SkipWithError("the copy loop failed");
}

void BM_ConvertSeries(benchmark::State &state) {
    if (!ready(state)) return;
    const fs::path stack = series().scratch("convert.ome.tiff");
    const fs::path copy = series().scratch("copy.bin");
    const fs::path copies = series().scratch("copies");
    std::vector<std::string> cp = {"/bin/cp"};
    for (const fs::path &file : series().files()) cp.push_back(file.string());
    cp.push_back(copies.string());
    bench::runCompared(
        state, static_cast<int64_t>(series().bytes()),
        {"convert", [&] { runTool(state, {"convert", series().files().front().string(), stack.string()}); },
         [&] { fs::remove(stack); }},
        {{"copy_loop", [&] { copyLoop(state, copy); }, [&] { fs::remove(copy); }},
         {"cp",
          [&] {
              if (spawn(cp, series().scratch("cp-errors.txt")).exitStatus != 0) state.SkipWithError("cp failed");
          },
          [&] {
              fs::remove_all(copies);
              fs::create_directories(copies);
          }}});
    fs::remove(stack);
    fs::remove(copy);
    fs::remove_all(copies);
    state.SetLabel("the tool's convert vs a read/write loop and cp of the same files (goal 0.7 x)");
    finishCounters(state);
}

// ---- stats ---------------------------------------------------------------------

void BM_StatsSeries(benchmark::State &state, uint32_t threads) {
    if (!ready(state)) return;
    const InstructionSet set = processorSet();
    const fs::path out = series().scratch("stats");
    std::vector<uint32_t> sums(bench::kAnchorPixels);
    std::vector<uint64_t> squares(bench::kAnchorPixels), totalSums(bench::kAnchorPixels),
        totalSquares(bench::kAnchorPixels);
    const auto onePass = [&](const uint8_t *data, size_t bytes) {
        const uint64_t frames = bytes / kFrameBytes;
        for (uint64_t done = 0; done < frames; done += kFramesPerBlock) {
            const uint64_t block = std::min(kFramesPerBlock, frames - done);
            bench::plainOnePass(set, true, data + done * kFrameBytes, block, 2, sums.data(), squares.data());
            for (uint32_t p = 0; p < bench::kAnchorPixels; ++p) {
                totalSums[p] += sums[p];
                totalSquares[p] += squares[p];
            }
        }
    };
    bench::runCompared(
        state, static_cast<int64_t>(series().bytes()),
        {"stats",
         [&] {
             runTool(state, {"stats", series().files().front().string(), "--out", out.string(), "--overwrite",
                             "--threads", std::to_string(threads)});
         },
         [&] { fs::remove(out.string() + ".ome.tiff"); }},
        {{"sum",
          [&] {
              uint64_t total = 0;
              if (!eachMappedFile([&](const uint8_t *data, size_t bytes) { total += bench::byteSum(set, data, bytes); }))
                  state.SkipWithError("cannot map the series");
              benchmark::DoNotOptimize(total);
          }},
         {"one_pass", [&] {
              if (!eachMappedFile(onePass)) state.SkipWithError("cannot map the series");
              benchmark::DoNotOptimize(totalSums.data());
              benchmark::DoNotOptimize(totalSquares.data());
          }}});
    fs::remove(out.string() + ".ome.tiff");
    state.SetLabel(std::string("the tool's stats, ") + std::to_string(threads) + " thread(s), vs a byte-sum pass and "
                   "a plain one-pass loop over the mapped files, " + instructionSetName(set));
    finishCounters(state);
}

// ---- correlate -----------------------------------------------------------------

int levels() { return brief() ? 4 : 8; }

std::vector<std::string> correlateArguments(uint32_t threads) {
    return {"correlate", series().files().front().string(), "--levels", std::to_string(levels()), "--out",
            series().scratch("g2-" + std::to_string(threads) + ".bin").string(), "--overwrite", "--threads",
            std::to_string(threads)};
}

void BM_CorrelateSeries(benchmark::State &state, uint32_t all) {
    if (!ready(state)) return;
    const double seconds = bench::runCompared(
        state, static_cast<int64_t>(series().bytes()), {"correlate", [&] { runTool(state, correlateArguments(all)); }},
        {{"one_thread", [&] { runTool(state, correlateArguments(1)); }}});
    const double oneThread = state.counters.count("vs_one_thread") ? double(state.counters["vs_one_thread"]) : 0.0;
    state.counters["threads"] = all;
    state.counters["per_thread_share"] = oneThread / static_cast<double>(all);  // goal 0.7
    if (seconds > 0) {
        state.counters["GB_per_s"] =
            static_cast<double>(series().bytes()) * static_cast<double>(state.iterations()) / seconds / 1e9;
    }
    state.SetLabel("the tool's correlate on " + std::to_string(all) + " threads vs one thread, " +
                   std::to_string(levels()) + " levels (goal: per_thread_share 0.7)");
    finishCounters(state);
}

// ---- peak memory ---------------------------------------------------------------

// The tool's peak resident memory in MiB, as GNU time reports it. Not this
// process's own count of its child: a child started from here inherits this
// process's peak (the mapped series) until it runs the tool.
double peakMiB(benchmark::State &state, std::vector<std::string> arguments) {
    const fs::path report = series().scratch("peak.txt");
    arguments.insert(arguments.begin(), {"/usr/bin/time", "-f", "%M", "-o", report.string(), kTool});
    if (spawn(arguments, series().scratch("tool-errors.txt")).exitStatus != 0) {
        state.SkipWithError(("orvane " + arguments[6] + " under /usr/bin/time failed").c_str());
        return 0;
    }
    std::ifstream in(report);
    double kib = 0;
    in >> kib;
    return kib / 1024.0;
}

void BM_SeriesPeakMemory(benchmark::State &state) {
    if (!ready(state)) return;
    if (::access("/usr/bin/time", X_OK) != 0) {
        state.SkipWithError("no /usr/bin/time (Debian's time)");
        return;
    }
    const uint32_t all = cores();
    const fs::path out = series().scratch("stats-memory");
    for (auto _ : state) {
        for (const uint32_t threads : {1u, all}) {
            const std::string n = threads == 1 ? "1" : "all";
            state.counters["stats_peak_MiB_threads_" + n] =
                peakMiB(state, {"stats", series().files().front().string(), "--out", out.string(), "--overwrite",
                                "--threads", std::to_string(threads)});
            state.counters["correlate_peak_MiB_threads_" + n] = peakMiB(state, correlateArguments(threads));
        }
    }
    fs::remove(out.string() + ".ome.tiff");
    state.SetLabel("peak resident memory of the tool's stats and correlate (" + std::to_string(levels()) +
                   " levels), one thread and " + std::to_string(all));
    finishCounters(state);
}

const bool kRegistered = [] {
    const int rounds = brief() ? 1 : 3;
    benchmark::RegisterBenchmark("BM_ConvertSeries", BM_ConvertSeries)
        ->Iterations(rounds)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const uint32_t threads : {1u, cores()}) {
        const std::string name = std::string("BM_StatsSeries/threads:") + (threads == 1 ? "1" : "all");
        benchmark::RegisterBenchmark(name.c_str(), [threads](benchmark::State &state) { BM_StatsSeries(state, threads); })
            ->Iterations(rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const uint32_t threads : {std::min(4u, cores()), cores()}) {
        const std::string name =
            std::string("BM_CorrelateSeries/threads:") + (threads == cores() ? "all" : std::to_string(threads));
        benchmark::RegisterBenchmark(name.c_str(), [threads](benchmark::State &state) { BM_CorrelateSeries(state, threads); })
            ->Iterations(rounds)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_SeriesPeakMemory", BM_SeriesPeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
}  // namespace orvane
