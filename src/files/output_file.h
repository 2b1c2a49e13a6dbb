// A file being written by a saver: every write is checked, and a file that was
// not finished cleanly is removed when its owner goes away, so a failed save
// never leaves a truncated image file behind.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include <sys/uio.h>

namespace orvane {

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&other) noexcept;

    // Creates (or replaces) `path` for writing; false when it cannot be created.
    bool create(const char *path);
    bool isOpen() const { return file_ != nullptr; }

    // Appends `size` bytes; false (and the file marked failed) on a short write.
    bool write(const void *data, size_t size);

    // Appends the pieces in order with gathered writes (no copy); false (and
    // the file marked failed) when they cannot all be written.
    bool writeGathered(iovec *pieces, int count);

    // Flushes and closes; false when any write, the flush or the close failed.
    // The file stays on disk until keep() is called or the owner is destroyed.
    bool finish();

    // The finished file is the caller's: it is no longer removed.
    void keep() { path_.clear(); }

  private:
    void discard() noexcept;

    std::FILE *file_ = nullptr;
    std::string path_;  // non-empty while the file is ours to remove
    bool failed_ = false;
};

}  // namespace orvane
