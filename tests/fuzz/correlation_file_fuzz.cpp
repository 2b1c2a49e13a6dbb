// The correlation file for any curves (NaN, infinities, any lag and pixel
// counts, either mode) and any file name: a file written is exactly its
// layout, byte for byte; a file not written leaves the folder as it was (no
// temporary left, an old file of that name untouched).
//
// Input: mode (1 byte), lag count (2 bytes LE, signed), pixel count (2 bytes
// LE, up to 256 curves; lag counts above 256 are skipped), flags (1 byte: bit 0 an old file of that name is
// there first), name length (1 byte), the name (any bytes but '/' and NUL,
// which become '_'), then the curve and lag-time bytes, repeated to fill.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/correlation_file.h"

namespace {

constexpr size_t kPrefixBytes = 7;
constexpr uint32_t kMostPixels = 256;
constexpr int32_t kMostLags = 256;
constexpr const char kOldContents[] = "an old file of this name";

std::string folder;

[[noreturn]] void fault(const char *what) {
    std::fprintf(stderr, "correlation file fuzz: %s\n", what);
    std::abort();
}

std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) fault("scratch folder gone");
    while (const dirent *entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

std::vector<uint8_t> contents(const std::string &path) {
    std::vector<uint8_t> bytes;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    uint8_t buffer[65536];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    return bytes;
}

void putLe(std::vector<uint8_t> &out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void clearFolder() {
    for (const std::string &name : entries()) unlink((folder + "/" + name).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/orvane-correlation-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    folder = pattern;
    std::atexit([] {
        clearFolder();
        rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace orvane;
    if (size < kPrefixBytes) return 0;
    const uint32_t mode = data[0];
    const auto lagCount = static_cast<int16_t>(data[1] | data[2] << 8);
    const uint32_t pixelCount = (data[3] | uint32_t{data[4]} << 8) % (kMostPixels + 1);
    const bool oldFile = (data[5] & 1) != 0;
    const size_t nameLength = std::min<size_t>(data[6], size - kPrefixBytes);
    std::string name(reinterpret_cast<const char *>(data) + kPrefixBytes, nameLength);
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    if (name.empty() || name == "." || name == "..") name = "curves";
    const uint8_t *values = data + kPrefixBytes + nameLength;
    const size_t valueBytes = size - kPrefixBytes - nameLength;
    if (lagCount > kMostLags) return 0;

    const auto result = CreateCorrelationResult(mode, lagCount, pixelCount);
    if (!result) return 0;  // no curves to write (a lag count below 1, no pixel)
    const size_t curveValues = size_t{pixelCount} * static_cast<size_t>(lagCount);
    size_t at = 0;
    auto next = [&] {
        uint64_t word = 0;
        for (size_t i = 0; i < 8 && valueBytes > 0; ++i, ++at) word |= uint64_t{values[at % valueBytes]} << (8 * i);
        return std::bit_cast<double>(word);
    };
    for (size_t i = 0; i < curveValues; ++i) result->curves[i] = next();
    for (int32_t j = 0; j < lagCount; ++j) result->tau[j] = next();

    const std::string path = folder + "/" + name;
    clearFolder();
    if (oldFile) {
        std::FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return 0;  // a name this file system refuses: nothing to compare with
        std::fputs(kOldContents, file);
        std::fclose(file);
    }

    const bool written = writeCorrelationFile(*result, path.c_str());
    const std::vector<std::string> left = entries();
    if (written) {
        if (left.size() != 1 || left[0] != name) fault("a written file is not alone under its name");
        std::vector<uint8_t> expected;
        putLe(expected, static_cast<uint32_t>(lagCount), 4);
        putLe(expected, pixelCount, 4);
        putLe(expected, mode, 4);
        for (size_t i = 0; i < curveValues; ++i) putLe(expected, std::bit_cast<uint64_t>(result->curves[i]), 8);
        for (int32_t j = 0; j < lagCount; ++j) putLe(expected, std::bit_cast<uint64_t>(result->tau[j]), 8);
        if (expected.size() != correlationFileBytes(pixelCount, lagCount)) fault("layout size");
        if (contents(path) != expected) fault("the file is not its curves");
    } else if (oldFile) {
        if (left.size() != 1 || left[0] != name) fault("a failed write left other files");
        const std::vector<uint8_t> kept = contents(path);
        if (std::string(kept.begin(), kept.end()) != kOldContents) fault("a failed write changed the old file");
    } else if (!left.empty()) {
        fault("a failed write left a file");
    }
    return 0;
}
