// MemAlloc/MemFree and ClockMs.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/fake_clock.h"
#include "vexo/runtime.h"

namespace {

TEST(Memory, BlocksAreZeroedAndAligned) {
  for (uint32_t size : {1u, 31u, 32u, 33u, 4096u, 100000u}) {
    auto* b = static_cast<uint8_t*>(MemAlloc(size));
    ASSERT_NE(b, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u) << size;
    for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(b[i], 0) << size << " at " << i;
    b[size - 1] = 0xFF;  // the whole size is ours (the sanitizer checks the bounds)
    MemFree(b);
  }
}

TEST(Memory, RefusesSizesTheHeaderCannotJoin) {
  // 0, the marker 0xFFFFFFFF, and anything whose 64 bytes of slack would wrap in 32 bits.
  for (uint32_t size : {0u, 0xFFFFFFFFu, 0xFFFFFFC4u, 0xFFFFFFFFu - 63})
    EXPECT_EQ(MemAlloc(size), nullptr) << size;
  MemFree(nullptr);
}

TEST(Clock, MonotonicFromZero) {
  const uint32_t first = ClockMs();
  EXPECT_LT(first, 60000u);  // the clock counts from its first use in this process
  uint32_t last = first;
  for (int i = 0; i < 1000; ++i) {
    const uint32_t now = ClockMs();
    EXPECT_GE(now, last);
    last = now;
  }
}

TEST(Clock, SubstitutedSourceAndWrapAround) {
  {
    vexo::test::FakeClock clock(0xFFFFFFF0u);
    const uint32_t before = ClockMs();
    clock.Advance(0x20);
    const uint32_t after = ClockMs();
    EXPECT_EQ(after, 0x10u);
    EXPECT_EQ(after - before, 0x20u);  // differences survive the wrap
  }
  EXPECT_LT(ClockMs(), 60000u);  // the monotonic clock is back
}

}  // namespace
