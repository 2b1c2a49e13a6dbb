#include "device/instruction_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "acquisition/pixel_reorder.h"
#include "processing/correlation_imaging.h"
#include "processing/frame_statistics.h"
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
        {"statistics", statisticsKernelSet, {Set::Plain, Set::Sse2, Set::Sse2, Set::Avx2, Set::Avx2}},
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

}  // namespace
}  // namespace orvane
