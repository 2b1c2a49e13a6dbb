#include "device/instruction_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "acquisition/pixel_reorder.h"
#include "processing/correlation_imaging.h"
#include "processing/frame_statistics.h"
#include "processing/multi_tau_correlator.h"
#include "processing/stream_analysis.h"
#include "support/instruction_sets.h"

namespace orvane {
namespace {

using Set = InstructionSet;

// Which set's kernels each family runs when a set is asked for, on a
// processor that runs them all: the families' path tests run every distinct
// entry, so a kernel table that lost or misplaced an entry shows here.
TEST(InstructionSetDispatch, EveryFamilyTakesItsOwnKernelsOrTheNextNarrower) {
    struct Family {
        const char *name;
        test::KernelSetChoice choice;
        Set taken[kInstructionSetCount];  // for Plain, Sse2, Ssse3, Avx2, Avx512
    };
    const Family families[] = {
        {"reorder", reorderKernelSet, {Set::Plain, Set::Sse2, Set::Ssse3, Set::Avx2, Set::Avx2}},
        {"statistics", statisticsKernelSet, {Set::Plain, Set::Sse2, Set::Sse2, Set::Avx2, Set::Avx512}},
        {"correlation", correlationKernelSet, {Set::Plain, Set::Sse2, Set::Sse2, Set::Avx2, Set::Avx512}},
    };
    for (const Family &family : families) {
        for (size_t s = 0; s < kInstructionSetCount; ++s) {
            const auto wanted = static_cast<Set>(s);
            SCOPED_TRACE(std::string(family.name) + " asked for " + instructionSetName(wanted));
            const Set taken = family.choice(wanted);
            if (processorRuns(wanted)) {
                EXPECT_EQ(taken, family.taken[s]);
            } else {
                // Never a set the processor lacks: the widest it runs at most.
                EXPECT_TRUE(processorRuns(taken));
                EXPECT_LE(taken, family.taken[s]);
            }
        }
    }
}

TEST(InstructionSetDispatch, ALimitNarrowsTheDefaultPathForTheWholeProcess) {
    const Set widest = widestInstructionSet();
    EXPECT_TRUE(processorRuns(widest));
    for (const Set limit : {Set::Plain, Set::Sse2, Set::Avx2}) {
        limitInstructionSet(limit);
        EXPECT_EQ(widestInstructionSet(), std::min(limit, widest)) << instructionSetName(limit);
    }
    limitInstructionSet(Set::Avx512);
    EXPECT_EQ(widestInstructionSet(), widest);
}

// The streaming analysis runs on every path the dispatch can choose, the
// plain one (all a processor without the vector sets gets) included, with
// the same curves on each.
TEST(InstructionSetDispatch, TheStreamingAnalysisRunsOnEveryPath) {
    struct Unlimited {
        ~Unlimited() { limitInstructionSet(Set::Avx512); }
    } unlimited;
    StreamAnalysisConfig config;
    config.pixelsPerImage = 100;
    config.levels = 6;
    config.lastPixel = 100;
    config.threads = 2;
    std::vector<uint8_t> frames(size_t{1500} * config.pixelsPerImage * config.bytesPerPixel);
    std::mt19937 random(3);
    for (uint8_t &b : frames) b = static_cast<uint8_t>(random() % 8);
    const size_t values = size_t{config.pixelsPerImage} * multiTauChannelCount(config.levels);
    std::vector<double> first;
    for (const Set limit : {Set::Plain, Set::Sse2, Set::Avx2, Set::Avx512}) {
        limitInstructionSet(limit);
        SCOPED_TRACE(instructionSetName(correlationKernelSet(widestInstructionSet())));
        const std::unique_ptr<StreamAnalysis> analysis = StreamAnalysis::create(config);
        ASSERT_TRUE(analysis);
        ASSERT_TRUE(analysis->feed(frames));
        std::vector<double> curves(values);
        ASSERT_TRUE(analysis->correlation(0, {}, curves, {}));
        if (first.empty()) first = curves;
        EXPECT_EQ(std::memcmp(curves.data(), first.data(), values * sizeof(double)), 0);
    }
}

}  // namespace
}  // namespace orvane
