// The lane kernels, written once for a lane type `Lane` that the including
// translation unit defines:
//   Lane::kWidth  pixels per vector
//   Lane::V       kWidth doubles (a compiler vector type)
//   Lane::load32(p), Lane::load16(p), Lane::load8(p)   kWidth 32-bit (below
//                 2^31), 16-bit (both little-endian) or 8-bit unsigned
//                 values at p (any alignment) as doubles
// Everything here has internal linkage: each instruction set's unit gets its
// own copy, compiled for that set alone, and no inline function of one unit
// can stand in for another's.
//
// Multi-tau, per pixel, as MultiTauCorr defines it: level 0 adds x(t) x
// x(t - 1 - j) for j = 0..15 at every sample t; level k adds b(m) x b(m - 9 -
// j) for j = 0..7 at every completed bin m of 2^k samples (b a bin's sum;
// bins and samples before the start are 0). Every bin is a sum of integers
// below 2^53, so its value does not depend on the order of the additions,
// and every product sum gets its terms in time order: the sums are those of
// the one-sample-at-a-time correlator, bit for bit.
//
// The pixels go in groups of vectors whose values fill two cache lines of a
// frame, and a group takes all the frames, a stretch of kStretchFrames
// after another, before the next group starts: its sums and delay lines
// stay in the core's own cache all along, and each cache line of the snap
// is read once. A stretch is first transposed (each vector's values of
// every frame of the stretch side by side), then every vector of the group
// takes its whole stretch in one go, so that every level gets a long run of
// bins. The next stretch is transposed in shares while the current one is
// computed: its reads and stores use the load and store ports that the
// products leave idle. A run fed piece by piece (MultiTauStream) walks the
// same way, a stretch of every group per call, each group's state kept.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "device/little_endian.h"
#include "processing/correlation_lanes.h"
#include "processing/multi_tau_correlator.h"

namespace orvane {
namespace {

constexpr size_t kStretchFrames = kMultiTauStretchFrames;
constexpr size_t kHistory = 16;       // samples (bins) a lag pass looks back
constexpr size_t kPassLags = 8;       // lags per pass: held in registers
constexpr size_t kVectorBytes = 64;   // allocation alignment
constexpr size_t kHugePageBytes = size_t{2} << 20;

// An aligned, zeroed array of n vectors, freed with its owner. Arrays of
// megabytes ask for huge pages where the kernel offers them: their first
// touch, paid at every call, then faults in 2 MiB steps, not 4 KiB ones.
template <class V>
class VectorArray {
  public:
    explicit VectorArray(size_t n) : count_(n) {
        const size_t align = n * sizeof(V) >= kHugePageBytes ? kHugePageBytes : kVectorBytes;
        const size_t bytes = (n * sizeof(V) + align - 1) / align * align;
        data_ = static_cast<V *>(std::aligned_alloc(align, bytes == 0 ? align : bytes));
        if (data_ != nullptr && align == kHugePageBytes) madvise(data_, bytes, MADV_HUGEPAGE);
        if (data_ != nullptr) std::memset(static_cast<void *>(data_), 0, n * sizeof(V));
    }
    ~VectorArray() { std::free(data_); }
    VectorArray(const VectorArray &) = delete;
    VectorArray &operator=(const VectorArray &) = delete;
    explicit operator bool() const { return data_ != nullptr; }
    V *get() const { return data_; }
    void clear() { std::memset(static_cast<void *>(data_), 0, count_ * sizeof(V)); }

