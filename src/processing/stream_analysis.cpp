/*
 * Accepts a run's bytes in pieces of any size and keeps per-pixel sums and correlation state that
 * can be read while the run goes on. feed() completes a split frame first, then hands whole
 * stretches in the caller's buffer straight to analyse() and copies other frames into a block that
 * goes the same way once full. analyse() divides the pixels among the pool's threads, which write
 * separate streams and separate parts of the sums and so need no lock. Results add the frames
 * still in the block to copies, leaving the committed state as it was. finish() and markGap()
 * commit the block and begin a new trace.
 */
#include "processing/stream_analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <system_error>
#include <vector>

#include "device/little_endian.h"
#include "device/sensor_geometry.h"
#include "processing/correlation_imaging.h"
#include "processing/correlation_lanes.h"
#include "processing/frame_statistics.h"
#include "processing/multi_tau_correlator.h"
#include "processing/worker_pool.h"

namespace orvane {
namespace {

constexpr uint32_t kImageColumns = kRowPixels;
constexpr size_t kStretchFrames = kMultiTauStretchFrames;
// The frames gathered before the kernels take them: whole stretches, as
// many as fit in this many bytes (at least one). Each group of pixels then
// takes several stretches while its state is in the core's cache: the state
// of all the pixels (some 200 bytes per pixel and level) is read and
// written once per gathering.
constexpr size_t kGatheredBytes = size_t{8} << 20;
constexpr size_t kMostGatheredStretches = 8;
constexpr size_t kMostDirectStretches = 64;  // of a buffer read where it lies, at a time
// The results pass the frame count on as uint32_t, so feed() refuses a run that would go beyond
// it.
constexpr uint64_t kMostFrames = std::numeric_limits<uint32_t>::max();

// One lag of the multi-tau layout: `lag` samples, at a level of bins of `width`.
struct Lag {
    uint64_t lag, width;
};

// The lag runs on from one level to the next while the step doubles. With 16 channels on level 0
// and 8 on level 1, say, the lags would be 1 to 16 in steps of 1, then 18 to 32 in steps of 2. The
// index into this list is also the channel index in pairs_ and in the streams' sums, so the order
// must not change.
std::vector<Lag> lagsOf(int32_t levels) {
    std::vector<Lag> lags;
    uint64_t lag = 0, width = 1;
    for (int32_t level = 0; level < levels; ++level) {
        const uint32_t channels = level == 0 ? kLevel0Channels : kLevelChannels;
        for (uint32_t c = 0; c < channels; ++c) {
            lag += width;
            lags.push_back({lag, width});
        }
        width *= 2;
    }
    return lags;
}

// A [first, first + count) share of the analysed pixels.
struct Share {
    uint32_t first = 0, count = 0;
};

class Analysis final : public StreamAnalysis {
  public:
    // Members are initialised in the order they are declared, so imageBytes_ must stay declared
    // before frameBytes_, which is computed from it. The configuration must have passed
    // validStreamConfig: a lastPixel below firstPixel would wrap rangePixels_.
    explicit Analysis(const StreamAnalysisConfig &config)
        : config_(config),
          rangePixels_(config.lastPixel - config.firstPixel),
          valueBytes_(config.binning > 1 ? 4 : config.bytesPerPixel),
          imageBytes_(size_t{config.pixelsPerImage} * config.bytesPerPixel),
          frameBytes_(imageBytes_ * config.imagesPerFrame),
          lags_(lagsOf(config.levels)) {
        if (config.image == 0) {
            for (uint32_t i = 0; i < config.imagesPerFrame; ++i) images_.push_back(i);
        } else {
            images_.push_back(config.image - 1);
        }
        compactFrameBytes_ = images_.size() * rangePixels_ * valueBytes_;
    }

