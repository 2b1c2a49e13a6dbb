#include "processing/lifetime_fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace orvane {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxIterations = 100;
constexpr double kDecrementTolerance = 1e-12;  // log-likelihood a full step may still gain at the end
constexpr double kRoundingDecrement = 1e-6;
constexpr double kTrustedDecrement = 0.5;  // below it a full step goes without the likelihood's check
constexpr double kLargestDamping = 1e12;

struct Parameters {
    double amplitude;
    double lifetime;
    double background;
};

// The negative log-likelihood (without the constant sum of ln n_k!), its
// gradient and the Fisher information, all from one pass over the window.
struct Evaluation {
    double value = 0;
    std::array<double, 3> gradient{};
    std::array<std::array<double, 3>, 3> fisher{};
};

// Without `withValue` the value is left NaN: the pass then takes no log.
Evaluation evaluate(std::span<const double> n, std::span<const double> e, std::span<const double> d,
                    const Parameters &p, bool withValue = true) {
    Evaluation out;
    const double slope = p.amplitude / (p.lifetime * p.lifetime);
    double value = 0, g0 = 0, g1 = 0, g2 = 0;
    double f00 = 0, f01 = 0, f02 = 0, f11 = 0, f12 = 0, f22 = 0;
    for (size_t k = 0; k < n.size(); ++k) {
        const double lambda = p.amplitude * e[k] + p.background;
        const double w = 1 / lambda;
        value += lambda;
        if (withValue && n[k] > 0) value -= n[k] * std::log(lambda);
        const double r = 1 - n[k] * w;
        const double j0 = e[k];
        const double j1 = slope * e[k] * d[k];
        g0 += r * j0;
        g1 += r * j1;
        g2 += r;
        f00 += w * j0 * j0;
        f01 += w * j0 * j1;
        f02 += w * j0;
        f11 += w * j1 * j1;
        f12 += w * j1;
        f22 += w;
    }
    out.value = withValue ? value : kNaN;
    out.gradient = {g0, g1, g2};
    out.fisher = {{{f00, f01, f02}, {f01, f11, f12}, {f02, f12, f22}}};
    return out;
}

// Solves the `size` x `size` system a x = b in place (Gaussian elimination
// with partial pivoting); false when it is singular.
bool solve(std::array<std::array<double, 3>, 3> a, std::array<double, 3> &b, int size) {
    for (int c = 0; c < size; ++c) {
        int pivot = c;
        for (int r = c + 1; r < size; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c])) pivot = r;
        if (!(std::abs(a[pivot][c]) > 0)) return false;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < size; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < size; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = size - 1; c >= 0; --c) {
        for (int k = c + 1; k < size; ++k) b[c] -= a[c][k] * b[k];
        b[c] /= a[c][c];
    }
    return true;
}

// The variance of the lifetime (parameter 1) from the Fisher information of
// the `size` free parameters.
double lifetimeVariance(const std::array<std::array<double, 3>, 3> &fisher, int size) {
    std::array<double, 3> unit{0, 1, 0};
    if (!solve(fisher, unit, size)) return kNaN;
    return unit[1];
}

// Sum of counts[k] for k in [from, to).
double sumOf(std::span<const double> counts, size_t from, size_t to) {
    double s = 0;
    for (size_t k = from; k < to; ++k) s += counts[k];
    return s;
}

// Mean offset of [from, to).
double meanOffset(std::span<const double> d, size_t from, size_t to) { return sumOf(d, from, to) / double(to - from); }

// The lifetime from two sums of h positions, D apart: NaN when they do not fall.
double twoSumLifetime(std::span<const double> counts, std::span<const double> d) {
    const size_t h = counts.size() / 2;
    if (h == 0) return kNaN;
    const double s0 = sumOf(counts, 0, h);
    const double s1 = sumOf(counts, h, 2 * h);
    const double gap = meanOffset(d, h, 2 * h) - meanOffset(d, 0, h);
    if (!(s1 > 0 && s0 > s1 && gap > 0)) return kNaN;
    return gap / std::log(s0 / s1);
}

