// How long the process's threads can go without running, for tests that play in real time: on
// a loaded machine a device may run dry only because nothing ran for a good part of a second.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vexo::test {

// Measures how long the process's threads can go without running: a thread that asks to wake
// every 5 ms notes the longest time it waited.
class StallWatch {
 public:
  StallWatch()
      : thread_([this] {
          auto last = std::chrono::steady_clock::now();
          while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count();
            longestMs_ = std::max<int64_t>(longestMs_, ms);
            last = now;
          }
        }) {}
  ~StallWatch() {
    stop_ = true;
    thread_.join();
  }
  int64_t LongestMs() const { return longestMs_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> longestMs_{0};
  std::thread thread_;
};

}  // namespace vexo::test
