// ClockMs: milliseconds of the monotonic clock since the first call, or of a source that a
// test installs in its place.
#include <time.h>

#include <atomic>
#include <cstdint>

#include "runtime/test_hooks.h"
#include "vexo/runtime.h"

namespace {

std::atomic<ClockSource> gSource{nullptr};
std::atomic<void*> gContext{nullptr};

uint64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

}  // namespace

extern "C" {

uint32_t ClockMs(void) {
  if (ClockSource source = gSource.load(std::memory_order_acquire)) {
    return source(gContext.load(std::memory_order_acquire));
  }
  static const uint64_t start = MonotonicNs();
  return static_cast<uint32_t>((MonotonicNs() - start) / 1000000u);
}

void ClockSetSource(ClockSource source, void* context) {
  // The context goes first so that a reader that sees the new source also sees its context.
  if (source) gContext.store(context, std::memory_order_release);
  gSource.store(source, std::memory_order_release);
  if (!source) gContext.store(nullptr, std::memory_order_release);
}

}  // extern "C"
