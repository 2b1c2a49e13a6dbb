#include "support/allocation_failure.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> successesLeft{-1};
std::atomic<bool> thrown{false};
std::atomic<long> allocations{0};
thread_local int pauses = 0;

}  // namespace

namespace orvane::test {

void failAllocationAfter(long successes) {
    if (successes >= 0) thrown = false;
    successesLeft = successes;
}

bool allocationFailed() { return thrown; }

long allocationCount() { return allocations; }

AllocationsPaused::AllocationsPaused() { ++pauses; }
AllocationsPaused::~AllocationsPaused() { --pauses; }

}  // namespace orvane::test

void *operator new(std::size_t bytes) {
    if (pauses > 0) {
        if (void *p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
        throw std::bad_alloc();
    }
    ++allocations;
    long left = successesLeft.load();
    while (left >= 0 && !successesLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
        thrown = true;
        throw std::bad_alloc();
    }
    if (void *p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
