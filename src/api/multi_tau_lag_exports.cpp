// OrvaneMultiTauLagsReached: which lags of the multi-tau layout a run of so
// many frames reaches, by the rule the streaming analysis applies, so that
// the front ends mark the same lags missing.
#include "api/export_guard.h"
#include "api/status.h"
#include "processing/multi_tau_correlator.h"

namespace {
constexpr const char *kReachedContext = "OrvaneMultiTauLagsReached";
}  // namespace

using namespace orvane;

extern "C" int32_t OrvaneMultiTauLagsReached(int32_t levels, uint64_t frames, uint8_t *reached,
                                             int32_t reachedCount) try {
    if (reached == nullptr) return report(kReachedContext, ERR_NULL_POINTER);
    if (!validCorrelatorLevels(levels) || reachedCount < 0 ||
        static_cast<uint32_t>(reachedCount) < multiTauChannelCount(levels)) {
        return report(kReachedContext, ERR_OUT_OF_RANGE);
    }
    for (uint32_t i = 0; i < multiTauChannelCount(levels); ++i) reached[i] = multiTauLagReached(i, frames) ? 1 : 0;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kReachedContext);  // the refusal's line, under a sink that allocates
}
