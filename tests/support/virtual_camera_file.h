// The virtual camera's own libokFrontPanel.so as a program drives it: the
// camera library is told to load it, and the test opens it by name for the
// control API and, where it plays the application, the FrontPanel calls.
#pragma once

#include <dlfcn.h>

#include "orvane.h"

namespace orvane::test {

class VirtualCameraFile {
  public:
    explicit VirtualCameraFile(const char *path)
        : chosen_(OrvaneSetFrontPanelLibrary(path)), library_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~VirtualCameraFile() {
        if (library_ != nullptr) dlclose(library_);
    }
    VirtualCameraFile(const VirtualCameraFile &) = delete;
    VirtualCameraFile &operator=(const VirtualCameraFile &) = delete;

    // Chosen as the camera library's FrontPanel library and opened here.
    explicit operator bool() const { return chosen_ == STATUS_OK && library_ != nullptr; }

    // An exported call by name, null when the file lacks it.
    template <typename Fn>
    Fn symbol(const char *name) const {
        return reinterpret_cast<Fn>(dlsym(library_, name));
    }

  private:
    int32_t chosen_;
    void *library_;
};

}  // namespace orvane::test