    // Does the setup that can fail, which a constructor could report only by throwing. It must
    // succeed once before any other method is used.
    bool build() {
        // The block is always a whole number of stretches. If a stretch takes 3 MiB, two fit; one
        // of 20 MiB gives 0, raised to 1; one of 64 KiB gives 128, cut to 8.
        blockFrames_ = kStretchFrames *
                       std::clamp<size_t>(kGatheredBytes / (kStretchFrames * compactFrameBytes_), 1, kMostGatheredStretches);
        // Not cleared: a run whose stretches all lie whole in its buffers never touches it.
        block_ = std::make_unique_for_overwrite<uint8_t[]>(blockFrames_ * compactFrameBytes_);
        partial_.resize(frameBytes_);
        const size_t sums = images_.size() * rangePixels_;
        valueSums_.assign(sums, 0);
        if (config_.statistics) squareSums_.assign(sums, 0);
        pairs_.assign(lags_.size(), 0);
        if (config_.binning > 1) buildBinning();
        // Shares on whole groups of 64 pixels where there are enough.
        const uint32_t threads = std::min(config_.threads, std::max(1u, rangePixels_ / 64));
        for (uint32_t t = 0; t < threads; ++t) {
            // Both ends use the same rounding, so each share starts where the one before ends, and
            // the last takes the remainder. For 200 pixels and 3 threads the shares are [0, 64),
            // [64, 128) and [128, 200).
            const uint32_t a = rangePixels_ * t / threads / 64 * 64;
            const uint32_t b = t + 1 == threads ? rangePixels_ : rangePixels_ * (t + 1) / threads / 64 * 64;
            shares_.push_back({a, b - a});
        }
        try {
            pool_ = std::make_unique<WorkerPool>(static_cast<uint32_t>(shares_.size()));
        } catch (const std::system_error &) {
            return false;
        }
        if (config_.levels > 0) {
            // Each share's thread makes its own streams: the first touch of
            // their state, megabytes of fresh pages, goes on in parallel.
            const LaneKernels &kernels = laneKernels(widestInstructionSet());
            // Sized before the threads start, so that each one only fills its own slots, share t's
            // being t x images to t x images + images - 1.
            streams_.resize(shares_.size() * images_.size());
            // Atomic because several shares may fail at once. A job must not throw, so running out
            // of memory is caught inside it and reported through this flag.
            std::atomic<bool> made{true};
            pool_->run([&](uint32_t t) {
                try {
                    for (size_t i = 0; i < images_.size(); ++i) {
                        auto &stream = streams_[t * images_.size() + i];
                        stream = kernels.multiTauStream(shares_[t].count, config_.levels, valueBytes_);
                        if (!stream) made = false;
                    }
                } catch (const std::bad_alloc &) {
                    made = false;
                }
            });
            if (!made) return false;
        }
        return true;
    }

    bool feed(std::span<const uint8_t> data) override {
        // Counts the frames this piece would complete, pending bytes included, before anything is
        // changed. A refused piece therefore leaves the analysis as it was.
        if ((partialFill_ + data.size()) / frameBytes_ > kMostFrames - frames_) return false;
        size_t at = 0;
        // The pending bytes belong to the earliest frame, so it is completed and taken before the
        // rest of the piece is looked at.
        if (partialFill_ > 0) {
            const size_t take = std::min(frameBytes_ - partialFill_, data.size());
            std::memcpy(partial_.data() + partialFill_, data.data(), take);
            partialFill_ += take;
            at = take;
            if (partialFill_ < frameBytes_) return true;
            partialFill_ = 0;
            takeFrame(partial_.data());
        }
        const size_t stretchBytes = kStretchFrames * frameBytes_;
        while (data.size() - at >= frameBytes_) {
            // Direct reading needs unbinned pixels, since binned values exist only after takeFrame
            // has summed them. It also waits until the gathered frames end on a stretch, which
            // keeps the frames in order and traceFrames_ a multiple of kStretchFrames. Until then
            // frames are copied one at a time, even if the buffer holds whole stretches.
            if (blockFill_ % kStretchFrames == 0 && config_.binning == 1 && data.size() - at >= stretchBytes) {
                // The gathered frames end on a stretch: they go first, the
                // rest of the buffer is read where it lies.
                if (blockFill_ > 0) {
                    analyseBlock(blockFill_);
                    blockFill_ = 0;
                }
                // Whole stretches in the caller's buffer: read where they lie.
                const size_t stretches = std::min<size_t>((data.size() - at) / stretchBytes, kMostDirectStretches);
                // The strides are those of the full frame here, because the buffer still holds the
                // images and pixels that are not analysed.
                analyse(data.data() + at + size_t{config_.firstPixel} * config_.bytesPerPixel, frameBytes_, imageBytes_,
                        stretches * kStretchFrames, true);
                // takeFrame counts the frames it copies; these never pass through it, so they are
                // counted here.
                frames_ += stretches * kStretchFrames;
                at += stretches * stretchBytes;
                continue;
            }
            takeFrame(data.data() + at);
            at += frameBytes_;
        }
        // Less than one frame is left at this point, so it fits partial_, and partialFill_ stays
        // below frameBytes_ between calls.
        partialFill_ = data.size() - at;
        std::memcpy(partial_.data(), data.data() + at, partialFill_);
        return true;
    }

