/*
 * Writes a multi-page classic TIFF front to back: header, resolution values and description, then
 * one strip per page, then the chained directories. Page count and strip size are fixed at open,
 * so every offset is computed rather than patched in later. The calls run open, writePage once per
 * page, then finish; pages are queued as pointers and reach the file when the queue fills or at
 * finish. A failed page or flush sets a flag that lasts until the next open and makes finish
 * report failure.
 */
#include "files/tiff_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "files/tiff_encoding.h"

namespace orvane {
namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kResolutionOffset = kHeaderBytes;  // XResolution, then YResolution
constexpr size_t kRationalBytes = 8;
constexpr size_t kDescriptionOffset = kResolutionOffset + 2 * kRationalBytes;
constexpr size_t kStripAlignment = 16;
constexpr uint32_t kTagCountFirstPage = 15;  // with ImageDescription
constexpr uint32_t kTagCountOtherPages = 14;
constexpr int kMaxPieces = 1024;                // queued pieces per gathered write
constexpr size_t kDirectoryChunkPages = 4096;  // directories written per call

// With 12-byte entries this gives 186 bytes for the first page's 15 entries and 174 for 14.
constexpr size_t directoryBytes(uint32_t entries) { return tiffDirectoryBytes(TiffForm::Classic, entries); }

size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

}  // namespace

TiffWriter::Result TiffWriter::open(const char *path, const TiffLayout &layout, const char *description) {
    layout_ = layout;
    // The terminating NUL is counted, as TIFF requires for ASCII values.
    descriptionBytes_ = std::strlen(description) + 1;
    stripBytes_ = size_t{layout.rows} * kWidth * (layout.bitsPerSample / 8);
    pagesWritten_ = 0;
    pieceCount_ = 0;
    failed_ = false;
    // Zero pages would also wrap the pageCount - 1 below; the strip size is zero without rows or
    // with fewer than 8 bits per sample.
    if (layout.pageCount == 0 || stripBytes_ == 0) return Result::CannotCreate;

    // The description starts at byte 24, so one of 4 bytes ends at 28 and the first strip begins
    // at 32.
    const size_t headBytes = alignUp(kDescriptionOffset + descriptionBytes_, kStripAlignment);
    firstStrip_ = headBytes;
    firstDirectory_ = firstStrip_ + uint64_t{layout.pageCount} * stripBytes_;
    // Classic TIFF offsets are 32-bit.
    const uint64_t fileBytes = firstDirectory_ + directoryBytes(kTagCountFirstPage) +
                               uint64_t{layout.pageCount - 1} * directoryBytes(kTagCountOtherPages);
    // Checked before the file is created, so a layout that is too large leaves nothing behind.
    if (fileBytes > UINT32_MAX) return Result::CannotCreate;

    // The buffer serves twice: for the header now and for chunks of directories later, so it is
    // sized for the larger, counting each directory as a first page's.
    head_ = allocateZeroed<uint8_t>(std::max(headBytes, kDirectoryChunkPages * directoryBytes(kTagCountFirstPage)));
    pieces_ = allocateZeroed<iovec>(kMaxPieces);
    // A whole strip of zeros, since a page may come with no pixels at all.
    zeros_ = allocateZeroed<uint8_t>(stripBytes_);
    if (!head_ || !pieces_ || !zeros_) return Result::NoMemory;
    if (!file_.create(path)) return Result::CannotCreate;

    uint8_t *head = head_.get();
    head[0] = 'I';
    head[1] = 'I';
    TiffEncoder out(head + 2, TiffForm::Classic);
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
    // For example "ab" with its NUL packs to 0x00006261, and the entry then holds the text instead
    // of an offset.
    if (descriptionBytes_ <= 4) {
        descriptionValue_ = 0;
        for (size_t i = 0; i < descriptionBytes_; ++i)
            descriptionValue_ |= uint32_t{static_cast<uint8_t>(description[i])} << (8 * i);
    }
    if (!file_.write(head, headBytes)) return Result::WriteFailed;
    return Result::Ok;
}

// Only the pointer is kept, so the caller's memory must stay valid and unchanged until the queue
// is flushed. The caller also makes sure a slot is free.
void TiffWriter::queue(const void *data, size_t size) {
    if (size == 0) return;
    iovec *last = pieceCount_ > 0 ? &pieces_[pieceCount_ - 1] : nullptr;
    if (last != nullptr && static_cast<const uint8_t *>(last->iov_base) + last->iov_len == data) {
        last->iov_len += size;  // back to back in memory: one piece
        return;
    }
    pieces_[pieceCount_].iov_base = const_cast<void *>(data);
    pieces_[pieceCount_].iov_len = size;
    ++pieceCount_;
}

// The queue is emptied even when the write fails, and an earlier failure also returns false.
bool TiffWriter::flushQueue() {
    if (pieceCount_ > 0 && !file_.writeGathered(pieces_.get(), pieceCount_)) failed_ = true;
    pieceCount_ = 0;
    return !failed_;
}

