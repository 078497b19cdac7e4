#include "player/loop_timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_clock.h"

namespace vexo::player {
namespace {

// Sleeps by moving the fake clock on by the time asked plus an overshoot.
test::FakeClock* g_clock = nullptr;
uint32_t g_overshoot = 0;
std::vector<uint32_t> g_slices;

void FakeSleep(uint32_t ms) {
  g_slices.push_back(ms);
  g_clock->Advance(ms + g_overshoot);
}

TEST(LoopTiming, OversleepingIsPaidBackAndTheDebtIsBounded) {
  test::FakeClock clock;
  g_clock = &clock;
  const struct {
    int32_t balance;
    uint32_t overshoot;
    int32_t after;
    std::vector<uint32_t> slices;
  } cases[] = {
      {0, 0, 0, {}},                            // nothing owed: no sleep
      {-40, 0, -40, {}},                        // a debt: no sleep, nothing changes
      {3, 0, 0, {3}},        {25, 0, 0, {10}},  // slices of at most 10 ms
      {3, 12, -12, {3}},                        // 12 ms overslept are owed
      {10, 500, -100, {10}},                    // a long stall owes at most 100 ms
  };
  for (const auto& c : cases) {
    g_overshoot = c.overshoot;
    g_slices.clear();
    EXPECT_EQ(IdleSleep(c.balance, FakeSleep), c.after) << c.balance << " + " << c.overshoot;
    EXPECT_EQ(g_slices, c.slices) << c.balance;
  }
  g_clock = nullptr;
}

TEST(LoopTiming, DeadlineHoldsAcrossTheClockWrap) {
  const struct {
    uint32_t now, deadline;
    bool passed;
  } cases[] = {
      {1000, 3250, false},
      {3250, 3250, false},
      {3251, 3250, true},
      // Set 2250 ms before the wrap, the deadline wraps to 954.
      {4294966000u, 954, false},
      {4294967295u, 954, false},
      {955, 954, true},
      // Set just before the wrap; the clock has wrapped past it.
      {10, 4294967290u, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DeadlinePassed(c.now, c.deadline), c.passed) << c.now << " " << c.deadline;
}

}  // namespace
}  // namespace vexo::player
