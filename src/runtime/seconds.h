// A time in seconds as the command lines take it: a plain decimal number ("12", "2.5", ".5"),
// kept exact as a fraction whose denominator is a power of ten.
#pragma once

#include <cstdint>

namespace vexo {

// False on anything but digits with at most one point, on no digit at all, and on more than 9
// digits on either side of the point.
inline bool ParseSeconds(const char* text, uint64_t* numerator, uint64_t* denominator) {
  if (!text || !*text) return false;
  uint64_t value = 0, scale = 1;
  int whole = 0, fraction = -1;
  for (const char* p = text; *p; ++p) {
    if (*p == '.' && fraction < 0) {
      fraction = 0;
      continue;
    }
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (fraction >= 0) {
      scale *= 10;
      if (++fraction > 9) return false;
    } else if (++whole > 9) {
      return false;
    }
  }
  if (whole == 0 && fraction <= 0) return false;
  *numerator = value;
  *denominator = scale;
  return true;
}

}  // namespace vexo