TiffWriter::Result TiffWriter::writePage(std::span<const uint8_t> pixels) {
    // One page too many or one larger than a strip fails the whole file, not just this call. The
    // pieces are null before open and after finish.
    if (failed_ || !pieces_ || pagesWritten_ >= layout_.pageCount || pixels.size() > stripBytes_) {
        failed_ = true;
        return Result::WriteFailed;
    }
    // A page takes up to two slots, pixels and padding, so room for both is made first.
    if (pieceCount_ + 2 > kMaxPieces && !flushQueue()) return Result::WriteFailed;
    queue(pixels.data(), pixels.size());
    // A short page is filled up to a full strip, because the directories compute strip positions
    // as page times strip size.
    queue(zeros_.get(), stripBytes_ - pixels.size());
    ++pagesWritten_;
    return Result::Ok;
}

// Directories go out in chunks through the head buffer, which has done its
// work once the header is written.
bool TiffWriter::writeDirectories() {
    uint64_t directoryOffset = firstDirectory_;
    uint32_t page = 0;
    while (page < layout_.pageCount) {
        // Each chunk reuses the buffer from its start, which is possible because the previous one
        // has been written out.
        uint8_t *chunk = head_.get();
        TiffEncoder out(chunk, TiffForm::Classic);
        size_t chunkBytes = 0;
        for (size_t n = 0; n < kDirectoryChunkPages && page < layout_.pageCount; ++n, ++page) {
            const bool firstPage = page == 0;
            const uint32_t entries = firstPage ? kTagCountFirstPage : kTagCountOtherPages;
            // Directories lie back to back, so each one's end is the next one's offset: the second
            // starts 186 bytes after the first, the third 174 after that.
            const uint64_t next = directoryOffset + directoryBytes(entries);
            const uint64_t strip = firstStrip_ + uint64_t{page} * stripBytes_;
            // Entries in ascending tag order.
            out.entryCount(entries);
            out.entry(tiff_tag::IMAGE_WIDTH, tiff_type::SHORT, 1, kWidth);
            out.entry(tiff_tag::IMAGE_LENGTH, tiff_type::SHORT, 1, layout_.rows);
            out.entry(tiff_tag::BITS_PER_SAMPLE, tiff_type::SHORT, 1, layout_.bitsPerSample);
            out.entry(tiff_tag::COMPRESSION, tiff_type::SHORT, 1, 1);  // none
            out.entry(tiff_tag::PHOTOMETRIC, tiff_type::SHORT, 1, 1);  // black is zero
            if (firstPage)
                out.entry(tiff_tag::IMAGE_DESCRIPTION, tiff_type::ASCII, static_cast<uint32_t>(descriptionBytes_),
                          descriptionValue_);
            out.entry(tiff_tag::STRIP_OFFSETS, tiff_type::LONG, 1, strip);
            out.entry(tiff_tag::SAMPLES_PER_PIXEL, tiff_type::SHORT, 1, 1);
            out.entry(tiff_tag::ROWS_PER_STRIP, tiff_type::SHORT, 1, layout_.rows);
            out.entry(tiff_tag::STRIP_BYTE_COUNTS, tiff_type::LONG, 1, stripBytes_);
            out.entry(tiff_tag::X_RESOLUTION, tiff_type::RATIONAL, 1, kResolutionOffset);
            out.entry(tiff_tag::Y_RESOLUTION, tiff_type::RATIONAL, 1, kResolutionOffset + kRationalBytes);
            out.entry(tiff_tag::PLANAR_CONFIGURATION, tiff_type::SHORT, 1, 1);  // contiguous
            out.entry(tiff_tag::RESOLUTION_UNIT, tiff_type::SHORT, 1, 1);       // none
            out.entry(tiff_tag::SAMPLE_FORMAT, tiff_type::SHORT, 1, static_cast<uint32_t>(layout_.sampleFormat));
            // A zero offset ends the chain at the last page.
            out.u32(page + 1 == layout_.pageCount ? 0 : next);
            chunkBytes += directoryBytes(entries);
            directoryOffset = next;
        }
        if (!file_.write(chunk, chunkBytes)) return false;
    }
    return true;
}

TiffWriter::Result TiffWriter::finish() {
    if (!file_.isOpen()) return Result::WriteFailed;
    // Missing pages would leave the directories at the wrong offset, so none are written then.
    if (pagesWritten_ != layout_.pageCount) failed_ = true;
    // The queued strips must go out first, as the directories follow them in the file.
    if (!failed_ && flushQueue() && !writeDirectories()) failed_ = true;
    // The file is finished after a failure too, so it does not stay open.
    const bool closed = file_.finish();
    head_.reset();
    pieces_.reset();
    zeros_.reset();
    return failed_ || !closed ? Result::WriteFailed : Result::Ok;
}

}  // namespace orvane
