/*
 * Holds the option table of each orvane command and turns a command's arguments into filled
 * options. Each request function passes its table and a lambda to parseRequest, which runs
 * parseArguments, answers errors and help, and lets the lambda read typed values through an
 * OptionReader. The reader keeps the first error while reading goes on, so a request carries one
 * reason at most. Order matters in the lambdas: frame options are read before timing options,
 * which may change the counter count, and a snap's format before its output base.
 */
#include "orvane/cli/command_options.h"

#include "orvane.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <thread>

namespace orvane::tool {

namespace {

// Options shared by several tables are defined once, so their help reads the same everywhere. An
// empty value name makes the option a flag for the parser.
constexpr OptionSpec virtualOption{"virtual", "", "use the virtual camera instead of a board on USB"};
constexpr OptionSpec serialOption{"serial", "SERIAL", "open the camera with this board serial (default: the first found)"};
constexpr OptionSpec quietOption{"quiet", "", "no progress display"};
constexpr OptionSpec jsonOption{"json", "",
                                "print one JSON document on standard output in place of the text (its schema: "
                                "orvane(1), JSON OUTPUT)"};
constexpr OptionSpec colorOption{"color", "WHEN", "heat maps in colour: auto (on a terminal, unless NO_COLOR or TERM=dumb), always or never"};

// The order of these entries is relied on: streamFrameOptions drops the first one and
// flimFrameOptions picks its entries by index, so an insertion or a swap here has to be followed
// there. The limits and defaults in the help texts are repeated as numbers in readFrameOptions and
// must be changed together with it.
constexpr std::array<OptionSpec, 9> frameOptions(std::string_view framesHelp) {
    return {{
        {"frames", "N", framesHelp},
        {"integration", "CYCLES", "integration time in 10 ns cycles, 1..65535 (needs --advanced)"},
        {"exposure", "US", "integration time in microseconds, 0.01..655.35 (needs --advanced)"},
        {"summed", "N", "camera frames summed into each frame, 1..65535 (default 1)"},
        {"counters", "1..3", "counters read per pixel (default 1)"},
        {"half", "", "read half of the array (32 pixels wide, 32 high)"},
        {"subarray", "N", "read a sub-array of the first N pixels, 1..256 (one counter)"},
        {"advanced", "", "advanced mode: the integration time is yours (standard: 1040 cycles per counter)"},
        {"signed", "", "signed counter data"},
    }};
}

// Concatenates option tables at compile time into one array as long as the parts together. The
// parts keep their order, which is also the order in which usageText lists the options.
template <std::size_t... Sizes>
constexpr std::array<OptionSpec, (Sizes + ...)> joined(const std::array<OptionSpec, Sizes> &...parts) {
    std::array<OptionSpec, (Sizes + ...)> all{};
    // next is where the following part begins; the fold over the comma operator copies the parts
    // from left to right and moves it on by each part's size.
    std::size_t next = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + next), next += Sizes), ...);
    return all;
}

// Put at the head of the tables of the commands that open a camera; readCameraOptions reads these
// five.
constexpr std::array cameraOptions{
    virtualOption,
    OptionSpec{"scene", "NAME", "virtual camera scene: photons (default), pattern, blinking or lifetimes"},
    OptionSpec{"seed", "N", "virtual camera scene seed"},
    serialOption,
    quietOption,
};

constexpr auto infoOptions = joined(
    cameraOptions, std::array{OptionSpec{"reset-protection", "", "clear the over-illumination protection after opening"},
                              jsonOption});

// Gates, FLIM, dead time, background, trigger output and sync input: what
// snap and stream put into the camera after the frame parameters.
constexpr std::array timingOptions{
    OptionSpec{"gate", "WIDTH[:SHIFT]",
               "fine gate 1: open WIDTH % (0..100) of the 20 ns gate period, SHIFT bins of 20 ps (-500..500, "
               "default 0) after the gate period starts"},
    OptionSpec{"coarse-gate", "[G:]START:STOP",
               "coarse gate G (1..3, default 1): open from START to STOP cycles of 10 ns within each frame "
               "(STOP at most the integration time - 5)"},
    OptionSpec{"dual-gate", "START:W1:W2:GAP",
               "counters 1 and 2 as two fine windows: W1 % from START (bins of 20 ps), then W2 % from GAP "
               "bins (>= 100) after the first ends (sets --counters 2)"},
    OptionSpec{"triple-gate", "START:W1:W2:W3:GAP1:GAP2",
               "three consecutive fine windows of W1, W2, W3 % separated by GAP1 and GAP2 bins of 20 ps "
               "(GAP2 >= 100); counters 1, 3, 2 in time order (sets --counters 3)"},
    OptionSpec{"flim", "STEPS:STEP_PS[:START_PS[:WIDTH]]",
               "FLIM gate scan: STEPS positions (1..1000) STEP_PS apart, the first at START_PS (default 0; "
               "both multiples of 20 ps), gate WIDTH % (default 10); each frame holds STEPS images, one per "
               "position"},
    OptionSpec{"dead-time", "NS", "dead time after each detection in ns, 1..65535 (the nearest calibrated one "
                                  "is used: see orvane info)"},
    OptionSpec{"background", "FILE",
               "subtract a background: the mean image of a raw (.orv) or OME-TIFF file with the frames' pixel "
               "count (16-bit frames)"},
    OptionSpec{"trigger-out", "1|2", "drive trigger output 1 or 2 while the camera takes frames"},
    OptionSpec{"sync-in", "FRAMES", "follow the sync input, FRAMES frames per pulse (0..100, 0: no count)"},
};

// Built from the shared parts plus what saving needs. parseSnapRequest reads the options by name,
// so a new entry here is accepted by the parser but has no effect until it is read there.
constexpr auto snapOptions = joined(
    cameraOptions, frameOptions("frames in the snap (default 100)"),
    std::array{
        OptionSpec{"out", "BASE", "save the snap as BASE.ome.tiff (BASE2, BASE3 for more counters) or BASE.orv; "
                                  "BASE.ome.tiff or BASE.orv also choose the format"},
        OptionSpec{"format", "FORMAT", "ome-tiff (default) or raw"},
        OptionSpec{"first", "F", "first frame saved (default 1)"},
        OptionSpec{"last", "L", "last frame saved (default: the last)"},
        OptionSpec{"average", "",
                   "also save each counter's mean image as BASE-mean1, BASE-mean2, ... (64-bit floating point)"},
        OptionSpec{"average-integer", "", "save the mean images rounded to 16-bit whole counts instead"},
        OptionSpec{"average-double", "", "save the mean images as 64-bit floating point (the default)"},
        OptionSpec{"stack", "",
                   "save one OME-TIFF BASE.ome.tiff: the counters as channels, a FLIM snap's gate positions as an "
                   "axis of their own (default: one file per counter)"},
    },
    timingOptions,
    std::array{
        OptionSpec{"overwrite", "", "replace files of these names (default: refuse them before the camera opens)"},
        jsonOption,
    });

constexpr auto liveOptions = joined(
    cameraOptions, frameOptions("frames to show, then stop (default 0: until Ctrl-C)"),
    std::array{
        OptionSpec{"counter", "C", "counter shown (default 1)"},
        OptionSpec{"png", "FILE", "write the last frame shown as a PNG picture"},
        OptionSpec{"interval", "MS", "pause between frames in milliseconds, 0..10000 (default 100)"},
        colorOption,
        OptionSpec{"overwrite", "", "replace the PNG picture if it exists (default: refuse it before the camera opens)"},
    });

// The range and the default stand a second time in the code that reads the option. Where the
// command resolves the default itself, it comes from defaultAnalysisThreads.
constexpr OptionSpec threadsOption{"threads", "N", "analysis threads, 1..64 (default: the machine's cores)"};

// The lifetime analysis of a gate scan: the same for flim and for show of a FLIM file.
constexpr OptionSpec lifetimeOutOption{
    "out", "BASE",
    "save BASE-lifetime.ome.tiff (lifetime, its error, amplitude and reduced chi-square as float channels), "
    "BASE-lifetime.png and, for a scan of the whole period, BASE-phasor.png"};
