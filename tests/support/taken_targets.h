// Names taken by something other than a regular file, as a save may find
// them: each entry makes one at the name given. The links point at /dev
// nodes that a save must never open; nothing here writes to them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

struct TakenTarget {
    const char *what;
    std::function<bool(const std::string &name)> make;  // false when it could not be made
};

inline const std::vector<TakenTarget> &takenTargets() {
    static const std::vector<TakenTarget> targets = {
        {"FIFO", [](const std::string &name) { return ::mkfifo(name.c_str(), 0600) == 0; }},
        {"folder", [](const std::string &name) { return std::filesystem::create_directory(name); }},
        {"link to a FIFO",
         [](const std::string &name) {
             const std::string fifo = name + ".fifo";
             if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
             std::filesystem::create_symlink(std::filesystem::path(fifo).filename(), name);
             return true;
         }},
        {"link to /dev/full", [](const std::string &name) {
             std::filesystem::create_symlink("/dev/full", name);
             return true;
         }},
        {"link to /dev/null", [](const std::string &name) {
             std::filesystem::create_symlink("/dev/null", name);
             return true;
         }},
    };
    return targets;
}

// A reader on the FIFO that `name` is or links to (-1 for anything else), so
// that a save which wrongly opened it would write instead of blocking.
inline int openFifoReader(const std::string &name) {
    std::error_code error;
    if (std::filesystem::status(name, error).type() != std::filesystem::file_type::fifo) return -1;
    return ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
}

}  // namespace orvane::test