    uint64_t markGap() override {
        ++gaps_;
        return finish();
    }

    // The order matters: the block is analysed first so that traceFrames_ covers the whole trace,
    // the pairs are counted from it, and only then is it cleared and the streams restarted.
    // frames_ and the value sums carry on, so means and deviations span all traces.
    uint64_t finish() override {
        if (blockFill_ > 0) {
            analyseBlock(blockFill_);
            blockFill_ = 0;
        }
        for (size_t i = 0; i < lags_.size(); ++i) {
            // A trace of N frames has N - lag pairs at a lag: 100 frames give 90 at lag 10. Pairs
            // are added per trace, since no pair reaches across a gap.
            if (multiTauLagReached(i, traceFrames_)) pairs_[i] += traceFrames_ - lags_[i].lag;
        }
        traceFrames_ = 0;
        for (auto &stream : streams_) stream->restart();
        return std::exchange(partialFill_, 0);
    }

    uint64_t frames() const override { return frames_; }
    uint64_t gaps() const override { return gaps_; }
    uint64_t pendingBytes() const override { return partialFill_; }
    size_t stateBytes() const override {
        size_t bytes = 0;
        for (const auto &stream : streams_) bytes += stream->stateBytes();
        return bytes;
    }
    uint32_t pixels() const override { return rangePixels_; }
    uint32_t lagCount() const override { return config_.levels > 0 ? multiTauChannelCount(config_.levels) : 0; }
    uint32_t imageCount() const override { return static_cast<uint32_t>(images_.size()); }
    bool hasStatistics() const override { return config_.statistics; }
    // Converts a 1-based image number to a position in images_. If only image 3 is analysed,
    // images_ holds 2, so 3 gives 0 and 1 gives -1. Number 0 also gives -1.
    int32_t analysedImage(uint32_t image) const override {
        for (size_t i = 0; i < images_.size(); ++i) {
            if (images_[i] + 1 == image) return static_cast<int32_t>(i);
        }
        return -1;
    }

    void statistics(int32_t analysed, std::span<double> mean, std::span<double> deviation) override {
        std::vector<uint64_t> values, squares;
        // Squares are fetched only when they are kept. Without statistics the vector stays empty,
        // so the deviation span must be empty too.
        totalSums(static_cast<size_t>(analysed), values, config_.statistics ? &squares : nullptr);
        const auto n = static_cast<uint32_t>(frames_);
        for (size_t p = 0; p < mean.size() && p < rangePixels_; ++p) mean[p] = meanFromSum(values[p], n);
        for (size_t p = 0; p < deviation.size() && p < rangePixels_; ++p) {
            deviation[p] = deviationFromSums(values[p], squares[p], n, n);
        }
    }

    void sums(int32_t analysed, std::span<uint64_t> values, std::span<uint64_t> squares) const override {
        std::vector<uint64_t> valueSums, squareSums;
        totalSums(static_cast<size_t>(analysed), valueSums, &squareSums);
        std::copy_n(valueSums.begin(), std::min(values.size(), valueSums.size()), values.begin());
        std::copy_n(squareSums.begin(), std::min(squares.size(), squareSums.size()), squares.begin());
    }