constexpr OptionSpec binOption{"bin", "N", "fit sums of N x N pixels, 1..3 (default 1)"};
constexpr OptionSpec minCountsOption{"min-counts", "N",
                                     "pixels with fewer counts in the fit window are not fitted (default 100)"};
constexpr OptionSpec referenceRoiOption{"reference-roi", "X0:Y0:X1:Y1",
                                        "calibrate the phasors with these pixels of the reference only"};
constexpr OptionSpec roiOption{
    "roi", "X0:Y0:X1:Y1",
    "also table the lifetimes of columns X0..X1 and rows Y0..Y1 (0-based, both included; repeatable); 'scene': "
    "the four regions of the virtual camera's lifetimes scene"};

// Shares the lifetime options with the flim table, and readLifetimeAnalysisOptions reads them for
// both. parseShowRequest also keeps a list of the names that ask for a lifetime analysis; a new
// lifetime option belongs in that list too.
constexpr std::array showOptions{
    OptionSpec{"virtual", "", "accepted like on every command; show reads a file and opens no camera"},
    OptionSpec{"frame", "F", "frame shown (default 1)"},
    OptionSpec{"counter", "C", "counter shown (default 1)"},
    OptionSpec{"png", "FILE", "write the image as a PNG picture"},
    OptionSpec{"scale", "N", "PNG pixels per camera pixel, 1..64 (default 8)"},
    OptionSpec{"no-map", "", "print only the header, not the heat map"},
    colorOption,
    OptionSpec{"overwrite", "", "replace the PNG picture and the lifetime files if they exist (default: refuse them)"},
    jsonOption,
    // A FLIM file's lifetimes, as flim fits them.
    lifetimeOutOption,
    binOption,
    minCountsOption,
    OptionSpec{"reference", "NS",
               "the file is a scan of a reference of this lifetime in ns: calibrate the phasors with all its pixels"},
    referenceRoiOption,
    roiOption,
    OptionSpec{"gate-start", "PS",
               "where the scan's first gate position lies, -10000..10000 ps, for a file that does not record it "
               "(a raw file; default 0); the lifetimes and a calibrated phasor do not depend on it"},
    threadsOption,
};

constexpr std::array listOptions{
    OptionSpec{"virtual", "", "list the virtual camera's boards instead of those on USB"},
    jsonOption,
};

constexpr std::array convertOptions{
    OptionSpec{"frames", "A:B", "convert frames A to B (1-based, both included; A: or :B leave one end open)"},
    OptionSpec{"progress", "", "show the progress on standard error also when it is not a terminal"},
    OptionSpec{"counters", "C[,C...]", "the counters taken, as channels in this order (default: all)"},
    OptionSpec{"planes-per-file", "N",
               "planes one file holds at most, 1..2147483647 (default 1000000); past it the stack goes on in "
               "OUT2.ome.tiff, OUT3.ome.tiff, ..."},
    OptionSpec{"overwrite", "", "replace files of these names (default: refuse them)"},
    jsonOption,
};

constexpr std::array statsOptions{
    OptionSpec{"out", "BASE", "save the statistics as BASE.ome.tiff (default: the series' BASE-stats.ome.tiff)"},
    OptionSpec{"frames", "A:B", "over frames A to B only (1-based, both included; A: or :B leave one end open)"},
    threadsOption,
    OptionSpec{"overwrite", "", "replace the file of that name (default: refuse it)"},
    jsonOption,
};

constexpr auto correlateOptions = joined(
    cameraOptions, frameOptions("frames in the snap (default 4096)"),
    std::array{
        OptionSpec{"method", "METHOD", "multitau (default) or fft"},
        OptionSpec{"levels", "L", "multi-tau levels, 1..32 (default 12): lags 1..16, 18..32, ..."},
        OptionSpec{"lags", "K", "FFT lags 0..K-1, 3 or more, below the frames used (default 64)"},
        OptionSpec{"counter", "C", "counter correlated (default 1)"},
        OptionSpec{"out", "FILE", "the correlation file written (required)"},
        OptionSpec{"rows", "N", "lags printed in the table (default: all)"},
        OptionSpec{"overwrite", "", "replace the file of that name (default: refuse it before the camera opens)"},
        threadsOption,
        jsonOption,
    });

// The frame options without the frame count, which a stream has not.
constexpr std::array<OptionSpec, 8> streamFrameOptions() {
    const auto all = frameOptions("");
    std::array<OptionSpec, 8> rest{};
    // "frames" stands first in frameOptions, so copying from the second entry on leaves out
    // exactly that one.
    std::copy(all.begin() + 1, all.end(), rest.begin());
    return rest;
}

constexpr auto streamOptions = joined(
    cameraOptions, streamFrameOptions(), timingOptions,
    std::array{
        OptionSpec{"seconds", "S", "stream for S seconds, 0..86400 (default 10; 0: until Ctrl-C)"},
        OptionSpec{"out", "BASE", "stream into the raw files BASE.orv, BASE2.orv, ... (split at 1 GiB)"},
        OptionSpec{"memory", "", "stream into memory: take every buffer, count it, keep nothing"},
        OptionSpec{"correlate", "LEVELS",
                   "analyse while streaming (to file or memory): every pixel's mean, deviation and multi-tau "
                   "g(tau) of LEVELS levels, 1..32"},
        OptionSpec{"counter", "C", "counter analysed (default 1)"},
        OptionSpec{"bin", "N", "analyse sums of N x N pixels, 1..3 (default 1; full or half array)"},
        threadsOption,
        OptionSpec{"results", "BASE",
                   "save the analysis as BASE-correlation.bin, BASE-mean.ome.tiff and BASE-deviation.ome.tiff "
                   "(required with --correlate)"},
        OptionSpec{"rows", "N", "lags printed in the table (default: all)"},
        OptionSpec{"overwrite", "", "replace result files of these names (default: refuse them before the camera opens)"},
        jsonOption,
    });

// The frame options a FLIM scan takes: no counters, no sub-array.
constexpr std::array<OptionSpec, 6> flimFrameOptions() {
    const auto all = frameOptions("frames in the scan (default 100)");
    // The indices pick frames, integration, exposure, summed, half and advanced. Entries 4, 6 and
    // 8 are left out: counters, subarray and signed. The parser then rejects those three for this
    // command, and readFrameOptions finds them not given and uses its defaults.
    return {{all[0], all[1], all[2], all[3], all[5], all[7]}};
}

constexpr auto flimOptions = joined(
    cameraOptions, flimFrameOptions(),
    std::array{
        OptionSpec{"flim", "STEPS:STEP_PS[:START_PS[:WIDTH]]",
                   "the gate scan (required), as for snap; START_PS -10000 and STEPS x STEP_PS 20000 cover the "
                   "20 ns period and give the phasor too"},
        lifetimeOutOption,
        binOption,
        minCountsOption,
        OptionSpec{"reference", "NS",
                   "the scan is of a reference of this lifetime in ns: calibrate the phasors with all its pixels "
                   "(the virtual camera's lifetimes scene calibrates with its 2.5 ns region)"},
        referenceRoiOption,
        roiOption,
        threadsOption,
        OptionSpec{"overwrite", "", "replace files of these names (default: refuse them before the camera opens)"},
        jsonOption,
    });

constexpr auto serveOptions = joined(
    cameraOptions,
    std::array{
        OptionSpec{"port", "PORT", "TCP port listened on, 0..65535 (default 8047; 0: any free port, printed)"},
        OptionSpec{"bind", "ADDRESS",
                   "address listened on (default 127.0.0.1: this computer only; any other makes the camera "
                   "reachable from the network, with a warning)"},
        OptionSpec{"out-dir", "DIR", "folder the snaps are saved in (default: the current folder)"},
    });

// The last number in these specs is how many positional arguments the command requires; a further
// one is how many more may follow. The spec only refers to its table, which works because the
// tables are constants that live as long as the program.
constexpr CommandSpec infoSpec{"info", "", "Open the camera and print its identity, versions, data width and status.",
                               infoOptions, 0};
constexpr CommandSpec snapSpec{"snap", "",
                               "Take a burst of frames, print per-counter statistics and optionally save it.",
                               snapOptions, 0};
