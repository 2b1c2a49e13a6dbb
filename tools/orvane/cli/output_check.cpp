/*
 * Decides whether output files may be created, and writes a file so that its name only ever
 * appears with complete content. The writer runs the check twice with overwriting allowed, before
 * it creates its temporary file and again before the rename, so there it refuses only a bad folder
 * or a target that is not a regular file. Every failure after the temporary file exists also
 * removes that file.
 */
#include "orvane/cli/output_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orvane::tool {

namespace fs = std::filesystem;

std::string checkOutputFiles(const std::vector<std::string> &files, bool overwrite, std::string_view howToReplace) {
    if (files.empty()) return {};
    const fs::path parent = fs::path(files.front()).parent_path();
    // A bare name such as "out.json" has an empty parent path, which stands for the current
    // folder.
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return "the folder " + folder.string() + " does not exist";
    // Creating or renaming an entry needs both write and search permission on the folder itself.
    if (access(folder.c_str(), W_OK | X_OK) != 0) return "the folder " + folder.string() + " is not writable";
    for (const std::string &file : files) {
        // The link itself is looked at first, so a dangling symbolic link counts as existing. The
        // second look follows it, finds no regular file and refuses; a link to a regular file
        // passes on to the overwrite rule.
        const fs::file_status status = fs::symlink_status(file, error);
        if (!fs::exists(status)) continue;
        if (!fs::is_regular_file(fs::status(file, error))) return file + " exists and is not a regular file";
        if (!overwrite) return file + " exists (" + std::string(howToReplace) + " to replace it)";
    }
    return {};
}

bool writeWholeFile(const std::string &path, const std::function<bool(FILE *, std::string &)> &write,
                    std::string &error) {
    error = checkOutputFiles({path}, true);
    if (!error.empty()) return false;
    // The temporary file lies in the target's folder, so the rename stays within one file system.
    std::string temporary = path + ".partial-XXXXXX";
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0) {
        error = std::generic_category().message(errno);
        return false;
    }
    // mkstemp makes the file private; the finished file gets the usual mode.
    const mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives 0666
    // & ~022 = 0644.
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    FILE *file = fdopen(descriptor, "wb");
    if (file == nullptr) {
        error = std::generic_category().message(errno);
        close(descriptor);
        unlink(temporary.c_str());
        return false;
    }
    bool written = write(file, error);
    // fclose runs in either case and reports data that could not be flushed. Its error is taken
    // only when write succeeded, so the first reason is kept.
    if (std::fclose(file) != 0 && written) {
        error = std::generic_category().message(errno);
        written = false;
    }
    if (written) {
        // Once more just before the rename: something may have appeared there meanwhile.
        error = checkOutputFiles({path}, true);
        written = error.empty();
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = std::generic_category().message(errno);
        written = false;
    }
    if (!written) unlink(temporary.c_str());
    return written;
}

}  // namespace orvane::tool
