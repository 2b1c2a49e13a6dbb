/*
 * Draws Poisson counts from hashed uniform values, so a count depends on seed, image, unit and
 * mean but not on earlier draws. PoissonCounts turns a mean into an entry, either an offset into
 * shared tables or a normal variate's index. ImageCounts::set fetches the entries for a light off
 * and on; draw then settles small counts by comparison and passes the rest to sample().
 * SwitchingProcesses supplies the light states, stepping from the start of an epoch where needed.
 * set must come before draw, with the same PoissonCounts, and start before at.
 */
#include "photon_counts.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vcam {
namespace {

constexpr double kTableMeans = 64;      // tables below, the normal approximation from here on
constexpr uint32_t kLinearSteps = 1024;  // grid steps below a mean of 1
constexpr double kGridRatio = 1.001;    // and their ratio above
constexpr uint32_t kNormalCells = 4096;
constexpr double kScale = 2147483648.0;  // 2^31: the uniform values' range

double gridMean(uint32_t index) {
    if (index <= kLinearSteps) return index / static_cast<double>(kLinearSteps);
    return std::pow(kGridRatio, index - kLinearSteps);
}

// Inverse of gridMean up to rounding; both branches give 1024 at a mean of 1. A mean of 0.3 goes
// to index 307 (0.2998), a mean of 10 to 3328 (about 10.003).
uint32_t gridIndex(double mean) {
    if (mean <= 1) return static_cast<uint32_t>(std::lround(mean * kLinearSteps));
    return kLinearSteps + static_cast<uint32_t>(std::lround(std::log(mean) / std::log(kGridRatio)));
}

// The standard normal quantile at the middle of each of kNormalCells
// equal slices of probability, by bisection on erfc.
const std::array<double, kNormalCells> &normalQuantiles() {
    static const std::array<double, kNormalCells> quantiles = [] {
        std::array<double, kNormalCells> q{};
        for (uint32_t i = 0; i < kNormalCells; ++i) {
            // The middle of a slice keeps p away from 0 and 1, where the quantile is infinite; the
            // outermost values are about -3.67 and 3.67.
            const double p = (i + 0.5) / kNormalCells;
            double lo = -10, hi = 10;
            // 80 halvings of a range of 20 go beyond the precision of a double.
            for (int step = 0; step < 80; ++step) {
                const double mid = (lo + hi) / 2;
                (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p ? lo : hi) = mid;
            }
            q[i] = (lo + hi) / 2;
        }
        return q;
    }();
    return quantiles;
}

}  // namespace

uint32_t PoissonCounts::imageKey(uint32_t seed, uint64_t image) {
    return mix32(mix32(seed * 0x9E3779B9u + 0x7F4A7C15u) ^ mix32(static_cast<uint32_t>(image)) ^
                 (mix32(static_cast<uint32_t>(image >> 32) + 0x2545F491u) << 1));
}

uint32_t PoissonCounts::entryFor(double mean) {
    // Written as a negation so that NaN becomes 0 too.
    if (!(mean > 0)) mean = 0;
    if (mean >= kTableMeans) {
        // Means from 64 on are kept exactly and not shared: each call adds an entry, even for a
        // mean seen before.
        normalMeans_.push_back(mean);
        return kNormal + static_cast<uint32_t>(normalMeans_.size() - 1);
    }
    const uint32_t index = gridIndex(mean);
    if (index >= gridEntry_.size()) gridEntry_.resize(index + 1, kNormal);
    // kNormal marks a grid point without a table yet; real offsets stay below it.
    if (gridEntry_[index] != kNormal) return gridEntry_[index];
    const double m = gridMean(index);
    // Cumulative probabilities until the rest is below one step of u.
    std::vector<uint32_t> cumulative;
    double p = std::exp(-m), sum = 0;
    for (uint32_t k = 0; sum * kScale < kScale - 1; ++k) {
        sum += p;
        const double scaled = std::min(sum * kScale, kScale);
        cumulative.push_back(static_cast<uint32_t>(scaled));
        p *= m / (k + 1);
        // Past the mean the terms only shrink, so the rest can be dropped. The test on k is needed
        // because the first terms are tiny too: for a mean near 64, e^-64 x 2^31 is far below the
        // limit.
        if (p * kScale < 1e-3 && k > m) break;
    }
    cumulative.push_back(0xFFFFFFFFu);  // no 31-bit value reaches it
    // An offset, not a pointer, since tables_ may move as later tables are added.
    const auto entry = static_cast<uint32_t>(tables_.size());
    for (uint32_t cell = 0; cell < kGuideCells; ++cell) {
        // Each cell covers 2^27 values of u, and its guide is the count at the cell's lowest u, so
        // sample() only ever searches upwards. For a mean of 1, P(0) is 0.368: cell 5 (from
        // 0.3125) starts at count 0, cell 6 (from 0.375) at 1.
        const uint32_t low = cell << 27;
        uint32_t count = 0;
        while (low >= cumulative[count]) ++count;
        tables_.push_back(count);
    }
    tables_.insert(tables_.end(), cumulative.begin(), cumulative.end());
    gridEntry_[index] = entry;
    return entry;
}

