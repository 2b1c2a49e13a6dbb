#include "processing/worker_pool.h"

#include <chrono>

namespace orvane {
namespace {

// How long a thread watches for the next job, or the caller for the last
// shares, before it sleeps: about a tenth of what a share of an 8 MiB buffer
// takes a core, a hundredth of the time between the buffers of a run at the
// link's rate.
constexpr auto kWatch = std::chrono::microseconds(200);

void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// True once done() holds, looking for at most kWatch; between the looks the
// core pauses and now and then yields to whatever else waits for it (a
// share's thread, say, on a machine with more threads than cores).
template <class Done>
bool watchFor(Done done) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + kWatch;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            pauseBriefly();
        }
        if (Clock::now() >= until) return done();
        std::this_thread::yield();
    }
}

}  // namespace

WorkerPool::WorkerPool(uint32_t shares) {
    try {
        for (uint32_t t = 1; t < shares; ++t) threads_.emplace_back([this, t] { serve(t); });
    } catch (...) {
        stop();  // the threads already started end
        throw;
    }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
    if (threads_.empty()) return;
    stopping_.store(true, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread &thread : threads_) thread.join();
    threads_.clear();
}

void WorkerPool::run(const std::function<void(uint32_t)> &job) {
    if (threads_.empty()) {
        job(0);
        return;
    }
    job_ = &job;
    running_.store(static_cast<uint32_t>(threads_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    job(0);
    if (watchFor([this] { return running_.load(std::memory_order_acquire) == 0; })) return;
    for (uint32_t left; (left = running_.load(std::memory_order_acquire)) != 0;) {
        running_.wait(left, std::memory_order_acquire);
    }
}

void WorkerPool::serve(uint32_t share) {
    uint32_t seen = 0;
    for (;;) {
        if (!watchFor([&] { return generation_.load(std::memory_order_acquire) != seen; })) {
            generation_.wait(seen, std::memory_order_acquire);
        }
        seen = generation_.load(std::memory_order_acquire);
        if (stopping_.load(std::memory_order_acquire)) return;
        (*job_)(share);
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_one();
    }
}

}  // namespace orvane