constexpr CommandSpec liveSpec{"live", "", "Show live frames as a heat map in the terminal.", liveOptions, 0};
// No argument is required and one may follow: without it a snap is taken, with it a recorded
// series is read.
constexpr CommandSpec correlateSpec{
    "correlate", "[SERIES.orv]",
    "Take a snap (or read a continuous run's raw files), compute every pixel's g(tau), save the curves and print the "
    "most correlated one.",
    correlateOptions, 0, 1};
constexpr CommandSpec streamSpec{
    "stream", "", "Acquire without end into raw files or memory, showing rate, camera memory and frames lost.",
    streamOptions, 0};
constexpr CommandSpec convertSpec{"convert", "SERIES OUT.ome.tiff",
                                  "Convert a continuous run's raw files into an OME-TIFF stack (time, channels, "
                                  "FLIM gate positions).",
                                  convertOptions, 2};
constexpr CommandSpec statsSpec{"stats", "SERIES",
                                "Per-pixel mean and deviation over every frame of a continuous run's raw files, as "
                                "a float OME-TIFF.",
                                statsOptions, 1};
constexpr CommandSpec flimSpec{"flim", "",
                               "Take a FLIM gate scan, fit every pixel's lifetime and save the lifetime image, its "
                               "picture and the phasor plot.",
                               flimOptions, 0};
constexpr CommandSpec showSpec{"show", "FILE",
                               "Print the header of a raw file (.orv, .orvf) or an OME-TIFF file in words and show "
                               "one of its images.",
                               showOptions, 1};
constexpr CommandSpec serveSpec{"serve", "",
                                "Serve a live view, snaps, FLIM decays and g(tau) as a page and a JSON API over HTTP.",
                                serveOptions, 0};
constexpr CommandSpec listSpec{"list", "", "List the board serials of the cameras attached, without opening them.",
                               listOptions, 0};

// Reads typed values out of parsed arguments, keeping the first error.
class OptionReader {
  public:
    // Keeps a reference, so the parsed arguments must outlive the reader; parseRequest holds both
    // in the same scope.
    explicit OptionReader(const ParsedArguments &arguments) : arguments_(arguments) {}

    const std::string &error() const { return error_; }
    bool failed() const { return !error_.empty(); }
    // Later messages are dropped, so the order of the checks decides which reason the user sees.
    // Reading does not stop here: the calling code runs on with defaults, and parseRequest looks
    // at the result at the end.
    void fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
    }
    // Also true for an option with a value, so flag("counters") asks whether --counters was given,
    // which a default value alone could not tell.
    bool flag(std::string_view name) const { return arguments_.has(name); }
    const std::string *text(std::string_view name) const { return arguments_.value(name); }
    std::span<const std::string> texts(std::string_view name) const { return arguments_.valuesOf(name); }
    // The parser has checked that the command's positional arguments are all there.
    const std::string &positional(size_t i) const { return arguments_.positionals.at(i); }
    size_t positionalCount() const { return arguments_.positionals.size(); }

    template <class T>
    std::optional<T> whole(std::string_view name, uint64_t minimum, uint64_t maximum) {
        // Returns nothing both for an option not given and for a bad value; the bad value has left
        // an error, so callers can simply add value_or. The final cast does not check, so the
        // maximum must fit T: uint16_t callers stay at 65535 or below, int32_t callers at
        // 0x7FFFFFFF or below.
        const std::string *given = arguments_.value(name);
        if (given == nullptr) return std::nullopt;
        const std::optional<uint64_t> value = parseWholeNumber(*given, minimum, maximum);
        if (!value) {
            fail("--" + std::string(name) + " needs a whole number from " + std::to_string(minimum) + " to " +
                 std::to_string(maximum) + ", not '" + *given + "'");
            return std::nullopt;
        }
        return static_cast<T>(*value);
    }

  private:
    const ParsedArguments &arguments_;
    std::string error_;
};

// One accepted word of an option and the value it stands for.
template <class T>
struct Choice {
    std::string_view word;
    T value;
};

// The value of the word given to --NAME out of `choices`; nothing when the
// option is not given, or when the word is none of them (the reader then
// fails with "--NAME is a, b or c, not 'x'").
template <class T, std::size_t N>
std::optional<T> readChoice(OptionReader &reader, std::string_view name, const std::array<Choice<T>, N> &choices) {
    const std::string *given = reader.text(name);
    if (given == nullptr) return std::nullopt;
    for (const Choice<T> &choice : choices) {
        if (choice.word == *given) return choice.value;
    }
    std::string words;
    // Joins the words as a sentence does: commas between them and "or" before the last, as in
    // "auto, always or never"; two words give "ome-tiff or raw".
    for (std::size_t i = 0; i < N; ++i) {
        words += i == 0 ? "" : i + 1 == N ? " or " : ", ";
        words += choices[i].word;
    }
    reader.fail("--" + std::string(name) + " is " + words + ", not '" + *given + "'");
    return std::nullopt;
}

ColourChoice readColour(OptionReader &reader) {
    constexpr std::array<Choice<ColourChoice>, 3> choices{
        {{"auto", ColourChoice::automatic}, {"always", ColourChoice::always}, {"never", ColourChoice::never}}};
    // A word that is not accepted also yields automatic, but the reader has failed by then and the
    // request ends as a usage error.
    return readChoice(reader, "color", choices).value_or(ColourChoice::automatic);
}

// A base name for a command's files that names a PNG picture would only
// become x.png.ome.tiff, x.png-lifetime.png and the like: refused.
bool namesPicture(OptionReader &reader, std::string_view option, const std::string &name) {
    // Takes the last four characters in lower case, so "x.PNG" is caught too; a shorter name
    // cannot match and becomes empty. The lambda takes unsigned char because tolower is undefined
    // for negative values. True means the name was refused and the reader has failed.
    std::string ending = name.size() >= 4 ? name.substr(name.size() - 4) : std::string();
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ending != ".png") return false;
    reader.fail("--" + std::string(option) + " " + name +
                ": this command does not write a PNG picture there; orvane show FILE --png PICTURE.png draws one "
                "from a saved file");
    return true;
}

// "--out x.ome.tiff" and "--out x.orv" name the base x and the format.
void readOutBase(OptionReader &reader, SnapOptions &options) {
    // Expects options.format to hold the value of --format or its default already, because the
    // format implied by the name is compared with it and then replaces it.
    const std::string *out = reader.text("out");
    if (out == nullptr || namesPicture(reader, "out", *out)) return;
    std::string base = *out;
    std::optional<FileFormat> implied;
    for (const auto &[extension, format] : {std::pair{std::string_view(".ome.tiff"), FileFormat::omeTiff},
                                            std::pair{std::string_view(".orv"), FileFormat::raw}}) {
        // Something must stand before the extension: "run.ome.tiff" becomes the base "run" in
        // OME-TIFF format, while a bare ".orv" is kept as a base name. "dir/.orv" is cut to "dir/"
        // and refused below as a folder.
        if (base.size() > extension.size() && base.ends_with(extension)) {
            base.resize(base.size() - extension.size());
            implied = format;
            break;
        }
    }
    if (base.empty() || base.back() == '/') reader.fail("--out needs a base name, not only a folder");
    options.outBase = base;
    if (implied) {
        // A conflict needs an explicit --format. "--out x.orv" alone quietly changes the default
        // to raw, but "--format ome-tiff --out x.orv" is refused.
        if (reader.flag("format") && options.format != *implied) {
            reader.fail("--out " + *out + " and --format " + *reader.text("format") + " disagree");
        }
        options.format = *implied;
    }
}