uint32_t PoissonCounts::cumulative(uint32_t entry, uint32_t count) const {
    // A limit of 0 is passed by every u, so decideDim leaves these units at kDecided and draw
    // hands them to sample().
    if (entry >= kNormal) return 0;  // every value goes to the normal variate
    // The sentinel ends every table: past it, it stands for the rest.
    const uint32_t *values = tables_.data() + entry + kGuideCells;
    // Tables can be shorter than `count`: a mean of 0 has one value before its sentinel. Stopping
    // there keeps the read out of the next table.
    for (uint32_t c = 0; c < count; ++c) {
        if (values[c] == 0xFFFFFFFFu) return values[c];
    }
    return values[count];
}

uint32_t PoissonCounts::normalCount(uint32_t index, uint32_t u) const {
    const double mean = normalMeans_[index];
    // The top 12 of the 31 bits pick one of the 4096 slices. For a mean of 100 the counts
    // therefore run from 63 to 137.
    const double z = normalQuantiles()[u >> 19];
    return static_cast<uint32_t>(std::max(0.0, std::floor(mean + std::sqrt(mean) * z + 0.5)));
}

void ImageCounts::set(const std::vector<double> &meanOff, const std::vector<double> &meanOn,
                      std::vector<int32_t> process, PoissonCounts &counts) {
    units_ = static_cast<uint32_t>(meanOff.size());
    process_ = std::move(process);
    switching_.clear();
    shared_ = true;
    for (uint32_t k = 0; k < units_; ++k) {
        if (process_[k] < 0) continue;
        switching_.push_back(k);
        // Stays true when no unit has a process.
        shared_ = shared_ && process_[k] == 0;
    }
    for (uint32_t on = 0; on < 2; ++on) {
        below_[on].assign(size_t{units_} * kDecided, 0);
        entry_[on].assign(units_, 0);
        for (uint32_t k = 0; k < units_; ++k) {
            const uint32_t entry = counts.entryFor(on != 0 ? meanOn[k] : meanOff[k]);
            entry_[on][k] = entry;
            // Stored count by count, not unit by unit, so that each pass of decideDim reads
            // consecutive memory.
            for (uint32_t c = 0; c < kDecided; ++c) below_[on][size_t{c} * units_ + k] = counts.cumulative(entry, c);
        }
    }
    // The chosen arrays start as all lights off, in step with chosenState_; draw relies on that
    // match to copy only the units that switched.
    chosenBelow_ = below_[0];
    chosenEntry_ = entry_[0];
    chosenState_.assign(units_, 0);
    uniforms_.resize(units_);
    later_.resize(units_);
}

namespace {

// The uniform values of the units and the counts below kDecided (the
// cumulative values of count c of every unit at below + c x units);
// kDecided for the others. Built for AVX2 too where the processor has it.
[[gnu::target_clones("avx2", "default")]] void decideDim(uint32_t key, const uint32_t *below, uint32_t units,
                                                        uint32_t *uniforms, uint32_t *out) {
    for (uint32_t k = 0; k < units; ++k) uniforms[k] = PoissonCounts::uniform(key, k);
    for (uint32_t k = 0; k < units; ++k) out[k] = 0;
    for (uint32_t c = 0; c < ImageCounts::kDecided; ++c) {
        const uint32_t *limit = below + size_t{c} * units;
        // Adds one for each cumulative value that u has reached, which is the count itself while
        // below 4. For a mean of 1 the limits are 0.368, 0.736, 0.920 and 0.981 of the range: u at
        // 0.8 gives 2, u at 0.99 gives 4, meaning undecided.
        for (uint32_t k = 0; k < units; ++k) out[k] += static_cast<uint32_t>(uniforms[k] >= limit[k]);
    }
}

}  // namespace

