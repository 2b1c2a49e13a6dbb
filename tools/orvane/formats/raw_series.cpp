/*
 * Gathers the numbered raw files of one run, works out which byte ranges make up whole frames, and
 * streams those frames in order. openRawSeries fills a RawSeries in steps that build on each
 * other: sizes from the first header, the list of files, the record count of each through
 * describeFile, then the parts, frame total and gaps through planFrames. readSeriesFrames treats
 * the parts as one long run of bytes and relies on their sum being frames x frameBytes. The
 * remaining functions derive times, positions and summaries from the same struct.
 */
#include "orvane/formats/raw_series.h"

#include "orvane/formats/raw_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace orvane::tool {

namespace {

constexpr uint64_t kSignatureBytes = rawSignatureSize;
constexpr uint64_t kDataOffset = rawDataOffset;

// An open file descriptor, closed when it goes.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    // Copying is ruled out because two owners would close the same descriptor number, which by
    // then may belong to another file.
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        // The held descriptor is closed before the new one is stored, so passing the one already
        // held would leave a closed number here.
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Reads errno as it is now, so it must be called before another system call can change it.
std::string systemError() { return std::generic_category().message(errno); }

// pread may return fewer bytes than asked, so the loop goes on until the range is complete. False
// means an error or the end of the file; the end leaves errno untouched, so callers zero it
// beforehand to tell the two apart.
bool readAt(int fd, uint8_t *into, uint64_t bytes, uint64_t offset) {
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, into, bytes, static_cast<off_t>(offset));
        // A signal interrupted the call before it read anything; the same range is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        bytes -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

// The signature and header of a file, and its size; false when it has none.
bool readHead(const std::string &path, std::array<uint8_t, kDataOffset> &head, uint64_t &size) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info{};
    // The order matters: fstat runs only on an open descriptor, and the mode is looked at only
    // once info is filled. Only regular files pass, since st_size must give the length of the
    // data.
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    size = static_cast<uint64_t>(info.st_size);
    // A file that ends right after its header is accepted and later counts as holding no records.
    // Success guarantees size >= kDataOffset, which the later subtractions rely on.
    return size >= kDataOffset && readAt(fd.get(), head.data(), head.size(), 0);
}

