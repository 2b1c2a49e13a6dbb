#include "files/raw_file_series.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

constexpr size_t kMaxBaseNameCharacters = 1024;
// Direct writes: file offsets, lengths and memory in whole 4 KiB (every
// logical block size Linux file systems use), staged 4 MiB at a time, and
// only for writes long enough to be worth it.
constexpr size_t kDirectBlock = 4096;
constexpr size_t kDirectStaging = size_t{16} << 20;
constexpr size_t kDirectMinimum = 64 * kDirectBlock;
constexpr int kNameClashRetries = 64;  // files created by someone else during the run are skipped

// A directory and the leading part of the file names in it.
struct SplitPath {
    std::string directory;
    std::string prefix;
};

SplitPath splitPath(const std::string &base) {
    const size_t slash = base.rfind('/');
    if (slash == std::string::npos) return {".", base};
    return {slash == 0 ? "/" : base.substr(0, slash), base.substr(slash + 1)};
}

// "BASEn" + ext with n >= 2 written as the series writes numbers.
bool isLaterSeriesName(const char *name, const std::string &prefix, const std::string &extension) {
    const size_t length = std::strlen(name);
    if (length <= prefix.size() + extension.size()) return false;
    if (std::memcmp(name, prefix.data(), prefix.size()) != 0) return false;
    if (std::memcmp(name + length - extension.size(), extension.data(), extension.size()) != 0) return false;
    const char *digits = name + prefix.size();
    const size_t count = length - prefix.size() - extension.size();
    if (digits[0] == '0') return false;
    for (size_t i = 0; i < count; ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    return !(count == 1 && digits[0] == '1');
}

bool pathExists(const std::string &path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

uint64_t SeriesLayout::capacityImages() const {
    const uint64_t pair = 2 * uint64_t{counters};
    if (imageBytes == 0 || pair == 0 || splitBytes <= kRawDataOffset) return 0;
    return (splitBytes - kRawDataOffset) / imageBytes / pair * pair;
}

bool validSeriesBaseName(const char *base) {
    const size_t length = strnlen(base, kMaxBaseNameCharacters + 1);
    return length > 0 && length <= kMaxBaseNameCharacters && base[length - 1] != '/';
}

RawFileSeries::~RawFileSeries() {
    if (fd_ >= 0) finish();
}

std::string RawFileSeries::fileName(const std::string &base, const std::string &extension, uint32_t index) {
    return index <= 1 ? base + extension : base + std::to_string(index) + extension;
}

bool RawFileSeries::anyFileExists(const std::string &base, const std::string &extension) {
    if (pathExists(fileName(base, extension, 1))) return true;
    const SplitPath where = splitPath(base);
    DIR *directory = ::opendir(where.directory.c_str());
    if (directory == nullptr) return false;  // creating the first file will say why
    bool found = false;
    while (const dirent *entry = ::readdir(directory)) {
        if (isLaterSeriesName(entry->d_name, where.prefix, extension)) {
            found = true;
            break;
        }
    }
    ::closedir(directory);
    return found;
}

bool RawFileSeries::create(const std::string &base, const std::string &extension) {
    base_ = base;
    extension_ = extension;
    index_ = 0;
    return openNext();
}

bool RawFileSeries::begin(std::span<const uint8_t, kRawHeaderBytes> header, const SeriesLayout &layout) {
    std::copy(header.begin(), header.end(), header_.begin());
    layout_ = layout;
    // A file holds one pair of images per counter at least, so every split makes progress.
    layout_.splitBytes = std::max(layout.splitBytes, kRawDataOffset + 2 * layout.recordBytes() + 1);
    streamBytes_ = skipBytes_ = 0;
    reserveSpace();
    return writeHeader();
}

void RawFileSeries::discard() {
    if (fd_ < 0) return;
    // Only the file this series created: the name must still lead to it.
    struct stat ours{};
    struct stat named{};
    const bool same = ::fstat(fd_, &ours) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
                      ours.st_dev == named.st_dev && ours.st_ino == named.st_ino;
    ::close(fd_);
    fd_ = -1;
    if (same) ::unlink(path_.c_str());
}

bool RawFileSeries::openNext() {
    const uint32_t last = index_;
    // A later name someone else took during the run is passed over.
    for (int attempt = 0; attempt < kNameClashRetries; ++attempt) {
        ++index_;
        path_ = fileName(base_, extension_, index_);
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            fileBytes_ = 0;
            reserveSpace();
            return true;
        }
        if (errno != EEXIST || index_ == 1) break;
    }
    index_ = last;
    return false;
}

bool RawFileSeries::writeBuffered(const uint8_t *data, size_t size, uint64_t &written) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(fileBytes_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        const auto moved = static_cast<size_t>(n);
        data += moved;
        size -= moved;
        fileBytes_ += moved;
        written += moved;
    }
    return true;
}

