// The x86-64 instruction sets that the vector kernels (pixel reordering, frame
// statistics, correlation lanes) are built for, and the one choice among them.
//
// Each kernel family keeps its kernels of a set in a source file of its own
// named for the set (`*_sse2.cpp`, `*_ssse3.cpp`, `*_avx2.cpp`,
// `*_avx512.cpp`), which src/CMakeLists.txt compiles for that set alone; the
// baseline code reaches them only through a table of constant data indexed by
// InstructionSet, once the processor is known to run them. Every family also
// has a plain form, the reference the others are tested against bit for bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane {

// Narrowest first: each set includes the ones before it.
enum class InstructionSet : uint8_t { Plain, Sse2, Ssse3, Avx2, Avx512 };
inline constexpr size_t kInstructionSetCount = 5;

// True when this build is for x86-64 and the processor has every instruction
// the set's kernels use (AVX-512: F and BW). Plain always runs.
bool processorRuns(InstructionSet set);

// The widest set the processor runs, no wider than the ceiling below: what
// every reorder, statistic and correlation takes unless told otherwise.
InstructionSet widestInstructionSet();

// Makes widestInstructionSet() no wider than `ceiling`, for the whole process
// (InstructionSet::Avx512 lifts the limit): how tests and benchmarks run the
// exports on a narrower path than the processor's widest.
void limitInstructionSet(InstructionSet ceiling);

// "plain", "sse2", "ssse3", "avx2", "avx512".
const char *instructionSetName(InstructionSet set);

// A kernel family's table: its kernels for each set, null where the family
// has none of its own for that set (the entry for Plain is never null).
template <class Kernels>
using KernelTable = std::array<const Kernels *, kInstructionSetCount>;

// The set whose kernels run when `wanted` is asked for: the widest set of the
// table that is at most `wanted` and that the processor runs.
template <class Kernels>
InstructionSet kernelSetFor(const KernelTable<Kernels> &table, InstructionSet wanted) {
    for (size_t s = static_cast<size_t>(wanted); s > 0; --s) {
        const auto set = static_cast<InstructionSet>(s);
        if (table[s] != nullptr && processorRuns(set)) return set;
    }
    return InstructionSet::Plain;
}

template <class Kernels>
const Kernels &kernelsFor(const KernelTable<Kernels> &table, InstructionSet wanted) {
    return *table[static_cast<size_t>(kernelSetFor(table, wanted))];
}

}  // namespace orvane
