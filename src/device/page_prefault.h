// Faulting memory in ahead of the code that writes it. A fresh anonymous page
// costs a kernel fault and a zero-fill the first time it is written; a
// readout that pays that while the camera's bytes arrive drains the link
// more slowly. Done ahead (while the camera records a burst), the readout
// writes resident pages.
#pragma once

#include <cstddef>

namespace orvane {

// Makes the pages holding [start, start + bytes) resident and writable
// without changing a byte of them (MADV_POPULATE_WRITE). Where the kernel
// cannot do that (before Linux 5.14, or another system) nothing happens and
// the pages fault when first written, as they would have anyway.
void PrefaultForWriting(void *start, size_t bytes) noexcept;

}  // namespace orvane
