// Allocation failure on demand: the test binary replaces operator new, and a
// test can make one chosen allocation throw std::bad_alloc, as a real
// shortage would.
#pragma once

namespace orvane {
struct FrontPanelApi;
}

namespace orvane::test {

// The allocation after `successes` more succeed throws; -1 disarms (and
// keeps allocationFailed() as it stands).
void failAllocationAfter(long successes);
// True when the armed failure has been thrown since it was armed.
bool allocationFailed();
// Allocations made through operator new since the process started.
long allocationCount();

// While one lives on this thread, allocations are neither counted nor made to
// fail: code that is not under test (the in-process camera model) runs so.
class AllocationsPaused {
  public:
    AllocationsPaused();
    ~AllocationsPaused();
    AllocationsPaused(const AllocationsPaused &) = delete;
    AllocationsPaused &operator=(const AllocationsPaused &) = delete;
};

// From now on the link answers through `model`'s entry points, each run
// with allocation failures paused, so that a failure armed for the library
// never strikes the in-process camera model (a real FrontPanel does not
// throw into its caller). `model` must outlive its use.
void installModelWithAllocationsPaused(const FrontPanelApi &model);

}  // namespace orvane::test