  private:
    V *data_ = nullptr;
    size_t count_;
};

// At least n vectors, rounded up to whole huge pages.
template <class V>
constexpr size_t hugePageVectors(size_t n) {
    return (n * sizeof(V) + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes / sizeof(V);
}

// One step of a lag pass: time t + S, the window holding the values D + j
// before it in slot (j - S) mod 8 once the newest (D before t + S) is in.
template <class V, size_t D, size_t S>
[[gnu::always_inline]] inline void lagStep(const V *s, size_t t, V (&window)[kPassLags], V (&acc)[kPassLags]) {
    window[(kPassLags - S) % kPassLags] = s[static_cast<ptrdiff_t>(t + S) - static_cast<ptrdiff_t>(D)];
    const V x = s[t + S];
#pragma GCC unroll 8
    for (size_t j = 0; j < kPassLags; ++j) acc[j] = acc[j] + x * window[(j + kPassLags - S) % kPassLags];
}

template <class V, size_t D, size_t... S>
[[gnu::always_inline]] inline void lagSteps(const V *s, size_t t, V (&window)[kPassLags], V (&acc)[kPassLags],
                                            std::index_sequence<S...>) {
    (lagStep<V, D, S>(s, t, window, acc), ...);
}

struct NoSideWork {
    void operator()() const {}
};

// g[j] += s[t] x s[t - D - j] for t = 0..n-1, j = 0..7, in time order; s[-16..-1]
// hold the values before the first. `side` runs once every 8 steps: work
// for the load and store ports, which the products leave idle.
template <class V, size_t D, class Side = NoSideWork>
void lagPass(const V *s, size_t n, V *g, Side &&side = Side{}) {
    V acc[kPassLags];
    for (size_t j = 0; j < kPassLags; ++j) acc[j] = g[j];
    size_t t = 0;
    if (n >= kPassLags) {
        // Slot j holds the value D + j before the first; slot 0 gets its
        // value (D before the first) in the first step.
        V window[kPassLags];
        window[0] = V{};
        for (size_t j = 1; j < kPassLags; ++j) window[j] = s[-static_cast<ptrdiff_t>(D + j)];
        for (; t + kPassLags <= n; t += kPassLags) {
            side();
            lagSteps<V, D>(s, t, window, acc, std::make_index_sequence<kPassLags>());
        }
    }
    for (; t < n; ++t) {
        const V x = s[t];
        for (size_t j = 0; j < kPassLags; ++j) acc[j] = acc[j] + x * s[static_cast<ptrdiff_t>(t) - static_cast<ptrdiff_t>(D + j)];
    }
    for (size_t j = 0; j < kPassLags; ++j) g[j] = acc[j];
}

// The cache lines of the snap that a vector step transposes, on their way
// while its first pass computes (fetches issued in the later passes, beside
// the transposition's own loads, measured slower): runs of `runBytes` every
// `stride` bytes from address `run` on, one line per fetch. Fetching past
// the lines wanted is harmless: a prefetch never faults (the addresses are
// plain integers, never pointers past an array).
struct Ahead {
    uintptr_t run = 0;
    size_t stride = 0, runBytes = 64;
    size_t offset = 0;

    [[gnu::always_inline]] void fetch() {
        __builtin_prefetch(reinterpret_cast<const void *>(run + offset), 0, 3);
        offset += 64;
        if (offset >= runBytes) {
            offset = 0;
            run += stride;
        }
    }
};

template <class Lane>
struct MultiTauLanes {
    using V = typename Lane::V;
    static constexpr size_t W = Lane::kWidth;
    static constexpr size_t kFirstPassLevels = 5;  // levels 0..4 come from the first pass, 16 samples at a time
    static constexpr size_t kGroup = size_t{1} << (kFirstPassLevels - 1);
    static constexpr size_t kGroupBytes = 128;  // of each frame per group of vectors: two cache lines
    // Fetches per 16 samples of the first pass: a vector step's share of a
    // stretch is kStretchFrames x entry bytes / kGroupBytes frames, on two
    // lines each (three when the group's values do not start a line); the
    // fetches go on into the next step's share, so that its lines are on
    // their way early: fetching twice the share's lines measured 2-3 %
    // faster than the share's alone or one and a half times them, and four
    // times them slower. A
    // count fixed at compile time: the fetches then unroll between the
    // steps, which measured markedly faster than a loop over a count
    // computed per call.
    template <uint32_t Bytes>
    static constexpr size_t kFetchesPerGroup =
        (kStretchFrames * W * Bytes / kGroupBytes * 4 + kStretchFrames / kGroup - 1) / (kStretchFrames / kGroup);

    struct Work {
        size_t levels, channels, perVector;
        size_t entryBytes;   // one vector's values of one frame
        size_t vectorBytes;  // from one vector's values of a transposed stretch to the next vector's
        V *state;            // per vector of the group: the sums, each level's last 16 samples or bins, its half-built bin
        V *level[kMaxCorrelatorLevels];  // a vector's samples and each level's bins of one stretch, 16 earlier ones in front
    };

    // Vectors [first, first + count) of the snap; the last one's lanes past
    // the last pixel count 0.
    struct Group {
        size_t first = 0, count = 0;
    };

    // Frames [start, start + count) of a group: a stretch (count 0: none).
    struct Piece {
        Group group;
        size_t start = 0, count = 0;
    };

    // Frames [f0, f1) of the next stretch (the one that starts at frame
    // `base`) of the vectors of `group`, transposed into `out`: the group's
    // vector u's values of frame f at out + u x vectorBytes + (f - base) x
    // entryBytes. A frame at a time: the group's values of a frame lie side
    // by side in the snap, on the cache lines that only this group reads.
    template <uint32_t Bytes>
    struct Transposer {
        static constexpr size_t kEntry = W * Bytes;
        const uint8_t *image;  // the group's values in the next frame to copy
        uint8_t *out;          // where its first vector's go
        size_t framesLeft, frameStride, vectorBytes;
        size_t whole = 0;      // vectors of the group whose every lane is a pixel
        // A last vector with lanes past the last pixel: its values of every
        // frame of the share, the pixels' bytes of each, where they go.
        const uint8_t *restImage = nullptr;
        uint8_t *restOut = nullptr;
        size_t restBytes = 0, restFrames = 0;

        Transposer(const CounterTraces &traces, const Work &w, uint8_t *stretch, Group group, size_t base, size_t f0,
                   size_t f1)
            : image(traces.first + f0 * traces.frameStride + group.first * kEntry),
              out(stretch + (f0 - base) * kEntry),
              framesLeft(f1 - f0),
              frameStride(traces.frameStride),
              vectorBytes(w.vectorBytes) {
            if (group.count == 0) return;
            const size_t firstPixel = group.first * W;
            const size_t pixels = traces.pixels - firstPixel < group.count * W ? traces.pixels - firstPixel : group.count * W;
            whole = pixels / W;
            if (pixels % W != 0) {
                restImage = image + whole * kEntry;
                restOut = out + whole * vectorBytes;
                restBytes = (pixels % W) * Bytes;
                restFrames = framesLeft;
            }
        }

        // The whole vectors' values of the next frame: between the steps of
        // a lag pass, so nothing here calls out. A whole group's copies are
        // unrolled (a loop over the count measured a few per cent slower).
        [[gnu::always_inline]] void frame() {
            if (framesLeft == 0) return;
            const uint8_t *from = image;
            uint8_t *to = out;
            const size_t vectors = whole, apart = vectorBytes;
            constexpr size_t kFull = kGroupBytes / kEntry;
            if (vectors == kFull) {
#pragma GCC unroll 64
                for (size_t u = 0; u < kFull; ++u) std::memcpy(to + u * apart, from + u * kEntry, kEntry);
            } else {
                for (size_t u = 0; u < vectors; ++u) std::memcpy(to + u * apart, from + u * kEntry, kEntry);
            }
            image += frameStride;
            out += kEntry;
            --framesLeft;
        }

        void finish() {
            while (framesLeft != 0) frame();
            for (size_t i = 0; i < restFrames; ++i) {
                std::memset(restOut + i * kEntry, 0, kEntry);
                std::memcpy(restOut + i * kEntry, restImage + i * frameStride, restBytes);
            }
            restFrames = 0;
        }
    };

    template <uint32_t Bytes>
    static V load(const uint8_t *values) {
        if constexpr (Bytes == 4) {
            return Lane::load32(values);
        } else if constexpr (Bytes == 2) {
            return Lane::load16(values);
        } else {
            return Lane::load8(values);
        }
    }

    // Step S of the first pass over a block of 8 samples at t: the sample,
    // converted from `values` and kept for the later passes, times the 8
    // before it (lags 1..8); `prev` is the sample before it.
    template <uint32_t Bytes, size_t S>
    [[gnu::always_inline]] static void firstStep(const uint8_t *values, V *s, size_t t, V &prev,
                                                 V (&window)[kPassLags], V (&acc)[kPassLags], V (&x)[kPassLags]) {
        window[(kPassLags - S) % kPassLags] = prev;
        const uint8_t *at = values + (t + S) * W * Bytes;
        x[S] = load<Bytes>(at);
        s[t + S] = x[S];
#pragma GCC unroll 8
        for (size_t j = 0; j < kPassLags; ++j) acc[j] = acc[j] + x[S] * window[(j + kPassLags - S) % kPassLags];
        prev = x[S];
    }

    template <uint32_t Bytes, size_t... S>
    [[gnu::always_inline]] static void firstSteps(const uint8_t *values, V *s, size_t t, V &prev,
                                                  V (&window)[kPassLags], V (&acc)[kPassLags], V (&x)[kPassLags],
                                                  std::index_sequence<S...>) {
        (firstStep<Bytes, S>(values, s, t, prev, window, acc, x), ...);
    }

    // A block of 8 samples at t: the first pass's steps, then the bins of
    // levels 1..3 they complete; returns the level-3 bin.
    template <uint32_t Bytes>
    [[gnu::always_inline]] static V firstBlock(const uint8_t *values, const Work &w, size_t t, V &prev,
                                               V (&window)[kPassLags], V (&acc)[kPassLags]) {
        V x[kPassLags], b1[4], b2[2];
        firstSteps<Bytes>(values, w.level[0] + kHistory, t, prev, window, acc, x, std::make_index_sequence<kPassLags>());
        for (size_t i = 0; i < 4; ++i) w.level[1][kHistory + t / 2 + i] = b1[i] = x[2 * i] + x[2 * i + 1];
        for (size_t i = 0; i < 2; ++i) w.level[2][kHistory + t / 4 + i] = b2[i] = b1[2 * i] + b1[2 * i + 1];
        const V b3 = b2[0] + b2[1];
        w.level[3][kHistory + t / 8] = b3;
        return b3;
    }

    // A whole stretch: its samples converted from `values` into level 0,
    // the first lag pass of level 0 (lags 1..8, into g) and the bins of
    // levels 1..4, in one pass, 16 samples at a time.
    template <uint32_t Bytes>
    static void firstPass(const Work &w, const uint8_t *values, V *g, Ahead &ahead) {
        const V *s = w.level[0] + kHistory;
        V acc[kPassLags], window[kPassLags];
        for (size_t j = 0; j < kPassLags; ++j) acc[j] = g[j];
        window[0] = V{};
        for (size_t j = 1; j < kPassLags; ++j) window[j] = s[-static_cast<ptrdiff_t>(1 + j)];
        V prev = s[-1];
        for (size_t t = 0; t < kStretchFrames; t += kGroup) {
            for (size_t i = 0; i < kFetchesPerGroup<Bytes>; ++i) ahead.fetch();
            const V first = firstBlock<Bytes>(values, w, t, prev, window, acc);
            const V second = firstBlock<Bytes>(values, w, t + kPassLags, prev, window, acc);
            w.level[4][kHistory + t / kGroup] = first + second;
        }
        for (size_t j = 0; j < kPassLags; ++j) g[j] = acc[j];
    }

    // Frames [s0, s0 + n) of vector v, its values side by side at `values`;
    // `transposer` copies a share of the next stretch meanwhile.
    template <uint32_t Bytes>
    static void stretch(const Work &w, const uint8_t *values, size_t v, size_t s0, size_t n, Ahead &ahead,
                        Transposer<Bytes> &transposer) {
        V *g = w.state + v * w.perVector;
        V *history = g + w.channels;
        V *pending = history + w.levels * kHistory;
        size_t count[kMaxCorrelatorLevels] = {};
        size_t k = 1;  // the first level whose bins are still to be made
        // Level 0's history first: the first pass reads it.
        std::memcpy(static_cast<void *>(w.level[0]), history, kHistory * sizeof(V));
        const bool whole = n == kStretchFrames;
        if (whole) {
            firstPass<Bytes>(w, values, g, ahead);
            for (; k < kFirstPassLevels; ++k) count[k] = n >> k;
        } else {
            V *seq = w.level[0] + kHistory;
            for (size_t i = 0; i < n; ++i) seq[i] = load<Bytes>(values + i * w.entryBytes);
        }
        count[0] = n;
        for (; k < w.levels && count[k - 1] > 0; ++k) {
            // Level k - 1 completed an odd number of bins before the stretch:
            // the first of them waits for its partner.
            const bool waiting = ((s0 >> (k - 1)) & 1) != 0;
            const V *in = w.level[k - 1] + kHistory;
            V *out = w.level[k] + kHistory;
            size_t i = 0, bins = 0;
            if (waiting) {
                out[bins++] = pending[k] + in[0];
                i = 1;
            }
            for (; i + 1 < count[k - 1]; i += 2) out[bins++] = in[i] + in[i + 1];
            if (i < count[k - 1]) pending[k] = in[i];
            count[k] = bins;
        }
        for (k = 0; k < w.levels && count[k] > 0; ++k) {
            V *seq = w.level[k];
            V *levelHistory = history + k * kHistory;
            if (k > 0) std::memcpy(static_cast<void *>(seq), levelHistory, kHistory * sizeof(V));
            if (k == 0) {
                if (!whole) lagPass<V, 1>(seq + kHistory, n, g);
                // The share spread evenly over the pass's steps.
                const size_t sideCalls = n / kPassLags;
                const size_t perCall = sideCalls == 0 ? 0 : (transposer.framesLeft + sideCalls - 1) / sideCalls;
                if (perCall == 1) {
                    lagPass<V, 9>(seq + kHistory, n, g + kPassLags, [&transposer] { transposer.frame(); });
                } else {
                    lagPass<V, 9>(seq + kHistory, n, g + kPassLags, [&transposer, perCall] {
                        for (size_t i = 0; i < perCall; ++i) transposer.frame();
                    });
                }
                transposer.finish();
            } else {
                lagPass<V, 9>(seq + kHistory, count[k], g + kLevel0Channels + kLevelChannels * (k - 1));
            }
            std::memcpy(static_cast<void *>(levelHistory), seq + count[k], kHistory * sizeof(V));
        }
    }

    // The working memory of a walk over `pixels` pixels with `levelCount`
    // levels: one array on a huge page where the kernel offers one, so the
    // parts' cache sets do not depend on where 4 KiB pages fall and a
    // group's lines of the data, 4 KiB apart, find room beside them.
    struct Layout {
        Work w{};
        size_t vectors = 0, groupVectors = 0;
        size_t stateVectors = 0;  // one group's state, on whole lines
        size_t levelVectors = 0, stretchVectors = 0;

        Layout(uint32_t pixels, int32_t levelCount, uint32_t bytes) {
            w.levels = static_cast<size_t>(levelCount);
            w.channels = multiTauChannelCount(levelCount);
            w.perVector = w.channels + w.levels * kHistory + w.levels;
            w.entryBytes = W * bytes;
            vectors = (pixels + W - 1) / W;
            // A group takes kGroupBytes of every frame: the data are read a
            // few cache lines of a frame at a time, each line once, and the
            // group's state and transposed stretches stay in the core's own cache.
            groupVectors = kGroupBytes / w.entryBytes < vectors ? kGroupBytes / w.entryBytes : vectors;
            // A stretch and a line more: the vectors' first values fall into different cache sets.
            w.vectorBytes = kStretchFrames * w.entryBytes + 64;
            stretchVectors = (groupVectors * w.vectorBytes + 63) / 64 * 64 / sizeof(V);
            const size_t lineVectors = 64 / sizeof(V);  // the parts start on a line
            stateVectors = (groupVectors * w.perVector + lineVectors - 1) / lineVectors * lineVectors;
            // Every level's buffer, and those the first pass fills even with fewer levels.
            for (size_t k = 0; k < bufferLevels(); ++k) levelVectors += kHistory + (kStretchFrames >> k) + 1;
            levelVectors = (levelVectors + lineVectors - 1) / lineVectors * lineVectors;
        }
        size_t bufferLevels() const { return w.levels > kFirstPassLevels ? w.levels : kFirstPassLevels; }
        // The level buffers and the two stretches, after `stateArea` vectors of state.
        size_t arenaVectors(size_t stateArea) const { return hugePageVectors<V>(stateArea + levelVectors + 2 * stretchVectors); }
        // Points w.state and the level buffers into `arena`; returns the two stretches.
        std::pair<uint8_t *, uint8_t *> place(V *arena, size_t stateArea) {
            w.state = arena;
            V *next = arena + stateArea;
            V *const stretches = next + levelVectors;
            for (size_t k = 0; k < bufferLevels(); ++k) {
                w.level[k] = next;
                next += kHistory + (kStretchFrames >> k) + 1;
            }
            return {reinterpret_cast<uint8_t *>(stretches), reinterpret_cast<uint8_t *>(stretches + stretchVectors)};
        }
        Group groupAt(size_t first) const {
            return first < vectors ? Group{first, vectors - first < groupVectors ? vectors - first : groupVectors} : Group{};
        }
    };

    // The walk of the frames of `traces` (frames [firstFrame, firstFrame +
    // traces.frames) of the trace) over every group of vectors, a stretch
    // after another, the group's state at stateOf(group) (called at the
    // group's first stretch); ended(group) after the group's last stretch.
    // Each stretch after the first is transposed while the one before is
    // computed.
    template <uint32_t Bytes, class StateOf, class Ended>
    static void walk(const CounterTraces &traces, Layout &layout, std::pair<uint8_t *, uint8_t *> stretches,
                     uint64_t firstFrame, StateOf &&stateOf, Ended &&ended) {
        Work &w = layout.w;
        const size_t frames = traces.frames;
        const size_t groupVectors = layout.groupVectors;
        auto [currentValues, comingValues] = stretches;
        // The stretch transposed after `p`: the group's next, or the next group's first.
        auto following = [&](Piece p) {
            Group group = p.group;
            size_t start = p.start + p.count;
            if (start >= frames) {
                group = layout.groupAt(group.first + groupVectors);
                start = 0;
            }
            if (group.count == 0) return Piece{};
            return Piece{group, start, frames - start < kStretchFrames ? frames - start : kStretchFrames};
        };
        // The frames of `p` that vector step v of `steps` transposes.
        auto share = [](Piece p, size_t steps, size_t v) {
            const size_t each = steps == 0 ? 0 : (p.count + steps - 1) / steps;
            const size_t a = v * each < p.count ? v * each : p.count;
            return std::pair<size_t, size_t>{p.start + a, p.start + (a + each < p.count ? a + each : p.count)};
        };
        // The cache lines of p's group from the first frame of `f` on.
        auto linesOf = [&](Piece p, std::pair<size_t, size_t> f) {
            const uintptr_t columns = reinterpret_cast<uintptr_t>(traces.first) + p.group.first * w.entryBytes;
            Ahead ahead;
            ahead.runBytes = (columns % 64 + p.group.count * w.entryBytes + 63) / 64 * 64;
            ahead.run = columns / 64 * 64 + f.first * traces.frameStride;
            ahead.stride = traces.frameStride;
            return ahead;
        };

        Piece piece{layout.groupAt(0), 0, frames < kStretchFrames ? frames : kStretchFrames};
        Transposer<Bytes>(traces, w, currentValues, piece.group, 0, 0, piece.count).finish();
        for (; piece.count != 0; piece = following(piece)) {
            const Group group = piece.group;
            if (piece.start == 0) w.state = stateOf(group);
            const Piece coming = following(piece);
            for (size_t v = 0; v < group.count; ++v) {
                const std::pair<size_t, size_t> mine = share(coming, group.count, v);
                Transposer<Bytes> transposer(traces, w, comingValues, coming.group, coming.start, mine.first, mine.second);
                // On their way while this vector's first pass computes: the lines of its share.
                Ahead ahead = linesOf(coming, mine);
                stretch<Bytes>(w, currentValues + v * w.vectorBytes, v, firstFrame + piece.start, piece.count, ahead,
                               transposer);
            }
            std::swap(currentValues, comingValues);
            if (piece.start + piece.count >= frames) ended(group);
        }
    }

    static bool sums(const CounterTraces &traces, int32_t levelCount, double *out) {
        if (traces.bytesPerValue == 4) return sums<4>(traces, levelCount, out);
        return traces.bytesPerValue == 2 ? sums<2>(traces, levelCount, out) : sums<1>(traces, levelCount, out);
    }

    // The whole trace at once: one group's state reused by every group.
    template <uint32_t Bytes>
    static bool sums(const CounterTraces &traces, int32_t levelCount, double *out) {
        Layout layout(traces.pixels, levelCount, Bytes);
        const Work &w = layout.w;
        VectorArray<V> arena(layout.arenaVectors(layout.stateVectors));
        if (!arena) return false;
        const std::pair<uint8_t *, uint8_t *> stretches = layout.place(arena.get(), layout.stateVectors);
        if (traces.frames == 0) {
            std::memset(out, 0, traces.pixels * w.channels * sizeof(double));
            return true;
        }
        V *const state = arena.get();
        walk<Bytes>(
            traces, layout, stretches, 0,
            [&](Group group) {
                if (group.first > 0) std::memset(static_cast<void *>(state), 0, layout.stateVectors * sizeof(V));
                return state;
            },
            [&](Group group) {
                // The group's last stretch: its curves are complete.
                const size_t v0 = group.first;
                const size_t endPixel = (v0 + group.count) * W < traces.pixels ? (v0 + group.count) * W : traces.pixels;
                for (size_t p = v0 * W; p < endPixel; ++p) {
                    const V *g = state + (p / W - v0) * w.perVector;
                    double *curve = out + p * w.channels;
                    for (size_t i = 0; i < w.channels; ++i) curve[i] = g[i][p % W];
                }
            });
        return true;
    }

    // The same walk resumed run piece by run piece: every group keeps its
    // own state between the calls.
    class Stream final : public MultiTauStream {
      public:
        Stream(uint32_t pixels, int32_t levels, uint32_t bytes)
            : pixels_(pixels), bytes_(bytes), layout_(pixels, levels, bytes),
              stateArea_(layout_.vectors * layout_.w.perVector),
              arena_(layout_.arenaVectors(stateArea_)) {
            if (arena_) stretches_ = layout_.place(arena_.get(), stateArea_);
        }
        bool ready() const { return static_cast<bool>(arena_); }

        void advance(const CounterTraces &piece, uint64_t firstFrame) override {
            if (piece.frames == 0) return;
            if (bytes_ == 4) {
                walkPiece<4>(piece, firstFrame);
            } else if (bytes_ == 2) {
                walkPiece<2>(piece, firstFrame);
            } else {
                walkPiece<1>(piece, firstFrame);
            }
        }

        void restart() override {
            // The sums stay; the delay lines and half-built bins start over.
            const Work &w = layout_.w;
            for (size_t v = 0; v < layout_.vectors; ++v) {
                V *g = arena_.get() + v * w.perVector;
                std::memset(static_cast<void *>(g + w.channels), 0, (w.perVector - w.channels) * sizeof(V));
            }
        }

        void sums(double *out) const override {
            const Work &w = layout_.w;
            for (size_t p = 0; p < pixels_; ++p) {
                const V *g = arena_.get() + (p / W) * w.perVector;
                for (size_t i = 0; i < w.channels; ++i) out[p * w.channels + i] = g[i][p % W];
            }
        }

        std::unique_ptr<MultiTauStream> clone() const override {
            auto copy = std::make_unique<Stream>(pixels_, static_cast<int32_t>(layout_.w.levels), bytes_);
            if (!copy->ready()) return nullptr;
            std::memcpy(static_cast<void *>(copy->arena_.get()), arena_.get(), stateArea_ * sizeof(V));
            return copy;
        }

        size_t stateBytes() const override { return stateArea_ * sizeof(V); }

      private:
        template <uint32_t Bytes>
        void walkPiece(const CounterTraces &piece, uint64_t firstFrame) {
            V *const state = arena_.get();
            const size_t perVector = layout_.w.perVector;
            walk<Bytes>(
                piece, layout_, stretches_, firstFrame, [&](Group group) { return state + group.first * perVector; },
                [](Group) {});
        }

        uint32_t pixels_, bytes_;
        Layout layout_;
        size_t stateArea_;
        VectorArray<V> arena_;
        std::pair<uint8_t *, uint8_t *> stretches_{};
    };

    static std::unique_ptr<MultiTauStream> stream(uint32_t pixels, int32_t levels, uint32_t bytesPerValue) {
        auto made = std::make_unique<Stream>(pixels, levels, bytesPerValue);
        if (!made->ready()) return nullptr;
        return made;
    }
};


// ---- FFT autocorrelation, one pixel per lane ---------------------------------
//
// The packed real transform of fft_correlation.h, operation by operation, on
// vectors whose lanes are pixels: the twiddle factors come from the same
// recurrences (tabulated once per call), every butterfly and every untangling
// step gets the same operands in the same order, so every lane's result is
// the one-pixel transform's to the bit. Only the order in which independent
// steps run changes. A batch's working array (n vectors) is far larger than
// the level-2 cache, so the steps are arranged to cross it twice and hold
// everything else in the core's own caches, the N = n / 2 complex points
// seen as 2^C rows of 2^b (rows sized for the level-2 cache):
//   1. forward, a row at a time: its points are the frames of the points c
//      with one value of c mod 2^C, loaded straight to their bit-reversed
//      places in a row buffer, where they take the first b stages (those
//      within a few points sub-block by sub-block, in the level-1 cache);
//      the row is then stored column by column;
//   2. a column at a time (the points o + t 2^b, now one run): the last C
//      stages. The frequencies k and N - k lie in columns o and 2^b - o, so
//      the untangling, the power and the inverse untangling follow at once.
//      The inverse's bit reversal puts a column's points in one run of 2^C,
//      which takes the inverse's first C stages at once;
//   3. the inverse's rows: row r(c) gathers its runs from the columns o with
//      o mod 2^C = c, whose partners fill row r(2^C - c); the columns go class
//      by class, so two rows are built at a time in a reused buffer and take
//      the inverse's stages C .. b - 1 there;
//   4. the inverse's last stages, a column at a time, only on the butterflies
//      that lead to a lag below lagCount (the only part of the inverse the
//      curves keep): for lags below 2^b, only the columns they lie in, and
//      only those points leave the rows of step 3.

constexpr size_t kFftBlockBits = 11;      // a row: at most 2^11 points (256 KiB of 8 lanes)
constexpr size_t kFftSubBlockBits = 7;    // stages within 2^7 points run sub-block by sub-block
constexpr size_t kFftPrefetchPoints = 16;  // how far ahead the traces' frames are asked for

// The twiddle factors of one direction: for each stage of the complex
// transform (h = 1, 2, 4, ... points apart) h pairs (wr, wi) from the
// stage's recurrence, then the real transform's untangling pairs.
struct FftTwiddles {
    double *stage;     // stage with h points apart: entries 2 (h - 1) .. 2 (2 h - 1) - 1
    double *untangle;  // step i (2 .. n/4): entries 2 (i - 2), 2 (i - 2) + 1
};

inline void tabulate(FftTwiddles t, size_t n, int32_t isign) {
    constexpr double kTwoPi = 6.28318530717959;
    constexpr double kPi = 3.141592653589793;
    for (size_t mmax = 2; n > mmax; mmax <<= 1) {
        const double theta = isign * (kTwoPi / static_cast<double>(mmax));
        double wtemp = std::sin(0.5 * theta);
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        double *out = t.stage + 2 * (mmax / 2 - 1);
        for (size_t q = 0; q < mmax / 2; ++q) {
            out[2 * q] = wr;
            out[2 * q + 1] = wi;
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
    }
    double theta = kPi / static_cast<double>(n >> 1);
    if (isign != 1) theta = -theta;
    double wtemp = std::sin(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    for (size_t i = 2; i <= (n >> 2); ++i) {
        t.untangle[2 * (i - 2)] = wr;
        t.untangle[2 * (i - 2) + 1] = wi;
        wtemp = wr;
        wr = wtemp * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
}

// The longest rows (in bits of their points) whose two buffers take at most
// half the level-2 cache: 2^11 points of 128 bytes with 1 MiB, 2^10 with 512
// KiB (Zen 3).
inline size_t fftRowBitsFor(size_t pointBytes) {
    const long cache = sysconf(_SC_LEVEL2_CACHE_SIZE);
    const size_t bytes = cache > 0 ? static_cast<size_t>(cache) : size_t{512} << 10;
    size_t bits = kFftBlockBits;
    while (bits > 8 && (size_t{4} << bits) * pointBytes > bytes) --bits;
    return bits;
}

// Where a run of stages over a part of the points finds its twiddle factors:
// its stage s and index q within a group are the transform's stage s + shift
// and index base + q x scale (a column's points lie 2^b apart).
struct TwiddleView {
    const double *stage;
    size_t shift = 0, base = 0, scale = 1;
    const double *at(size_t s, size_t q) const {
        return stage + 2 * ((size_t{1} << (s + shift)) - 1) + 2 * (base + q * scale);
    }
};

// r(c): the bits of c < 2^bits in reverse order.
inline size_t reversedBits(size_t c, size_t bits) {
    size_t r = 0;
    for (size_t k = 0; k < bits; ++k, c >>= 1) r = r << 1 | (c & 1);
    return r;
}

// The vectors the FFT takes: Lane::FftV, with its loads Lane::fftLoad16 and
// Lane::fftLoad8 (into a vector given), where the lane type names them, else
// its own.
template <class Lane>
struct FftVectors {
    using V = typename Lane::V;
    static void load16(const uint8_t *p, V &out) { out = Lane::load16(p); }
    static void load8(const uint8_t *p, V &out) { out = Lane::load8(p); }
};

template <class Lane>
    requires requires { typename Lane::FftV; }
struct FftVectors<Lane> {
    using V = typename Lane::FftV;
    static void load16(const uint8_t *p, V &out) { Lane::fftLoad16(p, out); }
    static void load8(const uint8_t *p, V &out) { Lane::fftLoad8(p, out); }
};

template <class Lane>
struct FftLanes {
    using Vectors = FftVectors<Lane>;
    using V = typename Vectors::V;
    static constexpr size_t W = sizeof(V) / sizeof(double);

    // One butterfly of the complex transform: points a (lower) and b, twiddle (wr, wi).
    [[gnu::always_inline]] static void butterfly(V &ar, V &ai, V &br, V &bi, double wr, double wi) {
        const V tempr = wr * br - wi * bi;
        const V tempi = wr * bi + wi * br;
        br = ar - tempr;
        bi = ai - tempi;
        ar += tempr;
        ai += tempi;
    }

    // Stages s .. s + R - 1 (R <= 3) on the 2^R points base + t 2^s of d, base's
    // offset within its stage-s group being o; d holds (re, im) per point.
    template <size_t R>
    [[gnu::always_inline]] static void points(V *d, size_t base, size_t s, size_t o, const TwiddleView &tw) {
        const size_t h = size_t{1} << s;
        constexpr size_t count = size_t{1} << R;
        V re[count], im[count];
#pragma GCC unroll 8
        for (size_t t = 0; t < count; ++t) {
            re[t] = d[2 * (base + t * h)];
            im[t] = d[2 * (base + t * h) + 1];
        }
#pragma GCC unroll 3
        for (size_t level = 0; level < R; ++level) {
            const size_t span = size_t{1} << level;  // points apart in t
#pragma GCC unroll 8
            for (size_t t = 0; t < count; ++t) {
                if ((t & span) != 0) continue;
                const double *w = tw.at(s + level, o + (t & (span - 1)) * h);
                butterfly(re[t], im[t], re[t + span], im[t + span], w[0], w[1]);
            }
        }
#pragma GCC unroll 8
        for (size_t t = 0; t < count; ++t) {
            d[2 * (base + t * h)] = re[t];
            d[2 * (base + t * h) + 1] = im[t];
        }
    }

    template <size_t R>
    static void pass(V *d, size_t begin, size_t end, size_t s, const TwiddleView &tw) {
        const size_t h = size_t{1} << s;
        for (size_t g = begin; g < end; g += h << R) {
            for (size_t o = 0; o < h; ++o) points<R>(d, g + o, s, o, tw);
        }
    }

    // Stages [first, last) on the points [begin, end) (whole groups of 2^last),
    // three at a time.
    static void stages(V *d, size_t begin, size_t end, size_t first, size_t last, const TwiddleView &tw) {
        for (size_t s = first; s < last; s += 3) {
            switch (last - s) {
                case 1: pass<1>(d, begin, end, s, tw); break;
                case 2: pass<2>(d, begin, end, s, tw); break;
                default: pass<3>(d, begin, end, s, tw); break;
            }
        }
    }

    // The same, the passes that stay within 2^kFftSubBlockBits points run
    // sub-block by sub-block while it is in the level-1 cache.
    static void blockStages(V *d, size_t begin, size_t end, size_t first, size_t last, const TwiddleView &tw) {
        const size_t limit = last < kFftSubBlockBits ? last : kFftSubBlockBits;
        size_t inner = first;
        while (inner + 3 <= limit) inner += 3;
        if (inner > first) {
            for (size_t g = begin; g < end; g += size_t{1} << inner) stages(d, g, g + (size_t{1} << inner), first, inner, tw);
        }
        stages(d, begin, end, inner, last, tw);
    }

    // One step of the real transform's untangling loop on the frequencies k
    // (at lo) and N - k (at hi), twiddle w, c2 -0.5 forward, +0.5 inverse.
    [[gnu::always_inline]] static void untangle(V *lo, V *hi, const double *w, double c2) {
        const double wr = w[0], wi = w[1], c1 = 0.5;
        const V h1r = c1 * (lo[0] + hi[0]);
        const V h1i = c1 * (lo[1] - hi[1]);
        const V h2r = -c2 * (lo[1] + hi[1]);
        const V h2i = c2 * (lo[0] - hi[0]);
        lo[0] = h1r + wr * h2r - wi * h2i;
        lo[1] = h1i + wr * h2i + wi * h2r;
        hi[0] = h1r - wr * h2r + wi * h2i;
        hi[1] = -h1i + wr * h2i + wi * h2r;
    }

    // The power of a frequency, times s.
    [[gnu::always_inline]] static void power(V *at, double s) {
        const V re = at[0], im = at[1];
        at[0] = (re * re + im * im) * s;
        at[1] = V{};
    }

    // Point 0 holds the frequencies 0 and n/2: the forward transform's end,
    // their powers, the inverse's start.
    static void zeroFrequency(V *at, double s) {
        const V h1r = at[0];
        V d0 = h1r + at[1], d1 = h1r - at[1];
        d0 = d0 * d0 * s;
        d1 = d1 * d1 * s;
        const double c1 = 0.5;
        at[0] = c1 * (d0 + d1);
        at[1] = c1 * (d0 - d1);
    }

    // The shape of one transform of N = 2^S points: rows of 2^b, columns of 2^C.
    struct Shape {
        size_t S, b, C;
        size_t rowPoints() const { return size_t{1} << b; }
        size_t columnPoints() const { return size_t{1} << C; }
    };

    // Rows of 2^rowBits points where there are at least two; never fewer
    // rows than columns, so that a column's run of the inverse lies in one row.
    static Shape shape(size_t points, size_t rowBits) {
        size_t S = 0;
        while ((size_t{1} << S) < points) ++S;
        size_t b = S < 2 ? S : (S - 1 < rowBits ? S - 1 : rowBits);
        if (2 * b < S) b = (S + 1) / 2;
        return {S, b, S - b};
    }

    // Working memory of one call, reused by every batch.
    struct Work {
        V *d;    // n vectors: the forward transform, column after column (point o + t 2^b at o 2^C + t)
        V *e;    // n vectors: the inverse, in its own order
        V *rows;  // two rows of 2^b points
        V *x;    // one column, 2^C points
        const uint32_t *rowReversed, *columnReversed;  // r(c) over b and C bits
        FftTwiddles forward, inverse;
        // Each column's own twiddle factors in the order its steps take them:
        // its last C forward stages (2^C - 1 pairs, laid out as the stages of
        // one 2^C-point transform), and for o <= 2^(b-1) the untangling pairs
        // (forward, inverse) of its point t's frequency pair.
        const double *columnStages, *columnUntangling;
    };

    // Pass 1: the traces' frames row by row, each row through the first b
    // stages, then into d column by column. `valid` lanes carry pixels, the
    // others zeros.
    static void forwardRows(const CounterTraces &traces, size_t p, size_t valid, const Shape &sh, const Work &w) {
        const uint8_t *pixels = traces.first + p * traces.bytesPerValue;
        const auto load = [&](const uint8_t *image, V &v) {
            if (valid >= W) {
                if (traces.bytesPerValue == 2) {
                    Vectors::load16(image, v);
                } else {
                    Vectors::load8(image, v);
                }
                return;
            }
            double values[W] = {};
            for (size_t i = 0; i < valid; ++i) {
                const uint8_t *x = image + i * traces.bytesPerValue;
                values[i] = traces.bytesPerValue == 2 ? loadLittleEndian<uint16_t>(x) : x[0];
            }
            std::memcpy(static_cast<void *>(&v), values, sizeof v);
        };
        const size_t rowPoints = sh.rowPoints();
        for (size_t row = 0; row < sh.columnPoints(); ++row) {
            const size_t low = w.columnReversed[row];
            for (size_t k = 0; k < rowPoints; ++k) {
                // Point c = k 2^C + low (frames 2c, 2c + 1) lies at r(c) = row 2^b + r(k).
                const uint8_t *image = pixels + 2 * ((k << sh.C) + low) * traces.frameStride;
                // The frames lie far apart, where no prefetcher follows: ask
                // for those of a later point.
                if (k + kFftPrefetchPoints < rowPoints) {
                    const uint8_t *later = image + 2 * (kFftPrefetchPoints << sh.C) * traces.frameStride;
                    __builtin_prefetch(later);
                    __builtin_prefetch(later + traces.frameStride);
                }
                V *at = w.rows + 2 * w.rowReversed[k];
                load(image, at[0]);
                load(image + traces.frameStride, at[1]);
            }
            blockStages(w.rows, 0, rowPoints, 0, sh.b, TwiddleView{w.forward.stage});
            for (size_t o = 0; o < rowPoints; ++o) {
                V *to = w.d + 2 * ((o << sh.C) + row);
                to[0] = w.rows[2 * o];
                to[1] = w.rows[2 * o + 1];
            }
        }
    }

    // Column o of d through the forward's last C stages, in place.
    static V *forwardColumn(size_t o, const Shape &sh, const Work &w) {
        V *column = w.d + 2 * (o << sh.C);
        const size_t K = sh.columnPoints();
        stages(column, 0, K, 0, sh.C, TwiddleView{w.columnStages + 2 * (K - 1) * o});
        return column;
    }

    // Column o's spectrum to its run of the inverse's bit-reversed order,
    // r(o) 2^C + r(t): in row r(o mod 2^C), which `row` holds, from point
    // (r(o) mod 2^(b-C)) 2^C on; there it takes the inverse's first C stages.
    static void toInverse(const V *column, size_t o, V *row, const Shape &sh, const Work &w) {
        const size_t first = (w.rowReversed[o] & ((size_t{1} << (sh.b - sh.C)) - 1)) << sh.C;
        V *run = row + 2 * first;
        for (size_t t = 0; t < sh.columnPoints(); ++t) {
            run[2 * w.columnReversed[t]] = column[2 * t];
            run[2 * w.columnReversed[t] + 1] = column[2 * t + 1];
        }
        stages(row, first, first + sh.columnPoints(), 0, sh.C, TwiddleView{w.inverse.stage});
    }

    // Frequencies k (at lo) and N - k (at hi), 0 < k < N / 2: the forward
    // untangling, the powers and the inverse untangling of the pair; tw: the
    // forward and the inverse untangling pair of k.
    [[gnu::always_inline]] static void spectrumPair(V *lo, V *hi, const double *tw, double s) {
        untangle(lo, hi, tw, -0.5);
        power(lo, s);
        power(hi, s);
        untangle(lo, hi, tw + 2, 0.5);
    }

    // Column o <= 2^(b-1) with its partner 2^b - o: the forward's last
    // stages, every frequency's steps between the transforms, the runs of the
    // inverse (into lowRow for o, highRow for the partner).
    static void spectrumColumns(size_t o, V *lowRow, V *highRow, double s, const Shape &sh, const Work &w) {
        const size_t N = size_t{1} << sh.S, K = sh.columnPoints();
        const size_t half = sh.b == 0 ? 0 : sh.rowPoints() / 2;
        V *x = forwardColumn(o, sh, w);
        const double *tw = w.columnUntangling + 4 * K * o;
        if (o == 0) {
            // Points t 2^b: 0 (frequencies 0 and n/2), t with K - t, and
            // N/2 at t = K/2 (the middle frequency, in no pair).
            zeroFrequency(x, s);
            for (size_t t = 1; t < K / 2; ++t) spectrumPair(x + 2 * t, x + 2 * (K - t), tw + 4 * t, s);
            if (K >= 2) power(x + K, s);
        } else if (o == half) {
            // Points half + t 2^b: t with K - 1 - t; a column of one point
            // holds the middle frequency.
            for (size_t t = 0; t < K / 2; ++t) spectrumPair(x + 2 * t, x + 2 * (K - 1 - t), tw + 4 * t, s);
            if (K == 1) power(x, s);
        } else {
            const size_t partner = sh.rowPoints() - o;
            V *y = forwardColumn(partner, sh, w);
            for (size_t t = 0; t < K; ++t) {
                V *a = x + 2 * t, *c = y + 2 * (K - 1 - t);
                if (o + (t << sh.b) < N / 2) {
                    spectrumPair(a, c, tw + 4 * t, s);
                } else {
                    spectrumPair(c, a, tw + 4 * t, s);
                }
            }
            toInverse(y, partner, highRow, sh, w);
        }
        toInverse(x, o, lowRow, sh, w);
    }

    // Passes 2 and 3: the columns a pair of the inverse's rows takes its runs
    // from, then those rows through the inverse's stages C .. b - 1, their
    // first `columns` points into e. Row r(c) takes the columns o with o mod
    // 2^C = c, whose partners lie in row r(2^C - c).
    static void spectrumAndInverseRows(size_t columns, double s, const Shape &sh, const Work &w) {
        const size_t K = sh.columnPoints(), rowPoints = sh.rowPoints();
        const size_t half = sh.b == 0 ? 0 : rowPoints / 2;
        for (size_t c = 0; c <= K / 2; ++c) {
            const size_t c2 = (K - c) & (K - 1);
            V *row = w.rows, *row2 = c2 == c ? w.rows : w.rows + 2 * rowPoints;
            for (size_t o = c; o < rowPoints; o += K) {
                const size_t partner = (rowPoints - o) & (rowPoints - 1);
                if (o <= half) {
                    spectrumColumns(o, row, row2, s, sh, w);
                } else if (c != c2) {
                    spectrumColumns(partner, row2, row, s, sh, w);
                }
            }
            const auto finish = [&](V *buffer, size_t ofColumns) {
                blockStages(buffer, 0, rowPoints, sh.C, sh.b, TwiddleView{w.inverse.stage});
                V *to = w.e + 2 * (size_t{w.columnReversed[ofColumns]} << sh.b);
                std::memcpy(static_cast<void *>(to), buffer, 2 * columns * sizeof(V));
            };
            finish(row, c);
            if (c2 != c) finish(row2, c2);
        }
    }

    // The columns' own twiddle factors (Work::columnStages, columnUntangling),
    // copied from the transform's tables.
    static void tabulateColumns(const Shape &sh, const FftTwiddles &forward, const FftTwiddles &inverse, double *stagesOut,
                                double *untanglingOut) {
        const size_t N = size_t{1} << sh.S, K = sh.columnPoints();
        for (size_t o = 0; o < sh.rowPoints(); ++o) {
            for (size_t level = 0; level < sh.C; ++level) {
                for (size_t j = 0; j < (size_t{1} << level); ++j) {
                    const double *from = TwiddleView{forward.stage, sh.b, o, sh.rowPoints()}.at(level, j);
                    double *to = stagesOut + 2 * ((K - 1) * o + (size_t{1} << level) - 1 + j);
                    to[0] = from[0];
                    to[1] = from[1];
                }
            }
        }
        const size_t half = sh.b == 0 ? 0 : sh.rowPoints() / 2;
        for (size_t o = 0; o <= half; ++o) {
            for (size_t t = 0; t < K; ++t) {
                const size_t point = o + (t << sh.b), k = point < N - point ? point : N - point;
                if (k == 0 || 2 * k >= N) continue;  // frequencies 0 and N/2 take part in no pair
                double *to = untanglingOut + 4 * (K * o + t);
                to[0] = forward.untangle[2 * (k - 1)];
                to[1] = forward.untangle[2 * (k - 1) + 1];
                to[2] = inverse.untangle[2 * (k - 1)];
                to[3] = inverse.untangle[2 * (k - 1) + 1];
            }
        }
    }

    // Pass 4's butterflies of column x (points x + t 2^b in buf): the stages
    // from b (from C where pass 2 took them) to S - 1, only where they lead to
    // a point below 2^lagBits.
    static void inverseColumn(V *buf, size_t x, size_t lagBits, const Shape &sh, const Work &w) {
        const TwiddleView tw{w.inverse.stage, sh.b, x, sh.rowPoints()};
        for (size_t level = sh.C > sh.b ? sh.C - sh.b : 0; level < sh.C; ++level) {
            const size_t s = sh.b + level, h = size_t{1} << level;
            for (size_t g = 0; g < sh.columnPoints(); g += 2 * h) {
                for (size_t j = 0; j < h; ++j) {
                    // After stage s only points whose bits lagBits .. s are 0 are
                    // still needed: the upper output never, the lower one when
                    // its bits lagBits .. s - 1 are 0.
                    const size_t lower = x + ((g + j) << sh.b);
                    if (s > lagBits && ((lower >> lagBits) & ((size_t{1} << (s - lagBits)) - 1)) != 0) continue;
                    const double *tf = tw.at(level, j);
                    const size_t a = 2 * (g + j), c = 2 * (g + j + h);
                    butterfly(buf[a], buf[a + 1], buf[c], buf[c + 1], tf[0], tf[1]);
                }
            }
        }
    }

    // The columns of the inverse's last stages that lead to the first
    // `needed` points (ceil(lags / 2)): where lagBits < b, those below 2^lagBits.
    static size_t lagBitsFor(size_t needed) {
        size_t lagBits = 0;
        while ((size_t{1} << lagBits) < needed) ++lagBits;
        return lagBits;
    }

    // Pass 4: the inverse's last stages on those columns; the first `needed`
    // points end in e.
    static void inverseColumns(size_t needed, const Shape &sh, const Work &w) {
        const size_t lagBits = lagBitsFor(needed);
        const size_t columns = lagBits < sh.b ? size_t{1} << lagBits : sh.rowPoints();
        for (size_t x = 0; x < columns; ++x) {
            for (size_t t = 0; t < sh.columnPoints(); ++t) {
                const V *at = w.e + 2 * (x + (t << sh.b));
                w.x[2 * t] = at[0];
                w.x[2 * t + 1] = at[1];
            }
            inverseColumn(w.x, x, lagBits, sh, w);
            for (size_t t = 0; t < sh.columnPoints() && x + (t << sh.b) < needed; ++t) {
                V *at = w.e + 2 * (x + (t << sh.b));
                at[0] = w.x[2 * t];
                at[1] = w.x[2 * t + 1];
            }
        }
    }

    // The circular autocorrelations of W pixels' first n frames; the lanes
    // past `valid` carry zeros. curves: lags values per pixel, ac / scale.
    static void batch(const CounterTraces &traces, size_t p, size_t valid, size_t n, size_t lags,
                      const double *average, double *curves, const Shape &sh, const Work &w) {
        const size_t needed = (lags + 1) / 2, lagBits = lagBitsFor(needed);
        forwardRows(traces, p, valid, sh, w);
        spectrumAndInverseRows(lagBits < sh.b ? size_t{1} << lagBits : sh.rowPoints(), 2.0 / static_cast<double>(n), sh, w);
        inverseColumns(needed, sh, w);
        for (size_t lane = 0; lane < W && lane < valid; ++lane) {
            const double scale = average[p + lane] * average[p + lane] * static_cast<double>(n);
            double *curve = curves + (p + lane) * lags;
            for (size_t j = 0; j < lags; ++j) {
                double values[W];
                std::memcpy(values, static_cast<const void *>(&w.e[j]), sizeof values);
                curve[j] = values[lane] / scale;
            }
        }
    }

    static bool image(const CounterTraces &traces, uint32_t M, uint32_t lagCount, const double *average,
                      double *curves) {
        const size_t n = M;
        const Shape sh = shape(n / 2, fftRowBitsFor(2 * sizeof(V)));
        const size_t K = sh.columnPoints(), perVector = sizeof(V) / sizeof(double);
        const size_t indexVectors = ((sh.rowPoints() + K) * sizeof(uint32_t) + sizeof(V) - 1) / sizeof(V);
        const size_t columnTableDoubles = 2 * (K - 1) * sh.rowPoints() + 4 * K * (sh.rowPoints() / 2 + 1);
        VectorArray<V> d(n), e(n), rows(4 * sh.rowPoints()), column(2 * K), order(indexVectors);
        VectorArray<V> tables((4 * n + perVector - 1) / perVector + 1);
        VectorArray<V> columnTables((columnTableDoubles + perVector - 1) / perVector + 1);
        if (!d || !e || !rows || !column || !tables || !order || !columnTables) return false;
        auto *table = reinterpret_cast<double *>(tables.get());
        auto *rowReversed = reinterpret_cast<uint32_t *>(order.get());
        uint32_t *columnReversed = rowReversed + sh.rowPoints();
        for (size_t c = 0; c < sh.rowPoints(); ++c) rowReversed[c] = static_cast<uint32_t>(reversedBits(c, sh.b));
        for (size_t c = 0; c < K; ++c) columnReversed[c] = static_cast<uint32_t>(reversedBits(c, sh.C));
        const FftTwiddles forward{table, table + 2 * n}, inverse{table + n, table + 2 * n + n / 2};
        tabulate(forward, n, 1);
        tabulate(inverse, n, -1);
        auto *columnStages = reinterpret_cast<double *>(columnTables.get());
        double *columnUntangling = columnStages + 2 * (K - 1) * sh.rowPoints();
        tabulateColumns(sh, forward, inverse, columnStages, columnUntangling);
        const Work w{d.get(), e.get(), rows.get(), column.get(), rowReversed, columnReversed,
                     forward, inverse, columnStages, columnUntangling};
        for (size_t p = 0; p < traces.pixels; p += W) {
            batch(traces, p, traces.pixels - p, n, lagCount, average, curves, sh, w);
        }
        return true;
    }
};

template <class Lane>
constexpr LaneKernels laneKernelsOf() {
    return {MultiTauLanes<Lane>::sums, MultiTauLanes<Lane>::stream, FftLanes<Lane>::image};
}

}  // namespace
}  // namespace orvane
