// SaveCorr: the text of the exported correlator's curve in "out.txt" of the
// current folder, and the names it must leave alone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "orvane.h"
#include "support/taken_targets.h"

namespace orvane {
namespace {

// The tests fill a correlator's values by hand, let SaveCorr write them and look at the folder
// afterwards. The correlator is owned by a smart pointer that hands it back to the library's own
// destroy function. The fixture makes a private folder current for each test, so the fixed name
// "out.txt" meets no other file, and counting its entries reveals leftovers.
struct CorrelatorDeleter {
    void operator()(CorrChannels *c) const { DestrCorrChannels(c); }
};
using Correlator = std::unique_ptr<CorrChannels, CorrelatorDeleter>;

// The test runs in an empty folder of its own: SaveCorr writes where it is.
class SaveCorrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; a folder left under the
        // same id is cleared first.
        dir_ = std::filesystem::temp_directory_path() / ("orvane-savecorr-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        // The process leaves the folder before it is removed and gets its earlier one back.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }
    static size_t entries() {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("."), {}));
    }

    std::filesystem::path dir_, previous_;
};

// Two levels, G[i] = 10 (i + 1), norm 4: lag - w, then G / w / norm.
TEST_F(SaveCorrTest, WritesOneLinePerLagExactly) {
    const Correlator c(ConstrCorrChannels(2));
    // Index 15 has w = 1 and gives 160 / 1 / 4 = 40. From index 16 on w is 2 and the lags go up by
    // 2: 170 / 2 / 4 = 21.25 at lag 16.
    for (size_t i = 0; i < 24; ++i) c->G[i] = 10.0 * static_cast<double>(i + 1);
    std::ofstream("out.txt") << "an earlier curve, replaced\n";
    SaveCorr(c.get(), 4.0);
    std::ifstream in("out.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text,
              "0 2.500000\n1 5.000000\n2 7.500000\n3 10.000000\n4 12.500000\n5 15.000000\n6 17.500000\n"
              "7 20.000000\n8 22.500000\n9 25.000000\n10 27.500000\n11 30.000000\n12 32.500000\n13 35.000000\n"
              "14 37.500000\n15 40.000000\n16 21.250000\n18 22.500000\n20 23.750000\n22 25.000000\n"
              "24 26.250000\n26 27.500000\n28 28.750000\n30 30.000000\n");
    EXPECT_EQ(entries(), 1u);  // no temporary file left
}

TEST_F(SaveCorrTest, ANameTakenByNoRegularFileIsLeftAlone) {
    const Correlator c(ConstrCorrChannels(3));
    for (const test::TakenTarget &target : test::takenTargets()) {
        SCOPED_TRACE(target.what);
        ASSERT_TRUE(target.make("out.txt"));
        // Counted after the target is made, so whatever it brings along is included.
        const size_t before = entries();
        // symlink_status does not follow a link, so a link replaced by a regular file would show.
        const auto type = std::filesystem::symlink_status("out.txt").type();
        // With a reader already open, a write into a FIFO would not wait for one, and its bytes
        // could be seen below.
        const int reader = test::openFifoReader("out.txt");
        SaveCorr(c.get(), 1.0);
        EXPECT_EQ(std::filesystem::symlink_status("out.txt").type(), type);
        EXPECT_EQ(entries(), before);
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "SaveCorr wrote into it";
            ::close(reader);
        }
        // The next target needs the same name, so the folder is emptied.
        for (const auto &entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    }
}

}  // namespace
}  // namespace orvane
