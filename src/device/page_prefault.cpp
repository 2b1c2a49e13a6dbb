#include "device/page_prefault.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace orvane {

void PrefaultForWriting(void *start, size_t bytes) noexcept {
#if defined(MADV_POPULATE_WRITE)
    if (start == nullptr || bytes == 0) return;
    static const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<uintptr_t>(start) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(start) + bytes + page - 1) / page * page;
    // Only a head start: whatever the kernel answers (EINVAL from one that
    // does not know the advice, ENOMEM, EINTR), the writer still faults in
    // any page left out.
    (void)madvise(reinterpret_cast<void *>(first), end - first, MADV_POPULATE_WRITE);
#else
    (void)start;
    (void)bytes;
#endif
}

}  // namespace orvane
