/*
 * Writes a multi-page greyscale TIFF in one forward pass: header, resolutions and description,
 * then one uncompressed strip per page, then all directories. The page count and strip size are
 * fixed in open, so every offset is known before any pixel arrives and nothing is rewritten. Calls
 * go open, writePage once per page, finish. writePage queues addresses, not copies, so the pixels
 * must stay valid and unchanged until the queue is flushed, at the latest in finish. An error in
 * writePage or later sticks in failed_ and makes finish report failure.
 */
#include "files/tiff_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "device/little_endian.h"

namespace orvane {
namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kResolutionOffset = kHeaderBytes;  // XResolution, then YResolution
constexpr size_t kRationalBytes = 8;
constexpr size_t kDescriptionOffset = kResolutionOffset + 2 * kRationalBytes;
constexpr size_t kEntryBytes = 12;
constexpr size_t kStripAlignment = 16;
// Both counts must match the number of entry calls in writeDirectories, because the directory
// sizes and offsets are derived from them.
constexpr uint32_t kTagCountFirstPage = 15;  // with ImageDescription
constexpr uint32_t kTagCountOtherPages = 14;
constexpr int kMaxPieces = 1024;                // queued pieces per gathered write
constexpr size_t kDirectoryChunkPages = 4096;  // directories written per call

// A 2-byte entry count, the entries, and the 4-byte offset of the next directory: 186 bytes for 15
// entries, 174 for 14.
constexpr size_t directoryBytes(uint32_t entries) { return 2 + entries * kEntryBytes + 4; }

namespace tag {
constexpr uint16_t IMAGE_WIDTH = 256;
constexpr uint16_t IMAGE_LENGTH = 257;
constexpr uint16_t BITS_PER_SAMPLE = 258;
constexpr uint16_t COMPRESSION = 259;
constexpr uint16_t PHOTOMETRIC = 262;
constexpr uint16_t IMAGE_DESCRIPTION = 270;
constexpr uint16_t STRIP_OFFSETS = 273;
constexpr uint16_t SAMPLES_PER_PIXEL = 277;
constexpr uint16_t ROWS_PER_STRIP = 278;
constexpr uint16_t STRIP_BYTE_COUNTS = 279;
constexpr uint16_t X_RESOLUTION = 282;
constexpr uint16_t Y_RESOLUTION = 283;
constexpr uint16_t PLANAR_CONFIGURATION = 284;
constexpr uint16_t RESOLUTION_UNIT = 296;
constexpr uint16_t SAMPLE_FORMAT = 339;
}  // namespace tag

namespace field_type {
constexpr uint16_t ASCII = 2;
constexpr uint16_t SHORT = 3;
constexpr uint16_t LONG = 4;
constexpr uint16_t RATIONAL = 5;
}  // namespace field_type

// 35 becomes 48 with an alignment of 16, and 48 stays 48.
size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Little-endian encoder over a buffer.
class ByteWriter {
  public:
    // Nothing checks the end of the buffer; the caller provides enough room.
    explicit ByteWriter(uint8_t *at) : at_(at) {}
    void u16(uint32_t value) {
        storeLittleEndian(at_, static_cast<uint16_t>(value));
        at_ += 2;
    }
    // Takes 64-bit offsets and keeps the low 32 bits. Nothing is lost for file offsets, as open
    // refuses files larger than 32 bits can address.
    void u32(uint64_t value) {
        storeLittleEndian(at_, static_cast<uint32_t>(value));
        at_ += 4;
    }
    // One directory entry with a value that fits in its 4-byte field (or the
    // offset of a value that does not).
    void entry(uint16_t code, uint16_t type, uint32_t count, uint64_t valueOrOffset) {
        u16(code);
        u16(type);
        u32(count);
        // A single SHORT fills the first two bytes of the value field, and the other two are set
        // to 0: 16 is written as 10 00 00 00 (hex).
        if (type == field_type::SHORT && count == 1) {
            u16(static_cast<uint32_t>(valueOrOffset));
            u16(0);
        } else {
            u32(valueOrOffset);
        }
    }

  private:
    uint8_t *at_;
};

}  // namespace

