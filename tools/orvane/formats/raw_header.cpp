/*
 * Turns the header block of a raw file into a RawHeader and derives from it how many records a
 * file holds, where an image starts, and the text shown to the user. decodeRawHeader reads fixed
 * offsets through FieldReader and copies values as they stand, without range checks. The other
 * functions work only on the decoded struct and take image and record sizes from its inline
 * methods. A caller passes the 1024 bytes after the signature, having tested that signature
 * separately with hasRawSignature.
 */
#include "orvane/formats/raw_header.h"

#include <algorithm>
#include <cstdio>

namespace orvane::tool {

namespace {

// Offsets count from the start of the header block, not of the file, so the file position is 8
// more. The span's type fixes the length at 1024 bytes, but the offsets themselves are not
// checked: offset plus field size must stay within 1024.
class FieldReader {
  public:
    explicit FieldReader(std::span<const uint8_t, rawHeaderSize> bytes) : bytes_(bytes) {}

    uint8_t u8(std::size_t offset) const { return bytes_[offset]; }
    uint16_t u16(std::size_t offset) const {
        // Low byte first: bytes 0x34 0x12 give 0x1234. Building the value from single bytes works
        // on a host of either byte order and at odd offsets such as 201.
        return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
    }
    uint32_t u32(std::size_t offset) const {
        // Each byte is widened before its shift, because a plain byte becomes a signed int and a
        // value of 0x80 or more shifted by 24 would reach the sign bit.
        return static_cast<uint32_t>(bytes_[offset]) | (static_cast<uint32_t>(bytes_[offset + 1]) << 8) |
               (static_cast<uint32_t>(bytes_[offset + 2]) << 16) | (static_cast<uint32_t>(bytes_[offset + 3]) << 24);
    }
    // Text up to its first zero byte or the end of the field.
    std::string text(std::size_t offset, std::size_t size) const {
        const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
        // When the field has no zero byte, find returns the field's end, so a serial filling all
        // its 10 bytes needs no terminator.
        const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(size), uint8_t{0});
        return std::string(begin, end);
    }

