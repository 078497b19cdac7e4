/*
 * Runs one task on every thread at once: Run publishes a task pointer and bumps a generation count
 * under the mutex, each thread in Loop takes it once per generation, and Run waits until running_
 * falls to zero.
 */
#include "encode/worker_pool.h"

#include <algorithm>

namespace vexo::encode {

WorkerPool::WorkerPool(uint32_t threads) {
  // Starts at 1 because the caller is worker 0; asking for 0 or 1 threads starts none.
  for (uint32_t i = 1; i < std::max(threads, 1u); ++i)
    threads_.emplace_back([this, i] { Loop(i); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

uint32_t WorkerPool::Cores() {
  return std::max(std::thread::hardware_concurrency(), 1u);
}

void WorkerPool::Run(const std::function<void(uint32_t)>& task) {
  if (threads_.empty()) {
    task(0);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    running_ = static_cast<uint32_t>(threads_.size());
    ++generation_;
  }
  start_.notify_all();
  task(0);
  std::unique_lock<std::mutex> lock(mutex_);
  // Workers hold a pointer to the caller's task, so Run must not return before all have finished.
  finished_.wait(lock, [&] { return running_ == 0; });
  task_ = nullptr;
}

void WorkerPool::Loop(uint32_t worker) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(uint32_t)>* task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      task = task_;
    }
    (*task)(worker);
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the last worker to finish wakes Run.
    if (--running_ == 0) finished_.notify_one();
  }
}

}  // namespace vexo::encode