// The Poisson error of the two-sum lifetime: tau^2 / D x sqrt(1/S0 + 1/S1).
double rapidError(std::span<const double> counts, std::span<const double> d, double tau) {
    const size_t h = counts.size() / 2;
    const double gap = meanOffset(d, h, 2 * h) - meanOffset(d, 0, h);
    return tau * tau / gap * std::sqrt(1 / sumOf(counts, 0, h) + 1 / sumOf(counts, h, 2 * h));
}

// The lifetime from three sums, in which a constant background cancels.
double threeSumLifetime(std::span<const double> counts, std::span<const double> d) {
    const size_t h = counts.size() / 3;
    if (h == 0) return kNaN;
    const double s0 = sumOf(counts, 0, h);
    const double s1 = sumOf(counts, h, 2 * h);
    const double s2 = sumOf(counts, 2 * h, 3 * h);
    const double gap = (meanOffset(d, 2 * h, 3 * h) - meanOffset(d, 0, h)) / 2;
    const double ratio = (s1 - s2) / (s0 - s1);
    if (!(s0 > s1 && s1 > s2 && ratio < 1 && gap > 0)) return kNaN;
    return gap / -std::log(ratio);
}

// Amplitude and background for a fixed lifetime: least squares when the
// background is fitted (B kept >= 0), else the likelihood's own A.
Parameters linearStart(std::span<const double> n, std::span<const double> e, double lifetime, bool background) {
    double se = 0, see = 0, sn = 0, sne = 0;
    for (size_t k = 0; k < n.size(); ++k) {
        se += e[k];
        see += e[k] * e[k];
        sn += n[k];
        sne += n[k] * e[k];
    }
    if (background) {
        const double m = static_cast<double>(n.size());
        const double det = m * see - se * se;
        const double a = (m * sne - se * sn) / det;
        const double b = (see * sn - se * sne) / det;
        if (a > 0 && b >= 0) return {a, lifetime, b};
    }
    return {sn / se, lifetime, 0};
}

}  // namespace

DecayGrid::DecayGrid(std::span<const double> positions) {
    offsets_.resize(positions.size());
    for (size_t k = 0; k < positions.size(); ++k) offsets_[k] = positions[k] - positions[0];
    gapOf_.assign(positions.size(), 0);
    for (size_t k = 1; k < positions.size(); ++k) {
        const double gap = offsets_[k] - offsets_[k - 1];
        const auto found = std::find(gaps_.begin(), gaps_.end(), gap);
        if (found != gaps_.end()) {
            gapOf_[k] = static_cast<uint8_t>(found - gaps_.begin());
        } else if (gaps_.size() < kMaxGaps) {
            gapOf_[k] = static_cast<uint8_t>(gaps_.size());
            gaps_.push_back(gap);
        } else {  // an uneven scan: one exp per position
            gaps_.clear();
            gapOf_.clear();
            break;
        }
    }
    if (positions.size() > 1) minLifetime_ = offsets_.back() / static_cast<double>(positions.size() - 1) / 20;
}

void DecayGrid::terms(double tau, std::span<double> e) const {
    const size_t m = offsets_.size();
    if (gapOf_.empty()) {
        for (size_t k = 0; k < m; ++k) e[k] = std::exp(-offsets_[k] / tau);
        return;
    }
    std::array<double, kMaxGaps> factor{};
    for (size_t j = 0; j < gaps_.size(); ++j) factor[j] = std::exp(-gaps_[j] / tau);
    e[0] = 1;
    for (size_t k = 1; k < m; ++k) e[k] = e[k - 1] * factor[gapOf_[k]];
}

