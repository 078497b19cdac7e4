/*
 * Sleeps the idle loop in slices of at most 10 ms, measuring each slice with ClockMs so that
 * oversleeping becomes a debt capped at 100 ms.
 */
#include "player/loop_timing.h"

#include <algorithm>

#include "vexo/runtime.h"

namespace vexo::player {

int32_t IdleSleep(int32_t balance, void (*sleepMs)(uint32_t ms)) {
  if (balance <= 0) return balance;
  const uint32_t start = ClockMs();
  const int32_t slice = std::min(balance, 10);
  sleepMs(static_cast<uint32_t>(slice));
  const int32_t left = slice - static_cast<int32_t>(ClockMs() - start);
  return std::max(left, -100);
}

}  // namespace vexo::player