bool RawFileSeries::writeDirect(const uint8_t *data, size_t size, uint64_t &written, bool &refused) {
    // Memory that lies in blocks goes out as it is, in one write; other
    // memory through the staging buffer, a piece at a time.
    const bool inPlace = reinterpret_cast<uintptr_t>(data) % kDirectBlock == 0;
    if (!inPlace && !staging_) staging_.reset(static_cast<uint8_t *>(std::aligned_alloc(kDirectBlock, kDirectStaging)));
    const int flags = ::fcntl(fd_, F_GETFL);
    if ((!inPlace && !staging_) || flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_DIRECT) != 0) {
        refused = true;
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < size) {
        const size_t piece = inPlace ? size - done : std::min(size - done, kDirectStaging);
        const uint8_t *from = data + done;
        if (!inPlace) from = static_cast<const uint8_t *>(std::memcpy(staging_.get(), from, piece));
        size_t moved = 0;
        while (ok && moved < piece) {
            const ssize_t n = ::pwrite(fd_, from + moved, piece - moved, static_cast<off_t>(fileBytes_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EINVAL && done == 0 && moved == 0) refused = true;
            if (n > 0) {
                moved += static_cast<size_t>(n);
                fileBytes_ += static_cast<size_t>(n);
                written += static_cast<size_t>(n);
            }
            // A short write (a full disk) leaves the offset off the blocks: the cache takes the rest.
            ok = n > 0 && static_cast<size_t>(n) % kDirectBlock == 0;
        }
        done += moved;
    }
    ::fcntl(fd_, F_SETFL, flags);
    return ok;
}

size_t RawFileSeries::directLead(const uint8_t *buffer) const {
    if (!direct_) return 0;
    // The next data byte goes to the current file's end, or past the header
    // of the next file; the bytes a gap still skips go nowhere.
    const uint64_t offset = fd_ >= 0 ? fileBytes_ : kRawDataOffset;
    const uint64_t address = reinterpret_cast<uintptr_t>(buffer) + skipBytes_;
    return static_cast<size_t>((offset - address) % kDirectBlock);
}

bool RawFileSeries::writeAll(const uint8_t *data, size_t size, uint64_t &written) {
    if (!direct_ || size < kDirectMinimum) return writeBuffered(data, size, written);
    // The head up to a block boundary through the cache, the whole blocks
    // after it directly, the rest (and whatever a direct write left) through
    // the cache.
    const size_t head = static_cast<size_t>((kDirectBlock - fileBytes_ % kDirectBlock) % kDirectBlock);
    const uint64_t before = written;
    if (!writeBuffered(data, head, written)) return false;
    const size_t blocks = (size - head) / kDirectBlock * kDirectBlock;
    bool refused = false;
    writeDirect(data + head, blocks, written, refused);
    if (refused) direct_ = false;
    const auto done = static_cast<size_t>(written - before);
    return writeBuffered(data + done, size - done, written);
}

