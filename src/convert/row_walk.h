// The walk over the rows of a call that the wide vector routines share: the pointers of a row
// pair and the number of row groups. Each routine file is built for its own instruction set, so
// these stay local to the file that includes them (no inline function is shared between files
// built with different instruction sets).
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/converter.h"

namespace vexo::convert {
namespace {  // local to each including file: see above

// The pointers of a row pair, copied one by one (a whole-struct copy of fields just stored
// one by one stalls on store forwarding) into locals that the stores cannot alias. A call for
// more than two rows moves them on from pair to pair here, with everything else set up once.
struct Pointers {
  explicit Pointers(const RowPair& r)
      : dst{r.dst[0], r.dst[1]},
        luma{r.luma[0], r.luma[1]},
        alpha{r.alpha[0], r.alpha[1]},
        v(r.v),
        u(r.u),
        col0(r.col0),
        lumaStride(r.lumaStride),
        chromaStride(r.chromaStride),
        dstStride(r.dstStride) {}
  inline __attribute__((always_inline)) void Next() {
    for (int k = 0; k < 2; ++k) {
      dst[k] += dstStride;
      luma[k] += lumaStride;
      if (alpha[k]) alpha[k] += lumaStride;
    }
    v += chromaStride;
    u += chromaStride;
  }
  uint8_t* dst[2];
  const uint8_t* luma[2];
  const uint8_t* alpha[2];
  const uint8_t* v;
  const uint8_t* u;
  const uint32_t col0;
  const ptrdiff_t lumaStride, chromaStride, dstStride;
};

// Row groups of a call: one single row, or rows / 2 pairs.
constexpr uint32_t Groups(uint32_t rows) {
  return rows == 1 ? 1 : rows / 2;
}

// The columns of a blocks call in groups of kGroup, one group per step: a last group of fewer
// repeats its last column, which only writes that block again with the same bytes. Returns the
// number of groups.
template <uint32_t kGroup>
inline uint32_t ColumnGroups(const uint32_t* cols, uint32_t n, uint32_t (&x)[kMaxBlocks]) {
  static_assert(kMaxBlocks % kGroup == 0);
  for (uint32_t i = 0; i < n; ++i) x[i] = cols[i];
  for (uint32_t i = n; i % kGroup; ++i) x[i] = cols[n - 1];
  return (n + kGroup - 1) / kGroup;
}

}  // namespace
}  // namespace vexo::convert
