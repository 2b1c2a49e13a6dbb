// Allocation that reports failure instead of throwing. Zero-filled arrays come from calloc: large buffers (the 8 MiB transfer buffer)
// cost no resident memory until written, and a failed allocation is a null
// pointer the caller turns into ERR_NO_MEMORY rather than an exception.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

namespace orvane {

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

template <typename T>
using ZeroedArray = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
ZeroedArray<T> allocateZeroed(size_t count) {
    return ZeroedArray<T>(static_cast<T *>(std::calloc(count, sizeof(T))));
}

// A new object, or null when memory runs out: no exception crosses the C edge.
template <typename T, typename... Args>
std::unique_ptr<T> makeOrNull(Args &&...args) {
    try {
        return std::make_unique<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace orvane