bool endsWith(const std::string &text, std::string_view end) {
    // The text must be longer than the ending, so a path that is just ".orv" does not match.
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The file of a later part of the run has the first file's header, all but
// its frame count.
bool sameRun(const OrvaneRawHeader &a, const OrvaneRawHeader &b) {
    // Pixel count, bits, counters and FLIM steps fix the size of images and frames, which are
    // taken from the first header for the whole series; a file that differs here would be cut at
    // wrong places.
    return std::strcmp(a.boardSerial, b.boardSerial) == 0 && std::strcmp(a.timestamp, b.timestamp) == 0 &&
           a.pixelCount == b.pixelCount && a.bitsPerPixel == b.bitsPerPixel && a.counters == b.counters &&
           a.flimPresent == b.flimPresent && a.flimSteps == b.flimSteps && a.integrationCycles == b.integrationCycles &&
           a.summedFrames == b.summedFrames;
}

bool cameraPixelCount(uint32_t pixels) {
    // Zero is refused, which keeps imageBytes from becoming a zero divisor.
    return pixels == ORVANE_FULL_ARRAY_PIXELS || pixels == ORVANE_HALF_ARRAY_PIXELS ||
           (pixels >= 1 && pixels <= ORVANE_MAX_SUBARRAY_PIXELS);
}

void describeFile(RawSeries &series, SeriesFileInfo &file) {
    // A record is one image per counter, also with FLIM, where a frame is made of flimSteps images
    // instead. With 4096-byte images and 3 counters a record takes 12288 bytes, so 30000 data
    // bytes give 2 records and a tail of 5424.
    const uint64_t recordBytes = uint64_t{series.imageBytes} * series.header.counters;
    const uint64_t data = file.size - kDataOffset;
    file.records = data / recordBytes;
    file.tailBytes = data - file.records * recordBytes;
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, which keeps the whole path as
    // the name.
    const std::string name = file.path.substr(file.path.rfind('/') + 1);
    if (file.records != file.headerRecords) {
        series.notes.push_back(name + ": its header counts " + std::to_string(file.headerRecords) +
                               " frame records, its length holds " + std::to_string(file.records) + ": those are read");
    }
    if (file.tailBytes > 0) {
        series.notes.push_back(name + ": " + std::to_string(file.tailBytes) +
                               " bytes after its last whole frame record are not read");
    }
}

// The frames: runs of whole frames inside one file, and frames whose images
// lie in two or more files.
void planFrames(RawSeries &series) {
    // Without FLIM a record is a frame, so nothing is left over at a file's end; the pending
    // images matter for FLIM. With 10 steps, 1 counter and files of 25 and 15 images, the first
    // gives 2 frames and leaves 5 images; the second completes frame 3 with 5 and adds frame 4.
    const uint64_t perFrame = series.imagesPerFrame;
    const uint64_t imageBytes = series.imageBytes;
    std::vector<SeriesPart> pending;  // images of a frame begun in an earlier file
    uint64_t pendingImages = 0;
    for (uint32_t index = 0; index < series.files.size(); ++index) {
        const SeriesFileInfo &file = series.files[index];
        const uint64_t images = file.records * series.header.counters;
        uint64_t start = 0;
        if (pendingImages > 0) {
            // A short file may not complete the frame; the images then stay pending and the next
            // file goes on filling it.
            const uint64_t take = std::min(perFrame - pendingImages, images);
            if (take > 0) pending.push_back({index, kDataOffset, take * imageBytes});
            pendingImages += take;
            start = take;
            if (pendingImages == perFrame) {
                // The pieces join parts only once their frame is complete, so a frame dropped
                // later leaves no bytes behind and parts stays equal to the counted frames.
                series.parts.insert(series.parts.end(), pending.begin(), pending.end());
                ++series.frames;
                pending.clear();
                pendingImages = 0;
            }
        }
        // If the frame is still incomplete, it has used up this file's images and nothing is left
        // to plan.
        if (pendingImages == 0) {
            const uint64_t whole = (images - start) / perFrame;
            if (whole > 0) {
                // All whole frames in a row become one part, so the list grows with the files and
                // not with the frames.
                series.parts.push_back({index, kDataOffset + start * imageBytes, whole * series.frameBytes});
                series.frames += whole;
            }
            const uint64_t rest = images - start - whole * perFrame;
            if (rest > 0) {
                pending.push_back({index, kDataOffset + (start + whole * perFrame) * imageBytes, rest * imageBytes});
                pendingImages = rest;
            }
        }
        const bool last = index + 1 == series.files.size();
        if (file.endedByFault || last) {
            // Images left at a fault or at the end are counted and dropped, so no frame joins data
            // from both sides of a gap.
            series.droppedImages += pendingImages;
            pending.clear();
            pendingImages = 0;
            // A gap is stored as the index of the frame after it. None is noted before the first
            // frame, and two faulted files with no whole frame between them give one entry.
            if (file.endedByFault && series.frames > 0 &&
                (series.gaps.empty() || series.gaps.back() != series.frames)) {
                series.gaps.push_back(series.frames);
            }
        }
    }
}

}  // namespace

std::vector<double> RawSeries::gatePositionsPs() const {
    constexpr double kPicosecondsPerShift = 20;  // when the header gives no bin width
    std::vector<double> positions;
    if (!flim()) return positions;
    // The step is bins times bin width: a shift of 2 with width 17857 gives 35.714 ps, and without
    // a width 2 x 20 = 40 ps.
    const double step =
        header.flimStepShift * (header.flimBinWidth != 0 ? header.flimBinWidth / 1000.0 : kPicosecondsPerShift);
    for (uint32_t i = 0; i < imagesPerFrame; ++i) positions.push_back(i * step);
    return positions;
}

double RawSeries::frameSeconds() const {
    double cycles = static_cast<double>(header.integrationCycles) * std::max<uint32_t>(1, header.summedFrames);
    // The header's FLIM frame length, when given, replaces the estimate; otherwise each gate step
    // is taken to last one full integration with its summed frames.
    if (flim()) cycles = header.flimFrameLength != 0 ? static_cast<double>(header.flimFrameLength) : cycles * header.flimSteps;
    // Cycles of 10 ns: 100 cycles summed 10 times make 1000 cycles, or 10 microseconds.
    return cycles * 10e-9;
}

std::string RawSeries::shapeText() const {
    char text[256];
    // A subarray smaller than one row is as wide as its pixel count, and rows() rounds up to 1 for
    // it.
    const uint32_t columns = std::min<uint32_t>(header.pixelCount, ORVANE_COLUMNS);
    std::snprintf(text, sizeof text, "%llu frames x %u %s x %u x %u (%u-bit)", static_cast<unsigned long long>(frames),
                  imagesPerFrame, flim() ? "FLIM steps" : imagesPerFrame == 1 ? "counter" : "counters", rows(),
                  columns, unsigned{header.bitsPerPixel});
    std::string shape = text;
    if (const double seconds = frameSeconds(); seconds > 0) {
        std::snprintf(text, sizeof text, ", %.6g s (%.6g s a frame)", seconds * static_cast<double>(frames), seconds);
        shape += text;
    }
    return shape;
}

