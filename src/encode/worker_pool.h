// A fixed set of threads that run one task together: the caller is worker 0 and the others
// wait between tasks. The movie encoder codes each plane's block rows on them.
//
//   WorkerPool pool(4);
//   pool.Run([&](uint32_t worker) { ... });  // returns when every worker has returned
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vexo::encode {

class WorkerPool {
 public:
  // threads: how many run each task, the caller included (at least 1).
  explicit WorkerPool(uint32_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  uint32_t size() const { return static_cast<uint32_t>(threads_.size()) + 1; }
  // task(worker) on every worker at once, worker 0 on this thread.
  void Run(const std::function<void(uint32_t)>& task);

  // The threads to use when asked for 0: one per core.
  static uint32_t Cores();

 private:
  void Loop(uint32_t worker);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_, finished_;
  const std::function<void(uint32_t)>* task_ = nullptr;
  uint64_t generation_ = 0;
  uint32_t running_ = 0;
  bool stop_ = false;
};

}  // namespace vexo::encode
