/*
 * Keeps the simulated boards, the handles that point at them and the time they run on in one
 * object, reset once on first use. An operation on a handle goes through operationBoard, which
 * counts it and applies a strike due at that step before the caller gets the board. The model owns
 * the boards while handles hold plain pointers, so reset and unplug must clear those pointers
 * themselves.
 */
#include "model.h"

#include <chrono>
#include <thread>
#include <utility>

namespace vcam {
namespace {

uint64_t steadyNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

// The mode, manual or real, survives a reset; only the time returns to 0.
void Clock::reset() {
    manualNow_ = 0;
    realOrigin_ = steadyNow();
    realOffset_ = 0;
}

void Clock::useManual(bool manual) {
    if (manual == manual_) return;
    // The time must be read under the old mode before the switch. Both clocks then continue from
    // it, so model time neither jumps nor runs back.
    const uint64_t t = now();
    manual_ = manual;
    manualNow_ = t;
    realOrigin_ = steadyNow();
    realOffset_ = t;
}

uint64_t Clock::now() const {
    if (manual_) return manualNow_;
    return realOffset_ + (steadyNow() - realOrigin_);
}

void Clock::advance(uint64_t nanoseconds) {
    if (manual_) manualNow_ += nanoseconds;
}

void Clock::waitUntil(uint64_t when) {
    if (manual_) {
        if (when > manualNow_) manualNow_ = when;
        return;
    }
    const uint64_t t = now();
    if (when > t) std::this_thread::sleep_for(std::chrono::nanoseconds(when - t));
}

Model &model() {
    static Model m;
    static const bool initialised = [] {
        m.reset();
        return true;
    }();
    (void)initialised;
    return m;
}

std::unique_ptr<Board> Model::makeBoard(int index) {
    auto board = makeOrNull<Board>();
    if (!board || !board->flash.allocate()) return nullptr;
    std::string serial = std::to_string(index + 1);
    // Index 0 gives VC00000001. The number must fit in 8 digits, or the unsigned padding length
    // would wrap.
    board->config.serial = "VC" + std::string(8 - serial.size(), '0') + serial;
    writeDefaultCalibration(board->flash);
    return board;
}

void Model::reset() {
    clock.reset();
    trace.clear();
    traceEnabled = false;
    scene = SceneConfig{};
    bandwidth = 340e6;
    boards.clear();
    if (auto first = makeBoard(0)) boards.push_back(std::move(first));
    // Handles outlive the reset, but the boards they pointed at were destroyed above.
    for (auto &h : handles) h->board = nullptr;
}

Board *Model::board(int index) {
    if (index < 0 || index >= static_cast<int>(boards.size())) return nullptr;
    return boards[static_cast<size_t>(index)].get();
}

// A position here can differ from the index board() takes: with board 1 of three unplugged, board
// 2 is at position 1.
std::vector<Board *> Model::attached() {
    std::vector<Board *> onBus;
    for (auto &b : boards)
        if (!b->unplugged) onBus.push_back(b.get());
    return onBus;
}

Handle *Model::handle(void *pointer) {
    // Only addresses are compared, so an unknown pointer gives null without being dereferenced.
    for (auto &h : handles)
        if (h.get() == pointer) return h.get();
    return nullptr;
}

void Model::unplug(Board &board) {
    // The board stays in the list, so its index and the indices of the others do not change.
    board.unplugged = true;
    for (auto &h : handles)
        if (h->board == &board) h->board = nullptr;
    board.openedBy = nullptr;
}

// pipeStrike is written only when a pipe strike falls due, so the caller must set it to None
// first.
Board *Model::operationBoard(Handle *handle, bool transfer, Strike &pipeStrike) {
    Board *board = handle != nullptr ? handle->board : nullptr;
    if (board == nullptr) return nullptr;
    switch (board->step(transfer)) {
        case Strike::None:
            break;
        case Strike::Unplug:
            unplug(*board);
            // The operation that meets this strike already finds no board.
            return nullptr;
        case Strike::VoltageDrop:
            board->forced[0] = FaultMode::Sticky;
            break;
        case Strike::TooMuchLight:
            board->forced[1] = FaultMode::Sticky;
            break;
        case Strike::MemoryFull:
            board->forced[3] = FaultMode::Sticky;
            break;
        case Strike::ProtectionLimit:
            board->forced[8] = FaultMode::Sticky;
            break;
        case Strike::PowerLoss:
            board->powerNeverUp = true;
            break;
        case Strike::PipeFail:
            pipeStrike = Strike::PipeFail;
            break;
        case Strike::PipeShort:
            pipeStrike = Strike::PipeShort;
            break;
    }
    return board;
}

void Model::record(std::string line) {
    if (traceEnabled) trace.push_back(std::move(line));
}

long noData(int timeoutMs) {
    Clock &clock = model().clock;
    // A time-out of 0 or less returns at once on either clock.
    if (!clock.manual() && timeoutMs > 0)
        clock.waitUntil(clock.now() + static_cast<uint64_t>(timeoutMs) * kMillisecond);
    return kTimeout;
}

}  // namespace vcam
