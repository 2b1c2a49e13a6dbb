// An operation measured beside its references in every iteration, over the
// same bytes, the order rotating from one iteration to the next so that no
// side always runs first. Each side may have an untimed step before its run
// (removing the file it is about to write, say). The benchmark's time is the
// operation's; for each reference the counter "vs_NAME" is the reference's
// time over the operation's (above 1: the operation is faster), and with two
// or more references "vs_faster" compares with whichever was faster in this
// run. It returns the operation's time over all iterations.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench_context.h"

namespace orvane::bench {

struct Side {
    std::string name;
    std::function<void()> run;
    std::function<void()> before = [] {};
};

inline double runCompared(benchmark::State &state, int64_t bytes, const Side &operation,
                          const std::vector<Side> &references) {
    using Clock = std::chrono::steady_clock;
    const size_t sides = references.size() + 1;  // side 0: the operation
    std::vector<double> seconds(sides, 0.0);
    size_t first = 0;
    for (auto _ : state) {
        for (size_t k = 0; k < sides; ++k) {
            const size_t side = (first + k) % sides;
            const Side &s = side == 0 ? operation : references[side - 1];
            s.before();
            const auto start = Clock::now();
            s.run();
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            seconds[side] += elapsed;
            if (side == 0) state.SetIterationTime(elapsed);
        }
        first = (first + 1) % sides;
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    if (seconds[0] <= 0.0) return seconds[0];
    double fastest = 0.0;
    for (size_t r = 0; r < references.size(); ++r) {
        state.counters["vs_" + references[r].name] = seconds[r + 1] / seconds[0];
        fastest = r == 0 ? seconds[1] : std::min(fastest, seconds[r + 1]);
    }
    if (references.size() > 1) state.counters["vs_faster"] = fastest / seconds[0];
    return seconds[0];
}

// A reference is a side like the operation; an operation without a name or
// an untimed step may be given as the function alone.
using Reference = Side;

inline double runCompared(benchmark::State &state, int64_t bytes, const std::function<void()> &operation,
                          const std::vector<Side> &references) {
    return runCompared(state, bytes, Side{"operation", operation}, references);
}

}  // namespace orvane::bench
