// The main loop's sense of time: the sleep balance of its idle passes and the end of the
// closing picture. Kept apart from the loop so that they run on a test's clock.
#pragma once

#include <cstdint>

namespace vexo::player {

// One idle sleep. With a positive balance, sleeps min(balance, 10) ms and returns that slice
// less the time that really passed, so oversleeping is paid back by later passes not
// sleeping; the debt is bounded at 100 ms. A balance of 0 or less sleeps nothing.
int32_t IdleSleep(int32_t balance, void (*sleepMs)(uint32_t ms));

// ClockMs values are compared by their difference, so the deadline holds across the clock's
// wrap.
inline bool DeadlinePassed(uint32_t now, uint32_t deadline) {
  return static_cast<int32_t>(now - deadline) > 0;
}

}  // namespace vexo::player