    // Reads the curves without disturbing the run. Each share writes its streams' sums into its
    // own rows of one pixels x channels array, and the caller's thread normalises them once the
    // pool is done.
    bool correlation(int32_t analysed, std::span<double> tau, std::span<double> curves,
                     std::span<double> decay) override {
        const size_t channels = lags_.size();
        const auto image = static_cast<size_t>(analysed);
        std::vector<double> sums(size_t{rangePixels_} * channels);
        // The frames still in the block have not reached the streams; they are added below to a
        // copy.
        const CounterTraces tail = blockTraces(image, blockFill_);
        const uint64_t traceNow = traceFrames_ + blockFill_;
        bool made = true;
        std::mutex failure;
        pool_->run([&](uint32_t t) {
            const Share share = shares_[t];
            MultiTauStream *stream = streams_[t * images_.size() + image].get();
            std::unique_ptr<MultiTauStream> copy;
            if (tail.frames > 0) {
                // The live stream has to stay at the end of a stretch, where the next block will
                // resume it, and must not see these frames twice. The unfinished stretch therefore
                // goes into a clone that is dropped after its sums are read.
                copy = stream->clone();
                if (!copy) {
                    const std::lock_guard lock(failure);
                    made = false;
                    return;
                }
                copy->advance(shareOf(tail, share), traceFrames_);
                stream = copy.get();
            }
            stream->sums(sums.data() + size_t{share.first} * channels);
        });
        if (!made) return false;

        std::vector<uint64_t> values;
        totalSums(image, values, nullptr);
        const auto n = static_cast<uint32_t>(frames_);
        std::vector<double> lagTimes(channels);
        std::vector<double> counts(channels);
        for (size_t i = 0; i < channels; ++i) {
            // Finished traces plus the current one: after a trace of 100 frames and 50 frames of
            // the next, lag 10 has 90 + 40 = 130 pairs.
            uint64_t pairs = pairs_[i];
            if (multiTauLagReached(i, traceNow)) pairs += traceNow - lags_[i].lag;
            // A lag that no trace has reached becomes NaN rather than a division by zero, and
            // decayTime stops at it.
            counts[i] = pairs == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(pairs);
            lagTimes[i] = static_cast<double>(lags_[i].lag) * config_.frameSeconds;
        }
        std::vector<double> curve(channels);
        for (size_t p = 0; p < rangePixels_; ++p) {
            const double average = meanFromSum(values[p], n);
            const double norm = average * average;
            for (size_t i = 0; i < channels; ++i) {
                // As normalizeMultiTau: m = N - lag over the frame pairs, w the bins' width.
                const double w = static_cast<double>(lags_[i].width);
                // Makes an uncorrelated signal read 1. For a constant value of 3 at width 2, 100
                // frame pairs make 50 products of bins, each 6 x 6 = 36: 1800 in all, equal to 100
                // x 2 x 9. A pixel that was zero throughout gives 0 / 0, so NaN.
                curve[i] = sums[p * channels + i] / (counts[i] * w * norm);
            }
            // One row of channels per pixel. A span that isn't empty must have room for all
            // pixels, as its size is not checked here.
            if (!curves.empty()) std::copy(curve.begin(), curve.end(), curves.begin() + static_cast<ptrdiff_t>(p * channels));
            if (p < decay.size()) decay[p] = decayTime(curve, lagTimes);
        }
        std::copy_n(lagTimes.begin(), std::min(tau.size(), channels), tau.begin());
        return true;
    }

  private:
    // Lists b x b source pixels for each analysed pixel, in the order takeFrame walks them. With b
    // = 2 an image is 16 bins wide, so q = 17 is row 1, column 1 and sums pixels 66, 67, 98 and
    // 99. With b = 3 there are 10 columns, and image columns 30 and 31 go unused.
    void buildBinning() {
        const uint32_t b = config_.binning;
        const uint32_t columns = kImageColumns / b;
        binSources_.clear();
        for (uint32_t q = config_.firstPixel; q < config_.lastPixel; ++q) {
            const uint32_t row = q / columns, column = q % columns;
            for (uint32_t i = 0; i < b; ++i) {
                for (uint32_t j = 0; j < b; ++j) binSources_.push_back((row * b + i) * kImageColumns + column * b + j);
            }
        }
    }

    // One whole frame into the stretches being gathered: the analysed values only.
    void takeFrame(const uint8_t *frame) {
        uint8_t *to = block_.get() + blockFill_ * compactFrameBytes_;
        const size_t rangeBytes = size_t{rangePixels_} * valueBytes_;
        for (size_t i = 0; i < images_.size(); ++i) {
            const uint8_t *image = frame + images_[i] * imageBytes_;
            uint8_t *out = to + i * rangeBytes;
            if (config_.binning == 1) {
                // Without binning an analysed value has the pixel's own size, so the range is
                // copied as one piece.
                std::memcpy(out, image + size_t{config_.firstPixel} * config_.bytesPerPixel, rangeBytes);
                continue;
            }
            const size_t perBin = size_t{config_.binning} * config_.binning;
            const uint32_t *source = binSources_.data();
            for (uint32_t q = 0; q < rangePixels_; ++q, source += perBin) {
                // At most 9 pixels of 65535 are added, 589815 in all: too much for 16 bits, well
                // within 32.
                uint32_t sum = 0;
                for (size_t k = 0; k < perBin; ++k) {
                    const uint8_t *at = image + size_t{source[k]} * config_.bytesPerPixel;
                    sum += config_.bytesPerPixel == 2 ? loadLittleEndian<uint16_t>(at) : at[0];
                }
                storeLittleEndian<uint32_t>(out + size_t{q} * 4, sum);
            }
        }
        // Counted when taken, not when analysed, so frames_ can run ahead of valueSums_ by
        // blockFill_ frames; totalSums closes that difference.
        ++frames_;
        if (++blockFill_ == blockFrames_) {
            analyseBlock(blockFrames_);
            blockFill_ = 0;
        }
    }

