/*
 * Writes a header, then all the curves, then the lag times, by way of an output file that takes
 * its requested name only at the final commit. Each stage runs only if the one before it
 * succeeded, so a failed write or finish returns false before the commit.
 */
#include "files/correlation_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <vector>

#include "device/little_endian.h"
#include "files/output_file.h"

namespace orvane {
namespace {

constexpr size_t kDoublesPerWrite = 8192;

// The doubles as little-endian IEEE words, a slice at a time.
bool writeDoubles(OutputFile &file, const double *values, size_t count) {
    // Sized for the largest slice and reused: 10000 values take a 65536-byte buffer, written once
    // full and once with the remaining 1808 values (14464 bytes).
    std::vector<uint8_t> bytes(8 * std::min(count, kDoublesPerWrite));
    for (size_t at = 0; at < count; at += kDoublesPerWrite) {
        const size_t n = std::min(kDoublesPerWrite, count - at);
        for (size_t i = 0; i < n; ++i) storeLittleEndian(bytes.data() + 8 * i, std::bit_cast<uint64_t>(values[at + i]));
        if (!file.write(bytes.data(), 8 * n)) return false;
    }
    return true;
}

}  // namespace

bool writeCorrelationFile(const CorrelationResult &result, const char *path) {
    OutputFile file;
    if (!file.create(path)) return false;
    std::array<uint8_t, kCorrelationFileHeaderBytes> header{};
    storeLittleEndian(header.data(), static_cast<uint32_t>(result.lagCount));
    storeLittleEndian(header.data() + 4, static_cast<uint32_t>(result.pixelCount));
    storeLittleEndian(header.data() + 8, static_cast<uint32_t>(result.mode));
    const auto lags = static_cast<size_t>(result.lagCount);
    const bool written = file.write(header.data(), header.size()) &&
                         writeDoubles(file, result.curves.get(), size_t{result.pixelCount} * lags) &&
                         writeDoubles(file, result.tau.get(), lags) && file.finish();
    return written && file.commit();
}

}  // namespace orvane
