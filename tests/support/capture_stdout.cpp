/*
 * Points the standard output descriptor at a temporary file, so that writes bypassing stdio are
 * caught too, until the first text() call or the destructor restores it.
 */
#include "support/capture_stdout.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace orvane::test {

StdoutCapture::StdoutCapture() {
    char name[] = "/tmp/orvane-stdout-XXXXXX";
    fileFd_ = mkstemp(name);
    path_ = name;
    // Text buffered earlier would otherwise land in the capture.
    std::fflush(stdout);
    savedFd_ = dup(STDOUT_FILENO);
    dup2(fileFd_, STDOUT_FILENO);
}

std::string StdoutCapture::text() {
    if (!done_) {
        // Must come before the descriptor is restored, or text still buffered would miss the
        // capture.
        std::fflush(stdout);
        dup2(savedFd_, STDOUT_FILENO);
        close(savedFd_);
        close(fileFd_);
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        text_ = s.str();
        unlink(path_.c_str());
        done_ = true;
    }
    return text_;
}

StdoutCapture::~StdoutCapture() { text(); }

}  // namespace orvane::test