void ImageCounts::draw(uint32_t key, const std::vector<uint8_t> &states, const PoissonCounts &counts, uint32_t *out) {
    // The samplers of the units as their lights are now.
    const uint32_t *below = nullptr;
    const uint32_t *entry = nullptr;
    if (shared_) {
        const size_t on = !states.empty() && states[0] != 0 ? 1 : 0;
        below = below_[on].data();
        entry = entry_[on].data();
    } else {
        // The units whose light switched since the last image.
        for (uint32_t k : switching_) {
            // The state also indexes below_ and entry_, so it must be 0 or 1.
            const uint8_t on = states[static_cast<size_t>(process_[k])];
            if (chosenState_[k] == on) continue;
            chosenState_[k] = on;
            for (uint32_t c = 0; c < kDecided; ++c) chosenBelow_[size_t{c} * units_ + k] = below_[on][size_t{c} * units_ + k];
            chosenEntry_[k] = entry_[on][k];
        }
        below = chosenBelow_.data();
        entry = chosenEntry_.data();
    }
    decideDim(key, below, units_, uniforms_.data(), out);
    // The units left, gathered without a branch, then counted by their tables.
    size_t left = 0;
    for (uint32_t k = 0; k < units_; ++k) {
        // Written for every unit but kept only if left advances; left never exceeds k, so the
        // write stays inside later_.
        later_[left] = k;
        left += out[k] == kDecided ? 1 : 0;
    }
    for (size_t i = 0; i < left; ++i) {
        const uint32_t k = later_[i];
        // The same uniform value is used again, so the table's count agrees with the comparisons
        // already made.
        out[k] = counts.sample(entry[k], uniforms_[k]);
    }
}

void SwitchingProcesses::start(uint32_t seed, const std::vector<double> &correlationFrames) {
    seed_ = mix32(seed ^ 0x3C6EF372u);
    threshold_.clear();
    for (double t : correlationFrames) {
        // One step multiplies the correlation by 1 - 2q = e^(-1/T). For T = 10, q is 0.0476. For a
        // T that is not negative q is at most 1/2, so the threshold fits in 32 bits.
        const double q = (1 - std::exp(-1 / t)) / 2;
        threshold_.push_back(static_cast<uint32_t>(q * 4294967296.0));
    }
    state_.assign(threshold_.size(), 0);
    valid_ = false;
}

// Except on the first frame of an epoch, this flips the state left by the frame before, so frames
// must be stepped in order without gaps.
void SwitchingProcesses::step(uint64_t frame) {
    const uint32_t key = mix32(seed_ ^ static_cast<uint32_t>(frame)) ^ mix32(static_cast<uint32_t>(frame >> 32) + 1);
    const bool fresh = frame % kEpochFrames == 0;
    for (size_t p = 0; p < threshold_.size(); ++p) {
        const uint32_t h = mix32(key ^ (static_cast<uint32_t>(p) * 0x9E3779B9u));
        if (fresh) {
            state_[p] = static_cast<uint8_t>(h >> 31);
        } else if (h < threshold_[p]) {
            state_[p] ^= 1;
        }
    }
    frame_ = frame;
}

const std::vector<uint8_t> &SwitchingProcesses::at(uint64_t frame) {
    if (threshold_.empty()) return state_;
    if (valid_ && frame == frame_) return state_;
    uint64_t next = frame_ + 1;
    // Going back or into another epoch restarts at the epoch's first frame: from 70000 to 69999
    // steps 65536 to 69999 again, while from 65540 to 70000 only the frames after 65540 are
    // stepped.
    if (!valid_ || frame < frame_ || frame / kEpochFrames != frame_ / kEpochFrames) next = frame / kEpochFrames * kEpochFrames;
    for (; next <= frame; ++next) step(next);
    valid_ = true;
    return state_;
}

}  // namespace vcam
