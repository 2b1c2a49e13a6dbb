/*
 * Probes the processor once, widest set first, then answers each query with the narrower of that
 * cached result and a process-wide ceiling that may change at any time.
 */
#include "device/instruction_set.h"

#include <algorithm>
#include <atomic>

namespace orvane {
namespace {

InstructionSet detectWidest() {
    for (InstructionSet set : {InstructionSet::Avx512, InstructionSet::Avx2, InstructionSet::Ssse3, InstructionSet::Sse2}) {
        if (processorRuns(set)) return set;
    }
    // Reached only off x86-64, since Sse2 always passes there.
    return InstructionSet::Plain;
}

std::atomic<InstructionSet> ceiling{InstructionSet::Avx512};

}  // namespace

bool processorRuns(InstructionSet set) {
#if defined(__x86_64__)
    switch (set) {
        case InstructionSet::Plain:
        case InstructionSet::Sse2: return true;  // the x86-64 baseline
        case InstructionSet::Ssse3: return __builtin_cpu_supports("ssse3") != 0;
        case InstructionSet::Avx2: return __builtin_cpu_supports("avx2") != 0;
        case InstructionSet::Avx512:
            return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }
    return false;
#else
    return set == InstructionSet::Plain;
#endif
}

InstructionSet widestInstructionSet() {
    static const InstructionSet widest = detectWidest();
    // Relies on the enumerators running narrowest first: Avx2 detected under an Ssse3 ceiling
    // gives Ssse3, under Avx512 stays Avx2. Relaxed order suffices because the ceiling guards no
    // other data.
    return std::min(widest, ceiling.load(std::memory_order_relaxed));
}

void limitInstructionSet(InstructionSet limit) { ceiling.store(limit, std::memory_order_relaxed); }

const char *instructionSetName(InstructionSet set) {
    constexpr std::array<const char *, kInstructionSetCount> kNames = {"plain", "sse2", "ssse3", "avx2", "avx512"};
    // Names must follow enumerator order; the index is unchecked.
    return kNames[static_cast<size_t>(set)];
}

}  // namespace orvane