// Reads what the camera commands have in common. For a command whose table lacks one of these
// options the parser has already refused it, so it reads as not given.
CameraOptions readCameraOptions(OptionReader &reader) {
    CameraOptions camera;
    camera.virtualCamera = reader.flag("virtual");
    camera.quiet = reader.flag("quiet");
    constexpr std::array<Choice<std::string_view>, 4> scenes{
        {{"photons", "photons"}, {"pattern", "pattern"}, {"blinking", "blinking"}, {"lifetimes", "lifetimes"}}};
    // The scene is assigned only when a known word was given. parseFlimRequest relies on this: an
    // empty scene tells it to put in its own.
    if (const std::optional<std::string_view> scene = readChoice(reader, "scene", scenes)) camera.scene = *scene;
    camera.seed = reader.whole<uint32_t>("seed", 0, std::numeric_limits<uint32_t>::max());
    // Refused rather than ignored without --virtual, since a real camera would take no notice of
    // them.
    if ((reader.flag("scene") || reader.flag("seed")) && !camera.virtualCamera) {
        reader.fail("--scene and --seed choose what the virtual camera sees: they need --virtual");
    }
    if (const std::string *serial = reader.text("serial")) {
        if (serial->empty() || serial->size() > 10) reader.fail("--serial needs a board serial of 1 to 10 characters");
        camera.serial = *serial;
    }
    return camera;
}

