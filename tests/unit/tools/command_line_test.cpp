/*
 * Feeds lists of argument words to the command line parser and checks the result at two levels.
 * parseArguments only matches words against a command's option table and gives back values, flags
 * and positionals, or an error text. The request parsers build typed options from the words, and
 * their kind tells a run from a request for help and from a usage error. Refusals are mostly
 * tables of argument lists: the table level compares the whole message, the request level looks
 * for a telling part of it. The tests share no state, so each can run alone.
 */
#include "orvane/cli/command_line.h"
#include "orvane/cli/command_options.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace orvane::tool {
namespace {

// Makes owned strings of the literals, so a braced list of any length can stand for the arguments.
// The program's name is not among them: the first word is already an argument.
std::vector<std::string> words(std::initializer_list<const char *> list) { return {list.begin(), list.end()}; }

TEST(ParseArguments, ReadsValuesFlagsAndPositionalsInEitherSpelling) {
    // Covers both spellings of a value, "--frames 10" and "--out=base". The bare "--" ends the
    // options: it is dropped itself, and the word after it counts as a positional despite its
    // dashes.
    const std::vector<std::string> arguments =
        words({"--frames", "10", "--out=base", "--half", "file.orv", "--", "--not-an-option"});
    // The second field names the option's value and appears in its error message; left empty, it
    // makes the option a flag that takes no value.
    constexpr OptionSpec options[] = {{"frames", "N", ""}, {"out", "BASE", ""}, {"half", "", ""}};
    // The closing 2 is the number of positionals the command requires, met here by one word before
    // the "--" and one after it.
    const CommandSpec command{"test", "A B", "", options, 2};
    const ParseOutcome outcome = parseArguments(command, arguments);
    // Has to stop the test on an error, because the values below are dereferenced without a check.
    ASSERT_EQ(outcome.error, "");
    EXPECT_EQ(*outcome.arguments.value("frames"), "10");
    EXPECT_EQ(*outcome.arguments.value("out"), "base");
    EXPECT_TRUE(outcome.arguments.has("half"));
    // Names must match in full: having "frames" does not make a longer name that starts the same
    // way present.
    EXPECT_FALSE(outcome.arguments.has("frames-x"));
    EXPECT_EQ(outcome.arguments.positionals, words({"file.orv", "--not-an-option"}));
}

TEST(ParseArguments, RefusesWhatTheTableDoesNotAllow) {
    constexpr OptionSpec options[] = {{"frames", "N", ""}, {"half", "", ""}};
    const CommandSpec command{"test", "", "", options, 0};
    struct Case {
        std::vector<std::string> arguments;
        const char *error;
    };
    const Case cases[] = {
        {words({"--bogus"}), "unknown option '--bogus'"},
        {words({"-x"}), "unknown option '-x'"},
        {words({"--frames"}), "--frames needs a value (N)"},
        {words({"--half=1"}), "--half takes no value"},
        {words({"stray"}), "unexpected argument 'stray'"},
    };
    // The first word labels a failure, so each case needs at least one argument; an empty list
    // would make front() undefined.
    for (const Case &c : cases) {
        EXPECT_EQ(parseArguments(command, c.arguments).error, c.error) << c.arguments.front();
    }
    // Help wins over a missing positional argument, not over an unknown option.
    const CommandSpec needsFile{"test", "FILE", "", options, 1};
    EXPECT_EQ(parseArguments(needsFile, words({"--help"})).error, "");
    EXPECT_EQ(parseArguments(needsFile, words({})).error, "expected 1 argument (FILE), got 0");
}

TEST(ParseNumbers, AcceptOnlyPlainNumbersInRange) {
    EXPECT_EQ(parseWholeNumber("65535", 1, 65535), 65535u);
    // "0" and "65536" are just outside the inclusive range; the others have the wrong form. A
    // sign, a leading space, trailing letters, an exponent or a hex prefix is refused even where
    // the C library's conversions would skip it or stop there and still return a number.
    for (const char *bad : {"", "0", "65536", "-1", "+5", " 5", "5x", "1e3", "0x10"}) {
        EXPECT_FALSE(parseWholeNumber(bad, 1, 65535)) << bad;
    }
    EXPECT_EQ(parseWholeNumber("18446744073709551615", 0, UINT64_MAX), UINT64_MAX);
    // One more than the largest 64-bit value. Wrapped round it would be 0, which lies inside the
    // range given here, so the range check alone cannot catch it: the overflow itself must be
    // noticed.
    EXPECT_FALSE(parseWholeNumber("18446744073709551616", 0, UINT64_MAX));
    EXPECT_DOUBLE_EQ(*parseDecimal("12.5", 0.01, 655.35), 12.5);
    // "nan" needs its own refusal, as it is neither below the lower bound nor above the upper one.
    // "700" and "0.001" are well-formed but out of range.
    for (const char *bad : {"", "abc", "nan", "inf", "700", "0.001", "+1", "1.5.2"}) {
        EXPECT_FALSE(parseDecimal(bad, 0.01, 655.35)) << bad;
    }
}

TEST(SnapRequest, ConvertsTheFrameAndSaveOptions) {
    const auto request = parseSnapRequest(words({"--virtual", "--frames", "1000", "--counters", "2", "--advanced",
                                                 "--exposure", "12.5", "--out", "demo", "--format", "raw",
                                                 "--first", "3", "--average"}));
    // The options are meaningful only for a run, so any other kind ends the test here and prints
    // the parser's reason.
    ASSERT_EQ(request.kind, Request<SnapOptions>::Kind::run) << request.error;
    const SnapOptions &options = request.options;
    EXPECT_TRUE(options.camera.virtualCamera);
    EXPECT_EQ(options.camera.scene, "");
    EXPECT_EQ(options.frame.frames, 1000u);
    EXPECT_EQ(options.frame.counters, 2);
    // The exposure is turned into cycles of 0.01 each: 12.5 / 0.01 = 1250.
    EXPECT_EQ(options.frame.integrationCycles, 1250);
    EXPECT_EQ(options.format, FileFormat::raw);
    EXPECT_EQ(options.firstFrame, 3u);
    EXPECT_EQ(options.lastFrame, 1000u);  // defaults to the last frame
    EXPECT_TRUE(options.average);
    EXPECT_TRUE(options.averageAsDouble);  // means are floating point unless whole counts are asked for
    EXPECT_FALSE(options.stack);
    // --average-integer switches averaging on by itself, without --average, and turns the floating
    // point result off.
    const auto integer = parseSnapRequest(words({"--out", "demo", "--average-integer", "--stack", "--subarray", "64"}));
    ASSERT_EQ(integer.kind, Request<SnapOptions>::Kind::run) << integer.error;
    EXPECT_TRUE(integer.options.average);
    EXPECT_FALSE(integer.options.averageAsDouble);
    EXPECT_TRUE(integer.options.stack);  // 64 pixels: two whole rows

    // An empty command line is a complete snap request: nothing is required, and an unset outBase,
    // as opposed to an empty name, stands for no output.
    const auto defaults = parseSnapRequest({});
    ASSERT_EQ(defaults.kind, Request<SnapOptions>::Kind::run);
    EXPECT_EQ(defaults.options.frame.frames, 100u);
    EXPECT_EQ(defaults.options.format, FileFormat::omeTiff);
    EXPECT_FALSE(defaults.options.outBase);
    // The full image of 32 columns by 64 rows, as no subarray was asked for.
    EXPECT_EQ(defaults.options.frame.pixelsPerImage(), 2048u);
}

TEST(SnapRequest, RefusesInconsistentOptionsWithAReason) {
    struct Case {
        std::vector<std::string> arguments;
        const char *errorPart;
    };
    // Some limits depend on other options. With --frames 10 the value 11 for --last is out of
    // range, while --first 5 and --last 4 are each valid within the default 100 frames and fail
    // only as a pair. The serial number has 11 characters, one too many. The misspelt --frmes is
    // close enough to a known name to earn a suggestion.
    const Case cases[] = {
        {words({"--frames", "0"}), "--frames needs a whole number from 1"},
        {words({"--counters", "4"}), "--counters needs a whole number from 1 to 3"},
        {words({"--integration", "2000"}), "need --advanced"},
        {words({"--advanced", "--integration", "10", "--exposure", "1"}), "either --integration or --exposure"},
        {words({"--advanced", "--exposure", "0.001"}), "--exposure needs a time"},
        {words({"--subarray", "300"}), "--subarray needs a whole number from 1 to 256"},
        {words({"--subarray", "16", "--half"}), "exclude each other"},
        {words({"--subarray", "16", "--counters", "2"}), "one counter"},
        {words({"--subarray", "16", "--signed"}), "unsigned"},
        {words({"--format", "png", "--out", "x"}), "--format is ome-tiff or raw"},
        {words({"--average"}), "--average needs --out"},
        {words({"--out", "x", "--frames", "10", "--last", "11"}), "--last needs a whole number from 1 to 10"},
        {words({"--out", "x", "--first", "5", "--last", "4"}), "--first comes after --last"},
        {words({"--out", ""}), "--out needs a base name"},
        {words({"--serial", "ABCDEFGHIJK"}), "1 to 10 characters"},
        {words({"--scene", "photons"}), "need --virtual"},
        {words({"--virtual", "--scene", "stars"}), "--scene is photons, pattern, blinking or lifetimes"},
        {words({"--out", "dir/"}), "--out needs a base name, not only a folder"},
        {words({"--out", "a.orv", "--format", "ome-tiff"}), "--out a.orv and --format ome-tiff disagree"},
        {words({"--overwrite"}), "--overwrite needs --out"},
        {words({"--frmes", "3"}), "unknown option '--frmes' (did you mean --frames?)"},
    };
    for (const Case &c : cases) {
        const auto request = parseSnapRequest(c.arguments);
        EXPECT_EQ(request.kind, Request<SnapOptions>::Kind::usageError) << c.arguments.front();
        EXPECT_NE(request.error.find(c.errorPart), std::string::npos) << request.error;
    }
    // Help is given even when the values beside it are wrong; an unknown option still is an error.
    EXPECT_EQ(parseSnapRequest(words({"--frames", "0", "--help"})).kind, Request<SnapOptions>::Kind::help);
    // The reverse of the case above: wrong values give way to --help, but a word the table does
    // not know does not.
    EXPECT_EQ(parseSnapRequest(words({"--help", "--bogus"})).kind, Request<SnapOptions>::Kind::usageError);
}

// "--out BASE.ome.tiff" and "--out BASE.orv" name the base, and the format
// unless --format says the same.
TEST(SnapRequest, AnExtensionOnOutNamesTheBaseAndTheFormat) {
    struct Case {
        std::vector<std::string> arguments;
        const char *base;
        FileFormat format;
    };
    // Only the full ".ome.tiff" or ".orv" ending is taken off, and only once: "x.tiff" stays whole
    // and gets the default format, and "x.orv.ome.tiff" keeps ".orv" in its base. A folder in
    // front remains part of the base.
    const Case cases[] = {
        {words({"--out", "d/x.ome.tiff"}), "d/x", FileFormat::omeTiff},
        {words({"--out", "x.orv"}), "x", FileFormat::raw},
        {words({"--out", "x.orv", "--format", "raw"}), "x", FileFormat::raw},
        {words({"--out", "x.tiff"}), "x.tiff", FileFormat::omeTiff},
        {words({"--out", "x.orv.ome.tiff", "--format", "ome-tiff"}), "x.orv", FileFormat::omeTiff},
    };
    for (const Case &c : cases) {
        const auto request = parseSnapRequest(c.arguments);
        // A failed ASSERT leaves the whole test, not just this round, so later cases are not
        // reached after a refusal.
        ASSERT_EQ(request.kind, Request<SnapOptions>::Kind::run) << request.error;
        EXPECT_EQ(request.options.outBase, c.base);
        EXPECT_EQ(request.options.format, c.format) << c.base;
    }
}

TEST(NearestName, SuggestsOnlyWhatIsClose) {
    const std::vector<std::string_view> names{"frames", "first", "format", "scale", "help"};
    // This and the next three are one swap of neighbouring letters away from the name, which a
    // plain edit distance would count as two changes, a lot for a word as short as "hepl". An
    // empty result means there is nothing to suggest.
    EXPECT_EQ(nearestName("frmaes", names), "frames");
    EXPECT_EQ(nearestName("fromat", names), "format");
    EXPECT_EQ(nearestName("scael", names), "scale");
    EXPECT_EQ(nearestName("hepl", names), "help");
    EXPECT_EQ(nearestName("x", names), "");  // one letter is no evidence
    EXPECT_EQ(nearestName("bogus", names), "");
    EXPECT_EQ(nearestName("counters", names), "");
}

TEST(LiveAndShowRequests, CheckWhatOnlyTheyAccept) {
    const auto live = parseLiveRequest(words({"--counters", "3", "--counter", "2", "--png", "last.png"}));
    ASSERT_EQ(live.kind, Request<LiveOptions>::Kind::run) << live.error;
    EXPECT_EQ(live.options.frame.frames, 0u);  // until Ctrl-C
    EXPECT_EQ(live.options.shownCounter, 2);
    EXPECT_EQ(*live.options.pngFile, "last.png");
    // The shown counter must exist: 2 is fine with the three counters above, but not with the
    // default number.
    EXPECT_NE(parseLiveRequest(words({"--counter", "2"})).error.find("needs --counters 2"), std::string::npos);
    // The live view takes four subarray sizes only, so 100 is refused although it lies within the
    // 1 to 256 that a snap names as its range.
    EXPECT_NE(parseLiveRequest(words({"--subarray", "100"})).error.find("32, 64, 128 or 256"), std::string::npos);
    EXPECT_EQ(parseLiveRequest(words({"--subarray", "128"})).kind, Request<LiveOptions>::Kind::run);

    const auto show = parseShowRequest(words({"demo.orv", "--frame", "7", "--counter", "2", "--png", "p.png"}));
    ASSERT_EQ(show.kind, Request<ShowOptions>::Kind::run) << show.error;
    EXPECT_EQ(show.options.file, "demo.orv");
    EXPECT_EQ(show.options.frame, 7u);
    EXPECT_EQ(show.options.counter, std::optional<uint16_t>(2));
    // The scale comes from its default, as only --png was given.
    EXPECT_EQ(show.options.pngScale, 8u);
    EXPECT_EQ(parseShowRequest({}).kind, Request<ShowOptions>::Kind::usageError);
    EXPECT_EQ(parseShowRequest(words({"a.orv", "b.orv"})).kind, Request<ShowOptions>::Kind::usageError);
    EXPECT_EQ(parseShowRequest(words({"a.orv", "--scale", "4"})).kind, Request<ShowOptions>::Kind::usageError);
    // Options belong to a command: --frames is valid for a snap but unknown to info.
    EXPECT_EQ(parseInfoRequest(words({"--frames", "3"})).kind, Request<InfoOptions>::Kind::usageError);
}

TEST(ParseArguments, TakesOptionalPositionalsUpToTheirNumber) {
    // The last two numbers are the required and the optional positionals: none and one. Any count
    // from 0 to 1 passes, and the first word beyond that is the one named in the error.
    const CommandSpec command{"test", "[FILE]", "", {}, 0, 1};
    EXPECT_EQ(parseArguments(command, words({})).error, "");
    EXPECT_EQ(parseArguments(command, words({"a"})).arguments.positionals, words({"a"}));
    EXPECT_EQ(parseArguments(command, words({"a", "b"})).error, "unexpected argument 'b'");
}

// The series commands: what a series takes, and what only a snap does.
TEST(SeriesRequests, CheckWhatOnlyASeriesAccepts) {
    // With a recorded series --out may be left out; the refusals below show that it is required
    // with --virtual.
    const auto correlate = parseCorrelateRequest(words({"run.orv", "--levels", "6", "--threads", "3"}));
    ASSERT_EQ(correlate.kind, Request<CorrelateOptions>::Kind::run) << correlate.error;
    EXPECT_EQ(correlate.options.series, std::optional<std::string>("run.orv"));
    EXPECT_EQ(correlate.options.threads, 3u);
    EXPECT_EQ(correlate.options.outFile, "");  // the series' own name
    EXPECT_EQ(parseConvertRequest(words({"run.orv", "out.ome.tiff"})).options.planesPerFile, 1000000u);
    // "5:" leaves the end open, so lastFrame stays unset instead of receiving a number. The
    // counters keep the order in which they were written, 3 before 1, and are not sorted.
    const auto convert = parseConvertRequest(words({"run", "o.ome.tiff", "--frames", "5:", "--counters", "3,1"}));
    ASSERT_EQ(convert.kind, Request<ConvertOptions>::Kind::run) << convert.error;
    EXPECT_EQ(convert.options.firstFrame, std::optional<uint64_t>(5));
    EXPECT_FALSE(convert.options.lastFrame);
    EXPECT_EQ(convert.options.counters, (std::vector<uint16_t>{3, 1}));
    EXPECT_EQ(parseStatsRequest(words({"run.orv", "--out", "s.ome.tiff"})).options.outBase,
              std::optional<std::string>("s"));
    // Each pair keeps its own copy of the error, since the request it comes from is gone once the
    // entry is built. The --threads case also passes --out, so that the missing file cannot be the
    // reason for its refusal. "0:3" fails because frames count from 1.
    const std::pair<std::string, std::string> refusals[] = {
        {parseCorrelateRequest(words({"run.orv", "--virtual"})).error, "drop --virtual"},
        {parseCorrelateRequest(words({"run.orv", "--method", "fft"})).error, "multi-tau"},
        {parseCorrelateRequest(words({"--virtual", "--threads", "2", "--out", "g.bin"})).error, "--threads is for a series"},
        {parseCorrelateRequest(words({"--virtual"})).error, "--out FILE is required"},
        {parseConvertRequest(words({"run.orv", "out.tiff"})).error, "NAME.ome.tiff"},
        {parseConvertRequest(words({"run.orv", "o.ome.tiff", "--frames", "9:3"})).error, "A comes after B"},
        {parseConvertRequest(words({"run.orv", "o.ome.tiff", "--frames", "0:3"})).error, "--frames takes A:B"},
        {parseConvertRequest(words({"run.orv", "o.ome.tiff", "--counters", "1,1"})).error, "twice"},
        {parseConvertRequest(words({"run.orv", "o.ome.tiff", "--counters", "4"})).error, "counters 1 to 3"},
        {parseStatsRequest(words({"run.orv", "--threads", "65"})).error, "--threads needs a whole number"},
    };
    for (const auto &[error, expected] : refusals) EXPECT_NE(error.find(expected), std::string::npos) << error;
}

// Regions of interest and the lifetime options flim and show of a FLIM file share.
TEST(LifetimeRequests, ReadRegionsAndTheAnalysisOptions) {
    // Mixes both spellings of --roi with the word "scene", which stands for several regions at
    // once: 1 + 4 + 1 = 6. Indexes 1 to 4 below are therefore the scene's, and 5 is the region
    // given last.
    const auto flim = parseFlimRequest(words({"--virtual", "--flim", "50:400:-10000:50", "--roi", "2:4:13:27", "--roi",
                                              "scene", "--roi=0:63:31:63", "--bin", "2", "--out", "run"}));
    ASSERT_EQ(flim.kind, Request<FlimOptions>::Kind::run) << flim.error;
    const std::vector<RegionOfInterest> &regions = flim.options.lifetime.regions;
    // Guards the indexing up to regions[5] below.
    ASSERT_EQ(regions.size(), 6u);  // in the order given, the scene's four in its place
    EXPECT_EQ(regions[0].name, "2:4:13:27");
    EXPECT_EQ((std::array{regions[0].firstColumn, regions[0].firstRow, regions[0].lastColumn, regions[0].lastRow}),
              (std::array{2u, 4u, 13u, 27u}));
    EXPECT_EQ(regions[2].name, "2.5 ns");
    EXPECT_EQ((std::array{regions[2].firstColumn, regions[2].lastColumn}), (std::array{18u, 29u}));
    EXPECT_EQ(regions[4].name, "1.0 + 4.0 ns");
    // Bounds are inclusive, so 0:63:31:63 is the bottom row at full width, one pixel high.
    EXPECT_EQ((std::array{regions[5].firstRow, regions[5].lastRow, regions[5].lastColumn}), (std::array{63u, 63u, 31u}));
    EXPECT_EQ(flim.options.lifetime.binning, 2u);
    EXPECT_EQ(flim.options.lifetime.outBase, std::optional<std::string>("run"));

    // "-10000" starts with a dash but follows an option that needs a value, so it is read as that
    // value and not as an unknown option.
    const auto show = parseShowRequest(words({"scan.orvf", "--roi", "0:0:31:31", "--gate-start", "-10000",
                                              "--reference", "2.5", "--reference-roi", "18:4:29:27", "--out", "b",
                                              "--overwrite"}));
    ASSERT_EQ(show.kind, Request<ShowOptions>::Kind::run) << show.error;
    EXPECT_TRUE(show.options.lifetimeAsked);
    EXPECT_EQ(show.options.gateStartPs, std::optional<double>(-10000));
    EXPECT_EQ(show.options.lifetime.referenceNs, std::optional<double>(2.5));
    // The region is optional and is dereferenced next, so its absence must end the test.
    ASSERT_TRUE(show.options.lifetime.referenceRegion);
    EXPECT_EQ(show.options.lifetime.referenceRegion->firstColumn, 18u);
    EXPECT_EQ(show.options.lifetime.referenceRegion->lastRow, 27u);
    EXPECT_TRUE(show.options.lifetime.overwrite);
    // Not every option that concerns the lifetime display asks for an analysis: --no-map alone
    // leaves the flag off.
    EXPECT_FALSE(parseShowRequest(words({"scan.orvf", "--no-map"})).options.lifetimeAsked);

    // In turn: too few and too many numbers, column 32 and row 64 just past the last ones, first
    // column or row after the last, a letter, nothing at all, a missing last number and a negative
    // one. All get the same message, which spells out the expected form.
    for (const char *bad : {"1:2:3", "1:2:3:4:5", "32:0:32:0", "0:64:0:64", "5:0:4:0", "0:9:0:8", "a:0:1:1", "",
                            "0:0:1:", "-1:0:1:1"}) {
        const std::string error = parseShowRequest(words({"scan.orvf", "--roi", bad})).error;
        EXPECT_NE(error.find("--roi needs X0:Y0:X1:Y1"), std::string::npos) << bad << ": " << error;
    }
    // --reference-roi refuses "scene", which --roi accepts, because it takes a single region;
    // --reference is given beside it so that its absence is not what fails. A reference lifetime
    // of 0 is refused as well.
    const std::pair<std::string, std::string> refusals[] = {
        {parseShowRequest(words({"scan.orvf", "--overwrite"})).error, "--overwrite needs --png FILE or --out BASE"},
        {parseShowRequest(words({"scan.orvf", "--gate-start", "20001"})).error, "--gate-start needs a time"},
        {parseShowRequest(words({"scan.orvf", "--bin", "4"})).error, "--bin needs a whole number from 1 to 3"},
        {parseShowRequest(words({"scan.orvf", "--reference-roi", "0:0:1:1"})).error, "needs --reference NS"},
        {parseShowRequest(words({"scan.orvf", "--reference", "1", "--reference-roi", "scene"})).error,
         "--reference-roi needs X0:Y0:X1:Y1"},
        {parseFlimRequest(words({"--virtual", "--flim", "20:400", "--reference", "0"})).error, "--reference needs"},
    };
    for (const auto &[error, expected] : refusals) EXPECT_NE(error.find(expected), std::string::npos) << error;
}

TEST(UsageText, ListsEveryOptionOfTheCommand) {
    // The options are read from each command's own table, so a new option is covered without a
    // change here, but a new command has to be added to this list.
    for (const CommandSpec *command : {&infoCommand(), &snapCommand(), &liveCommand(), &showCommand(),
                                       &convertCommand(), &statsCommand(), &correlateCommand(), &flimCommand()}) {
        const std::string usage = usageText(*command);
        // rfind with position 0 can match only at the very start, which makes this a "starts with"
        // check.
        EXPECT_EQ(usage.rfind("Usage: orvane " + std::string(command->name), 0), 0u);
        for (const OptionSpec &option : command->options) {
            EXPECT_NE(usage.find("--" + std::string(option.name)), std::string::npos) << option.name;
        }
        // The spaces around the name make it match as a separate, indented word and not as part of
        // a longer one.
        EXPECT_NE(toolUsageText().find("  " + std::string(command->name) + " "), std::string::npos);
    }
}

}  // namespace
}  // namespace orvane::tool
