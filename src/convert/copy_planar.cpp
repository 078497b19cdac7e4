#include "convert/copy_planar.h"

#include <cstring>
#include <utility>

#include "vexo/convert.h"

namespace vexo::convert {
namespace {

constexpr size_t kStringMoveBytes = 64 * 1024;

// A whole plane in one copy. On x86-64 the string move instruction keeps the stores flowing at
// the memory's pace where the library copy, past the second-level cache, runs about a tenth
// slower (frames of 1920x1080 and up); below that the two are alike.
void CopyPlane(uint8_t* to, const uint8_t* from, size_t bytes) {
#if defined(__x86_64__)
  if (bytes >= kStringMoveBytes) {
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(bytes) : : "memory");
    return;
  }
#endif
  std::memcpy(to, from, bytes);
}

}  // namespace

void CopyPlanar(const FrameArgs& a, uint32_t destHeight) {
  uint32_t x = a.x, y = a.y, width = a.width, height = a.height;
  // Chroma covers pixel pairs: an odd start moves on by one and shortens the extent.
  if ((x & 1) && width) ++x, --width;
  if ((y & 1) && height) ++y, --height;
  width &= ~1u;
  height &= ~1u;
  const size_t pitch = static_cast<size_t>(a.pitch);
  const size_t planeWidth = a.planeWidth;
  // Rows that follow one another in both planes are copied as one block.
  if (width == pitch && width == planeWidth) {
    CopyPlane(a.dest + y * pitch + x, a.planes, static_cast<size_t>(width) * height);
  } else {
    for (uint32_t r = 0; r < height; ++r) {
      std::memcpy(a.dest + (y + r) * pitch + x, a.planes + r * planeWidth, width);
    }
  }
  const uint8_t* first = a.planes + planeWidth * a.planeHeight;
  const uint8_t* second = first + static_cast<size_t>(a.planeHeight / 2) * (planeWidth / 2);
  if (a.flags & kCopySwapRedBlue) std::swap(first, second);
  const size_t cPitch = pitch / 2;
  uint8_t* d1 = a.dest + pitch * destHeight;
  uint8_t* d2 = d1 + cPitch * (destHeight / 2);
  bool gray = (a.flags & kCopyGrayscale) != 0;
  if (width / 2 == cPitch && width / 2 == planeWidth / 2) {
    size_t at = (y / 2) * cPitch + x / 2, bytes = static_cast<size_t>(width / 2) * (height / 2);
    if (gray) {
      std::memset(d1 + at, 128, bytes);
      std::memset(d2 + at, 128, bytes);
    } else {
      CopyPlane(d1 + at, first, bytes);
      CopyPlane(d2 + at, second, bytes);
    }
    return;
  }
  for (uint32_t r = 0; r < height / 2; ++r) {
    size_t at = (y / 2 + r) * cPitch + x / 2;
    if (gray) {
      std::memset(d1 + at, 128, width / 2);
      std::memset(d2 + at, 128, width / 2);
    } else {
      std::memcpy(d1 + at, first + r * (planeWidth / 2), width / 2);
      std::memcpy(d2 + at, second + r * (planeWidth / 2), width / 2);
    }
  }
}

}  // namespace vexo::convert