// X0:Y0:X1:Y1: columns X0..X1 and rows Y0..Y1, both included.
std::optional<RegionOfInterest> parseRegion(const std::string &given) {
    std::vector<std::string_view> fields;
    // Cuts at each colon and stops after the piece that has none behind it, so there is at least
    // one field. An empty field, as in "1::3:4", is kept and fails as a number below.
    for (std::string_view rest = given;;) {
        const size_t colon = rest.find(':');
        fields.push_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    std::array<uint32_t, 4> corner{};
    if (fields.size() != corner.size()) return std::nullopt;
    for (size_t i = 0; i < corner.size(); ++i) {
        // Even positions are columns and odd ones rows, hence the two limits: 0..31 and 0..63 for
        // an array 32 wide and 64 high.
        const uint64_t most = i % 2 == 0 ? uint64_t{ORVANE_COLUMNS} - 1 : uint64_t{ORVANE_ROWS} - 1;
        const std::optional<uint64_t> value = parseWholeNumber(fields[i], 0, most);
        if (!value) return std::nullopt;
        corner[i] = static_cast<uint32_t>(*value);
    }
    // Equal corners pass, since both ends are included: "4:4:4:4" is a single pixel. The text as
    // typed goes into the region along with the corners.
    if (corner[0] > corner[2] || corner[1] > corner[3]) return std::nullopt;
    return RegionOfInterest{given, corner[0], corner[1], corner[2], corner[3]};
}

constexpr const char *regionShape = "X0:Y0:X1:Y1 (columns 0..31, rows 0..63, X0 <= X1, Y0 <= Y1)";

// Every --roi, "scene" standing for the regions of the virtual camera's lifetimes scene.
std::vector<RegionOfInterest> readRegions(OptionReader &reader) {
    // Regions keep the order of the command line, and "scene" adds its regions in place. One bad
    // value drops the whole list, as the request fails anyway.
    std::vector<RegionOfInterest> regions;
    for (const std::string &given : reader.texts("roi")) {
        if (given == "scene") {
            for (const SceneRegion &scene : lifetimesSceneRegions) regions.push_back(regionOfInterest(scene));
        } else if (const std::optional<RegionOfInterest> region = parseRegion(given)) {
            regions.push_back(*region);
        } else {
            reader.fail(std::string("--roi needs ") + regionShape + " or scene, not '" + given + "'");
            return {};
        }
    }
    return regions;
}

// Serves both flim and show. Options that were not given and have no default here, such as the
// minimum counts and the reference, stay empty, so the user of the result can tell them apart from
// given ones.
LifetimeAnalysisOptions readLifetimeAnalysisOptions(OptionReader &reader) {
    LifetimeAnalysisOptions options;
    if (const std::string *out = reader.text("out"); out != nullptr && !namesPicture(reader, "out", *out)) {
        if (out->empty() || out->back() == '/') reader.fail("--out needs a base name, not only a folder");
        options.outBase = *out;
    }
    options.binning = reader.whole<uint32_t>("bin", 1, 3).value_or(1);
    options.threads = reader.whole<uint32_t>("threads", 1, 64).value_or(defaultAnalysisThreads());
    if (const std::string *given = reader.text("min-counts")) {
        // An empty result after this call means bad text, since the option is known to be given;
        // the reference lifetime below is tested the same way.
        options.minCounts = parseDecimal(*given, 0, 1e12);
        if (!options.minCounts) reader.fail("--min-counts needs a number of counts, 0 or more, not '" + *given + "'");
    }
    if (const std::string *given = reader.text("reference")) {
        options.referenceNs = parseDecimal(*given, 0.01, 100);
        if (!options.referenceNs) reader.fail("--reference needs a lifetime from 0.01 to 100 ns, not '" + *given + "'");
    }
    if (const std::string *given = reader.text("reference-roi")) {
        options.referenceRegion = parseRegion(*given);
        if (!options.referenceRegion) reader.fail(std::string("--reference-roi needs ") + regionShape + ", not '" + *given + "'");
        // The reference lifetime has been read just above, so this order must stay: a region
        // without a lifetime has nothing to calibrate with.
        if (!options.referenceNs) reader.fail("--reference-roi needs --reference NS: the lifetime of those pixels");
    }
    options.regions = readRegions(reader);
    options.overwrite = reader.flag("overwrite");
    return options;
}

// Reads the frame options for five commands, which differ in the least and the default number of
// frames: 1 and 100 for snap and flim, 0 and 0 for live, 1 and 4096 for correlate, 1 and 1 for
// stream. Options missing from a command's table read as not given and take the defaults here.
FrameOptions readFrameOptions(OptionReader &reader, uint64_t minimumFrames, uint32_t defaultFrames) {
    FrameOptions frame;
    frame.frames = reader.whole<uint32_t>("frames", minimumFrames, std::numeric_limits<uint32_t>::max())
                       .value_or(defaultFrames);
    frame.summedFrames = reader.whole<uint16_t>("summed", 1, 65535).value_or(1);
    frame.counters = reader.whole<uint16_t>("counters", 1, 3).value_or(1);
    frame.halfArray = reader.flag("half");
    frame.subArrayPixels = reader.whole<uint16_t>("subarray", 1, ORVANE_MAX_SUBARRAY_PIXELS);
    frame.advanced = reader.flag("advanced");
    frame.signedData = reader.flag("signed");

    // Stays empty unless an integration time was given in one of its two forms, so the later check
    // for --advanced covers both.
    frame.integrationCycles = reader.whole<uint16_t>("integration", 1, 65535);
    if (const std::string *exposure = reader.text("exposure")) {
        if (reader.flag("integration")) reader.fail("give either --integration or --exposure, not both");
        const std::optional<double> microseconds = parseDecimal(*exposure, 0.01, 655.35);
        if (!microseconds) {
            reader.fail("--exposure needs a time from 0.01 to 655.35 microseconds, not '" + *exposure + "'");
        } else {
            // A cycle is 10 ns, so microseconds x 100 are cycles. Rounding is needed because 0.29
            // x 100 is 28.999... in floating point and a plain cast would give 28 instead of 29.
            // The upper limit 655.35 gives 65535, the largest value of the type.
            frame.integrationCycles = static_cast<uint16_t>(std::lround(*microseconds * 100.0));
        }
    }
    if (frame.integrationCycles && !frame.advanced) {
        reader.fail("--integration and --exposure need --advanced: in standard mode the camera integrates "
                    "1040 cycles (10.4 us) per counter");
    }
    if (frame.subArrayPixels) {
        if (frame.halfArray) reader.fail("--subarray and --half exclude each other");
        // An explicit --counters 1 agrees with a sub-array and is let through; 2 and 3 are
        // refused.
        if (reader.flag("counters") && frame.counters != 1) reader.fail("a sub-array is read with one counter");
        if (frame.signedData) reader.fail("a sub-array delivers unsigned data; drop --signed");
    }
    return frame;
}

// Colon-separated whole numbers, each within its range; `optional` of them
// may be left off the end (they keep the defaults in `values`).
bool readFields(OptionReader &reader, std::string_view name, std::string_view shape,
                std::span<const std::pair<int64_t, int64_t>> ranges, size_t optional, std::span<int64_t> values) {
    // False means either that the option is absent, without an error, or that it is malformed,
    // with one. Callers use values only after true. values must be at least as long as ranges and
    // holds the defaults of the fields that may be missing.
    const std::string *given = reader.text(name);
    if (given == nullptr) return false;
    std::string_view rest = *given;
    size_t count = 0;
    bool good = true;
    while (good) {
        const size_t colon = rest.find(':');
        std::string field(rest.substr(0, colon));
        // The width of --gate may be written with a percent sign: "50%:10" reads like "50:10". No
        // other option or field accepts one.
        if (name == "gate" && count == 0 && !field.empty() && field.back() == '%') field.pop_back();
        // Another field has begun although the ranges are used up, so the text has too many.
        if (count >= ranges.size()) {
            good = false;
            break;
        }
        // parseWholeNumber takes digits only, so the sign is cut off here and put back on the
        // value below. A magnitude above 2^31 counts as malformed and gets the message about the
        // shape, not the one about the range.
        const bool negative = !field.empty() && field.front() == '-';
        const std::optional<uint64_t> magnitude =
            parseWholeNumber(negative ? std::string_view(field).substr(1) : std::string_view(field), 0, 1u << 31);
        const auto [low, high] = ranges[count];
        if (!magnitude) {
            good = false;
            break;
        }
        const int64_t value = negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
        // A well-formed number outside its range gets a message of its own, with fields counted
        // from 1: "--gate 120" says that field 1 of WIDTH[:SHIFT] is 0..100.
        if (value < low || value > high) {
            reader.fail("--" + std::string(name) + ": field " + std::to_string(count + 1) + " of " +
                        std::string(shape) + " is " + std::to_string(low) + ".." + std::to_string(high) + ", not " +
                        std::to_string(value));
            return false;
        }
        values[count++] = value;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    // Too few fields end here: --gate has two ranges with one optional and needs at least 2 - 1 =
    // 1, while --dual-gate needs all four.
    if (!good || count < ranges.size() - optional) {
        reader.fail("--" + std::string(name) + " needs " + std::string(shape) + ", not '" + *given + "'");
        return false;
    }
    return true;
}

// A time in ps that must fall on a 20 ps bin.
std::optional<int64_t> binsOf(OptionReader &reader, const char *what, int64_t picoseconds) {
    // The remainder test also holds for negative times: -1000 ps are -50 bins, while 30 ps are
    // refused rather than rounded.
    if (picoseconds % picosecondsPerBin != 0) {
        reader.fail(std::string("--flim: ") + what + " is a multiple of 20 ps, not " + std::to_string(picoseconds));
        return std::nullopt;
    }
    return picoseconds / picosecondsPerBin;
}

// Reads the gate, FLIM, dead-time, background, trigger and sync options. frame has to be read
// already and may be changed: the dual gate, the triple gate and FLIM dictate the number of
// counters. Checks that follow in the callers must therefore use frame after this call.
TimingOptions readTimingOptions(OptionReader &reader, FrameOptions &frame) {
    TimingOptions timing;
    using Range = std::pair<int64_t, int64_t>;
    constexpr Range percent{0, 100};
    constexpr Range shift{-500, 500};
    constexpr Range anyGap{-100000, 100000};
    // One scratch array serves the options in turn, and old numbers stay in it. Options with
    // fields that may be missing at the end therefore set their defaults before the call; the
    // others either fill each field they use or count the fields given.
    std::array<int64_t, 6> v{};
    // The width has to be given, so in effect only the default shift of 0 matters.
    if (v = {100, 0}; readFields(reader, "gate", "WIDTH[:SHIFT]", std::array{percent, shift}, 1, v)) {
        timing.gate = FineGate{static_cast<uint16_t>(v[0]), static_cast<int16_t>(v[1])};
    }
    // The optional field is the first one, but readFields fills from the front. The number of
    // colons therefore decides what the values are: "2:100:500" is gate 2 from 100 to 500,
    // "100:500" is gate 1 with the same window.
    if (readFields(reader, "coarse-gate", "[G:]START:STOP", std::array{Range{0, 65535}, Range{0, 65535}, Range{0, 65535}},
                   1, v)) {
        const std::string &given = *reader.text("coarse-gate");
        const bool withGate = std::count(given.begin(), given.end(), ':') == 2;
        CoarseWindow window;
        window.gate = withGate ? static_cast<uint16_t>(v[0]) : 1;
        window.start = static_cast<uint16_t>(withGate ? v[1] : v[0]);
        window.stop = static_cast<uint16_t>(withGate ? v[2] : v[1]);
        // The first field can be a gate or a start, so its range had to be the wide one; the gate
        // number is checked here, once its role is known.
        if (window.gate < 1 || window.gate > 3) reader.fail("--coarse-gate: the gate is 1, 2 or 3");
        if (window.start >= window.stop) reader.fail("--coarse-gate: START comes before STOP");
        timing.coarseGate = window;
    }
    if (readFields(reader, "dual-gate", "START:W1:W2:GAP", std::array{shift, percent, percent, Range{100, 1000}}, 0,
                   v)) {
        timing.dualGate = DualGate{static_cast<int32_t>(v[0]), static_cast<uint32_t>(v[1]),
                                   static_cast<uint32_t>(v[2]), static_cast<int32_t>(v[3])};
    }
    // GAP1 has a wide range that includes negative values, while GAP2 is held to 100..1000 bins
    // like the gap of the dual gate.
    if (readFields(reader, "triple-gate", "START:W1:W2:W3:GAP1:GAP2",
                   std::array{shift, percent, percent, percent, anyGap, Range{100, 1000}}, 0, v)) {
        timing.tripleGate =
            TripleGate{static_cast<int32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]),
                       static_cast<uint32_t>(v[3]), static_cast<int32_t>(v[4]), static_cast<int32_t>(v[5])};
    }
    // START_PS and WIDTH may be left off and then are 0 ps and 10 %. The times are still in ps
    // here and become bins below.
    if (v = {1, 20, 0, 10}; readFields(reader, "flim", "STEPS:STEP_PS[:START_PS[:WIDTH]]",
                                       std::array{Range{1, 1000}, Range{20, 20000}, Range{-20000, 10000}, percent}, 2,
                                       v)) {
        const std::optional<int64_t> step = binsOf(reader, "STEP_PS", v[1]);
        const std::optional<int64_t> start = binsOf(reader, "START_PS", v[2]);
        if (step && start) {
            // Counted in bins, where 500 bins of 20 ps are the 10000 ps of the message. 100 steps
            // of 200 ps from -10000 ps give 100 x 10 - 500 = 500 and just pass; one more step is
            // refused.
            if (v[0] * *step + *start > 500) {
                reader.fail("--flim: the scan ends past the gate period: STEPS x STEP_PS + START_PS is at most "
                            "10000 ps");
            }
            timing.flim = FlimScan{static_cast<uint16_t>(v[0]), static_cast<uint16_t>(*step),
                                   static_cast<int16_t>(*start), static_cast<uint16_t>(v[3])};
        }
    }
    timing.deadTimeNs = reader.whole<uint16_t>("dead-time", 1, 65535);
    if (const std::string *file = reader.text("background")) {
        if (file->empty()) reader.fail("--background needs a file");
        timing.backgroundFile = *file;
    }
    timing.triggerOut = reader.whole<uint32_t>("trigger-out", 1, 2);
    timing.syncInFrames = reader.whole<uint32_t>("sync-in", 0, 100);

    // The gate options share the camera's gates, so one kind at most is accepted. Dead time,
    // background, trigger output and sync input are not counted and combine with each of them.
    const int gateKinds = (timing.gate ? 1 : 0) + (timing.dualGate ? 1 : 0) + (timing.tripleGate ? 1 : 0) +
                          (timing.flim ? 1 : 0) + (timing.coarseGate ? 1 : 0);
    if (gateKinds > 1) {
        reader.fail("give one of --gate, --coarse-gate, --dual-gate, --triple-gate and --flim");
    }
    // Sets the counter count that the gate option dictates. An explicit --counters is accepted if
    // it names the same number: --dual-gate with --counters 2 passes, with --counters 3 it is
    // refused. Sub-arrays are refused because they deliver one counter.
    const auto fixCounters = [&](const char *option, uint16_t counters) {
        if (reader.flag("counters") && frame.counters != counters) {
            reader.fail(std::string("--") + option + " reads " + std::to_string(counters) + " counter" +
                        (counters == 1 ? "" : "s") + "; drop --counters");
        }
        if (frame.subArrayPixels) reader.fail(std::string("--") + option + " needs the full or half array, not --subarray");
        frame.counters = counters;
    };
    if (timing.dualGate) fixCounters("dual-gate", 2);
    if (timing.tripleGate) fixCounters("triple-gate", 3);
    if (timing.flim) fixCounters("flim", 1);
    return timing;
}

