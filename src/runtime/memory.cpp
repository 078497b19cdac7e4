// MemAlloc/MemFree: zero-filled, 32-byte aligned blocks. The byte in front of a block holds
// its distance from the system allocation (33 to 64), the byte before that the origin tag
// (0: the system heap; no allocation hook is ever installed).
#include <cstdint>
#include <cstdlib>

#include "vexo/runtime.h"

namespace {
constexpr uint32_t kSlack = 64;
}

extern "C" {

void* MemAlloc(uint32_t size) {
  // The slack must fit beside the size in 32 bits, or a huge request would come back tiny.
  if (size == 0 || size > 0xFFFFFFFFu - kSlack) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::calloc(size_t{size} + kSlack, 1));
  if (!raw) return nullptr;
  const uint32_t offset = kSlack - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raw) & 31);
  uint8_t* block = raw + offset;
  block[-1] = static_cast<uint8_t>(offset);
  block[-2] = 0;
  return block;
}

void MemFree(void* block) {
  if (!block) return;
  auto* b = static_cast<uint8_t*>(block);
  std::free(b - b[-1]);
}

}  // extern "C"
