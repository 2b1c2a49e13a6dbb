// What each orvane command accepts, checked and converted into typed options.
// A request is either to run, to print the command's help, or a usage error
// (the tool then prints the reason and the usage text and exits with status 2).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/camera/lifetimes_scene.h"
#include "orvane/cli/command_line.h"
#include "orvane/cli/terminal.h"

namespace orvane::tool {

struct CameraOptions {
    bool virtualCamera = false;  // --virtual
    std::string scene;           // --scene (virtual camera), empty: its default
    std::optional<uint32_t> seed;  // --seed (virtual camera)
    std::string serial;          // --serial, empty: the first camera found
    bool quiet = false;          // --quiet: no progress display
};

// Frame parameters shared by snap and live.
struct FrameOptions {
    uint32_t frames = 100;
    std::optional<uint16_t> integrationCycles;  // --integration or --exposure; needs --advanced
    uint16_t summedFrames = 1;
    uint16_t counters = 1;
    bool halfArray = false;
    std::optional<uint16_t> subArrayPixels;  // --subarray N
    bool advanced = false;
    bool signedData = false;

    uint32_t pixelsPerImage() const { return subArrayPixels ? *subArrayPixels : halfArray ? 1024u : 2048u; }
};

// Gates, FLIM scanning, dead time, background subtraction, trigger output and
// sync input for a snap. Shifts are in bins of 20 ps, widths in percent of the
// 20 ns gate period, coarse positions in 10 ns cycles.
struct FineGate {
    uint16_t widthPercent = 100;
    int16_t shift = 0;
};
struct CoarseWindow {
    uint16_t gate = 1;
    uint16_t start = 0;
    uint16_t stop = 0;
};
struct DualGate {
    int32_t start = 0;
    uint32_t width1 = 0, width2 = 0;
    int32_t gap = 0;
};
struct TripleGate {
    int32_t start = 0;
    uint32_t width1 = 0, width2 = 0, width3 = 0;
    int32_t gap1 = 0, gap2 = 0;
};
struct FlimScan {
    uint16_t steps = 1;
    uint16_t stepShift = 1;  // bins between two positions
    int16_t startShift = 0;  // bin of the first position
    uint16_t widthPercent = 10;
};
inline constexpr uint32_t picosecondsPerBin = 20;

struct TimingOptions {
    std::optional<FineGate> gate;            // --gate
    std::optional<CoarseWindow> coarseGate;  // --coarse-gate
    std::optional<DualGate> dualGate;        // --dual-gate
    std::optional<TripleGate> tripleGate;    // --triple-gate
    std::optional<FlimScan> flim;            // --flim
    std::optional<uint16_t> deadTimeNs;      // --dead-time
    std::optional<std::string> backgroundFile;  // --background
    std::optional<uint32_t> triggerOut;      // --trigger-out 1 or 2
    std::optional<uint32_t> syncInFrames;    // --sync-in
};

// The library's format codes.
enum class FileFormat : uint32_t { raw = 0, omeTiff = 2 };

struct InfoOptions {
    CameraOptions camera;
    bool resetProtection = false;
    bool json = false;  // --json: one JSON document on standard output
};

struct ListOptions {
    CameraOptions camera;  // --virtual lists the virtual camera's boards
    bool json = false;
};

struct SnapOptions {
    CameraOptions camera;
    FrameOptions frame;
    std::optional<std::string> outBase;
    FileFormat format = FileFormat::omeTiff;
    uint32_t firstFrame = 1;
    uint32_t lastFrame = 0;  // set to frames when not given
    bool average = false;
    bool averageAsDouble = true;  // --average-integer: rounded 16-bit means instead
    bool stack = false;           // --stack: one OME-TIFF, counters as channels, FLIM steps as an axis
    TimingOptions timing;
    bool overwrite = false;  // --overwrite: replace files that exist
    bool json = false;
};

struct LiveOptions {
    CameraOptions camera;
    FrameOptions frame;         // frame.frames: frames to show, 0 = until Ctrl-C
    uint16_t shownCounter = 1;  // --counter
    std::optional<std::string> pngFile;
    uint32_t intervalMs = 100;
    ColourChoice colour = ColourChoice::automatic;
    bool overwrite = false;  // --overwrite: replace the PNG picture
};

// A rectangle of camera pixels, both corners included (columns 0..31, rows
// 0..63), whose lifetimes are tabled on their own.
struct RegionOfInterest {
    std::string name;  // as given ("2:4:13:27"), or the scene region's
    uint32_t firstColumn = 0, firstRow = 0, lastColumn = 0, lastRow = 0;
};

inline RegionOfInterest regionOfInterest(const SceneRegion &scene) {
    return {scene.name, scene.firstColumn, scene.firstRow, scene.lastColumn, scene.lastRow};
}

// The lifetime analysis of a gate scan, by flim of the scan it takes and by
// show of a FLIM file.
struct LifetimeAnalysisOptions {
    uint32_t binning = 1;                   // --bin
    uint32_t threads = 1;                   // --threads, by default the machine's cores
    std::optional<double> minCounts;        // --min-counts: the library's default when not given
    std::optional<double> referenceNs;      // --reference: the scan is of a reference of this lifetime
    std::optional<RegionOfInterest> referenceRegion;  // --reference-roi: its pixels; none: every pixel
    std::vector<RegionOfInterest> regions;  // --roi, in the order given
    std::optional<std::string> outBase;     // --out BASE: the lifetime image, its picture, the phasor plot
    bool overwrite = false;
};

struct ShowOptions {
    CameraOptions camera;  // accepted for uniformity; show opens no camera
    std::string file;
    uint32_t frame = 1;
    std::optional<uint16_t> counter;  // --counter: the file's own counter when not given
    std::optional<std::string> pngFile;
    uint32_t pngScale = 8;
    bool printMap = true;
    ColourChoice colour = ColourChoice::automatic;
    bool overwrite = false;  // --overwrite: replace the PNG picture
    bool json = false;
    // A FLIM file's lifetimes: what flim does with a scan it takes.
    LifetimeAnalysisOptions lifetime;
    std::optional<double> gateStartPs;  // --gate-start: where the scan starts, which a raw header does not record
    bool lifetimeAsked = false;         // one of these was given: the file must be a FLIM scan
};

struct StreamOptions {
    CameraOptions camera;
    FrameOptions frame;                  // frame.frames only seeds each file header until it is finished
    TimingOptions timing;                // as for a snap
    uint32_t seconds = 10;               // 0: until Ctrl-C
    std::optional<std::string> outBase;  // into the files BASE.orv, BASE2.orv, ...
    bool memory = false;                 // into memory: every buffer taken and counted
    // Analysis while streaming (--correlate): the multi-tau levels, the
    // counter analysed, the pixel binning, the analysis threads and where
    // the results go.
    std::optional<int32_t> correlateLevels;
    uint16_t counter = 1;
    uint32_t binning = 1;
    uint32_t threads = 1;     // --threads, by default the machine's cores
    std::string resultsBase;  // --results BASE
    uint32_t rows = 0;        // table rows, 0: every lag
    bool overwrite = false;
    bool json = false;
};

enum class CorrelationMethod : uint32_t { fft = 0, multiTau = 1 };

struct CorrelateOptions {
    CameraOptions camera;
    FrameOptions frame;
    CorrelationMethod method = CorrelationMethod::multiTau;
    int32_t levels = 12;  // multi-tau
    int32_t lags = 64;    // FFT
    uint16_t counter = 1;
    std::string outFile;
    uint32_t rows = 0;        // table rows, 0: every lag
    bool overwrite = false;  // --overwrite: replace the file if it exists
    std::optional<std::string> series;  // a series' file instead of a snap
    uint32_t threads = 0;               // a series: analysis threads, 0: the machine's cores
    bool json = false;
};

struct ConvertOptions {
    std::string series;                    // SERIES: BASE.orv, BASE.orvf or BASE
    std::string outFile;                   // OUT.ome.tiff
    std::optional<uint64_t> firstFrame;    // --frames A:B, 1-based, both included
    std::optional<uint64_t> lastFrame;
    std::vector<uint16_t> counters;        // --counters 1,3: the channels, in this order; empty: all
    uint64_t planesPerFile = 1000000;      // --planes-per-file: past it the stack goes on in OUT2, OUT3, ...
    bool progress = false;                 // --progress: shown also when standard error is not a terminal
    bool overwrite = false;
    bool json = false;
};

struct StatsOptions {
    std::string series;
    std::optional<std::string> outBase;  // BASE.ome.tiff; default the series' BASE-stats
    std::optional<uint64_t> firstFrame;  // --frames A:B, as convert takes it
    std::optional<uint64_t> lastFrame;
    uint32_t threads = 0;                // 0: the machine's cores
    bool overwrite = false;
    bool json = false;
};

struct FlimOptions {
    CameraOptions camera;  // with --virtual the lifetimes scene unless --scene says otherwise
    FrameOptions frame;
    FlimScan scan;         // --flim, required
    LifetimeAnalysisOptions lifetime;
    bool json = false;
};

struct ServeOptions {
    CameraOptions camera;
    uint32_t port = 8047;           // 0: any free port
    std::string bind = "127.0.0.1";  // --bind: the address listened on
    std::string outFolder = ".";     // --out-dir: where snaps are saved
};

template <class Options>
struct Request {
    enum class Kind { run, help, usageError };
    Kind kind = Kind::run;
    Options options;
    bool verbose = false;  // -v
    std::string error;  // for usageError
};

const CommandSpec &infoCommand();
const CommandSpec &snapCommand();
const CommandSpec &liveCommand();
const CommandSpec &showCommand();
const CommandSpec &listCommand();
const CommandSpec &correlateCommand();
const CommandSpec &streamCommand();
const CommandSpec &serveCommand();
const CommandSpec &convertCommand();
const CommandSpec &statsCommand();
const CommandSpec &flimCommand();

Request<InfoOptions> parseInfoRequest(std::span<const std::string> arguments);
Request<SnapOptions> parseSnapRequest(std::span<const std::string> arguments);
Request<LiveOptions> parseLiveRequest(std::span<const std::string> arguments);
Request<ShowOptions> parseShowRequest(std::span<const std::string> arguments);
Request<ListOptions> parseListRequest(std::span<const std::string> arguments);

// The names of every command, for suggestions.
std::vector<std::string_view> commandNames();
Request<CorrelateOptions> parseCorrelateRequest(std::span<const std::string> arguments);
Request<StreamOptions> parseStreamRequest(std::span<const std::string> arguments);
Request<ServeOptions> parseServeRequest(std::span<const std::string> arguments);
Request<ConvertOptions> parseConvertRequest(std::span<const std::string> arguments);
Request<StatsOptions> parseStatsRequest(std::span<const std::string> arguments);
Request<FlimOptions> parseFlimRequest(std::span<const std::string> arguments);

// Threads an analysing command uses unless --threads says: the machine's cores (1..64).
uint32_t defaultAnalysisThreads();

// The tool's own usage: the commands and how to get their help.
std::string toolUsageText();

}  // namespace orvane::tool
