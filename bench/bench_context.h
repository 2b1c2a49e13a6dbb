// What every benchmark prints before its results, so that a figure is never
// read without its machine: the processor's name, the instruction set the
// library's kernels take, and (Google Benchmark's own lines) the caches.
//
// ORVANE_BENCH_ISA=avx2 (or plain, sse2, ssse3) in the environment narrows
// the library's default path for the whole run (limitInstructionSet), so
// that an AVX-512 machine measures the AVX2 kernels the way an AVX2 machine
// runs them. Benchmarks that compare paths side by side take theirs by
// argument as well.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "device/instruction_set.h"

namespace orvane::bench {

inline std::string processorName() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    }
    return "unknown";
}

// The set ORVANE_BENCH_ISA names, or Avx512 (no limit) when it names none.
inline InstructionSet requestedInstructionSet() {
    const char *wanted = std::getenv("ORVANE_BENCH_ISA");
    for (size_t s = 0; wanted != nullptr && s < kInstructionSetCount; ++s) {
        if (std::string(wanted) == instructionSetName(static_cast<InstructionSet>(s))) {
            return static_cast<InstructionSet>(s);
        }
    }
    return InstructionSet::Avx512;
}

// Narrows the library's default path to `ceiling`, never wider than
// ORVANE_BENCH_ISA asks for, while it lives.
class PathLimit {
  public:
    explicit PathLimit(InstructionSet ceiling) { limitInstructionSet(std::min(ceiling, requestedInstructionSet())); }
    ~PathLimit() { limitInstructionSet(requestedInstructionSet()); }
    PathLimit(const PathLimit &) = delete;
    PathLimit &operator=(const PathLimit &) = delete;
};

inline const bool kContextPrinted = [] {
    limitInstructionSet(requestedInstructionSet());
    benchmark::AddCustomContext("cpu", processorName());
    benchmark::AddCustomContext("instruction_set", instructionSetName(widestInstructionSet()));
    return true;
}();

}  // namespace orvane::bench