std::optional<RawSeries> openRawSeries(const std::string &path, std::string &error) {
    std::string first = path;
    std::string extension;
    for (const char *candidate : {".orvf", ".orv"}) {
        if (endsWith(path, candidate)) extension = candidate;
    }
    if (extension.empty()) {
        for (const char *candidate : {".orv", ".orvf"}) {
            struct stat info{};
            // For a bare BASE the first existing file wins, so BASE.orv is taken even where
            // BASE.orvf exists too.
            if (extension.empty() && ::stat((path + candidate).c_str(), &info) == 0) {
                extension = candidate;
                first = path + candidate;
            }
        }
    }
    if (extension.empty()) {
        error = "no series at " + path + ": it names neither BASE.orv nor BASE.orvf, and neither exists";
        return std::nullopt;
    }
    const std::string base = first.substr(0, first.size() - extension.size());

    RawSeries series;
    std::array<uint8_t, kDataOffset> head{};
    uint64_t size = 0;
    // Cleared so that a failure without a system error can be told apart and reported as a short
    // file.
    errno = 0;
    if (!readHead(first, head, size)) {
        error = "cannot read " + first + ": " + (errno != 0 ? systemError() : "it is shorter than a raw file's header");
        return std::nullopt;
    }
    // The library's reader checks the signature and header of the first file.
    std::vector<uint16_t> image(ORVANE_FULL_ARRAY_PIXELS);
    // A file with no data after its header has no image 1 to read, so the call is made only when
    // there is some. The pixels read are not used; only the status counts.
    if (size > kDataOffset &&
        OrvaneReadOrvaneFileFormatImage(first.c_str(), 1, 1, image.data(), series.headerBlock.data()) != STATUS_OK) {
        error = first + " is not a raw image file of this camera";
        return std::nullopt;
    }
    // The block is filled from the bytes read above, without the signature, whether or not the
    // library call ran.
    std::copy(head.begin() + kSignatureBytes, head.end(), series.headerBlock.begin());
    if (OrvaneDecodeRawHeader(series.headerBlock.data(), &series.header) != STATUS_OK) {
        error = "cannot decode the header of " + first;
        return std::nullopt;
    }
    const OrvaneRawHeader &h = series.header;
    // Besides refusing means and other pixel formats, this keeps counters, imageBytes and
    // imagesPerFrame above zero; the divisions in describeFile, planFrames and the capacity below
    // depend on it.
    if ((h.bitsPerPixel != 8 && h.bitsPerPixel != 16) || h.averaged != 0 || h.counters == 0 ||
        !cameraPixelCount(h.pixelCount) || (h.flimPresent != 0 && h.flimSteps == 0)) {
        error = first + " is not a continuous run's raw file (a saved mean, or a header of no frames)";
        return std::nullopt;
    }
    series.imagesPerFrame = h.flimPresent != 0 ? h.flimSteps : h.counters;
    series.imageBytes = uint32_t{h.pixelCount} * (h.bitsPerPixel / 8u);
    series.frameBytes = uint64_t{series.imageBytes} * series.imagesPerFrame;

    series.files.push_back({first, size, h.frameRecords});
    // For base "run" the names tried are run2.orv, run3.orv and so on, and the first missing
    // number ends the series. A file that exists but does not fit is noted and skipped, and the
    // numbering goes on.
    for (uint32_t index = 2;; ++index) {
        std::string next = base;
        next += std::to_string(index);
        next += extension;
        struct stat info{};
        if (::stat(next.c_str(), &info) != 0) break;
        std::array<uint8_t, kDataOffset> later{};
        uint64_t laterSize = 0;
        OrvaneRawHeader laterHeader{};
        const std::string name = next.substr(next.rfind('/') + 1);
        if (!readHead(next, later, laterSize) ||
            !std::equal(later.begin(), later.begin() + kSignatureBytes, head.begin()) ||
            OrvaneDecodeRawHeader(later.data() + kSignatureBytes, &laterHeader) != STATUS_OK) {
            series.notes.push_back(name + ": no raw file header: left out");
            continue;
        }
        if (!sameRun(laterHeader, h)) {
            series.notes.push_back(name + ": another run's file: left out");
            continue;
        }
        series.files.push_back({next, laterSize, laterHeader.frameRecords});
    }
    // A file the run split holds this many image bytes (a whole number of
    // image pairs per counter); one ended by a fault holds fewer.
    const uint64_t pair = 2 * uint64_t{h.counters};
    // Dividing and multiplying back rounds down to whole pairs: with room for 100 images and 3
    // counters, a pair is 6 images and 96 fit.
    const uint64_t capacity = (ORVANE_SERIES_SPLIT_BYTES - kDataOffset) / series.imageBytes / pair * pair *
                              series.imageBytes;
    for (size_t i = 0; i < series.files.size(); ++i) {
        SeriesFileInfo &file = series.files[i];
        // The last file is not marked, since a run may stop at any length.
        file.endedByFault = i + 1 < series.files.size() && file.size - kDataOffset < capacity;
        describeFile(series, file);
    }
    // Needs records and endedByFault of all files, so it runs after the loop.
    planFrames(series);
    return series;
}

