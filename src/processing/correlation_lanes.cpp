/*
 * Picks at run time which vector kernels this processor can run. A path maps to its kernel table
 * or to null, and both the availability check and the choice of the fastest path follow from that
 * one mapping.
 */
#include "processing/correlation_lanes.h"

#include <array>

namespace orvane {

const LaneKernels *laneKernels(CorrelationPath path) {
    switch (path) {
        case CorrelationPath::Plain: return nullptr;
        case CorrelationPath::Lanes2: return &lanes::kLanes2;
#if defined(__x86_64__)
        case CorrelationPath::Lanes4: return __builtin_cpu_supports("avx2") ? &lanes::kLanes4 : nullptr;
        case CorrelationPath::Lanes8: return __builtin_cpu_supports("avx512f") ? &lanes::kLanes8 : nullptr;
#else
        case CorrelationPath::Lanes4:
        case CorrelationPath::Lanes8: return nullptr;
#endif
    }
    return nullptr;
}

bool correlationPathAvailable(CorrelationPath path) {
    // Plain has no kernel table, so its null must not count as unavailable.
    return path == CorrelationPath::Plain || laneKernels(path) != nullptr;
}

CorrelationPath fastestCorrelationPath() {
    // Probed once, on the first call, widest first: AVX2 without AVX-512F gives Lanes4.
    static const CorrelationPath fastest = [] {
        for (CorrelationPath path : {CorrelationPath::Lanes8, CorrelationPath::Lanes4, CorrelationPath::Lanes2}) {
            if (correlationPathAvailable(path)) return path;
        }
        return CorrelationPath::Plain;
    }();
    return fastest;
}

const char *correlationPathName(CorrelationPath path) {
    constexpr std::array<const char *, 4> kNames = {"plain", "lanes2", "lanes4", "lanes8"};
    return kNames[static_cast<size_t>(path)];
}

}  // namespace orvane