// Parses the command line against `command`; for a run, `readOptions(options,
// reader)` fills the options, and any reason it gives makes a usage error.
template <class Options, class ReadOptions>
Request<Options> parseRequest(const CommandSpec &command, std::span<const std::string> arguments,
                              ReadOptions readOptions) {
    Request<Options> request;
    ParseOutcome outcome = parseArguments(command, arguments);
    if (!outcome.error.empty()) {
        request.kind = Request<Options>::Kind::usageError;
        request.error = outcome.error;
        return request;
    }
    // Help is answered before values are read, so "--frames x --help" still shows it. An unknown
    // option is an error even next to --help, since parseArguments stops at it.
    if (outcome.arguments.help) {
        request.kind = Request<Options>::Kind::help;
        return request;
    }
    request.verbose = outcome.arguments.verbose;
    OptionReader reader(outcome.arguments);
    // Runs to its end even after a failure. On a usage error the options are therefore partly
    // filled and must not be used.
    readOptions(request.options, reader);
    if (reader.failed()) {
        request.kind = Request<Options>::Kind::usageError;
        request.error = reader.error();
    }
    return request;
}

}  // namespace

// The specs are private to this file and are handed out by reference; they are constants, so
// callers may keep the references.
const CommandSpec &infoCommand() { return infoSpec; }
const CommandSpec &snapCommand() { return snapSpec; }
const CommandSpec &liveCommand() { return liveSpec; }
const CommandSpec &showCommand() { return showSpec; }
const CommandSpec &listCommand() { return listSpec; }
const CommandSpec &correlateCommand() { return correlateSpec; }
const CommandSpec &streamCommand() { return streamSpec; }
const CommandSpec &serveCommand() { return serveSpec; }
const CommandSpec &convertCommand() { return convertSpec; }
const CommandSpec &statsCommand() { return statsSpec; }
const CommandSpec &flimCommand() { return flimSpec; }

uint32_t defaultAnalysisThreads() {
    // hardware_concurrency may answer 0 when the number of cores is unknown; the clamp makes that
    // 1 and also keeps the result within the range of --threads.
    return std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 64);
}

Request<InfoOptions> parseInfoRequest(std::span<const std::string> arguments) {
    return parseRequest<InfoOptions>(infoSpec, arguments, [](InfoOptions &options, OptionReader &reader) {
        options.camera = readCameraOptions(reader);
        options.resetProtection = reader.flag("reset-protection");
        options.json = reader.flag("json");
    });
}

// The steps build on each other: the frame count limits --first and --last, the format must be
// known before --out is read, and --stack is checked after --out, whose extension may have changed
// the format.
Request<SnapOptions> parseSnapRequest(std::span<const std::string> arguments) {
    return parseRequest<SnapOptions>(snapSpec, arguments, [](SnapOptions &options, OptionReader &reader) {
        options.camera = readCameraOptions(reader);
        options.frame = readFrameOptions(reader, 1, 100);
        constexpr std::array<Choice<FileFormat>, 2> formats{{{"ome-tiff", FileFormat::omeTiff}, {"raw", FileFormat::raw}}};
        options.format = readChoice(reader, "format", formats).value_or(FileFormat::omeTiff);
        // With --frames 50 the saved range must lie in 1..50, so --last 60 is refused; without
        // --first and --last the range is the whole snap.
        const uint32_t frames = options.frame.frames;
        options.firstFrame = reader.whole<uint32_t>("first", 1, frames).value_or(1);
        options.lastFrame = reader.whole<uint32_t>("last", 1, frames).value_or(frames);
        if (options.firstFrame > options.lastFrame) reader.fail("--first comes after --last");
        readOutBase(reader, options);
        // Means are floating point unless whole counts are asked for.
        if (reader.flag("average-integer") && reader.flag("average-double")) {
            reader.fail("give either --average-integer or --average-double, not both");
        }
        options.averageAsDouble = !reader.flag("average-integer");
        // Either of the two kinds asks for the means by itself, so --average-integer works without
        // --average.
        options.average = reader.flag("average") || reader.flag("average-integer") || reader.flag("average-double");
        options.stack = reader.flag("stack");
        if (options.stack && options.format == FileFormat::raw) {
            reader.fail("--stack writes one OME-TIFF file: drop --format raw (or the .orv of --out)");
        }
        // A stacked image needs full rows: 64 pixels make two rows of 32 and pass, 100 do not.
        if (options.stack && options.frame.subArrayPixels && *options.frame.subArrayPixels % ORVANE_COLUMNS != 0) {
            reader.fail("--stack stores images of whole rows of 32 pixels, not a sub-array of " +
                        std::to_string(*options.frame.subArrayPixels) + ": save it per counter");
        }
        // Comes after readFrameOptions, as it may replace the counter count in options.frame.
        options.timing = readTimingOptions(reader, options.frame);
        if (options.timing.flim) {
            for (const char *whole : {"first", "last", "average", "average-integer", "average-double"}) {
                if (reader.flag(whole)) reader.fail(std::string("a FLIM snap is saved whole: drop --") + whole);
            }
        }
        options.overwrite = reader.flag("overwrite");
        options.json = reader.flag("json");
        // Options about saving are refused without a base name, so that nobody waits for files
        // that are not written.
        if (!options.outBase) {
            for (const char *needsOut :
                 {"format", "first", "last", "average", "average-integer", "average-double", "stack", "overwrite"}) {
                if (reader.flag(needsOut)) reader.fail(std::string("--") + needsOut + " needs --out BASE");
            }
        }
    });
}

// Zero is a valid frame count here and the default; it stands for showing frames until the user
// stops.
Request<LiveOptions> parseLiveRequest(std::span<const std::string> arguments) {
    return parseRequest<LiveOptions>(liveSpec, arguments, [](LiveOptions &options, OptionReader &reader) {
        options.camera = readCameraOptions(reader);
        options.frame = readFrameOptions(reader, 0, 0);
        if (options.frame.subArrayPixels) {
            // Four sizes are accepted here, fewer than the 1..256 that readFrameOptions lets
            // through for a snap.
            const uint16_t pixels = *options.frame.subArrayPixels;
            if (pixels != 256 && pixels != 128 && pixels != 64 && pixels != 32) {
                reader.fail("live sub-arrays are 32, 64, 128 or 256 pixels");
            }
        }
        options.shownCounter = reader.whole<uint16_t>("counter", 1, 3).value_or(1);
        // The counter shown has to be among those read: --counter 2 without --counters fails, as
        // one counter is the default. With a sub-array only counter 1 remains.
        if (options.shownCounter > options.frame.counters) {
            reader.fail("--counter " + std::to_string(options.shownCounter) + " needs --counters " +
                        std::to_string(options.shownCounter) + " or more");
        }
        if (const std::string *png = reader.text("png")) {
            if (png->empty()) reader.fail("--png needs a file name");
            options.pngFile = *png;
        }
        options.intervalMs = reader.whole<uint32_t>("interval", 0, 10000).value_or(100);
        options.colour = readColour(reader);
        options.overwrite = reader.flag("overwrite");
        if (options.overwrite && !options.pngFile) reader.fail("--overwrite needs --png FILE");
    });
}

