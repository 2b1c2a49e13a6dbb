/*
 * Looks at the folder of the first path, then at the paths in turn, and returns the first obstacle
 * as text.
 */
#include "output_check.h"

#include <unistd.h>

#include <filesystem>

namespace orvane::tool {

namespace fs = std::filesystem;

std::string checkOutputFiles(const std::vector<std::string> &files, bool overwrite) {
    if (files.empty()) return {};
    const fs::path parent = fs::path(files.front()).parent_path();
    // A bare name such as "a.png" has an empty parent, which means the current folder.
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return "the folder " + folder.string() + " does not exist";
    if (access(folder.c_str(), W_OK | X_OK) != 0) return "the folder " + folder.string() + " is not writable";
    for (const std::string &file : files) {
        // Links are not followed here, so a dangling link counts as existing and is refused below.
        const fs::file_status status = fs::symlink_status(file, error);
        if (!fs::exists(status)) continue;
        if (!fs::is_regular_file(fs::status(file, error))) return file + " exists and is not a regular file";
        if (!overwrite) return file + " exists (add --overwrite to replace it)";
    }
    return {};
}

}  // namespace orvane::tool