    // The first `frames` frames gathered, image `image`'s values.
    CounterTraces blockTraces(size_t image, size_t frames) const {
        CounterTraces traces;
        // The index counts among the analysed images, since the block holds no others.
        traces.first = block_.get() + image * rangePixels_ * valueBytes_;
        traces.frameStride = compactFrameBytes_;
        traces.frames = static_cast<uint32_t>(frames);
        traces.pixels = rangePixels_;
        traces.bytesPerValue = valueBytes_;
        return traces;
    }

    // Narrows the view to one share's pixels. The stride stays that of the whole frame, so the
    // next frame is still found.
    CounterTraces shareOf(const CounterTraces &traces, Share share) const {
        CounterTraces part = traces;
        part.first = traces.first + size_t{share.first} * valueBytes_;
        part.pixels = share.count;
        return part;
    }

    // The count may end inside a stretch only when finish() calls, because the trace ends there;
    // other callers pass whole stretches.
    void analyseBlock(size_t frames) {
        analyse(block_.get(), compactFrameBytes_, size_t{rangePixels_} * valueBytes_, frames, false);
    }

    // `frames` frames, frameStride bytes apart, whose analysed values of
    // analysed image i start at first + k x imageStride: k the image's index
    // in the frame (direct: the caller's data) or among the analysed ones
    // (the stretches gathered).
    void analyse(const uint8_t *first, size_t frameStride, size_t imageStride, size_t frames, bool direct) {
        // All shares must advance from the same frame number, so traceFrames_ moves on only after
        // run() has returned.
        const uint64_t firstFrame = traceFrames_;
        pool_->run([&](uint32_t t) {
            const Share share = shares_[t];
            for (size_t i = 0; i < images_.size(); ++i) {
                CounterTraces traces;
                // If only image 3 is analysed, its values lie two image strides into the caller's
                // frame but at the start of a gathered one.
                traces.first = first + (direct ? images_[i] : i) * imageStride + size_t{share.first} * valueBytes_;
                traces.frameStride = frameStride;
                traces.frames = static_cast<uint32_t>(frames);
                traces.pixels = share.count;
                traces.bytesPerValue = valueBytes_;
                // There are no streams when levels is 0; the sums are still taken.
                if (!streams_.empty()) streams_[t * images_.size() + i]->advance(traces, firstFrame);
                addSums(traces, valueSums_.data() + i * rangePixels_ + share.first,
                        squareSums_.empty() ? nullptr : squareSums_.data() + i * rangePixels_ + share.first);
            }
        });
        traceFrames_ += frames;
    }

    void addSums(const CounterTraces &traces, uint64_t *values, uint64_t *squares) const {
        // Values of 1 or 2 bytes go to addPixelSums; the 4-byte sums of binning are added by the
        // plain loop below.
        if (traces.bytesPerValue != 4) {
            addPixelSums(traces.first, traces.frameStride, traces.frames, traces.pixels, traces.bytesPerValue, values,
                         squares);
            return;
        }
        for (uint32_t f = 0; f < traces.frames; ++f) {
            for (uint32_t p = 0; p < traces.pixels; ++p) {
                // Widened before squaring: the square of a binned 589815 is about 3.5 x 10^11,
                // beyond 32 bits.
                const uint64_t x = traces.value(f, p);
                values[p] += x;
                if (squares != nullptr) squares[p] += x * x;
            }
        }
    }

    // The sums of image `image` over every frame so far, the frames being gathered included.
    void totalSums(size_t image, std::vector<uint64_t> &values, std::vector<uint64_t> *squares) const {
        const auto from = static_cast<ptrdiff_t>(image * rangePixels_);
        values.assign(valueSums_.begin() + from, valueSums_.begin() + from + rangePixels_);
        if (squares != nullptr) squares->assign(squareSums_.begin() + from, squareSums_.begin() + from + rangePixels_);
        // Added to the caller's copies, not to the members: the same frames will be added to
        // valueSums_ when the block is analysed.
        if (blockFill_ > 0) addSums(blockTraces(image, blockFill_), values.data(), squares != nullptr ? squares->data() : nullptr);
    }