bool readSeriesFrames(const RawSeries &series, uint64_t first, uint64_t stop, uint64_t chunkBytes,
                      const std::function<bool(std::span<const uint8_t>, uint64_t)> &onFrames,
                      const std::function<bool()> &onGap, std::string &error) {
    stop = std::min(stop, series.frames);
    // An empty range, or one past the last frame, succeeds without calling either callback.
    if (first >= stop) return true;
    const uint64_t frameBytes = series.frameBytes;
    // At least one frame, even if it is larger than chunkBytes. With 12288-byte frames, 1000000
    // bytes give pieces of 81 frames.
    const uint64_t chunkFrames = std::max<uint64_t>(1, chunkBytes / frameBytes);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(chunkFrames, stop - first) * frameBytes));

    // The part holding byte `first x frameBytes` of the concatenated frames.
    size_t part = 0;
    uint64_t partStart = 0;  // of `part`, in the concatenated frames
    uint64_t position = first * frameBytes;
    // The comparison includes equality: with a first part of 1000 bytes, position 1000 belongs to
    // the start of the second.
    while (part < series.parts.size() && partStart + series.parts[part].bytes <= position) {
        partStart += series.parts[part++].bytes;
    }
    Descriptor fd;
    // An index no part has, so the first part opens its file.
    uint32_t openFile = UINT32_MAX;
    // A gap at `first` itself is passed over, because this read delivers no frame from before it.
    auto gap = std::upper_bound(series.gaps.begin(), series.gaps.end(), first);
    uint64_t frame = first;
    while (frame < stop) {
        // A piece ends before the next gap.
        uint64_t end = std::min(stop, frame + chunkFrames);
        if (gap != series.gaps.end() && *gap < end) end = *gap;
        const uint64_t pieceBytes = (end - frame) * frameBytes;
        uint64_t filled = 0;
        // A piece can run over several parts and files; each turn copies what one part can give,
        // until the piece is full.
        while (filled < pieceBytes) {
            const SeriesPart &p = series.parts[part];
            const uint64_t inside = position - partStart;
            const uint64_t take = std::min(p.bytes - inside, pieceBytes - filled);
            errno = 0;
            // Neighbouring parts of the same file share the open descriptor.
            if (p.file != openFile) {
                const std::string &name = series.files[p.file].path;
                fd.reset(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
                if (fd.get() < 0) {
                    error = "cannot open " + name + ": " + systemError();
                    return false;
                }
                ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
                openFile = p.file;
            }
            if (!readAt(fd.get(), buffer.data() + filled, take, p.offset + inside)) {
                error = "cannot read " + series.files[p.file].path + ": " +
                        (errno != 0 ? systemError() : "it became shorter while it was read");
                return false;
            }
            filled += take;
            position += take;
            // After the last frame `part` may point past the end; the outer loop has then reached
            // `stop` and does not use it.
            if (inside + take == p.bytes) partStart += series.parts[part++].bytes;
        }
        // The span shows the shared buffer, which the next piece overwrites, so the callback must
        // copy what it wants to keep.
        if (!onFrames(std::span<const uint8_t>(buffer.data(), pieceBytes), end - frame)) return false;
        frame = end;
        // Called only between two pieces: a gap that falls on `stop` is not reported.
        if (gap != series.gaps.end() && *gap == frame && frame < stop) {
            ++gap;
            if (!onGap()) return false;
        }
    }
    return true;
}

nlohmann::json seriesDocument(const RawSeries &series) {
    // With FLIM the images of a frame are listed as steps and counters is 1; otherwise steps is 0.
    // The duration is frames times frame time, so time lost at gaps is not in it.
    return {{"file", series.files.empty() ? std::string() : series.files.front().path},
            {"files", series.files.size()},
            {"frames", series.frames},
            {"imagesPerFrame", series.imagesPerFrame},
            {"counters", series.flim() ? 1u : series.imagesPerFrame},
            {"steps", series.flim() ? series.imagesPerFrame : 0u},
            {"pixelsPerImage", series.header.pixelCount},
            {"rows", series.rows()},
            {"bitsPerPixel", series.header.bitsPerPixel},
            {"frameSeconds", series.frameSeconds()},
            {"seconds", series.frameSeconds() * static_cast<double>(series.frames)},
            {"gaps", series.gaps.size()}};
}

}  // namespace orvane::tool
