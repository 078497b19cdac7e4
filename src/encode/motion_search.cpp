/*
 * SSE2 versions of the 8 x 8 block SAD and SSE, plus a motion search that scores each displacement
 * as SAD plus lambda times the motion-code bits. The search starts from zero displacement, then
 * tries either all of -15..15 or the given candidates followed by rings of radius 8, 4 and 2
 * (those not above how.range). It finishes with diamond and diagonal refinement. Every trial goes
 * through consider, which skips displacements outside the plane and keeps only strictly cheaper
 * ones.
 */
#include "encode/motion_search.h"

#include <emmintrin.h>

#include <cstring>

namespace vexo::encode {

namespace {

// Packs eight bytes from each of two rows into one register, so each psadbw covers 16 pixels.
inline __m128i TwoRows(const uint8_t* p, size_t pitch) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + pitch)));
}

}  // namespace

uint32_t Sad8x8(const uint8_t* a, size_t pa, const uint8_t* b, size_t pb) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    sum = _mm_add_epi64(sum, _mm_sad_epu8(TwoRows(a + r * pa, pa), TwoRows(b + r * pb, pb)));
  }
  // psadbw leaves one sum per 64-bit half, at 16-bit positions 0 and 4. Each half totals at most
  // 32 bytes x 255 = 8160, which fits in 16 bits.
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum) + _mm_extract_epi16(sum, 4));
}

uint32_t Sse8x8(const uint8_t* a, size_t pa, const uint8_t* b, size_t pb) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; ++r) {
    const __m128i x =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * pa)), zero);
    const __m128i y =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + r * pb)), zero);
    // Widening to 16 bits holds differences of -255..255; madd squares them and adds pairs into
    // 32-bit lanes, and the total of at most 64 x 65025 fits.
    const __m128i d = _mm_sub_epi16(x, y);
    sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
  }
  // 0x4E swaps the 64-bit halves and 0xB1 swaps neighbouring 32-bit lanes, leaving the full total
  // in lane 0.
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(sum));
}

Motion SearchMotion(const uint8_t* src, size_t srcPitch, const PlaneView& ref, uint32_t x,
                    uint32_t y, std::span<const Motion> candidates, const MotionSearch& how,
                    uint32_t* sadOut) {
  auto cost = [&](Motion m, uint32_t* sad) {
    *sad = Sad8x8(src, srcPitch, ref.At(x + m.x, y + m.y), ref.pitch);
    float bits = 0;
    // The tables are indexed by component + 15, mapping -15..15 onto 0..30.
    if (how.xBits) bits += how.xBits[m.x + 15];
    if (how.yBits) bits += how.yBits[m.y + 15];
    return static_cast<float>(*sad) + how.lambda * bits;
  };
  Motion best{};
  uint32_t bestSad = 0;
  // The block's own position is scored without a bounds check.
  float bestCost = cost(best, &bestSad);
  auto consider = [&](Motion m) {
    if (m == best || !MotionInside(ref, x, y, m)) return false;
    uint32_t sad;
    const float c = cost(m, &sad);
    // Ties keep the earlier choice, so zero displacement wins any tie with it.
    if (c >= bestCost) return false;
    best = m;
    bestCost = c;
    bestSad = sad;
    return true;
  };
  if (how.exhaustive) {
    for (int dy = -15; dy <= 15; ++dy) {
      for (int dx = -15; dx <= 15; ++dx)
        consider({static_cast<int8_t>(dx), static_cast<int8_t>(dy)});
    }
  } else {
    for (Motion m : candidates) consider(m);
    // Coarse rings around the best so far catch what the neighbours' displacements miss.
    for (int r : {8, 4, 2}) {
      if (r > static_cast<int>(how.range)) continue;
      // The centre is fixed for the whole ring: r = 4 around (1, 0) tries x from -3 to 5 and y
      // from -4 to 4; points outside the plane or the range are refused by MotionInside.
      const Motion centre = best;
      for (int dy = -r; dy <= r; dy += r) {
        for (int dx = -r; dx <= r; dx += r) {
          consider({static_cast<int8_t>(centre.x + dx), static_cast<int8_t>(centre.y + dy)});
        }
      }
    }
  }
  // Small diamond, then the diagonals once the diamond has settled.
  static constexpr int8_t kDiamond[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  static constexpr int8_t kSquare[4][2] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
  // Stops early once neither the diamond nor the diagonals improve on the centre.
  for (uint32_t step = 0; step < how.steps; ++step) {
    const Motion centre = best;
    for (const auto& d : kDiamond)
      consider({static_cast<int8_t>(centre.x + d[0]), static_cast<int8_t>(centre.y + d[1])});
    if (best == centre) {
      for (const auto& d : kSquare)
        consider({static_cast<int8_t>(centre.x + d[0]), static_cast<int8_t>(centre.y + d[1])});
      if (best == centre) break;
    }
  }
  *sadOut = bestSad;
  return best;
}

}  // namespace vexo::encode
