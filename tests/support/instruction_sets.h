// The vector paths of a kernel family as test parameters: each instruction
// set whose kernels of its own the family has and this processor runs gets a
// run; sets the processor lacks, and sets that would only repeat a narrower
// set's kernels, are skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/instruction_set.h"

namespace orvane::test {

// A family's choice: reorderKernelSet, statisticsKernelSet, correlationKernelSet.
using KernelSetChoice = InstructionSet (*)(InstructionSet wanted);

inline auto everyInstructionSet() {
    return ::testing::Values(InstructionSet::Plain, InstructionSet::Sse2, InstructionSet::Ssse3, InstructionSet::Avx2,
                             InstructionSet::Avx512);
}

inline std::string instructionSetParamName(const ::testing::TestParamInfo<InstructionSet> &set) {
    return instructionSetName(set.param);
}

// For a parametrised fixture's SetUp.
inline void skipUnlessOwnKernels(InstructionSet set, KernelSetChoice family) {
    if (!processorRuns(set)) GTEST_SKIP() << "processor lacks " << instructionSetName(set);
    if (family(set) != set) GTEST_SKIP() << instructionSetName(set) << " runs " << instructionSetName(family(set));
}

// The sets of the family that run here, Plain first.
inline std::vector<InstructionSet> setsWithOwnKernels(KernelSetChoice family) {
    std::vector<InstructionSet> sets;
    for (size_t s = 0; s < kInstructionSetCount; ++s) {
        const auto set = static_cast<InstructionSet>(s);
        if (processorRuns(set) && family(set) == set) sets.push_back(set);
    }
    return sets;
}

}  // namespace orvane::test
