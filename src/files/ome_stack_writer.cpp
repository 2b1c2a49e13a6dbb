/*
 * Turns a stack layout into fixed file offsets, then writes header, pixel data and directories
 * front to back through one buffer. open computes the offsets and keeps them as members, append
 * moves bytes and counts planes, and finish drains the buffer before writing the directories that
 * rely on those offsets. stackFileSize runs the same calculation without touching a file, so a
 * size asked for beforehand agrees with what open picks. The calls must come as open, then append
 * until the declared planes are in, then finish.
 */
#include "files/ome_stack_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace orvane {
namespace {

constexpr size_t kBufferBytes = size_t{4} << 20;
constexpr size_t kAlignment = 16;
constexpr uint32_t kEntriesFirstPage = 15;  // with ImageDescription
constexpr uint32_t kEntriesOtherPages = 14;
constexpr uint16_t kResolutionNone = 1;
constexpr uint16_t kResolutionCentimetre = 3;

// Rounds up by integer division: 124 with alignment 16 gives 139 / 16 * 16 = 128, and 128 stays
// 128.
uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

uint64_t headerBytes(TiffForm form) { return form == TiffForm::Classic ? 8 : 16; }

// Where the parts of the file start, in one form.
struct Offsets {
    uint64_t resolution, description, firstStrip, firstDirectory, end;
};

// Each part begins where the one before it ends, so a size changed here must be matched by what
// open and writeDirectories write. A classic file with a 100-byte description has its resolutions
// at 8, the description at 24 and the first strip at alignUp(124) = 128.
Offsets offsetsOf(TiffForm form, const StackLayout &layout, size_t descriptionBytes) {
    Offsets at{};
    at.resolution = headerBytes(form);
    at.description = at.resolution + 16;
    at.firstStrip = alignUp(at.description + descriptionBytes, kAlignment);
    const uint64_t planeBytes = uint64_t{layout.rows} * 32 * layout.bytesPerSample;
    at.firstDirectory = at.firstStrip + layout.planes * planeBytes;
    // planes - 1 is unsigned, so at least one plane is required; open turns away zero before it
    // gets here.
    at.end = at.firstDirectory + tiffDirectoryBytes(form, kEntriesFirstPage) +
             (layout.planes - 1) * tiffDirectoryBytes(form, kEntriesOtherPages);
    return at;
}

// Pixels per centimetre of a pixel size in µm, as numerator and denominator:
// 10^7 over the size in nm.
std::pair<uint32_t, uint32_t> resolution(double pixelSizeUm) {
    // Written as a negated comparison so that NaN takes this branch along with zero and negative
    // sizes.
    if (!(pixelSizeUm > 0)) return {1, 1};
    // The clamp keeps the denominator at 1 or more and within 32 bits, so the cast is defined. 150
    // µm becomes 10,000,000 / 150,000, about 66.67 pixels per centimetre.
    const double nanometres = std::clamp(std::round(pixelSizeUm * 1000.0), 1.0, 4.0e9);
    return {10'000'000, static_cast<uint32_t>(nanometres)};
}

}  // namespace

StackFileSize stackFileSize(const StackLayout &layout, size_t descriptionBytes) {
    const Offsets classic = offsetsOf(TiffForm::Classic, layout, descriptionBytes);
    // Tests the end of the whole file, directories included, not just the pixel data. The big form
    // is then measured anew, because its header alone already moves every offset.
    if (classic.end <= UINT32_MAX) return {TiffForm::Classic, classic.end};
    return {TiffForm::Big, offsetsOf(TiffForm::Big, layout, descriptionBytes).end};
}