// Reads a file, so the only camera option taken is the virtual flag. The parser guarantees the one
// positional argument, which makes positional(0) valid.
Request<ShowOptions> parseShowRequest(std::span<const std::string> arguments) {
    return parseRequest<ShowOptions>(showSpec, arguments, [](ShowOptions &options, OptionReader &reader) {
        options.camera.virtualCamera = reader.flag("virtual");
        options.file = reader.positional(0);
        options.frame = reader.whole<uint32_t>("frame", 1, std::numeric_limits<uint32_t>::max()).value_or(1);
        // Left empty when not given, unlike the frame, so the reader of the file can tell a chosen
        // counter from none.
        options.counter = reader.whole<uint16_t>("counter", 1, 3);
        if (const std::string *png = reader.text("png")) {
            if (png->empty()) reader.fail("--png needs a file name");
            options.pngFile = *png;
        }
        options.pngScale = reader.whole<uint32_t>("scale", 1, 64).value_or(8);
        if (reader.flag("scale") && !options.pngFile) reader.fail("--scale needs --png FILE");
        options.printMap = !reader.flag("no-map");
        options.colour = readColour(reader);
        options.json = reader.flag("json");
        options.lifetime = readLifetimeAnalysisOptions(reader);
        options.overwrite = options.lifetime.overwrite;
        // Overwriting makes sense with a picture or with lifetime files, so either output name is
        // enough.
        if (options.overwrite && !options.pngFile && !options.lifetime.outBase) {
            reader.fail("--overwrite needs --png FILE or --out BASE");
        }
        if (const std::string *given = reader.text("gate-start")) {
            options.gateStartPs = parseDecimal(*given, -10000, 10000);
            if (!options.gateStartPs) reader.fail("--gate-start needs a time from -10000 to 10000 ps, not '" + *given + "'");
        }
        // Naming one of these options asks for the lifetime analysis, even with a value equal to
        // its default. That is why the command line is looked at here and not the values read
        // above.
        for (const char *lifetimeOnly :
             {"out", "bin", "min-counts", "reference", "reference-roi", "roi", "gate-start", "threads"}) {
            options.lifetimeAsked = options.lifetimeAsked || reader.flag(lifetimeOnly);
        }
    });
}

// Covers two commands in one: with a positional argument the curves come from recorded files,
// without one from a new snap. fromSeries decides which options are refused, how far --counter may
// go and whether --out is required.
Request<CorrelateOptions> parseCorrelateRequest(std::span<const std::string> arguments) {
    return parseRequest<CorrelateOptions>(correlateSpec, arguments, [](CorrelateOptions &options, OptionReader &reader) {
        const bool fromSeries = reader.positionalCount() == 1;
        if (fromSeries) {
            options.series = reader.positional(0);
            // A series is read from its files: nothing of a snap applies.
            for (const char *snapOnly : {"virtual", "scene", "seed", "serial", "frames", "integration", "exposure",
                                         "summed", "counters", "half", "subarray", "advanced", "signed", "lags"}) {
                if (reader.flag(snapOnly)) reader.fail(std::string("a series is read from its files: drop --") + snapOnly);
            }
        } else if (reader.flag("threads")) {
            reader.fail("--threads is for a series (SERIES.orv); a snap is correlated by the library on one thread");
        }
        // These readers run for a series too. The options of a snap were refused just above, so
        // for a valid series they yield plain defaults.
        options.camera = readCameraOptions(reader);
        options.frame = readFrameOptions(reader, 1, 4096);
        constexpr std::array<Choice<CorrelationMethod>, 2> methods{
            {{"multitau", CorrelationMethod::multiTau}, {"fft", CorrelationMethod::fft}}};
        options.method = readChoice(reader, "method", methods).value_or(CorrelationMethod::multiTau);
        if (fromSeries && options.method == CorrelationMethod::fft) {
            reader.fail("a series is correlated by multi-tau: drop --method fft");
        }
        const bool fft = options.method == CorrelationMethod::fft;
        // Levels belong to multi-tau and lags to FFT, so the one that does not fit the method is
        // refused; both still get their defaults below.
        if (reader.flag(fft ? "levels" : "lags")) reader.fail(fft ? "--levels is for --method multitau" : "--lags needs --method fft");
        options.levels = reader.whole<int32_t>("levels", 1, 32).value_or(12);
        options.lags = reader.whole<int32_t>("lags", 3, 0x7FFFFFFF).value_or(64);
        // A series' counter, or its FLIM step, is checked against its files.
        options.counter = reader.whole<uint16_t>("counter", 1, fromSeries ? 1000 : 3).value_or(1);
        if (!fromSeries && options.counter > options.frame.counters) {
            reader.fail("--counter " + std::to_string(options.counter) + " needs --counters " +
                        std::to_string(options.counter) + " or more");
        }
        const std::string *out = reader.text("out");
        // A snap must have an output file, and a series may go without one. An empty name is
        // refused for both.
        if (out != nullptr && !out->empty()) {
            if (!namesPicture(reader, "out", *out)) options.outFile = *out;
        } else if (out != nullptr || !fromSeries) {
            reader.fail("--out FILE is required: the curves are read back from it");
        }
        // Zero cannot be typed, as the range starts at 1, so it can stand for "not given": all
        // lags here, and no chosen number of threads in the next line.
        options.rows = reader.whole<uint32_t>("rows", 1, 0xFFFFFFFFu).value_or(0);
        options.threads = reader.whole<uint32_t>("threads", 1, 64).value_or(0);
        options.overwrite = reader.flag("overwrite");
        options.json = reader.flag("json");
    });
}

namespace {

// --frames A:B of a series command: 1-based, both included, either end open.
void readFrameRange(OptionReader &reader, std::optional<uint64_t> &first, std::optional<uint64_t> &last) {
    const std::string *range = reader.text("frames");
    if (range == nullptr) return;
    const auto end = [&](std::string_view text) -> std::optional<uint64_t> {
        if (text.empty()) return std::nullopt;
        const std::optional<uint64_t> value = parseWholeNumber(text, 1, std::numeric_limits<uint32_t>::max());
        if (!value) reader.fail("--frames takes A:B, frames from 1, not '" + *range + "'");
        return value;
    };
    // The split is at the first colon; in "1:2:3" the second part is "2:3" and fails as a number.
    // A single number without a colon is refused rather than taken as one frame.
    const size_t colon = range->find(':');
    if (colon == std::string::npos) {
        reader.fail("--frames takes A:B, frames from 1, not '" + *range + "'");
        return;
    }
    first = end(std::string_view(*range).substr(0, colon));
    last = end(std::string_view(*range).substr(colon + 1));
    if (first && last && *first > *last) reader.fail("--frames: A comes after B");
}

}  // namespace

