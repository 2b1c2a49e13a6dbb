#include "processing/multi_tau_correlator.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "device/allocation.h"

namespace orvane {
namespace {

// The record the C side sees, with the one zeroed block that holds all its
// arrays: a record is either complete or not made at all.
struct OwnedCorrChannels : CorrChannels {
    ZeroedArray<double> values;      // acc, G, Zi, then the delay lines
    ZeroedArray<double *> lines;     // ch
    ZeroedArray<uint32_t> counts;    // conti

    // Has to match the slices ConstrCorrChannels takes from the block. Two levels need 3 for acc,
    // 24 for G, 2 for Zi and 16 + 8 for the delay lines, 53 doubles in all.
    static size_t valueCount(int32_t levels) {
        const auto l = static_cast<size_t>(levels);
        return (l + 1) + multiTauChannelCount(levels) + l + kLevel0Channels + kLevelChannels * (l - 1);
    }
    size_t levels() const { return static_cast<size_t>(levelCount); }
};

// One delay line one step older, `newest` in front.
void shiftIn(double *line, size_t length, double newest) {
    // Copies from the back because the ranges overlap: a forward copy could spread line[0] along
    // the line. The last entry is lost, so callers read it first.
    std::copy_backward(line, line + length - 1, line + length);
    line[0] = newest;
}

}  // namespace

void normalizeMultiTau(std::span<double> G, int32_t levels, double *tau, uint32_t N, double norm, double dt) {
    // m runs as N - lag; a trace of fewer than 2 samples starts at 1 rather
    // than dividing by 0.
    double m = N >= 2 ? static_cast<double>(N - 1u) : 1.0;
    double w = 1.0;
    const auto step = [&m, &w] { m = m > w ? m - w : 1.0; };
    size_t i = 0;
    tau[0] = 1.0;
    for (int32_t level = 0; level < levels; ++level) {
        for (size_t channel = 0; channel < multiTauLineLength(static_cast<size_t>(level)); ++channel, ++i) {
            if (i > 0) tau[i] = tau[i - 1] + w;
            G[i] = G[i] / (m * w * norm);
            step();
        }
        step();
        w = 2.0 * w;
    }
    for (size_t k = 0; k < i; ++k) tau[k] *= dt;
}

}  // namespace orvane

using namespace orvane;

extern "C" CorrChannels *ConstrCorrChannels(int32_t levels) {
    if (!validCorrelatorLevels(levels)) return nullptr;
    std::unique_ptr<OwnedCorrChannels> c = makeOrNull<OwnedCorrChannels>();
    if (!c) return nullptr;
    c->levelCount = levels;
    c->values = allocateZeroed<double>(OwnedCorrChannels::valueCount(levels));
    c->lines = allocateZeroed<double *>(c->levels());
    c->counts = allocateZeroed<uint32_t>(c->levels());
    if (!c->values || !c->lines || !c->counts) return nullptr;
    double *next = c->values.get();
    const auto take = [&next](size_t count) { return std::exchange(next, next + count); };
    c->acc = take(c->levels() + 1);
    c->G = take(multiTauChannelCount(levels));
    c->Zi = take(c->levels());
    c->ch = c->lines.get();
    for (size_t k = 0; k < c->levels(); ++k) c->ch[k] = take(multiTauLineLength(k));
    c->conti = c->counts.get();
    return c.release();
}

extern "C" int32_t CheckMemCorrChannels(CorrChannels *c) {
    if (c == nullptr || c->acc == nullptr || c->ch == nullptr || c->G == nullptr || c->Zi == nullptr ||
        c->conti == nullptr) {
        return 0;
    }
    for (int32_t k = 0; k < c->levelCount; ++k) {
        if (c->ch[k] == nullptr) return 0;
    }
    return 1;
}

// Null does nothing. The cast back to the derived type is what frees the arrays along with the
// record.
extern "C" void DestrCorrChannels(CorrChannels *c) {
    // Only ConstrCorrChannels makes records, so every one is an OwnedCorrChannels.
    std::unique_ptr<OwnedCorrChannels>(static_cast<OwnedCorrChannels *>(c)).reset();
}

extern "C" void CorrChannels_Clear(CorrChannels *c) {
    if (c == nullptr) return;
    auto *owned = static_cast<OwnedCorrChannels *>(c);
    // acc, G, Zi and the delay lines share this block, so one fill clears them all. The pointers
    // in ch live in a separate array and stay valid.
    std::fill_n(owned->values.get(), OwnedCorrChannels::valueCount(c->levelCount), 0.0);
    std::fill_n(c->conti, owned->levels(), 0u);
}

extern "C" void MultiTauCorr(int32_t sample, CorrChannels *c) {
    if (c == nullptr) return;
    const auto levels = static_cast<size_t>(c->levelCount);
    const auto x = static_cast<double>(sample);
    // Level 0 works on x directly, so Zi and conti are only kept from level 1 up.
    for (size_t k = 1; k < levels; ++k) {
        c->conti[k] += 1;
        c->Zi[k] += x;
    }
    // Before the shift ch[0][j] is the sample j + 1 steps back: lag j + 1.
    // A zero sample adds nothing, so its products are skipped.
    double *line0 = c->ch[0];
    if (x != 0.0) {
        for (size_t j = 0; j < kLevel0Channels; ++j) c->G[j] += x * line0[j];
    }
    // The sample 16 steps back leaves level 0 here; it must be read before the shift drops it.
    c->acc[1] += line0[kLevel0Channels - 1];
    shiftIn(line0, kLevel0Channels, x);
    // Levels run upwards so that acc[k] already includes what level k - 1 dropped in this call.
    // From a cleared record, level 1 runs on every 2nd call and level 2 on every 4th.
    for (size_t k = 1; k < levels; ++k) {
        if ((c->conti[k] >> (k % 32)) == 0) continue;  // fewer than 2^k samples since level k ran
        const double z = c->Zi[k];
        double *line = c->ch[k];
        double *g = c->G + kLevel0Channels + kLevelChannels * (k - 1);
        if (z != 0.0) {
            for (size_t j = 0; j < kLevelChannels; ++j) g[j] += z * line[j];
        }
        c->acc[k + 1] += line[kLevelChannels - 1];
        // Shifted in after the products, so the bin first meets Zi one run later: at level 1 that
        // is lag 16 + 2 = 18.
        shiftIn(line, kLevelChannels, c->acc[k]);
        c->acc[k] = 0.0;
        c->Zi[k] = 0.0;
        c->conti[k] = 0;
    }
}

// A second call would divide G again, and samples added afterwards would mix raw products with
// scaled ones.
extern "C" void NormalizeG(CorrChannels *c, double *tau, uint32_t N, double norm, double dt) {
    if (c == nullptr || tau == nullptr) return;
    normalizeMultiTau({c->G, multiTauChannelCount(c->levelCount)}, c->levelCount, tau, N, norm, dt);
}
