// Where the tool finds the virtual camera's FrontPanel library: next to an
// installed tool (<prefix>/bin/orvane, <prefix>/lib/orvane/virtual-camera/)
// or in the build tree (build/bin/orvane, build/virtual-camera/).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace orvane::tool {

// The places looked at, in order, for a tool at `executable`.
std::vector<std::filesystem::path> virtualCameraCandidates(const std::filesystem::path &executable);

// The first candidate that is a regular file.
std::optional<std::filesystem::path> findVirtualCamera(const std::filesystem::path &executable);

// The running program's own file (/proc/self/exe), empty when unknown.
std::filesystem::path currentExecutable();

}  // namespace orvane::tool
