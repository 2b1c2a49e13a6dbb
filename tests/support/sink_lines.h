// The lines the library prints, collected through its message sink for the
// life of the object into fixed storage: the sink must not allocate, or an
// allocation failure placed in the library would strike it. Lines beyond the
// storage are counted, and reported as one line of their own, never dropped
// unseen.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "orvane.h"

namespace orvane::test {

class SinkLines {
  public:
    SinkLines() { OrvaneSetMessageSink(&SinkLines::collect, this); }
    ~SinkLines() { OrvaneSetMessageSink(nullptr, nullptr); }
    SinkLines(const SinkLines &) = delete;
    SinkLines &operator=(const SinkLines &) = delete;

    // The lines collected since the last take, in order; then none.
    std::vector<std::string> take() {
        std::vector<std::string> found = lines();
        count_ = 0;
        return found;
    }
    // The "(ERROR) ..." lines collected so far, in order.
    std::vector<std::string> errors() const {
        std::vector<std::string> found;
        for (const std::string &line : lines())
            if (line.rfind("(ERROR) ", 0) == 0) found.push_back(line);
        return found;
    }

  private:
    static void collect(const char *line, void *user) {
        auto &self = *static_cast<SinkLines *>(user);
        if (self.count_ < self.lines_.size()) {
            std::array<char, 256> &slot = self.lines_[self.count_];
            std::strncpy(slot.data(), line, slot.size() - 1);
            slot.back() = '\0';
        }
        ++self.count_;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> found;
        for (size_t i = 0; i < count_ && i < lines_.size(); ++i) found.emplace_back(lines_[i].data());
        if (count_ > lines_.size()) found.push_back(std::to_string(count_ - lines_.size()) + " lines more than kept");
        return found;
    }
    std::array<std::array<char, 256>, 64> lines_{};
    size_t count_ = 0;
};

}  // namespace orvane::test
