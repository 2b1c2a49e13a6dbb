// A file being written by a saver. It is written under a temporary name in
// the folder of its target and takes the target's name only when complete
// (commit), so a failed save never leaves a truncated image file behind and
// never touches a file (or the target of a symlink) of that name: the old
// file stays until a complete one replaces it. Every write is checked; an
// uncommitted temporary file is removed when its owner goes away.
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

    // Creates a new temporary file beside `path` for writing; false when the
    // folder does not take one.
    bool create(const char *path);
    bool isOpen() const { return file_ != nullptr; }

    // Appends `size` bytes; false (and the file marked failed) on a short write.
    bool write(const void *data, size_t size);

    // Appends the pieces in order with gathered writes (no copy); false (and
    // the file marked failed) when they cannot all be written.
    bool writeGathered(iovec *pieces, int count);

    // Flushes and closes; false when any write, the flush or the close failed.
    bool finish();

    // Renames the finished file to its target, replacing what had that name;
    // false (and the temporary file removed) when it cannot.
    bool commit();

    // As commit, but only while nothing has the target's name: false (and
    // the temporary file removed) when something does, which stays as it is.
    bool commitWithoutReplacing();

  private:
    void discard() noexcept;

    std::FILE *file_ = nullptr;
    std::string target_;
    std::string temporary_;  // non-empty while the temporary file is ours to remove
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace orvane
