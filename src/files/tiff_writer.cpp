#include "files/tiff_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orvane {
namespace {

constexpr size_t kStagingBytes = size_t{4} << 20;  // pages go to the file in writes of about this size
constexpr size_t kHeaderBytes = 8;
constexpr size_t kEntryBytes = 12;
constexpr size_t kStripAlignment = 16;
constexpr size_t kTagCountFirstPage = 15;  // with ImageDescription
constexpr size_t kTagCountOtherPages = 14;
constexpr size_t kRationalBytes = 8;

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

size_t alignUp(size_t value, size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Little-endian encoder over a region of the staging buffer.
class ByteWriter {
  public:
    explicit ByteWriter(uint8_t *at) : at_(at) {}
    void u16(uint32_t value) {
        *at_++ = static_cast<uint8_t>(value);
        *at_++ = static_cast<uint8_t>(value >> 8);
    }
    void u32(uint64_t value) {
        for (int i = 0; i < 4; ++i) *at_++ = static_cast<uint8_t>(value >> (8 * i));
    }
    // One directory entry with a value that fits in its 4-byte field (or the
    // offset of a value that does not).
    void entry(uint16_t code, uint16_t type, uint32_t count, uint64_t valueOrOffset) {
        u16(code);
        u16(type);
        u32(count);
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

size_t TiffWriter::directoryBlockBytes(bool firstPage) const {
    const size_t entries = firstPage ? kTagCountFirstPage : kTagCountOtherPages;
    return 2 + entries * kEntryBytes + 4 + 2 * kRationalBytes + (firstPage ? descriptionBytes_ : 0);
}

TiffWriter::Result TiffWriter::open(const char *path, const TiffLayout &layout, const char *description) {
    layout_ = layout;
    description_ = description;
    descriptionBytes_ = std::strlen(description) + 1;
    stripBytes_ = size_t{layout.rows} * kWidth * (layout.bitsPerSample / 8);
    pagesWritten_ = 0;
    failed_ = false;
    stagingUsed_ = 0;
    if (layout.pageCount == 0 || stripBytes_ == 0) return Result::CannotCreate;

    const size_t largestPage = kHeaderBytes + directoryBlockBytes(true) + kStripAlignment + stripBytes_;
    stagingCapacity_ = std::max(kStagingBytes, largestPage);
    staging_ = allocateZeroed<uint8_t>(stagingCapacity_);
    if (!staging_) return Result::NoMemory;
    if (!file_.create(path)) return Result::CannotCreate;

    // The header sits in front of the first page; the first directory follows it.
    uint8_t *header = staging_.get();
    header[0] = 'I';
    header[1] = 'I';
    ByteWriter(header + 2).u16(42);
    ByteWriter(header + 4).u32(kHeaderBytes);
    stagingUsed_ = kHeaderBytes;
    fileOffset_ = 0;
    return Result::Ok;
}

bool TiffWriter::flushStaging() {
    if (!file_.write(staging_.get(), stagingUsed_)) failed_ = true;
    fileOffset_ += stagingUsed_;
    stagingUsed_ = 0;
    return !failed_;
}

TiffWriter::Result TiffWriter::writePage(std::span<const uint8_t> pixels) {
    if (failed_ || !staging_ || pagesWritten_ >= layout_.pageCount || pixels.size() > stripBytes_) {
        failed_ = true;
        return Result::WriteFailed;
    }
    const bool firstPage = pagesWritten_ == 0;
    if (stagingUsed_ + directoryBlockBytes(firstPage) + kStripAlignment + stripBytes_ > stagingCapacity_ &&
        !flushStaging())
        return Result::WriteFailed;

    uint8_t *page = staging_.get() + stagingUsed_;
    const uint64_t directoryOffset = fileOffset_ + stagingUsed_;
    const uint64_t stripOffset = alignUp(directoryOffset + directoryBlockBytes(firstPage), kStripAlignment);
    const size_t blockBytes = static_cast<size_t>(stripOffset - directoryOffset);
    const uint64_t pageEnd = stripOffset + stripBytes_;
    const bool lastPage = pagesWritten_ + 1 == layout_.pageCount;

    // Directory: entries in ascending tag order, then the next-directory offset,
    // then the values that do not fit in an entry.
    const size_t entries = firstPage ? kTagCountFirstPage : kTagCountOtherPages;
    const uint64_t directoryEnd = directoryOffset + 2 + entries * kEntryBytes + 4;
    const uint64_t xResolution = directoryEnd;
    const uint64_t yResolution = directoryEnd + kRationalBytes;
    const uint64_t descriptionOffset = directoryEnd + 2 * kRationalBytes;
    ByteWriter out(page);
    out.u16(static_cast<uint32_t>(entries));
    out.entry(tag::IMAGE_WIDTH, field_type::SHORT, 1, kWidth);
    out.entry(tag::IMAGE_LENGTH, field_type::SHORT, 1, layout_.rows);
    out.entry(tag::BITS_PER_SAMPLE, field_type::SHORT, 1, layout_.bitsPerSample);
    out.entry(tag::COMPRESSION, field_type::SHORT, 1, 1);  // none
    out.entry(tag::PHOTOMETRIC, field_type::SHORT, 1, 1);  // black is zero
    if (firstPage)
        out.entry(tag::IMAGE_DESCRIPTION, field_type::ASCII, static_cast<uint32_t>(descriptionBytes_),
                  descriptionOffset);
    out.entry(tag::STRIP_OFFSETS, field_type::LONG, 1, stripOffset);
    out.entry(tag::SAMPLES_PER_PIXEL, field_type::SHORT, 1, 1);
    out.entry(tag::ROWS_PER_STRIP, field_type::SHORT, 1, layout_.rows);
    out.entry(tag::STRIP_BYTE_COUNTS, field_type::LONG, 1, stripBytes_);
    out.entry(tag::X_RESOLUTION, field_type::RATIONAL, 1, xResolution);
    out.entry(tag::Y_RESOLUTION, field_type::RATIONAL, 1, yResolution);
    out.entry(tag::PLANAR_CONFIGURATION, field_type::SHORT, 1, 1);  // contiguous
    out.entry(tag::RESOLUTION_UNIT, field_type::SHORT, 1, 1);       // none
    out.entry(tag::SAMPLE_FORMAT, field_type::SHORT, 1, static_cast<uint32_t>(layout_.sampleFormat));
    out.u32(lastPage ? 0 : pageEnd);
    out.u32(1);  // XResolution 1/1
    out.u32(1);
    out.u32(1);  // YResolution 1/1
    out.u32(1);
    uint8_t *tail = page + (descriptionOffset - directoryOffset);
    if (firstPage) {
        std::memcpy(tail, description_, descriptionBytes_);
        tail += descriptionBytes_;
    }
    std::memset(tail, 0, static_cast<size_t>(page + blockBytes - tail));

    uint8_t *strip = page + blockBytes;
    std::memcpy(strip, pixels.data(), pixels.size());
    std::memset(strip + pixels.size(), 0, stripBytes_ - pixels.size());

    stagingUsed_ += blockBytes + stripBytes_;
    ++pagesWritten_;
    return Result::Ok;
}

TiffWriter::Result TiffWriter::finish() {
    if (!file_.isOpen()) return Result::WriteFailed;
    if (pagesWritten_ != layout_.pageCount) failed_ = true;
    if (!failed_) flushStaging();
    const bool closed = file_.finish();
    staging_.reset();
    return failed_ || !closed ? Result::WriteFailed : Result::Ok;
}

}  // namespace orvane
