/*
 * Gives control to one client at a time by keeping a single token and its deadline under one
 * mutex. No timer runs: each check compares the clock with the deadline, so a lapsed token stops
 * matching by itself and the next acquire overwrites it.
 */
#include "orvane/serve/control_lease.h"

#include <algorithm>
#include <random>

namespace orvane::tool {

namespace {

std::string randomToken() {
    std::random_device source;
    std::string token;
    constexpr char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) token += hex[source() % 16];
    return token;
}

}  // namespace

std::string ControlLease::acquire() {
    const std::lock_guard lock(mutex_);
    if (heldLocked()) return {};
    token_ = randomToken();
    leaseEnd_ = Clock::now() + controlLease;
    return token_;
}

bool ControlLease::release(const std::string &token) {
    const std::lock_guard lock(mutex_);
    if (!matchesLocked(token)) return false;
    token_.clear();
    return true;
}

bool ControlLease::leave(const std::string &token) {
    const std::lock_guard lock(mutex_);
    if (!matchesLocked(token)) return false;
    // The earlier end wins, so leaving can shorten a lease but not stretch it: 20 s left become 3
    // s, 1 s left stays 1 s.
    leaseEnd_ = std::min(leaseEnd_, Clock::now() + leaveGrace);
    return true;
}

bool ControlLease::holds(const std::string &token) {
    const std::lock_guard lock(mutex_);
    if (!matchesLocked(token)) return false;
    leaseEnd_ = Clock::now() + controlLease;
    return true;
}

bool ControlLease::heldBy(const std::string &token) {
    const std::lock_guard lock(mutex_);
    return matchesLocked(token);
}

bool ControlLease::held() {
    const std::lock_guard lock(mutex_);
    return heldLocked();
}

}  // namespace orvane::tool