  private:
    std::span<const uint8_t, rawHeaderSize> bytes_;
};

// Text beyond 255 characters is cut, so this serves short pieces; header strings are joined with +
// instead. The format's conversions must match the arguments' types.
std::string printed(const char *format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

std::string onOff(unsigned value) { return value != 0 ? "on" : "off"; }

// A cycle lasts 10 ns, so 100 make a microsecond: 250 cycles print as "2.50 us".
std::string microseconds(uint32_t cycles) { return printed("%.2f us", cycles / 100.0); }

std::string plural(uint64_t count, const char *word) {
    return printed("%llu %s%s", static_cast<unsigned long long>(count), word, count == 1 ? "" : "s");
}

}  // namespace

bool hasRawSignature(std::span<const uint8_t> firstBytes) {
    // The size test must come first, since equal reads eight bytes from firstBytes without knowing
    // where it ends.
    return firstBytes.size() >= rawSignatureSize && std::equal(rawSignature.begin(), rawSignature.end(), firstBytes.begin());
}

RawHeader decodeRawHeader(std::span<const uint8_t, rawHeaderSize> bytes) {
    const FieldReader field(bytes);
    RawHeader header;
    header.boardSerial = field.text(0, 10);
    header.deviceId = field.text(10, 32);
    header.firmwareVersion = field.u16(42);
    header.firmwareRevision = field.u8(44);
    header.timestamp = field.text(45, 20);
    header.rows = field.u8(100);
    header.columns = field.u8(101);
    header.bitsPerPixel = field.u8(102);
    header.countersPerFrame = field.u8(103);
    header.integrationTime = field.u16(104);
    header.summedFrames = field.u16(106);
    header.deadTimeCorrection = field.u8(108);
    // Gate 1's percentage lies apart from the other two, which follow averagedFrames in the block.
    header.gateDutyCycle = {field.u8(109), field.u8(122), field.u8(123)};
    header.holdOff = field.u16(110);
    header.backgroundSubtraction = field.u8(112);
    header.signedData = field.u8(113);
    header.frameRecords = field.u32(114);
    header.averaged = field.u8(118);
    header.averagedCounter = field.u8(119);
    header.averagedFrames = field.u16(120);
    header.syncInFrames = field.u16(124);
    header.pixelCount = field.u16(126);
    header.flimPresent = field.u8(200);
    header.flimStepShift = field.u16(201);
    header.flimSteps = field.u16(203);
    header.flimFrameLength = field.u32(205);
    header.flimBinWidth = field.u16(209);
    header.multiGateKind = field.u8(220);
    header.multiGateStart = field.u16(221);
    header.multiGateWidth = {field.u8(223), field.u8(224), field.u8(225)};
    header.multiGateGap = {field.u16(226), field.u16(228)};
    header.gateBinWidth = field.u16(230);
    for (std::size_t g = 0; g < 3; ++g) {
        // Five bytes per gate, a flag and two 16-bit cycles: the gates start at 232, 237 and 242.
        const std::size_t offset = 232 + 5 * g;
        // Only a flag of exactly 1 marks the gate as present, while averaged and flimPresent count
        // as set for any nonzero value.
        header.coarseGate[g] = {field.u8(offset) == 1, field.u16(offset + 1), field.u16(offset + 3)};
    }
    return header;
}

uint64_t RawHeader::storedFrameRecords(uint64_t fileSize) const {
    const uint64_t recordBytes = frameRecordBytes();
    // Zero counters or pixels would divide by zero, and a file shorter than its header would wrap
    // the unsigned subtraction; both give 0. Division drops a partial record: with 4096-byte
    // records, 10000 data bytes hold 2.
    return recordBytes == 0 || fileSize <= rawDataOffset ? 0 : (fileSize - rawDataOffset) / recordBytes;
}

uint64_t rawImageOffset(const RawHeader &header, uint32_t frame, uint16_t counter) {
    // Both numbers must be at least 1, or the unsigned subtraction wraps. With 3 counters, frame 2
    // and counter 3 give image 1 x 3 + 2 = 5; at 2048 one-byte pixels it starts at 1032 + 5 x 2048
    // = 11272.
    const uint64_t image = (static_cast<uint64_t>(frame) - 1) * header.imagesPerRecord() + (counter - 1u);
    return rawDataOffset + image * header.pixelCount * header.bytesPerPixel();
}

std::string describeRawHeader(const RawHeader &header, std::optional<uint64_t> fileSize) {
    std::string text;
    const auto line = [&text](const char *title, const std::string &body) {
        // Only the title goes through printed, so a long body is not cut. The longest title,
        // "Coarse gate 1:", has 14 characters and still leaves a space in the 15 columns.
        text += printed("%-15s", title) + body + "\n";
    };
    // Version 312 with revision 1 prints as "3.12B".
    line("Camera:", "board serial " + (header.boardSerial.empty() ? std::string("(none)") : header.boardSerial) +
                        ", device " + header.deviceId +
                        printed(", firmware %.2f%c", header.firmwareVersion / 100.0, 'A' + header.firmwareRevision));
    line("Taken:", header.timestamp.empty() ? std::string("(no time recorded)") : header.timestamp + " (local time)");

    const std::string kind = header.bitsPerPixel == 64
                                 ? std::string("64-bit floating point")
                                 : printed("%u bit %s", header.bitsPerPixel, header.signedData ? "signed" : "unsigned");
    std::string geometry;
    // The averaged flag wins over FLIM, in step with imagesPerRecord, which also looks at it
    // first.
    if (header.averaged) {
        geometry = "one mean image";
    } else if (header.flimPresent) {
        geometry = plural(header.frameRecords, "step image");
    } else {
        geometry = plural(header.frameRecords, "frame") + " of " + plural(header.countersPerFrame, "counter");
    }
    geometry += printed(", %u pixels wide, %u high (%u per image), ", header.columns, header.rows, header.pixelCount) + kind;
    line("Geometry:", geometry);
    if (fileSize && header.frameRecordBytes() > 0) {
        const uint64_t stored = header.storedFrameRecords(*fileSize);
        if (stored != header.frameRecords) {
            line("Stored:", "the file holds " + plural(stored, "complete frame record") + " (the header counts " +
                                std::to_string(header.frameRecords) + ")");
        }
    }

    line("Integration:", printed("%u cycles (", header.integrationTime) + microseconds(header.integrationTime) +
                             "), " + plural(header.summedFrames, "summed frame") + " per frame");
    line("Corrections:", "dead-time correction " + onOff(header.deadTimeCorrection) + ", background subtraction " +
                             onOff(header.backgroundSubtraction) + printed(", hold-off code %u", header.holdOff));
    line("Gate duty:", printed("gate 1 %u %%, gate 2 %u %%, gate 3 %u %%", header.gateDutyCycle[0],
                               header.gateDutyCycle[1], header.gateDutyCycle[2]));
    if (header.syncInFrames != 0) line("Sync-in:", plural(header.syncInFrames, "frame") + " per sync pulse");
    if (header.flimPresent) {
        // The step shift is a number of bins. Bin widths are stored in thousandths of a
        // picosecond, so 17857 prints as 17.857 ps.
        line("FLIM:", plural(header.flimSteps, "gate step") + printed(" of %u bins, ", header.flimStepShift) +
                          printed("bin width %.3f ps, frame length %u cycles", header.flimBinWidth / 1000.0,
                                  header.flimFrameLength));
    }
    // A dual gate uses two widths and the first gap, a triple gate three widths and both gaps;
    // other kinds add no line.
    if (header.multiGateKind == 2) {
        line("Dual gate:", printed("start %u, widths %u and %u, gap %u, bin width %.3f ps", header.multiGateStart,
                                   header.multiGateWidth[0], header.multiGateWidth[1], header.multiGateGap[0],
                                   header.gateBinWidth / 1000.0));
    } else if (header.multiGateKind == 3) {
        line("Triple gate:",
             printed("start %u, widths %u, %u and %u, gaps %u and %u, bin width %.3f ps", header.multiGateStart,
                     header.multiGateWidth[0], header.multiGateWidth[1], header.multiGateWidth[2],
                     header.multiGateGap[0], header.multiGateGap[1], header.gateBinWidth / 1000.0));
    }
    for (std::size_t g = 0; g < header.coarseGate.size(); ++g) {
        const CoarseGate &gate = header.coarseGate[g];
        if (!gate.present) continue;
        line(printed("Coarse gate %zu:", g + 1).c_str(),
             printed("open from cycle %u to cycle %u of the integration", gate.start, gate.stop));
    }
    if (header.averaged) {
        line("Averaged:", printed("mean of counter %u over ", header.averagedCounter) +
                              plural(header.averagedFrames, "frame"));
    }
    return text;
}

}  // namespace orvane::tool