OmeStackWriter::Result OmeStackWriter::open(const char *path, const StackLayout &layout,
                                            const std::string &description) {
    layout_ = layout;
    planeBytes_ = uint64_t{layout.rows} * 32 * layout.bytesPerSample;
    planesWritten_ = 0;
    buffered_ = 0;
    descriptionBytes_ = description.size() + 1;
    // The description goes by offset in both forms: a document is far longer
    // than an entry's value field.
    if (layout.planes == 0 || planeBytes_ == 0 || descriptionBytes_ <= 8) return Result::CannotCreate;
    size_ = stackFileSize(layout, descriptionBytes_);
    const Offsets at = offsetsOf(size_.form, layout, descriptionBytes_);
    resolutionOffset_ = at.resolution;
    descriptionOffset_ = at.description;
    firstStrip_ = at.firstStrip;
    firstDirectory_ = at.firstDirectory;

    // Header, resolutions and description are assembled here in one piece, so the buffer must hold
    // firstStrip_ bytes even when the description is longer than 4 MiB. Its zeros serve as the
    // padding before the first strip. Allocating ahead of create means that running out of memory
    // leaves no new file behind.
    buffer_ = allocateZeroed<uint8_t>(std::max<uint64_t>(kBufferBytes, firstStrip_));
    if (!buffer_) return Result::NoMemory;
    if (!file_.create(path)) return Result::CannotCreate;

    uint8_t *head = buffer_.get();
    head[0] = 'I';
    head[1] = 'I';
    TiffEncoder out(head + 2, size_.form);
    if (size_.form == TiffForm::Classic) {
        out.u16(42);
        out.u32(firstDirectory_);
    } else {
        out.u16(43);
        out.u16(8);  // bytes per offset
        out.u16(0);
        out.u64(firstDirectory_);
    }
    const auto [numerator, denominator] = resolution(layout.pixelSizeUm);
    TiffEncoder rationals(head + resolutionOffset_, size_.form);
    for (int axis = 0; axis < 2; ++axis) {
        rationals.u32(numerator);
        rationals.u32(denominator);
    }
    std::memcpy(head + descriptionOffset_, description.c_str(), descriptionBytes_);
    const bool written = file_.write(head, firstStrip_);
    std::memset(head, 0, firstStrip_);
    return written ? Result::Ok : Result::WriteFailed;
}

// buffered_ drops to zero even when the write fails, so those bytes are not tried again and the
// caller has to pass the failure on.
bool OmeStackWriter::flush() {
    const bool written = file_.write(buffer_.get(), buffered_);
    buffered_ = 0;
    return written;
}

OmeStackWriter::Result OmeStackWriter::append(std::span<const uint8_t> planes) {
    // Also guards the division below: planeBytes_ is 0 until open has set it.
    if (!file_.isOpen()) return Result::WriteFailed;
    planesWritten_ += planes.size() / planeBytes_;
    while (!planes.empty()) {
        // Only an empty buffer allows the direct write, since bytes gathered earlier must reach
        // the file first. With 1 MiB gathered and 8 MiB appended, 3 MiB fill the buffer, it is
        // flushed, and the remaining 5 MiB go out directly.
        if (buffered_ == 0 && planes.size() >= kBufferBytes) {
            if (!file_.write(planes.data(), planes.size())) return Result::WriteFailed;
            return Result::Ok;
        }
        // Never zero, because a full buffer is flushed as soon as it fills. A cut inside a plane
        // does no harm, as the strips lie back to back.
        const size_t taken = std::min(kBufferBytes - buffered_, planes.size());
        std::memcpy(buffer_.get() + buffered_, planes.data(), taken);
        buffered_ += taken;
        planes = planes.subspan(taken);
        if (buffered_ == kBufferBytes && !flush()) return Result::WriteFailed;
    }
    return Result::Ok;
}

