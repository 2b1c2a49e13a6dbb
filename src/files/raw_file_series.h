// The raw files of one continuous run: BASE + ext, then BASE2 + ext, BASE3 +
// ext, ... Each file is the signature, the run's header and whole images in
// acquisition order; a file is closed for good when it reaches its capacity
// (the whole image pairs per counter below the split size: the same for
// every split file) and its header then carries the number of frame records
// it holds.
//
// The files are the run's own: each is created new (an existing name, also a
// link or a FIFO, is never opened), stays open while the run writes into it,
// and is closed with a header that matches its data, also after a write
// error. A gap in the data (bytes the run could not write) ends the current
// file; the series goes on in the next file from the next whole frame, so no
// file mixes the images of two frames. A file ended by a gap therefore holds
// fewer images than a split file; when the gap comes right after a split, a
// file with no images (only the header) stands for the data lost.
//
// The images go to disk past the page cache (O_DIRECT) where the file system
// takes it: a run writes far more than the cache holds, and writing through
// it stalls the caller for long stretches once the kernel throttles dirty
// pages, while the camera memory fills. Direct writes need whole aligned
// blocks: the unaligned ends of each write go through the cache, the blocks
// between straight from the caller's memory where it lies in 4 KiB blocks as
// the file does (directLead), else through an aligned staging buffer. A file
// system that refuses
// direct writes gets ordinary ones for the rest of the series. The bytes of
// the files are the same either way.
#pragma once

#include <array>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "device/allocation.h"
#include "files/raw_file_format.h"

namespace orvane {

inline constexpr uint64_t kRawFileSplitBytes = ORVANE_SERIES_SPLIT_BYTES;  // 1 GiB per file of a series

// How the data of a run are cut into images, frame records and frames.
struct SeriesLayout {
    uint32_t imageBytes = 0;   // pixelCount x bytes per pixel
    uint32_t counters = 0;     // images per frame record (the header's counters)
    uint32_t frameBytes = 0;   // one frame: FLIM steps or counters x imageBytes
    uint64_t splitBytes = kRawFileSplitBytes;

    uint64_t recordBytes() const { return uint64_t{imageBytes} * counters; }
    // Images a split file holds: a whole number of pairs per counter.
    uint64_t capacityImages() const;
};

// True for a base name the series may use: not empty, not ending in '/'
// (that would name hidden files in a folder), at most 1024 characters.
bool validSeriesBaseName(const char *base);

class RawFileSeries {
  public:
    RawFileSeries() = default;
    ~RawFileSeries();  // finishes an open file
    RawFileSeries(const RawFileSeries &) = delete;
    RawFileSeries &operator=(const RawFileSeries &) = delete;

    // The name of file `index` (1 = the first, which carries no number).
    static std::string fileName(const std::string &base, const std::string &extension, uint32_t index);
    // True when BASE + ext or any BASEn + ext (n >= 2) exists already.
    static bool anyFileExists(const std::string &base, const std::string &extension);

    // Creates the first file, empty, without replacing anything; false when it
    // cannot be created.
    bool create(const std::string &base, const std::string &extension);
    // Writes the signature and `header` into the first file; false on a write error.
    bool begin(std::span<const uint8_t, kRawHeaderBytes> header, const SeriesLayout &layout);
    // Removes the first file again (a run that did not start).
    void discard();

    // Outcome of an append: bytes of `data` now in files, and false when a
    // file could not be created or written.
    struct Appended {
        uint64_t written = 0;
        bool ok = true;
    };
    // Appends whole images in stream order, splitting into the next files
    // as the split size says.
    Appended append(std::span<const uint8_t> data);
    // `bytes` of the stream are lost: the current file ends here.
    void gap(uint64_t bytes);

    // Closes the last file: truncated to the run's last whole frame (a file
    // that began inside it keeps only its header), its record count in the
    // header. False when it cannot be finished (then it is left as it
    // is, also when it is found shorter than its header).
    bool finish();

    uint32_t fileIndex() const { return index_; }
    const std::string &currentPath() const { return path_; }

    // Where in `buffer` the next append's data should start, 0 to 4095 bytes
    // in, so that its blocks lie in memory as they will in the file and go
    // out by direct writes as they are (0 when direct writes are off).
    size_t directLead(const uint8_t *buffer) const;

    // Whether the images still go past the page cache. Off by asking (tests
    // and benchmarks compare both ways) or after the file system refused.
    bool directWrites() const { return direct_; }
    void setDirectWrites(bool direct) { direct_ = direct; }

  private:
    bool openNext();
    void reserveSpace() const;
    bool startNextFile();          // the next file with signature and header
    void abandonNewFile();
    bool writeAll(const uint8_t *data, size_t size, uint64_t &written);
    bool writeBuffered(const uint8_t *data, size_t size, uint64_t &written);
    // Whole aligned blocks at an aligned file offset; false with `refused`
    // set when the file system takes no direct writes (nothing written then).
    bool writeDirect(const uint8_t *data, size_t size, uint64_t &written, bool &refused);
    bool writeHeader();
    bool writeHeaderTo(int fd) const;
    void closeForGood(int fd, uint64_t fileBytes);  // header with its whole records, every byte kept
    void endFile();
    // Of the current file's first `data` bytes, those up to the run's last whole frame.
    uint64_t wholeFrameBytes(uint64_t data) const;

    std::string base_;
    std::string extension_;
    std::string path_;  // the current (or last) file
    std::array<uint8_t, kRawHeaderBytes> header_{};
    SeriesLayout layout_;
    int fd_ = -1;
    uint32_t index_ = 0;
    uint64_t fileBytes_ = 0;    // size of the current file, signature and header included
    uint64_t streamBytes_ = 0;  // bytes of the run's data so far, written or lost
    uint64_t skipBytes_ = 0;    // bytes still to drop to reach a frame after a gap
    bool direct_ = true;
    bool splitEnded_ = false;   // the last file closed at its capacity, and none begun since
    std::unique_ptr<uint8_t[], FreeDeleter> staging_;  // aligned copies for direct writes, made at the first
};

}  // namespace orvane
