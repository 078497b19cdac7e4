// A clock the test drives: installs itself as ClockMs's source while alive.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/test_hooks.h"
#include "vexo/runtime.h"

namespace vexo::test {

class FakeClock {
 public:
  explicit FakeClock(uint32_t start = 1000) : now_(start) {
    ClockSetSource(&FakeClock::Read, this);
  }
  ~FakeClock() { ClockSetSource(nullptr, nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  void Set(uint32_t ms) { now_.store(ms); }
  void Advance(uint32_t ms) { now_.fetch_add(ms); }
  uint32_t Now() const { return now_.load(); }
  // Every reading moves the clock on by this many ms (0: frozen), so waiting loops end.
  void SetStepPerRead(uint32_t ms) { step_.store(ms); }

 private:
  static uint32_t Read(void* self) {
    auto* c = static_cast<FakeClock*>(self);
    return c->now_.fetch_add(c->step_.load());
  }
  std::atomic<uint32_t> now_;
  std::atomic<uint32_t> step_{0};
};

}  // namespace vexo::test
