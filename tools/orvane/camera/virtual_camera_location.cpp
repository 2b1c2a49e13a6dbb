/*
 * Derives the possible places of the library from the tool's own path and picks the first that
 * exists as a file.
 */
#include "orvane/camera/virtual_camera_location.h"

#include <system_error>

namespace orvane::tool {

namespace {

constexpr const char *libraryFile = "libokFrontPanel.so";

}  // namespace

std::vector<std::filesystem::path> virtualCameraCandidates(const std::filesystem::path &executable) {
    // Two steps up from the program: /usr/bin/orvane gives /usr.
    const std::filesystem::path prefix = executable.parent_path().parent_path();
    return {
        prefix / "lib" / "orvane" / "virtual-camera" / libraryFile,  // installed
        prefix / "virtual-camera" / libraryFile,                     // build tree
    };
}

std::optional<std::filesystem::path> findVirtualCamera(const std::filesystem::path &executable) {
    for (const std::filesystem::path &candidate : virtualCameraCandidates(executable)) {
        std::error_code error;
        // With the error_code overload a missing or unreadable place counts as not found instead
        // of throwing, and the search goes on.
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
    }
    return std::nullopt;
}

std::filesystem::path currentExecutable() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self;
}

}  // namespace orvane::tool
