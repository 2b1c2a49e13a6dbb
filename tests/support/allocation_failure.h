// Allocation failure on demand: the test binary replaces operator new, and a
// test can make one chosen allocation throw std::bad_alloc, as a real
// shortage would.
#pragma once

namespace orvane::test {

// The allocation after `successes` more succeed throws; -1 disarms (and
// keeps allocationFailed() as it stands).
void failAllocationAfter(long successes);
// True when the armed failure has been thrown since it was armed.
bool allocationFailed();

}  // namespace orvane::test