TiffWriter::Result TiffWriter::open(const char *path, const TiffLayout &layout, const char *description) {
    layout_ = layout;
    // The terminating 0 is part of an ASCII value and of its count.
    descriptionBytes_ = std::strlen(description) + 1;
    stripBytes_ = size_t{layout.rows} * kWidth * (layout.bitsPerSample / 8);
    pagesWritten_ = 0;
    pieceCount_ = 0;
    failed_ = false;
    // A sample size below 8 bits also ends here, since the division above makes the strip 0 bytes
    // long.
    if (layout.pageCount == 0 || stripBytes_ == 0) return Result::CannotCreate;

    // A description of 10 characters ends at 24 + 11 = 35, so the first strip starts at 48. Only
    // the first strip is aligned; the others follow without gaps.
    const size_t headBytes = alignUp(kDescriptionOffset + descriptionBytes_, kStripAlignment);
    firstStrip_ = headBytes;
    firstDirectory_ = firstStrip_ + uint64_t{layout.pageCount} * stripBytes_;
    // Classic TIFF offsets are 32-bit.
    const uint64_t fileBytes = firstDirectory_ + directoryBytes(kTagCountFirstPage) +
                               uint64_t{layout.pageCount - 1} * directoryBytes(kTagCountOtherPages);
    if (fileBytes > UINT32_MAX) return Result::CannotCreate;

    // The buffer serves twice, for the file head now and for the directory chunks in finish, so it
    // takes the larger size; a full chunk needs up to 4096 * 186 = 761856 bytes. Allocating before
    // the file is created means that running out of memory leaves no file behind.
    head_ = allocateZeroed<uint8_t>(std::max(headBytes, kDirectoryChunkPages * directoryBytes(kTagCountFirstPage)));
    pieces_ = allocateZeroed<iovec>(kMaxPieces);
    zeros_ = allocateZeroed<uint8_t>(stripBytes_);
    if (!head_ || !pieces_ || !zeros_) return Result::NoMemory;
    if (!file_.create(path)) return Result::CannotCreate;

    uint8_t *head = head_.get();
    head[0] = 'I';
    head[1] = 'I';
    ByteWriter out(head + 2);
    out.u16(42);
    out.u32(firstDirectory_);
    out.u32(1);  // XResolution 1/1
    out.u32(1);
    out.u32(1);  // YResolution 1/1
    out.u32(1);
    std::memcpy(head + kDescriptionOffset, description, descriptionBytes_);
    // A value of up to 4 bytes sits in the entry itself, little-endian as it
    // would lie in the file; a longer one is pointed to.
    descriptionValue_ = static_cast<uint32_t>(kDescriptionOffset);
    // "abc" with its 0 fills exactly 4 bytes and becomes 0x00636261.
    if (descriptionBytes_ <= 4) {
        descriptionValue_ = 0;
        for (size_t i = 0; i < descriptionBytes_; ++i)
            descriptionValue_ |= uint32_t{static_cast<uint8_t>(description[i])} << (8 * i);
    }
    if (!file_.write(head, headBytes)) return Result::WriteFailed;
    return Result::Ok;
}

void TiffWriter::queue(const void *data, size_t size) {
    if (size == 0) return;
    iovec *last = pieceCount_ > 0 ? &pieces_[pieceCount_ - 1] : nullptr;
    // Pages that lie one after another in the caller's memory grow a single piece, so the queue
    // can hold more pages than it has pieces.
    if (last != nullptr && static_cast<const uint8_t *>(last->iov_base) + last->iov_len == data) {
        last->iov_len += size;  // back to back in memory: one piece
        return;
    }
    // There is no check for a free slot here; writePage makes room first. The cast is needed
    // because iovec has no const pointer, though a write only reads the data.
    pieces_[pieceCount_].iov_base = const_cast<void *>(data);
    pieces_[pieceCount_].iov_len = size;
    ++pieceCount_;
}

bool TiffWriter::flushQueue() {
    if (pieceCount_ > 0 && !file_.writeGathered(pieces_.get(), pieceCount_)) failed_ = true;
    // Emptied after a failure too, so the queued addresses are not used again. The return value
    // also covers earlier failures, even when the queue was empty.
    pieceCount_ = 0;
    return !failed_;
}

