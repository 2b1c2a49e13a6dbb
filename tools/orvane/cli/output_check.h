// Checks made before a camera opens, so that a snap is not taken only to
// find that its files cannot be written; and the one way the tool writes a
// file of its own.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::tool {

// Empty when `files` (all in one folder) can be written: the folder exists
// and is writable, and no file of these names exists (one that does is
// refused unless `overwrite`; one that is not a regular file always is).
// Otherwise the reason, naming the folder or the file; an existing file's
// names what the user does to replace it (`howToReplace`: the tool's flag).
std::string checkOutputFiles(const std::vector<std::string> &files, bool overwrite,
                             std::string_view howToReplace = "add --overwrite");

// Writes `path` through `write` into a new file beside it and renames that
// over `path` once complete, so a failure leaves what was there. A target
// that is not a regular file (a FIFO, a device) is refused and left alone.
// On failure returns false and says why in `error`.
bool writeWholeFile(const std::string &path, const std::function<bool(FILE *, std::string &)> &write,
                    std::string &error);

}  // namespace orvane::tool
