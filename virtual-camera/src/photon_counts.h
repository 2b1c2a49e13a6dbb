// Photon counts keyed by pixel and frame: any image of a run is produced
// directly, none repeats, and a pixel's counts in different frames are
// independent draws. The light behind them may switch on and off with
// two-state processes of known correlation time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vcam {

// The murmur3 finaliser: a 32-bit mixing hash.
constexpr uint32_t mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

// Poisson counts by inversion of the distribution: a 31-bit uniform value
// u from a counter-based hash of (seed, image index, unit), and per mean a
// table of the cumulative probabilities (scaled to 2^31) with a guide to
// the first count of each sixteenth of u's range. Means below 64 are taken
// to a grid (steps of 1/1024 below 1, of 0.1 % above) whose tables are made
// once; from 64 on the count is the nearest integer to a normal variate
// with the mean's mean and variance.
class PoissonCounts {
  public:
    // A sampler for counts of mean `mean` (its entry for sample()).
    uint32_t entryFor(double mean);
    // The probability of a count up to `count` scaled to 2^31 (0 for a normal variate's entry).
    uint32_t cumulative(uint32_t entry, uint32_t count) const;
    // The count for uniform value u (31 bits) and an entry from entryFor.
    uint32_t sample(uint32_t entry, uint32_t u) const {
        if (entry < kNormal) {
            const uint32_t *table = tables_.data() + entry;
            uint32_t count = table[u >> 27];
            const uint32_t *cumulative = table + kGuideCells;
            while (u >= cumulative[count]) ++count;
            return count;
        }
        return normalCount(entry - kNormal, u);
    }

    // The uniform values of image `image` (run index) of a run with `seed`:
    // u(key, unit) with key = imageKey(seed, image).
    static uint32_t imageKey(uint32_t seed, uint64_t image);
    static uint32_t uniform(uint32_t key, uint32_t unit) { return mix32(key ^ (unit * 0x9E3779B9u)) >> 1; }

  private:
    static constexpr uint32_t kGuideCells = 16;
    static constexpr uint32_t kNormal = 0x80000000u;
    uint32_t normalCount(uint32_t index, uint32_t u) const;

    std::vector<uint32_t> tables_;  // per table: the guide, then the cumulative values, 2^32 - 1 last
    std::vector<uint32_t> gridEntry_;
    std::vector<double> normalMeans_;
};

// The counts of every unit of one image (of one gate setting) at once:
// per unit the sampler of its mean with its light off and on. Most units
// are dim: counts below kDecided are told by comparing u with the first
// cumulative values, in passes the compiler vectorises; the others go to
// the tables.
class ImageCounts {
  public:
    static constexpr uint32_t kDecided = 4;

    // Per unit: its mean off and on, and its process (-1: always off).
    void set(const std::vector<double> &meanOff, const std::vector<double> &meanOn, std::vector<int32_t> process,
             PoissonCounts &counts);
    bool empty() const { return units_ == 0; }
    // The counts of the image whose uniform values have `key`, the
    // processes in `states`.
    void draw(uint32_t key, const std::vector<uint8_t> &states, const PoissonCounts &counts, uint32_t *out);

  private:
    uint32_t units_ = 0;
    bool shared_ = true;  // every unit with a process has process 0
    std::vector<int32_t> process_;
    std::vector<uint32_t> switching_;  // the units with a process
    // Per state (off, on): for each count below kDecided the cumulative value of every unit, the table entries.
    std::array<std::vector<uint32_t>, 2> below_, entry_;
    std::vector<uint32_t> chosenBelow_, chosenEntry_;  // as the lights were at the last image
    std::vector<uint8_t> chosenState_;
    std::vector<uint32_t> uniforms_, later_;
};

// Two-state processes (off 0, on 1), each a Markov chain that flips with
// probability q = (1 - e^(-1/T)) / 2 per frame, so that its correlation
// decays as e^(-lag / T) frames. Each epoch of kEpochFrames frames starts
// from a fresh state (on or off with probability 1/2, keyed by seed, epoch
// and process), so the state of any frame takes at most an epoch of steps
// to find and never depends on which frames were asked for before; pairs of
// frames in different epochs are uncorrelated, so the correlation of the
// run at lag n is e^(-n / T) x (1 - n / kEpochFrames).
class SwitchingProcesses {
  public:
    static constexpr uint64_t kEpochFrames = 65536;

    void start(uint32_t seed, const std::vector<double> &correlationFrames);
    // The state of every process in frame `frame`.
    const std::vector<uint8_t> &at(uint64_t frame);
    size_t size() const { return threshold_.size(); }

  private:
    void step(uint64_t frame);

    uint32_t seed_ = 0;
    std::vector<uint32_t> threshold_;  // q x 2^32
    std::vector<uint8_t> state_;
    uint64_t frame_ = 0;
    bool valid_ = false;
};

}  // namespace vcam
