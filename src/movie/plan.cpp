// The allocation plan: a movie's buffers are entered one by one and then taken, together with a
// record in front of them, from a single MemAlloc. Each entry is padded so that consecutive
// buffers start at staggered 32-byte steps modulo 1024, which keeps their rows from fighting
// over the same cache sets.
#include <array>

#include "movie/movie_internal.h"
#include "vexo/runtime.h"

namespace vexo::movie {
namespace {

struct PlanEntry {
  void* slot;
  PlanAssign assign;
  uint64_t size;  // with the pad
};

struct Plan {
  std::array<PlanEntry, 128> entries;
  uint32_t count = 0;
  uint64_t total = 0;
  bool overflow = false;  // more entries than fit, or a size no allocation can hold
};

// Opens run one at a time on the caller's thread, so the plan needs no lock.
Plan plan;

}  // namespace

void PlanAlloc(void* slot, PlanAssign assign, uint64_t size) {
  if (plan.count == plan.entries.size() || size > kLargestAllocation) {
    plan.overflow = true;
    return;
  }
  const uint64_t s = (size + 15) & ~uint64_t{15};
  // The pad is taken modulo 32 of an unsigned difference, so it is never negative.
  const uint64_t pad = ((plan.total / 32 - s / 32 + 1) % 32) * 32;
  plan.entries[plan.count++] = {slot, assign, s + pad};
  plan.total += s + pad;
}

void* AllocPlanned(uint64_t recordSize, uint32_t* memoryUsed) {
  // Rounded to 32 rather than 16 so that every planned buffer keeps MemAlloc's alignment.
  const uint64_t head = (recordSize + 31) & ~uint64_t{31};
  const uint64_t total = head + plan.total;
  uint8_t* block = nullptr;
  if (!plan.overflow && total <= kLargestAllocation) {
    *memoryUsed += static_cast<uint32_t>(plan.total + recordSize);
    block = static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(total)));
  }
  if (block) {
    uint64_t offset = head;
    for (uint32_t i = 0; i < plan.count; ++i) {
      plan.entries[i].assign(plan.entries[i].slot, block + offset);
      offset += plan.entries[i].size;
    }
  }
  plan = Plan{};
  return block;
}

}  // namespace vexo::movie