Request<ConvertOptions> parseConvertRequest(std::span<const std::string> arguments) {
    return parseRequest<ConvertOptions>(convertSpec, arguments, [](ConvertOptions &options, OptionReader &reader) {
        options.series = reader.positional(0);
        options.outFile = reader.positional(1);
        // The ending alone is 9 characters long, so a size of 9 means that no name stands before
        // it; the last test finds the same after a folder.
        if (!options.outFile.ends_with(".ome.tiff") || options.outFile.size() == 9 || options.outFile.ends_with("/.ome.tiff")) {
            reader.fail("OUT names an OME-TIFF file: NAME.ome.tiff");
        }
        readFrameRange(reader, options.firstFrame, options.lastFrame);
        if (const std::string *list = reader.text("counters")) {
            std::string_view rest = *list;
            // Walks the list from comma to comma and keeps its order, which becomes the order of
            // the channels: "3,1" puts counter 3 first. Repeats and empty items, as in "1,,2", are
            // refused. The loop also ends at once if an earlier option has failed.
            while (!reader.failed()) {
                const size_t comma = rest.find(',');
                const std::optional<uint64_t> counter = parseWholeNumber(rest.substr(0, comma), 1, 3);
                if (!counter) {
                    reader.fail("--counters takes counters 1 to 3 separated by commas, not '" + *list + "'");
                } else if (std::find(options.counters.begin(), options.counters.end(), *counter) != options.counters.end()) {
                    reader.fail("--counters names counter " + std::to_string(*counter) + " twice");
                } else {
                    options.counters.push_back(static_cast<uint16_t>(*counter));
                }
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        options.planesPerFile = reader.whole<uint64_t>("planes-per-file", 1, 0x7FFFFFFF).value_or(1000000);
        options.progress = reader.flag("progress");
        options.overwrite = reader.flag("overwrite");
        options.json = reader.flag("json");
    });
}

Request<StatsOptions> parseStatsRequest(std::span<const std::string> arguments) {
    return parseRequest<StatsOptions>(statsSpec, arguments, [](StatsOptions &options, OptionReader &reader) {
        options.series = reader.positional(0);
        if (const std::string *out = reader.text("out"); out != nullptr && !namesPicture(reader, "out", *out)) {
            std::string base = *out;
            // "x" and "x.ome.tiff" name the same base. A value that is only the ending becomes
            // empty and is refused in the next line.
            if (base.ends_with(".ome.tiff")) base.resize(base.size() - 9);
            if (base.empty() || base.back() == '/') reader.fail("--out needs a base name, not only a folder");
            options.outBase = base;
        }
        readFrameRange(reader, options.firstFrame, options.lastFrame);
        // 0 stands for "not given" here, while the lifetime and stream options resolve the default
        // to a number of cores at once.
        options.threads = reader.whole<uint32_t>("threads", 1, 64).value_or(0);
        options.overwrite = reader.flag("overwrite");
        options.json = reader.flag("json");
    });
}

// Checks the form of the options only; whether the port is free or the folder exists is not tested
// here.
Request<ServeOptions> parseServeRequest(std::span<const std::string> arguments) {
    return parseRequest<ServeOptions>(serveSpec, arguments, [](ServeOptions &options, OptionReader &reader) {
        options.camera = readCameraOptions(reader);
        options.port = reader.whole<uint32_t>("port", 0, 65535).value_or(8047);
        if (const std::string *bind = reader.text("bind")) {
            if (bind->empty()) reader.fail("--bind needs an address, such as 127.0.0.1");
            options.bind = *bind;
        }
        if (const std::string *folder = reader.text("out-dir")) {
            if (folder->empty()) reader.fail("--out-dir needs a folder");
            options.outFolder = *folder;
        }
    });
}

Request<ListOptions> parseListRequest(std::span<const std::string> arguments) {
    return parseRequest<ListOptions>(listSpec, arguments, [](ListOptions &options, OptionReader &reader) {
        options.camera.virtualCamera = reader.flag("virtual");
        options.json = reader.flag("json");
    });
}

Request<StreamOptions> parseStreamRequest(std::span<const std::string> arguments) {
    return parseRequest<StreamOptions>(streamSpec, arguments, [](StreamOptions &options, OptionReader &reader) {
        options.camera = readCameraOptions(reader);
        // The stream table has no --frames, so the count is the default of 1 here; the length of a
        // stream comes from --seconds.
        options.frame = readFrameOptions(reader, 1, 1);
        // Has to run before the check of --counter further down, because a gate option may change
        // the number of counters.
        options.timing = readTimingOptions(reader, options.frame);
        options.seconds = reader.whole<uint32_t>("seconds", 0, 86400).value_or(10);
        options.memory = reader.flag("memory");
        if (const std::string *out = reader.text("out"); out != nullptr && !namesPicture(reader, "out", *out)) {
            if (out->empty()) reader.fail("--out needs a base name");
            options.outBase = *out;
        }
        // Both sides equal means both or neither were given: a stream needs exactly one
        // destination.
        if (options.memory == options.outBase.has_value()) reader.fail("give either --out BASE or --memory");
        options.correlateLevels = reader.whole<int32_t>("correlate", 1, 32);
        options.counter = reader.whole<uint16_t>("counter", 1, 3).value_or(1);
        options.binning = reader.whole<uint32_t>("bin", 1, 3).value_or(1);
        options.threads = reader.whole<uint32_t>("threads", 1, 64).value_or(defaultAnalysisThreads());
        options.rows = reader.whole<uint32_t>("rows", 1, 0xFFFFFFFFu).value_or(0);
        options.overwrite = reader.flag("overwrite");
        if (const std::string *results = reader.text("results")) {
            if (results->empty() || results->back() == '/') reader.fail("--results needs a base name, not only a folder");
            // Called for the error it may leave; its answer is not needed, because a failed
            // request is not run.
            namesPicture(reader, "results", *results);
            options.resultsBase = *results;
        }
        if (options.correlateLevels) {
            if (options.resultsBase.empty()) reader.fail("--correlate needs --results BASE: where the analysis is saved");
            // The number of images in a frame, which --counter has to stay within: the steps of a
            // scan, 1 for a sub-array, otherwise the counters. With --dual-gate it is 2, so
            // --counter 3 is refused.
            const uint16_t images = options.timing.flim           ? options.timing.flim->steps
                                    : options.frame.subArrayPixels ? 1
                                                                   : options.frame.counters;
            const std::string counter = "--counter " + std::to_string(options.counter);
            if (options.counter > images && options.timing.flim) {
                reader.fail(counter + " names a FLIM step: the scan has " + std::to_string(images));
            } else if (options.counter > images) {
                reader.fail(counter + " needs --counters " + std::to_string(options.counter) + " or more");
            }
            if (options.binning > 1 && options.frame.subArrayPixels) reader.fail("--bin needs the full or half array");
        } else {
            // Without --correlate nothing is analysed, so options that would have no effect are
            // refused instead of ignored. This holds for --overwrite too, which replaces result
            // files.
            for (const char *needs : {"counter", "bin", "threads", "results", "rows", "overwrite"}) {
                if (reader.flag(needs)) reader.fail(std::string("--") + needs + " needs --correlate LEVELS");
            }
        }
        options.json = reader.flag("json");
    });
}

Request<FlimOptions> parseFlimRequest(std::span<const std::string> arguments) {
    return parseRequest<FlimOptions>(flimSpec, arguments, [](FlimOptions &options, OptionReader &reader) {
        options.camera = readCameraOptions(reader);
        // The virtual camera gets the scene with lifetimes to fit unless the user has chosen
        // another one.
        if (options.camera.virtualCamera && options.camera.scene.empty()) options.camera.scene = "lifetimes";
        options.frame = readFrameOptions(reader, 1, 100);
        // Of the timing options only the scan is in the flim table, so the rest of this result
        // stays empty. The scan also sets the counter count to 1.
        const TimingOptions timing = readTimingOptions(reader, options.frame);
        if (!timing.flim) {
            reader.fail("--flim STEPS:STEP_PS[:START_PS[:WIDTH]] is required: the gate scan fitted");
        } else {
            options.scan = *timing.flim;
            // readFields allows scans from 1 step, which is enough for a snap; the fit asks for 4
            // or more, so the stricter limit stands here.
            if (options.scan.steps < 4) reader.fail("--flim: a lifetime fit needs 4 gate positions or more");
        }
        options.lifetime = readLifetimeAnalysisOptions(reader);
        if (options.lifetime.overwrite && !options.lifetime.outBase) reader.fail("--overwrite needs --out BASE");
        options.json = reader.flag("json");
    });
}

// Every command, in the order the usage lists them.
constexpr std::array<const CommandSpec *, 11> allCommands{
    &listSpec, &infoSpec, &snapSpec, &liveSpec, &streamSpec, &correlateSpec, &flimSpec, &showSpec,
    &convertSpec, &statsSpec, &serveSpec};

std::vector<std::string_view> commandNames() {
    std::vector<std::string_view> names;
    names.reserve(allCommands.size());
    // The names are views of string literals in the specs, so they stay valid after the vector is
    // gone.
    for (const CommandSpec *command : allCommands) names.push_back(command->name);
    return names;
}

std::string toolUsageText() {
    std::string text =
        "Usage: orvane COMMAND [options]\n"
        "Acquire, look at and save images of the Orvane SPAD camera (images 32 pixels wide, 64 high).\n\nCommands:\n";
    for (const CommandSpec *command : allCommands) {
        constexpr std::size_t nameColumn = 12;
        // Pads the name to a column of 12: "snap" gets 8 spaces, "correlate" 3. The inner minimum
        // leaves at least one space after a name of 12 characters or more and keeps the unsigned
        // subtraction from wrapping.
        text += "  " + std::string(command->name) +
                std::string(nameColumn - std::min(nameColumn - 1, command->name.size()), ' ') +
                std::string(command->summary) + "\n";
    }
    text +=
        "\nEvery camera command takes --virtual (the virtual camera), --serial SERIAL and --quiet.\n"
        "Run 'orvane COMMAND --help' for the options of a command.\n";
    return text;
}

}  // namespace orvane::tool
