// Threads that run one job at a time, share by share: share 0 on the
// caller's thread, share t on started thread t, and run() returns when every
// share is done.
//
// A job is handed over and its end reported through two atomic counters. A
// thread that has finished a share watches for the next job for a while
// before it sleeps on the counter, and so does the caller for the last
// shares: jobs that come one after another (the stretches of one buffer, the
// buffers of a run fed back to back) then start and end without a wake-up,
// which costs tens of microseconds or more on a busy or virtual machine, as
// much as a share of a small job takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace orvane {

class WorkerPool {
  public:
    // Starts shares - 1 threads; throws std::system_error when one cannot start.
    explicit WorkerPool(uint32_t shares);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    uint32_t shares() const { return static_cast<uint32_t>(threads_.size()) + 1; }
    // Runs job(t) for every share t; the job must not throw.
    void run(const std::function<void(uint32_t)> &job);

  private:
    void serve(uint32_t share);
    void stop();

    const std::function<void(uint32_t)> *job_ = nullptr;  // set before generation_ moves on
    std::atomic<uint32_t> generation_{0};                  // one more for each job (and for the end)
    std::atomic<uint32_t> running_{0};                     // started threads still in the job
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> threads_;
};

}  // namespace orvane
