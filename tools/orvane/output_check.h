// Checks made before a camera opens, so that a snap is not taken only to
// find that its files cannot be written.
#pragma once

#include <string>
#include <vector>

namespace orvane::tool {

// Empty when `files` (all in one folder) can be written: the folder exists
// and is writable, and no file of these names exists (one that does is
// refused unless `overwrite`; one that is not a regular file always is).
// Otherwise the reason, naming the folder or the file.
std::string checkOutputFiles(const std::vector<std::string> &files, bool overwrite);

}  // namespace orvane::tool
