// The camera's acquisition engine: runs started by control words, frames
// recorded into the camera memory, and the frame pipes that drain it.
#pragma once

#include <cstdint>
#include <span>

namespace vcam {

struct Board;

class Acquisition {
  public:
    // A new control word reached the board.
    void onControl(Board &board, uint32_t previous, uint32_t control, uint64_t now);
    // Status bits the acquisition raises (memory full, forbidden).
    uint32_t statusBits() const;
    uint32_t memoryFill(uint64_t now) const;
    long readFrames(Board &board, std::span<uint8_t> data, int timeoutMs);
    long readLive(Board &board, std::span<uint8_t> data, int timeoutMs);
    void reset();
    void setMemoryBytes(uint32_t bytes) { memoryBytes_ = bytes; }

  private:
    bool memoryFull_ = false;
    bool forbidden_ = false;
    uint32_t memoryBytes_ = 512u * 1024u * 1024u;
};

}  // namespace vcam