    StreamAnalysisConfig config_;
    uint32_t rangePixels_;
    uint32_t valueBytes_;  // of an analysed value: the pixel's, 4 when binned
    size_t imageBytes_, frameBytes_;
    size_t compactFrameBytes_ = 0;  // a gathered frame: the analysed values of each analysed image
    std::vector<uint32_t> images_;  // 0-based images of a frame analysed
    std::vector<Lag> lags_;
    std::vector<uint32_t> binSources_;  // per analysed pixel, the image pixels it sums

    std::unique_ptr<uint8_t[]> block_;  // the stretches being gathered
    size_t blockFrames_ = 0;        // frames they hold
    size_t blockFill_ = 0;          // frames gathered
    std::vector<uint8_t> partial_;  // a frame not yet complete
    size_t partialFill_ = 0;

    uint64_t frames_ = 0;       // whole frames taken
    uint64_t traceFrames_ = 0;  // frames of the current trace in the kernels' state (since the last gap)
    uint64_t gaps_ = 0;
    std::vector<uint64_t> pairs_;  // per lag, frame pairs of the traces before the current one
    // squareSums_ stays empty without statistics, which analyse() takes as the sign to skip the
    // squares.
    std::vector<uint64_t> valueSums_, squareSums_;  // images x pixels, of the frames in the kernels' state

    std::vector<Share> shares_;
    std::vector<std::unique_ptr<MultiTauStream>> streams_;  // shares x images
    // Declared last and so destroyed first: its threads are joined before the state they work on
    // goes away.
    std::unique_ptr<WorkerPool> pool_;
};

}  // namespace

// Integer division drops rows and columns that don't fill a bin: 2048 pixels are 64 rows of 32, so
// binning by 3 gives 10 x 21 = 210.
uint32_t analysedImagePixels(const StreamAnalysisConfig &config) {
    if (config.binning <= 1) return config.pixelsPerImage;
    return (kImageColumns / config.binning) * (config.pixelsPerImage / kImageColumns / config.binning);
}

bool validStreamConfig(const StreamAnalysisConfig &config) {
    const uint32_t pixels = config.pixelsPerImage;
    const bool fullOrHalf = pixels == kFullArrayPixels || pixels == kHalfArrayPixels;
    if (!fullOrHalf && (pixels < 1 || pixels > kMaxSubArrayPixels)) return false;
    if (config.imagesPerFrame < 1 || config.imagesPerFrame > kStreamMaxImagesPerFrame) return false;
    if (config.bytesPerPixel != 1 && config.bytesPerPixel != 2) return false;
    if (config.image > config.imagesPerFrame) return false;
    // Written as a negated comparison so that NaN is refused as well.
    if (!(config.frameSeconds > 0) || !std::isfinite(config.frameSeconds)) return false;
    if (config.levels != 0 && !validCorrelatorLevels(config.levels)) return false;
    if (config.levels == 0 && !config.statistics) return false;
    if (config.threads < 1 || config.threads > kStreamMaxThreads) return false;
    if (config.binning < 1 || config.binning > 3 || (config.binning > 1 && !fullOrHalf)) return false;
    // Binning has been checked by now, so the pixel count is meaningful. The range must hold at
    // least one pixel, which refuses an unresolved 0, 0.
    return config.firstPixel < config.lastPixel && config.lastPixel <= analysedImagePixels(config);
}

std::unique_ptr<StreamAnalysis> StreamAnalysis::create(const StreamAnalysisConfig &config) {
    if (!validStreamConfig(config)) return nullptr;
    auto analysis = std::make_unique<Analysis>(config);
    if (!analysis->build()) return nullptr;
    return analysis;
}

double decayTime(std::span<const double> curve, std::span<const double> tau) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (curve.empty() || std::isnan(curve[0])) return nan;
    const double threshold = (curve[0] - 1.0) / std::numbers::e;
    for (size_t i = 1; i < curve.size() && i < tau.size(); ++i) {
        // Checked first because a comparison with NaN is false, and the search would otherwise
        // step over the gap to a later lag.
        if (std::isnan(curve[i])) return nan;
        if (curve[i] - 1.0 < threshold) return tau[i];
    }
    return nan;
}

}  // namespace orvane
