// Where the tool's output goes: colour decisions, the library's own lines, the
// checks on output files, and the picture-size cap.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orvane.h"
#include "orvane/formats/image.h"
#include "orvane/cli/output_check.h"
#include "orvane/formats/png_picture.h"
#include "orvane/cli/terminal.h"

namespace orvane::tool {
namespace {

TEST(ColourWanted, TheChoiceThenNoColorThenDumbTerminalsThenTheTerminal) {
    struct Case {
        ColourChoice choice;
        bool terminal;
        // nullptr stands for a variable that is not set, which differs from one set to an empty
        // string.
        const char *noColor;
        const char *term;
        bool wanted;
    };
    // The first row is the plain case that gets colour; most others change one thing in it. The
    // "always" row has everything else against colour and still wins.
    const Case cases[] = {
        {ColourChoice::automatic, true, nullptr, "xterm", true},
        {ColourChoice::automatic, false, nullptr, "xterm", false},
        {ColourChoice::automatic, true, "1", "xterm", false},
        {ColourChoice::automatic, true, "", "xterm", true},  // set but empty does not count
        {ColourChoice::automatic, true, nullptr, "dumb", false},
        {ColourChoice::automatic, true, nullptr, nullptr, true},
        {ColourChoice::always, false, "1", "dumb", true},
        {ColourChoice::never, true, nullptr, "xterm", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(colourWanted(c.choice, c.terminal, c.noColor, c.term), c.wanted)
            << static_cast<int>(c.choice) << " terminal " << c.terminal << " NO_COLOR "
            << (c.noColor ? c.noColor : "unset") << " TERM " << (c.term ? c.term : "unset");
    }
}

// What standard output and standard error received while `body` ran.
template <class Body>
std::pair<std::string, std::string> captured(Body body) {
    // Text still in the buffers from before would otherwise end up in the captured files.
    std::fflush(stdout);
    std::fflush(stderr);
    // An array and not a pointer to a literal, since mkstemp writes the final name into it.
    char outName[] = "/tmp/orvane-out-XXXXXX";
    char errName[] = "/tmp/orvane-err-XXXXXX";
    const int outFile = mkstemp(outName);
    const int errFile = mkstemp(errName);
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    // Redirects the descriptors themselves, so output of the C library is caught as well as that
    // of C++ streams.
    dup2(outFile, STDOUT_FILENO);
    dup2(errFile, STDERR_FILENO);
    body();
    // Has to come before the descriptors are restored, or buffered text from body would go to the
    // real output.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    close(outFile);
    close(errFile);
    const auto read = [](const char *name) {
        std::ifstream in(name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Each file is removed once read, so a capture leaves nothing behind in /tmp.
        std::remove(name);
        return text;
    };
    return {read(outName), read(errName)};
}

TEST(LibraryLines, KeepTheLibrarysLinesOffStandardOutputAndHoldTheUntaggedOnesUnlessVerbose) {
    // A refused call: a status line the library tags "(ERROR)".
    const auto refusedCall = [] { std::ignore = OrvaneSetFrontPanelLibrary(std::string(5000, 'a').c_str()); };
    const std::string tagged =
        "(ERROR) OrvaneSetFrontPanelLibrary: The parameters provided to the function were outside the valid "
        "boundaries.\n";
    // Lines without a tag, as the open sequence prints: a correlator's state.
    CorrChannels *correlator = ConstrCorrChannels(1);
    ASSERT_NE(correlator, nullptr);
    const auto notes = [correlator] { CorrChannels_Print(correlator); };
    // Taken without a LibraryLines guard, this is the reference text for the cases below.
    const std::string untagged = captured(notes).first;  // the library's own default: standard output
    // An empty reference would let the cases pass without showing anything about the notes.
    ASSERT_NE(untagged.find("G:\n"), std::string::npos);

    struct Case {
        bool verbose;
        bool failureExplained;
        std::string stderrText;
    };
    const Case cases[] = {
        {true, false, tagged + untagged},  // -v: everything, as it comes
        {true, true, tagged + untagged},   // and nothing twice
        {false, false, tagged},            // the notes held, and dropped with the command
        {false, true, tagged + untagged},  // the notes held, shown when a failure is explained
    };
    for (const Case &c : cases) {
        const auto [out, err] = captured([&] {
            // The guard ends with the lambda, while the streams are still redirected, so anything
            // it printed on ending would be captured too.
            const LibraryLines lines(c.verbose);
            // The refused call comes before the notes, so the tagged text is first whether the
            // notes pass straight through or are held until showLibraryLines.
            refusedCall();
            notes();
            if (c.failureExplained) showLibraryLines();
        });
        EXPECT_EQ(out, "") << c.verbose << c.failureExplained;
        EXPECT_EQ(err, c.stderrText) << c.verbose << c.failureExplained;
    }
    // Notes forgotten are not shown; after the guard the library's default is back.
    const auto [out, err] = captured([&] {
        {
            // The inner braces end the guard before the second refused call.
            const LibraryLines lines(false);
            notes();
            forgetLibraryLines();
            showLibraryLines();
        }
        refusedCall();
    });
    // The tagged line is back on standard output, which shows the default restored. The empty
    // standard error shows that showLibraryLines had nothing left to print.
    EXPECT_EQ(out, tagged);
    EXPECT_EQ(err, "");
    DestrCorrChannels(correlator);
}

class OutputFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/orvane-output-XXXXXX";
        // mkdtemp fills in the array, so folder is copied from it afterwards.
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override {
        // One test takes away the write permission; without it back, the entries of the folder
        // could not be deleted.
        chmod(folder.c_str(), 0700);
        std::filesystem::remove_all(folder);
    }
    std::string path(const std::string &name) const { return folder + "/" + name; }
    std::string folder;
};

TEST_F(OutputFiles, RefusesWhatCannotOrShouldNotBeWritten) {
    const std::vector<std::string> files{path("x.ome.tiff"), path("x2.ome.tiff")};
    EXPECT_EQ(checkOutputFiles(files, false), "");
    EXPECT_EQ(checkOutputFiles({}, false), "");
    EXPECT_EQ(checkOutputFiles({path("no/x.orv")}, false), "the folder " + path("no") + " does not exist");
    std::ofstream(path("plain")) << "a file, not a folder";
    // A parent that is a plain file gets the same message as one that is missing.
    EXPECT_EQ(checkOutputFiles({path("plain/x.orv")}, false), "the folder " + path("plain") + " does not exist");

    std::ofstream(files[1]) << "an earlier snap";
    // The first file is free and the second is not: the whole list is checked, and the message
    // names the file in the way.
    EXPECT_EQ(checkOutputFiles(files, false), files[1] + " exists (add --overwrite to replace it)");
    EXPECT_EQ(checkOutputFiles(files, true), "");
    std::filesystem::create_directory(path("x3.ome.tiff"));
    // Permission to overwrite covers regular files, not a directory of that name.
    EXPECT_EQ(checkOutputFiles({path("x3.ome.tiff")}, true), path("x3.ome.tiff") + " exists and is not a regular file");
    // The link's target does not exist, so a check that follows links would take the name for
    // free. The link itself has to count.
    std::filesystem::create_symlink(path("nowhere"), path("dangling.orv"));
    EXPECT_EQ(checkOutputFiles({path("dangling.orv")}, true), path("dangling.orv") + " exists and is not a regular file");

    if (geteuid() != 0) {  // root writes into any folder
        // 0500 still lets the folder be read and entered, so the missing write permission is the
        // one thing that can be reported.
        chmod(folder.c_str(), 0500);
        EXPECT_EQ(checkOutputFiles({path("y.orv")}, false), "the folder " + folder + " is not writable");
    }
}

TEST(PictureSize, IsCappedWithTheLargestScaleThatFits) {
    const Image camera = imageFromValues(std::vector<double>(2048, 1.0));
    // Images are 32 pixels wide, so 2048 values make 64 rows, and 64 x 64 = 4096 just reaches the
    // cap.
    EXPECT_EQ(pictureSizeProblem(camera, {0, 1}, 64), "");  // a full camera image fits at any scale offered
    const Image tall = imageFromValues(std::vector<double>(16384, 1.0));  // 512 rows, from a strange header
    EXPECT_EQ(pictureSizeProblem(tall, {0, 1}, 8), "");
    // 512 rows x 64 = 32768 is too high; the suggested scale is 4096 / 512 = 8, which the line
    // above shows to fit.
    EXPECT_EQ(pictureSizeProblem(tall, {0, 1}, 64),
              "the image would be drawn 2048 pixels wide and 32768 high; pictures draw at most 4096 x 4096 pixels: "
              "use --scale 8 or less");
    // 4097 rows are one too many even at scale 1, so there is no smaller scale to suggest.
    const Image tallest = imageFromValues(std::vector<double>(32 * 4097, 1.0));
    EXPECT_NE(pictureSizeProblem(tallest, {0, 1}, 1).find("does not fit even at --scale 1"), std::string::npos);
}

}  // namespace
}  // namespace orvane::tool
