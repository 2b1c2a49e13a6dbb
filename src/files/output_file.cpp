#include "files/output_file.h"

#include <cerrno>
#include <utility>

#include <unistd.h>

namespace orvane {
namespace {

constexpr int kGatherLimit = 1024;  // pieces per writev call on Linux (UIO_MAXIOV)

}  // namespace

OutputFile::~OutputFile() { discard(); }

OutputFile::OutputFile(OutputFile &&other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)),
      failed_(other.failed_) {
    other.path_.clear();
}

OutputFile &OutputFile::operator=(OutputFile &&other) noexcept {
    if (this != &other) {
        discard();
        file_ = std::exchange(other.file_, nullptr);
        path_ = std::move(other.path_);
        other.path_.clear();
        failed_ = other.failed_;
    }
    return *this;
}

bool OutputFile::create(const char *path) {
    discard();
    failed_ = false;
    file_ = std::fopen(path, "wb");
    if (file_ == nullptr) return false;
    path_ = path;
    return true;
}

bool OutputFile::write(const void *data, size_t size) {
    if (file_ == nullptr || failed_) return false;
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
    return !failed_;
}

bool OutputFile::writeGathered(iovec *pieces, int count) {
    if (file_ == nullptr || failed_) return false;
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
    if (std::fclose(std::exchange(file_, nullptr)) != 0) failed_ = true;
    return !failed_;
}

void OutputFile::discard() noexcept {
    if (file_ != nullptr) std::fclose(std::exchange(file_, nullptr));
    if (!path_.empty()) std::remove(path_.c_str());
    path_.clear();
}

}  // namespace orvane
