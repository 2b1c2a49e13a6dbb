#include "files/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane {
namespace {

constexpr int kGatherLimit = 1024;  // pieces per writev call on Linux (UIO_MAXIOV)

// Where the temporary file of `target` goes: its folder, a hidden name that
// says whose it is, and this process and attempt, e.g.
// "data/.scan.orv.12345-7.part". The target's leaf is cut so that the name
// stays within the 255 bytes a folder entry may have.
std::string temporaryName(const std::string &target, unsigned attempt) {
    // One dot, 200 leaf bytes and at most 31 tag bytes make 232.
    constexpr size_t kLeafBytes = 200;
    const size_t slash = target.rfind('/');
    const size_t leafStart = slash == std::string::npos ? 0 : slash + 1;
    char tag[32];
    std::snprintf(tag, sizeof tag, ".%ld-%u.part", static_cast<long>(::getpid()), attempt);
    std::string name(target, 0, leafStart);
    name.append(1, '.').append(target, leafStart, kLeafBytes).append(tag);
    return name;
}

// Shared by the whole process and atomic, so files created at once in different threads get
// different numbers.
std::atomic<unsigned> nextAttempt{0};

}  // namespace

bool writableTarget(const char *path) {
    struct stat target {};
    return ::stat(path, &target) != 0 || S_ISREG(target.st_mode);
}

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)), target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)), failed_(other.failed_), finished_(other.finished_) {
    // A moved-from string may keep its text; clearing it stops `other` from unlinking the file
    // this object now owns.
    other.temporary_.clear();
}

OutputFile &OutputFile::operator=(OutputFile &&other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::exchange(other.file_, nullptr);
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        other.temporary_.clear();
        failed_ = other.failed_;
        finished_ = other.finished_;
    }
    return *this;
}

bool OutputFile::create(const char *path) {
    constexpr int kAttempts = 100;
    discard();
    failed_ = false;
    finished_ = false;
    target_ = path;
    if (!writableTarget(path)) return false;
    for (int i = 0; i < kAttempts; ++i) {
        std::string name = temporaryName(target_, nextAttempt.fetch_add(1));
        // A new file only: an existing name (or a link planted there) is never opened.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        file_ = ::fdopen(fd, "wb");
        if (file_ == nullptr) {
            ::close(fd);
            ::unlink(name.c_str());
            return false;
        }
        temporary_ = std::move(name);
        return true;
    }
    return false;
}

bool OutputFile::write(const void *data, size_t size) {
    if (file_ == nullptr || failed_) return false;
    // The stream buffers, so a disk error may surface as late as finish.
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool OutputFile::writeGathered(iovec *pieces, int count) {
    if (file_ == nullptr || failed_) return false;
    // Bytes buffered by earlier write calls must reach the descriptor first, or the pieces would
    // land ahead of them.
    if (std::fflush(file_) != 0) failed_ = true;
    const int fd = fileno(file_);
    while (!failed_ && count > 0) {
        const int batch = count < kGatherLimit ? count : kGatherLimit;
        const ssize_t written = ::writev(fd, pieces, batch);
        if (written < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            break;
        }
        if (written == 0) {
            failed_ = true;
            break;
        }
        // Skip what went out, resuming inside a piece after a short write.
        size_t left = static_cast<size_t>(written);
        // With pieces of 100 and 50 bytes and 120 written, the first is skipped and the second
        // moves on by 20, leaving 30. This changes the caller's array.
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char *>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return !failed_;
}

bool OutputFile::finish() {
    if (file_ == nullptr) return false;
    if (std::fflush(file_) != 0 || std::ferror(file_) != 0) failed_ = true;
    // file_ is cleared first because fclose ends the stream even when it fails, so it must not be
    // closed again.
    if (std::fclose(std::exchange(file_, nullptr)) != 0) failed_ = true;
    finished_ = !failed_;
    return finished_;
}

bool OutputFile::commit() {
    if (!finished_ || temporary_.empty()) return false;
    if (!writableTarget(target_.c_str()) || std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

bool OutputFile::commitWithoutReplacing() {
    if (!finished_ || temporary_.empty()) return false;
    bool committed = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0;
    // A file system without the no-replace rename (NFS, CIFS): a hard link is
    // refused just as atomically when the name is taken.
    if (!committed && errno == EINVAL) {
        if (::link(temporary_.c_str(), target_.c_str()) == 0) {
            committed = true;
            ::unlink(temporary_.c_str());
        } else if (errno == EPERM || errno == EOPNOTSUPP) {
            // Nor links (FAT on a memory stick): the name is checked, then
            // taken; only a file made in between is replaced.
            struct stat target {};
            if (::lstat(target_.c_str(), &target) != 0 && errno == ENOENT)
                committed = std::rename(temporary_.c_str(), target_.c_str()) == 0;
        }
    }
    if (!committed) {
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::discard() noexcept {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    finished_ = false;
}

}  // namespace orvane