DecayFit fitDecay(std::span<const double> n, const DecayGrid &grid, bool background, double minCounts) {
    DecayFit fit{kNaN, kNaN, kNaN, kNaN, kNaN, 0};
    const size_t m = n.size();
    const double total = sumOf(n, 0, m);
    if (!(total > 0) || total < minCounts) {
        fit.flags = kFewCounts;
        return fit;
    }
    const std::span<const double> d = grid.offsets();
    const int freeMost = background ? 3 : 2;
    if (m <= static_cast<size_t>(freeMost) || !(d.back() > 0)) {
        fit.flags = kNoFit;
        return fit;
    }
    double start = background ? threeSumLifetime(n, d) : kNaN;
    if (!std::isfinite(start)) start = twoSumLifetime(n, d);
    if (!std::isfinite(start) || start > kMaxLifetimeBins) start = d.back() / 2;

    std::array<double, kMaxScanSteps> eNow{}, eTrial{};
    grid.terms(start, eNow);
    Parameters p = linearStart(n, std::span(eNow.data(), m), start, background);
    Evaluation now = evaluate(n, std::span(eNow.data(), m), d, p);
    double damping = 1e-3;
    double previousDecrement = HUGE_VAL;
    bool converged = false;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        // The background leaves the step while it sits at 0 and wants to go below.
        const int size = background && !(p.background <= 0 && now.gradient[2] > 0) ? 3 : 2;
        // Done when a full step would gain next to nothing: the Newton
        // decrement g' F^-1 g, in units of the log-likelihood.
        std::array<double, 3> newton{-now.gradient[0], -now.gradient[1], -now.gradient[2]};
        if (!solve(now.fisher, newton, size)) break;
        double decrement = 0;
        for (int i = 0; i < size; ++i) decrement -= now.gradient[i] * newton[i];
        if (decrement <= kDecrementTolerance) {
            converged = true;
            break;
        }
        // Close to the optimum, where the likelihood is quadratic and the
        // decrement keeps shrinking, the full step needs no check of the
        // likelihood (which costs a log per position).
        const bool trusted = decrement < kTrustedDecrement && decrement < previousDecrement;
        previousDecrement = decrement;
        if (trusted) {
            const Parameters trial{p.amplitude + newton[0], p.lifetime + newton[1],
                                   size == 3 ? std::max(p.background + newton[2], 0.0) : p.background};
            if (trial.amplitude > 0 && trial.lifetime > 0) {
                grid.terms(trial.lifetime, eNow);
                p = trial;
                now = evaluate(n, std::span(eNow.data(), m), d, p, false);
                continue;
            }
        }
        if (std::isnan(now.value)) now = evaluate(n, std::span(eNow.data(), m), d, p);
        bool accepted = false;
        while (!accepted && damping <= kLargestDamping) {
            auto system = now.fisher;
            std::array<double, 3> step{-now.gradient[0], -now.gradient[1], -now.gradient[2]};
            for (int i = 0; i < size; ++i) system[i][i] *= 1 + damping;
            if (!solve(system, step, size)) break;
            Parameters trial{p.amplitude + step[0], p.lifetime + step[1],
                             size == 3 ? std::max(p.background + step[2], 0.0) : p.background};
            if (trial.amplitude > 0 && trial.lifetime > 0 && trial.lifetime < 100 * kMaxLifetimeBins) {
                grid.terms(trial.lifetime, eTrial);
                const Evaluation next = evaluate(n, std::span(eTrial.data(), m), d, trial);
                if (next.value < now.value) {
                    p = trial;
                    now = next;
                    std::swap(eNow, eTrial);
                    damping = std::max(damping * 0.1, 1e-12);
                    accepted = true;
                    continue;
                }
            }
            damping *= 10;
        }
        if (!accepted) {
            // Rounding hides what is left to gain: the optimum within the
            // precision of the likelihood.
            converged = decrement <= kRoundingDecrement;
            break;
        }
    }
    if (!converged) {
        fit.flags = kNoFit;
        return fit;
    }
    if (p.lifetime < grid.minLifetime() || p.lifetime > kMaxLifetimeBins) {
        fit.flags = kOutsideRange;
        return fit;
    }
    // The error counts the background's freedom also where it ended at 0:
    // a lifetime fitted against B = 0 is no surer for the bound.
    const double error = std::sqrt(lifetimeVariance(now.fisher, freeMost));
    if (!(error < p.lifetime)) {  // no decay the counts can tell from noise
        fit.flags = kNoFit;
        return fit;
    }
    double chi = 0;
    for (size_t k = 0; k < m; ++k) {
        const double lambda = p.amplitude * eNow[k] + p.background;
        chi += (n[k] - lambda) * (n[k] - lambda) / lambda;
    }
    fit.lifetime = p.lifetime;
    fit.lifetimeError = error;
    fit.amplitude = p.amplitude;
    fit.background = p.background;
    fit.chiSquare = chi / static_cast<double>(m - static_cast<size_t>(freeMost));
    return fit;
}