TiffWriter::Result TiffWriter::writePage(std::span<const uint8_t> pixels) {
    // pieces_ is null before open and after finish. A refused page marks the whole file as failed,
    // because the offsets count on every page being there.
    if (failed_ || !pieces_ || pagesWritten_ >= layout_.pageCount || pixels.size() > stripBytes_) {
        failed_ = true;
        return Result::WriteFailed;
    }
    // A page adds up to two pieces, pixels and padding: with 1022 queued it still fits, with 1023
    // the queue is written first.
    if (pieceCount_ + 2 > kMaxPieces && !flushQueue()) return Result::WriteFailed;
    queue(pixels.data(), pixels.size());
    // Fills a short page up to the full strip, so the next strip starts where the directories say;
    // a full page queues nothing here.
    queue(zeros_.get(), stripBytes_ - pixels.size());
    // Counts queued pages, so a write error may surface only in a later call.
    ++pagesWritten_;
    return Result::Ok;
}

// Directories go out in chunks through the head buffer, which has done its
// work once the header is written.
bool TiffWriter::writeDirectories() {
    uint64_t directoryOffset = firstDirectory_;
    uint32_t page = 0;
    while (page < layout_.pageCount) {
        uint8_t *chunk = head_.get();
        ByteWriter out(chunk);
        size_t chunkBytes = 0;
        for (size_t n = 0; n < kDirectoryChunkPages && page < layout_.pageCount; ++n, ++page) {
            const bool firstPage = page == 0;
            const uint32_t entries = firstPage ? kTagCountFirstPage : kTagCountOtherPages;
            // With three pages and the first directory at D, the others start at D + 186 and D +
            // 360, and the file ends at D + 534, the size open calculated.
            const uint64_t next = directoryOffset + directoryBytes(entries);
            const uint64_t strip = firstStrip_ + uint64_t{page} * stripBytes_;
            // Entries in ascending tag order.
            out.u16(entries);
            out.entry(tag::IMAGE_WIDTH, field_type::SHORT, 1, kWidth);
            out.entry(tag::IMAGE_LENGTH, field_type::SHORT, 1, layout_.rows);
            out.entry(tag::BITS_PER_SAMPLE, field_type::SHORT, 1, layout_.bitsPerSample);
            out.entry(tag::COMPRESSION, field_type::SHORT, 1, 1);  // none
            out.entry(tag::PHOTOMETRIC, field_type::SHORT, 1, 1);  // black is zero
            if (firstPage)
                out.entry(tag::IMAGE_DESCRIPTION, field_type::ASCII, static_cast<uint32_t>(descriptionBytes_),
                          descriptionValue_);
            out.entry(tag::STRIP_OFFSETS, field_type::LONG, 1, strip);
            out.entry(tag::SAMPLES_PER_PIXEL, field_type::SHORT, 1, 1);
            out.entry(tag::ROWS_PER_STRIP, field_type::SHORT, 1, layout_.rows);
            out.entry(tag::STRIP_BYTE_COUNTS, field_type::LONG, 1, stripBytes_);
            out.entry(tag::X_RESOLUTION, field_type::RATIONAL, 1, kResolutionOffset);
            out.entry(tag::Y_RESOLUTION, field_type::RATIONAL, 1, kResolutionOffset + kRationalBytes);
            out.entry(tag::PLANAR_CONFIGURATION, field_type::SHORT, 1, 1);  // contiguous
            out.entry(tag::RESOLUTION_UNIT, field_type::SHORT, 1, 1);       // none
            out.entry(tag::SAMPLE_FORMAT, field_type::SHORT, 1, static_cast<uint32_t>(layout_.sampleFormat));
            // An offset of 0 ends the chain of directories.
            out.u32(page + 1 == layout_.pageCount ? 0 : next);
            chunkBytes += directoryBytes(entries);
            directoryOffset = next;
        }
        // Plain sequential writes: the offsets hold only because the head and all full strips were
        // written before.
        if (!file_.write(chunk, chunkBytes)) return false;
    }
    return true;
}

TiffWriter::Result TiffWriter::finish() {
    if (!file_.isOpen()) return Result::WriteFailed;
    // With pages missing, the directories would point at strips that do not exist, so none are
    // written.
    if (pagesWritten_ != layout_.pageCount) failed_ = true;
    // The queued strips must go out before the directories, which follow them in the file.
    if (!failed_ && flushQueue() && !writeDirectories()) failed_ = true;
    // The file is finished on the failure path as well, and its result counts towards the outcome.
    const bool closed = file_.finish();
    head_.reset();
    pieces_.reset();
    zeros_.reset();
    return failed_ || !closed ? Result::WriteFailed : Result::Ok;
}

}  // namespace orvane
