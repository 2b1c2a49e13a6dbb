// Allocation that reports failure instead of throwing: the model answers an
// allocation it cannot make with a failed call, as the platform library does,
// and never lets an exception out of a C entry point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

namespace vcam {

struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

// Zero-filled bytes from calloc: large and untouched, they cost no memory.
using ZeroedBytes = std::unique_ptr<uint8_t[], FreeDeleter>;
inline ZeroedBytes allocateZeroedBytes(size_t count) {
    return ZeroedBytes(static_cast<uint8_t *>(std::calloc(count, 1)));
}

template <typename T>
std::unique_ptr<T> makeOrNull() {
    try {
        return std::make_unique<T>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace vcam