double rapidLifetime(std::span<const double> n, const DecayGrid &grid, double minCounts, uint32_t &flags) {
    const double total = sumOf(n, 0, n.size());
    if (!(total > 0) || total < minCounts) {
        flags = kFewCounts;
        return kNaN;
    }
    const double tau = twoSumLifetime(n, grid.offsets());
    if (!std::isfinite(tau) || !(rapidError(n, grid.offsets(), tau) < tau)) {
        flags = kNoFit;
        return kNaN;
    }
    if (tau < grid.minLifetime() || tau > kMaxLifetimeBins) {
        flags = kOutsideRange;
        return kNaN;
    }
    flags = 0;
    return tau;
}

void lifetimeMaps(const GateScan &scan, const LifetimeOptions &options, const LifetimeMaps &maps, bool fit) {
    const ScanWindow window = options.window;
    const DecayGrid grid(scan.positions.subspan(window.first, window.size()));
    const auto put = [](std::span<double> map, size_t p, double value) {
        if (!map.empty()) map[p] = value;
    };
    forEachShare(scan.pixels(), options.threads, [&](size_t begin, size_t end) {
        std::array<double, kMaxScanSteps> counts{};
        const std::span<const double> windowCounts(counts.data(), window.size());
        for (size_t p = begin; p < end; ++p) {
            bool saturated = false;
            for (uint32_t k = 0; k < window.size(); ++k) saturated = saturated || scan.saturatedAt(window.first + k, p);
            if (saturated) {
                // A clipped count bends the decay: no number that looks like its lifetime.
                for (const std::span<double> map : {maps.lifetimeNs, maps.lifetimeErrorNs, maps.amplitude,
                                                    maps.background, maps.chiSquare, maps.rapidLifetimeNs}) {
                    put(map, p, std::numeric_limits<double>::quiet_NaN());
                }
                if (!maps.flags.empty()) maps.flags[p] = kSaturated;
                continue;
            }
            for (uint32_t k = 0; k < window.size(); ++k) counts[k] = scan.count(window.first + k, p);
            uint32_t rapidFlags = 0;
            const double rapid = rapidLifetime(windowCounts, grid, options.minCounts, rapidFlags);
            put(maps.rapidLifetimeNs, p, rapid * kGateBinNs);
            if (!fit) {
                if (!maps.flags.empty()) maps.flags[p] = rapidFlags;
                continue;
            }
            const DecayFit f = fitDecay(windowCounts, grid, options.background, options.minCounts);
            put(maps.lifetimeNs, p, f.lifetime * kGateBinNs);
            put(maps.lifetimeErrorNs, p, f.lifetimeError * kGateBinNs);
            put(maps.amplitude, p, f.amplitude);
            put(maps.background, p, f.background);
            put(maps.chiSquare, p, f.chiSquare);
            if (!maps.flags.empty()) maps.flags[p] = f.flags;
        }
    });
}

}  // namespace orvane
