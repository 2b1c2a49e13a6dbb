// A measured operation and its reference, run one right after the other in
// every iteration over the same bytes, so both see the same machine state.
// The benchmark's time is the operation's; the counter "vs_reference" is the
// reference's time over the operation's (above 1: the operation is faster),
// and "reference_bytes_per_second" is the reference's rate.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace orvane::bench {

template <class Operation, class Reference>
void runPaired(benchmark::State &state, int64_t bytes, Operation operation, Reference reference) {
    using Clock = std::chrono::steady_clock;
    double operationSeconds = 0.0, referenceSeconds = 0.0;
    bool referenceFirst = true;
    for (auto _ : state) {
        // The order alternates so that neither side always follows the other.
        const auto t0 = Clock::now();
        if (referenceFirst) reference(); else operation();
        const auto t1 = Clock::now();
        if (referenceFirst) operation(); else reference();
        const auto t2 = Clock::now();
        const double first = std::chrono::duration<double>(t1 - t0).count();
        const double second = std::chrono::duration<double>(t2 - t1).count();
        const double op = referenceFirst ? second : first;
        operationSeconds += op;
        referenceSeconds += referenceFirst ? first : second;
        state.SetIterationTime(op);
        referenceFirst = !referenceFirst;
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    if (operationSeconds > 0.0 && referenceSeconds > 0.0) {
        state.counters["vs_reference"] = referenceSeconds / operationSeconds;
        state.counters["reference_bytes_per_second"] =
            benchmark::Counter(static_cast<double>(state.iterations() * bytes) / referenceSeconds);
    }
}

}  // namespace orvane::bench
