#include "video/coefficients.h"

#include <algorithm>
#include <bit>

#include "video/group_walk.h"

namespace vexo::video {

namespace {

// Every decision is the next bit of the stream.
struct ReadDecisions {
  BitReader& r;
  // Takes the 0 bits ahead, at most n; how many.
  uint32_t Zeros(uint32_t n) {
    uint32_t taken = 0;
    for (;;) {
      if (r.count == 0) Refill(r);
      const uint32_t avail = std::min(r.count, n - taken);
      const uint32_t zeros = std::min(static_cast<uint32_t>(std::countr_zero(r.cache)), avail);
      Skip(r, zeros);
      taken += zeros;
      if (zeros < avail || taken == n) return taken;
    }
  }
  uint32_t Quiet(const uint8_t*, uint32_t n, uint32_t) { return Zeros(n); }
  uint32_t Unrefined(const uint8_t*, uint32_t n, uint32_t) { return Zeros(n); }
  bool Group(uint32_t, uint32_t, uint32_t) { return ReadBit(r); }
  bool Defer(uint32_t, uint32_t) { return ReadBit(r); }
  bool Negative(uint32_t) { return ReadBit(r); }
  bool Refine(uint32_t, uint32_t) { return ReadBit(r); }
  uint32_t Magnitude(uint32_t, uint32_t level) { return ReadBits(r, level); }
};

struct ReadCoefficientDecisions : ReadDecisions {
  uint32_t Planes() { return ReadBits(r, 4); }
};

struct ReadResidueDecisions : ReadDecisions {
  uint32_t Planes() { return ReadBits(r, 3) + 1; }
};

}  // namespace

// Both work on a copy of the reader: byte stores into the lists and blocks could alias the
// caller's reader, which would keep its cache out of registers.
void ReadCoefficients(BitReader& r, int16_t* coefficients) {
  BitReader local = r;
  ReadCoefficientDecisions bits{{local}};
  CoefficientPlanes(bits, coefficients);
  r = local;
}

void ReadResidue(BitReader& r, uint32_t limit, int8_t* residue) {
  BitReader local = r;
  ReadResidueDecisions bits{{local}};
  ResiduePlanes(bits, limit, residue);
  r = local;
}

}  // namespace vexo::video
