// Captures what the library prints on standard output during a scope.
#pragma once

#include <string>

namespace orvane::test {

class StdoutCapture {
  public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    // Everything printed since the capture began (stops capturing).
    std::string text();

  private:
    int savedFd_ = -1;
    int fileFd_ = -1;
    std::string path_;
    bool done_ = false;
    std::string text_;
};

}  // namespace orvane::test
