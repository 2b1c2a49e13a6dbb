// Who controls acquisition in `orvane serve`: the holder of the token handed
// out by POST /api/control, for as long as it keeps sending requests with it
// in the X-Orvane-Control header.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace orvane::tool {

inline constexpr auto controlLease = std::chrono::seconds(30);  // a controller silent this long loses control
// A page that goes away leaves control this long after: a reload of it comes
// back with the token within it and keeps control; a closed page frees it.
inline constexpr auto leaveGrace = std::chrono::seconds(3);
inline constexpr const char *controlHeader = "X-Orvane-Control";

class ControlLease {
  public:
    // A new token, or empty while another client holds control.
    std::string acquire();
    bool release(const std::string &token);
    // The lease ends within leaveGrace unless the token is used again.
    bool leave(const std::string &token);
    // True for the controller's token (renewing its lease).
    bool holds(const std::string &token);
    // True while `token` controls, without renewing its lease: a run that
    // one controller started ends once it has left.
    bool heldBy(const std::string &token);
    bool held();

  private:
    using Clock = std::chrono::steady_clock;
    bool heldLocked() const { return !token_.empty() && Clock::now() < leaseEnd_; }
    bool matchesLocked(const std::string &token) const { return heldLocked() && !token.empty() && token == token_; }

    std::mutex mutex_;
    std::string token_;
    Clock::time_point leaseEnd_;
};

}  // namespace orvane::tool
