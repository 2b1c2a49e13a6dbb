// A file being written by a saver. It is written under a temporary name in
// the folder of its target and takes the target's name only when complete
// (commit), so a failed save never leaves a truncated image file behind and
// never touches a file (or the target of a symlink) of that name: the old
// file stays until a complete one replaces it. A target that exists and is
// not a regular file (a FIFO, a device, a folder, or a symlink to one) is
// refused, at the create and again at the commit, and left as it was: the
// rename would put a regular file in its place. Every write is checked; an
// uncommitted temporary file is removed when its owner goes away.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include <sys/uio.h>

namespace orvane {

// True when nothing has `path`, or it names a regular file (through any
// symlinks): a name a saver may write. A dangling symlink counts as free.
bool writableTarget(const char *path);

class OutputFile {
  public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&other) noexcept;

    // Creates a new temporary file beside `path` for writing; false when
    // `path` names something other than a regular file or the folder does
    // not take one.
    bool create(const char *path);
    bool isOpen() const { return file_ != nullptr; }

    // Appends `size` bytes; false (and the file marked failed) on a short write.
    bool write(const void *data, size_t size);

    // Appends the pieces in order with gathered writes (no copy); false (and
    // the file marked failed) when they cannot all be written.
    bool writeGathered(iovec *pieces, int count);

    // Flushes and closes; false when any write, the flush or the close failed.
    bool finish();

    // Renames the finished file to its target, replacing the regular file
    // (or the symlink itself) that had that name; false (and the temporary
    // file removed) when it cannot or the name is now taken by something
    // other than a regular file.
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