bool RawFileSeries::writeHeaderTo(int fd) const {
    std::array<uint8_t, kRawDataOffset> head{};
    std::copy(kRawFileMagic.begin(), kRawFileMagic.end(), head.begin());
    std::copy(header_.begin(), header_.end(), head.begin() + kRawFileMagic.size());
    for (size_t done = 0; done < head.size();) {
        const ssize_t n = ::pwrite(fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool RawFileSeries::writeHeader() {
    if (!writeHeaderTo(fd_)) return false;
    fileBytes_ = std::max<uint64_t>(fileBytes_, kRawDataOffset);
    return true;
}

void RawFileSeries::reserveSpace() const {
    // The blocks of a whole split file, reserved at once (the size stays as
    // written): the writes then find them allocated, which makes them much
    // cheaper. Where the file system cannot, the writes allocate as they go.
    if (layout_.imageBytes > 0) ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(layout_.splitBytes));
}

void RawFileSeries::closeForGood(int fd, uint64_t fileBytes) {
    ::ftruncate(fd, static_cast<off_t>(fileBytes));  // the unused reserve goes back
    const uint64_t data = fileBytes > kRawDataOffset ? fileBytes - kRawDataOffset : 0;
    const uint64_t records = layout_.recordBytes() == 0 ? 0 : data / layout_.recordBytes();
    putLe32(header_, raw_header::FRAME_RECORDS, static_cast<uint32_t>(records));
    writeHeaderTo(fd);  // a header that cannot be rewritten leaves nothing better to do
    ::close(fd);
}

void RawFileSeries::endFile() {
    if (fd_ < 0) return;
    closeForGood(std::exchange(fd_, -1), fileBytes_);
}

RawFileSeries::Appended RawFileSeries::append(std::span<const uint8_t> data) {
    Appended result;
    // After a gap, the stream resumes with the next whole frame.
    const uint64_t skip = std::min<uint64_t>(skipBytes_, data.size());
    skipBytes_ -= skip;
    streamBytes_ += skip;
    data = data.subspan(static_cast<size_t>(skip));

    // A file splits as it reaches its capacity, so that every split file
    // holds exactly that many images and a file ended by a fault fewer.
    const uint64_t fullBytes = kRawDataOffset + layout_.capacityImages() * layout_.imageBytes;
    while (!data.empty()) {
        if (fd_ < 0 && !startNextFile()) {
            gap(data.size());
            result.ok = false;
            return result;
        }
        size_t piece = data.size();
        const bool split = fileBytes_ + piece >= fullBytes;
        if (split) piece = static_cast<size_t>(fullBytes - fileBytes_);
        uint64_t written = 0;
        const bool ok = writeAll(data.data(), piece, written);
        result.written += written;
        streamBytes_ += written;
        data = data.subspan(static_cast<size_t>(written));
        if (!ok) {
            endFile();
            gap(data.size());
            result.ok = false;
            return result;
        }
        if (split) {
            endFile();
            splitEnded_ = true;
        }
    }
    return result;
}

bool RawFileSeries::startNextFile() {
    if (!openNext()) return false;
    if (writeHeader()) {
        splitEnded_ = false;
        return true;
    }
    abandonNewFile();
    return false;
}

void RawFileSeries::abandonNewFile() {
    // A file this series just created that holds no images yet: it goes, and
    // its number is used again by the next attempt.
    if (fd_ < 0) return;
    ::close(std::exchange(fd_, -1));
    ::unlink(path_.c_str());
    --index_;
}

void RawFileSeries::gap(uint64_t bytes) {
    if (bytes == 0 && skipBytes_ == 0) return;
    streamBytes_ += bytes;
    // Lost right after a split, the data would have begun the next file: that
    // file, left with no images, shows the loss (a full file cannot).
    if (fd_ < 0 && splitEnded_ && bytes > 0) startNextFile();
    splitEnded_ = false;
    endFile();
    const uint64_t frame = layout_.frameBytes;
    skipBytes_ = frame == 0 ? 0 : (frame - streamBytes_ % frame) % frame;
}

uint64_t RawFileSeries::wholeFrameBytes(uint64_t data) const {
    // Frames are counted from the run's start (a gap resumes on a frame): a
    // file may begin inside a frame, as FLIM frames often cross a split, and
    // that frame may even have begun in an earlier file.
    const uint64_t frame = layout_.frameBytes;
    if (frame == 0) return data;
    const uint64_t begin = streamBytes_ - (fileBytes_ - kRawDataOffset);  // of the file's data, in the run
    const uint64_t end = (begin + data) / frame * frame;
    return end > begin ? end - begin : 0;
}

bool RawFileSeries::finish() {
    if (fd_ < 0) return true;
    struct stat info{};
    if (::fstat(fd_, &info) != 0 || info.st_size < static_cast<off_t>(kRawDataOffset)) {
        // Not the file this series wrote: its bytes are left as they are (only
        // the reserve past its end goes back).
        if (info.st_size >= 0) ::ftruncate(fd_, info.st_size);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // Never more than this series wrote into the file.
    const uint64_t data = std::min<uint64_t>(static_cast<uint64_t>(info.st_size), fileBytes_) - kRawDataOffset;
    fileBytes_ = kRawDataOffset + wholeFrameBytes(data);  // a partial frame at the end goes
    const bool truncated = ::ftruncate(fd_, static_cast<off_t>(fileBytes_)) == 0;
    const uint64_t records = layout_.recordBytes() == 0 ? 0 : (fileBytes_ - kRawDataOffset) / layout_.recordBytes();
    putLe32(header_, raw_header::FRAME_RECORDS, static_cast<uint32_t>(records));
    const bool headed = writeHeader();
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return truncated && headed && closed;
}

}  // namespace orvane
