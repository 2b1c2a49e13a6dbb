/*
 * Interprets the header of a raw file and does the arithmetic for finding images behind it.
 * rawHeaderOf decodes the header, and the size functions build on each other: bytes per pixel and
 * images per record give the record size, from which come the number of stored records and the
 * offset of an image. describeRawHeader puts the header into lines of text and uses the same
 * functions to compare its frame count with the file's real size. Nothing here opens a file;
 * callers pass in the bytes and the size.
 */
#include "orvane/formats/raw_file.h"

#include "orvane/formats/printed.h"

#include <algorithm>
#include <cstdio>

namespace orvane::tool {

namespace {

std::string onOff(unsigned value) { return value != 0 ? "on" : "off"; }

// Works at 100 cycles per microsecond: 250 cycles print as "2.50 us". Dividing by 100.0 keeps the
// fraction.
std::string microseconds(uint32_t cycles) { return printed("%.2f us", cycles / 100.0); }

// Only adds an "s", so the word must form its plural that way; 0 counts as plural, as in "0
// frames".
std::string plural(uint64_t count, const char *word) {
    return printed("%llu %s%s", static_cast<unsigned long long>(count), word, count == 1 ? "" : "s");
}

}  // namespace

// The length test comes first because std::equal reads as many bytes as the signature has.
bool hasRawSignature(std::span<const uint8_t> firstBytes) {
    return firstBytes.size() >= rawSignatureSize && std::equal(rawSignature.begin(), rawSignature.end(), firstBytes.begin());
}

// Does not look at the signature, so hasRawSignature has to be asked separately. Input shorter
// than rawDataOffset gives an all-zero header, for which frameRecordBytes and storedFrameRecords
// both return 0.
OrvaneRawHeader rawHeaderOf(std::span<const uint8_t> start) {
    OrvaneRawHeader header{};
    // Fails only for null pointers, which these are not.
    if (start.size() < rawDataOffset || OrvaneDecodeRawHeader(start.data() + rawSignatureSize, &header) != STATUS_OK) {
        return OrvaneRawHeader{};
    }
    return header;
}

// Every depth other than 8 and 64 counts as two bytes.
uint32_t bytesPerPixel(const OrvaneRawHeader &header) {
    return header.bitsPerPixel == 8 ? 1u : header.bitsPerPixel == 64 ? 8u : 2u;
}

// An averaged file holds one mean image per record, whatever its counter field says.
uint32_t imagesPerRecord(const OrvaneRawHeader &header) { return header.averaged ? 1u : header.counters; }

// Widened to 64 bits before multiplying. Two counters of 1000 pixels at 16 bits make 2 * 1000 * 2
// = 4000 bytes.
uint64_t frameRecordBytes(const OrvaneRawHeader &header) {
    return static_cast<uint64_t>(imagesPerRecord(header)) * header.pixelCount * bytesPerPixel(header);
}

uint64_t storedFrameRecords(const OrvaneRawHeader &header, uint64_t fileSize) {
    const uint64_t recordBytes = frameRecordBytes(header);
    // The two tests prevent a division by zero and an unsigned subtraction that would wrap. The
    // division drops an incomplete last record: 10000 data bytes in records of 4000 give 2.
    return recordBytes == 0 || fileSize <= rawDataOffset ? 0 : (fileSize - rawDataOffset) / recordBytes;
}

// Frame and counter both count from 1, and 0 would wrap. With two counters, frame 3, counter 2 is
// image 2 * 2 + 1 = 5, so at 1000 pixels of 2 bytes it starts 10000 bytes after rawDataOffset. In
// an averaged file the counter must be 1, since a record holds a single image.
uint64_t rawImageOffset(const OrvaneRawHeader &header, uint32_t frame, uint16_t counter) {
    const uint64_t image = (static_cast<uint64_t>(frame) - 1) * imagesPerRecord(header) + (counter - 1u);
    return rawDataOffset + image * header.pixelCount * bytesPerPixel(header);
}

std::string describeRawHeader(const OrvaneRawHeader &header, std::optional<uint64_t> fileSize) {
    std::string text;
    const auto line = [&text](const char *title, const std::string &body) {
        text += printed("%-15s", title) + body + "\n";
    };
    // The firmware version is stored in hundredths and the revision as an offset from 'A': 123 and
    // 2 print as "1.23C".
    line("Camera:", "board serial " + (header.boardSerial[0] == 0 ? std::string("(none)") : std::string(header.boardSerial)) +
                        ", device " + std::string(header.deviceId) +
                        printed(", firmware %.2f%c", header.firmwareVersion / 100.0, 'A' + header.firmwareRevision));
    line("Taken:", header.timestamp[0] == 0 ? std::string("(no time recorded)") : std::string(header.timestamp) + " (local time)");

    const std::string kind = header.bitsPerPixel == 64
                                 ? std::string("64-bit floating point")
                                 : printed("%u bit %s", header.bitsPerPixel, header.signedData ? "signed" : "unsigned");
    std::string geometry;
    // `averaged` is tested before `flimPresent`, so a header with both set is described as one
    // mean image.
    if (header.averaged) {
        geometry = "one mean image";
    } else if (header.flimPresent) {
        geometry = plural(header.frameRecords, "step image");
    } else {
        geometry = plural(header.frameRecords, "frame") + " of " + plural(header.counters, "counter");
    }
    geometry += printed(", %u pixels wide, %u high (%u per image), ", header.columns, header.rows, header.pixelCount) + kind;
    line("Geometry:", geometry);
    // Needs the file size, which is optional, and a nonzero record size. The line appears only
    // when the two counts differ, for example in a file that was cut short.
    if (fileSize && frameRecordBytes(header) > 0) {
        const uint64_t stored = storedFrameRecords(header, *fileSize);
        if (stored != header.frameRecords) {
            line("Stored:", "the file holds " + plural(stored, "complete frame record") + " (the header counts " +
                                std::to_string(header.frameRecords) + ")");
        }
    }

    line("Integration:", printed("%u cycles (", header.integrationCycles) + microseconds(header.integrationCycles) +
                             "), " + plural(header.summedFrames, "summed frame") + " per frame");
    line("Corrections:", "dead-time correction " + onOff(header.deadTimeCorrection) + ", background subtraction " +
                             onOff(header.backgroundSubtraction) + printed(", hold-off code %u", header.holdOff));
    line("Gate duty:", printed("gate 1 %u %%, gate 2 %u %%, gate 3 %u %%", header.gateDutyCyclePercent[0],
                               header.gateDutyCyclePercent[1], header.gateDutyCyclePercent[2]));
    if (header.syncInFrames != 0) line("Sync-in:", plural(header.syncInFrames, "frame") + " per sync pulse");
    if (header.flimPresent) {
        // flimBinWidth is in thousandths of a picosecond, as is multiGateBinWidth below: 17857
        // prints as 17.857 ps.
        line("FLIM:", plural(header.flimSteps, "gate step") + printed(" of %u bins, ", header.flimStepShift) +
                          printed("bin width %.3f ps, frame length %u cycles", header.flimBinWidth / 1000.0,
                                  header.flimFrameLength));
    }
    // Kind 2 uses two widths and one gap, kind 3 three widths and two gaps; other kinds print no
    // line.
    if (header.multiGateKind == 2) {
        // The start and the gaps are signed shifts: a window may open before the gate period's zero.
        line("Dual gate:", printed("start %d, widths %u and %u, gap %d, bin width %.3f ps", int{header.multiGateStart},
                                   header.multiGateWidthPercent[0], header.multiGateWidthPercent[1],
                                   int{header.multiGateGap[0]}, header.multiGateBinWidth / 1000.0));
    } else if (header.multiGateKind == 3) {
        line("Triple gate:",
             printed("start %d, widths %u, %u and %u, gaps %d and %d, bin width %.3f ps", int{header.multiGateStart},
                     header.multiGateWidthPercent[0], header.multiGateWidthPercent[1], header.multiGateWidthPercent[2],
                     int{header.multiGateGap[0]}, int{header.multiGateGap[1]}, header.multiGateBinWidth / 1000.0));
    }
    // The gates are numbered from 1 in the text but from 0 in the arrays, and only a presence
    // value of exactly 1 prints a line.
    for (std::size_t g = 0; g < 3; ++g) {
        if (header.coarseGatePresent[g] != 1) continue;
        line(printed("Coarse gate %zu:", g + 1).c_str(), printed("open from cycle %u to cycle %u of the integration",
                                                                 header.coarseGateStart[g], header.coarseGateStop[g]));
    }
    if (header.averaged) {
        line("Averaged:", printed("mean of counter %u over ", header.averagedCounter) +
                              plural(header.averagedFrames, "frame"));
    }
    return text;
}

}  // namespace orvane::tool
