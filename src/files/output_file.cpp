#include "files/output_file.h"

#include <utility>

namespace orvane {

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
