// Block comparison and motion search for the encoder: sums of absolute and squared differences
// of 8 x 8 blocks, and the search for the displacement (within +-15, source wholly inside the
// reference plane) that predicts a block best. Used by the plane coder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexo::encode {

uint32_t Sad8x8(const uint8_t* a, size_t pitchA, const uint8_t* b, size_t pitchB);
uint32_t Sse8x8(const uint8_t* a, size_t pitchA, const uint8_t* b, size_t pitchB);

struct Motion {
  int8_t x = 0;
  int8_t y = 0;
  bool operator==(const Motion&) const = default;
};

// A plane the search reads: the decoded area, width and height multiples of 8.
struct PlaneView {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t pitch = 0;
  const uint8_t* At(uint32_t x, uint32_t y) const { return data + y * pitch + x; }
};

struct MotionSearch {
  uint32_t steps = 8;       // rounds of the small-diamond refinement
  bool exhaustive = false;  // every displacement of the range
  uint32_t range = 0;       // the widest ring searched around the best candidate (0: none)
  float lambda = 0;         // SAD units per bit of motion code
  // Bits of each component's code by value + 15 (31 entries each), or null for none.
  const float* xBits = nullptr;
  const float* yBits = nullptr;
};

// Whether the 8 x 8 source at (x + m.x, y + m.y) lies inside the plane.
inline bool MotionInside(const PlaneView& ref, uint32_t x, uint32_t y, Motion m) {
  const int64_t sx = int64_t{x} + m.x, sy = int64_t{y} + m.y;
  return m.x >= -15 && m.x <= 15 && m.y >= -15 && m.y <= 15 && sx >= 0 && sy >= 0 &&
         sx + 8 <= ref.width && sy + 8 <= ref.height;
}

// The displacement with the lowest SAD plus motion cost, starting from the candidates (those
// outside the plane are passed over; the zero displacement is always tried). *sad receives
// the winner's SAD.
Motion SearchMotion(const uint8_t* src, size_t srcPitch, const PlaneView& ref, uint32_t x,
                    uint32_t y, std::span<const Motion> candidates, const MotionSearch& how,
                    uint32_t* sad);

}  // namespace vexo::encode