// Directories go out a buffer at a time.
bool OmeStackWriter::writeDirectories() {
    const TiffForm form = size_.form;
    const bool big = form == TiffForm::Big;
    const auto [numerator, denominator] = resolution(layout_.pixelSizeUm);
    // A rational fits in BigTIFF's 8-byte value field and must lie there.
    const uint64_t inlineRational = uint64_t{numerator} | uint64_t{denominator} << 32;
    // The inline form has the numerator in the low half, so little-endian order puts it first, as
    // a rational requires. The classic form points at the two pairs open wrote, 8 bytes apart.
    const uint64_t xResolution = big ? inlineRational : resolutionOffset_;
    const uint64_t yResolution = big ? inlineRational : resolutionOffset_ + 8;
    const uint16_t resolutionUnit = layout_.pixelSizeUm > 0 ? kResolutionCentimetre : kResolutionNone;
    const uint16_t offsetType = big ? tiff_type::LONG8 : tiff_type::LONG;
    const size_t largestDirectory = tiffDirectoryBytes(form, kEntriesFirstPage);
    const uint32_t bits = layout_.bytesPerSample * 8;

    // directory follows the position in the file, buffered_ the position in the buffer, and a
    // flush resets only the latter. Pixel data still gathered would be lost by the reset here, so
    // finish flushes before calling.
    uint64_t directory = firstDirectory_;
    buffered_ = 0;
    for (uint64_t page = 0; page < layout_.planes; ++page) {
        // Room is tested with the larger, 15-entry size for every page, so no directory runs past
        // the buffer.
        if (buffered_ + largestDirectory > kBufferBytes && !flush()) return false;
        const bool first = page == 0;
        const uint32_t entries = first ? kEntriesFirstPage : kEntriesOtherPages;
        const uint64_t next = directory + tiffDirectoryBytes(form, entries);
        TiffEncoder out(buffer_.get() + buffered_, form);
        // Entries in ascending tag order.
        out.entryCount(entries);
        out.entry(tiff_tag::IMAGE_WIDTH, tiff_type::SHORT, 1, 32);
        out.entry(tiff_tag::IMAGE_LENGTH, tiff_type::SHORT, 1, layout_.rows);
        out.entry(tiff_tag::BITS_PER_SAMPLE, tiff_type::SHORT, 1, bits);
        out.entry(tiff_tag::COMPRESSION, tiff_type::SHORT, 1, 1);  // none
        out.entry(tiff_tag::PHOTOMETRIC, tiff_type::SHORT, 1, 1);  // black is zero
        // This entry alone makes the difference between 15 and 14. Adding or dropping another
        // means changing both constants, or the offsets no longer fit.
        if (first) out.entry(tiff_tag::IMAGE_DESCRIPTION, tiff_type::ASCII, descriptionBytes_, descriptionOffset_);
        // With firstStrip_ at 128 and planes of 4096 bytes, page 2 starts at 8320.
        out.entry(tiff_tag::STRIP_OFFSETS, offsetType, 1, firstStrip_ + page * planeBytes_);
        out.entry(tiff_tag::SAMPLES_PER_PIXEL, tiff_type::SHORT, 1, 1);
        out.entry(tiff_tag::ROWS_PER_STRIP, tiff_type::SHORT, 1, layout_.rows);
        out.entry(tiff_tag::STRIP_BYTE_COUNTS, tiff_type::LONG, 1, planeBytes_);
        out.entry(tiff_tag::X_RESOLUTION, tiff_type::RATIONAL, 1, xResolution);
        out.entry(tiff_tag::Y_RESOLUTION, tiff_type::RATIONAL, 1, yResolution);
        out.entry(tiff_tag::PLANAR_CONFIGURATION, tiff_type::SHORT, 1, 1);  // contiguous
        out.entry(tiff_tag::RESOLUTION_UNIT, tiff_type::SHORT, 1, resolutionUnit);
        out.entry(tiff_tag::SAMPLE_FORMAT, tiff_type::SHORT, 1, static_cast<uint32_t>(layout_.sampleFormat));
        out.offset(page + 1 == layout_.planes ? 0 : next);
        buffered_ += tiffDirectoryBytes(form, entries);
        directory = next;
    }
    return flush();
}

OmeStackWriter::Result OmeStackWriter::finish(bool replace) {
    // The header already points past the declared number of strips and the directories describe
    // that many pages, so any other count cannot be completed.
    if (!file_.isOpen() || planesWritten_ != layout_.planes) return Result::WriteFailed;
    // The last pixel bytes must precede the directories, and a failed flush skips them. The file
    // is finished in either case.
    const bool complete = flush() && writeDirectories();
    const bool closed = file_.finish();
    buffer_.reset();
    if (!complete || !closed) {
        abort();
        return Result::WriteFailed;
    }
    const bool named = replace ? file_.commit() : file_.commitWithoutReplacing();
    return named ? Result::Ok : Result::CannotCreate;
}

}  // namespace orvane
