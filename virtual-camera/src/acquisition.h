// The camera's acquisition engine: runs started by control words, frames
// recorded into the camera memory at the frame rate, and the frame pipes
// that drain it. The memory holds no bytes: a frame's content is a pure
// function of the scene, the run's parameters and the frame's index, so the
// model only books which frames the memory holds and makes them on reading.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "scenes.h"

namespace vcam {

struct Board;

enum class RunMode { Stopped, Snap, Continuous, Live };

class Acquisition {
  public:
    // A control word reached the board (every send carries one).
    void onControl(Board &board, uint32_t previous, uint32_t control, uint64_t now);
    // Status bits the acquisition raises: memory full, forbidden.
    uint32_t statusBits(uint64_t now);
    // Bytes waiting in the camera memory.
    uint32_t memoryFill(uint64_t now);
    long readFrames(std::span<uint8_t> data, int timeoutMs);
    long readLive(std::span<uint8_t> data, int timeoutMs);
    void setMemoryBytes(uint32_t bytes) { memoryBytes_ = bytes; }
    // Frames the continuous run since its start lost at a full memory, up to `now`.
    uint64_t framesLost(uint64_t now) {
        produce(now);
        return framesDropped_;
    }
    RunMode mode() const { return mode_; }
    const RunParams &run() const { return run_; }

  private:
    void start(Board &board, RunMode mode, uint64_t now);
    void produce(uint64_t now);
    uint64_t recordedFrames(uint64_t now) const;
    uint64_t originalFrame(uint64_t storedFrame) const;
    // Waits for data ready at `readyAt`; false when the time-out comes first.
    bool waitFor(uint64_t readyAt, int timeoutMs);
    void copyStream(uint64_t offset, std::span<uint8_t> out);

    RunMode mode_ = RunMode::Stopped;
    RunParams run_;
    FrameSource source_;
    uint64_t start_ = 0;
    uint64_t period_ = 1;  // ns per frame
    uint32_t unitBytes_ = 2;
    uint64_t imageBytes_ = 4096;
    uint64_t frameBytes_ = 4096;
    uint64_t burstFrames_ = 0;  // snap: frames the burst records
    uint64_t framesSeen_ = 0;   // continuous: frames made, stored or dropped
    uint64_t framesStored_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t framesDropped_ = 0;
    std::deque<std::pair<uint64_t, uint64_t>> drops_;  // first stored frame, frames dropped before it
    std::vector<uint8_t> scratch_;
    bool memoryFull_ = false;
    bool forbidden_ = false;
    uint32_t memoryBytes_ = 512u * 1024u * 1024u;
};

}  // namespace vcam
