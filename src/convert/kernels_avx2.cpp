// AVX2 block routines: 32 pixels of two rows per step for the 32-bit and 16-bit colour
// families and the packed-YUV copies at normal width; the rest of a span, and every other
// routine, stays with the SSE2 code.
#include <immintrin.h>

#include "convert/converter.h"
#include "convert/tables.h"

namespace vexo::convert {
namespace {

ConvertKernels g_sse2;  // the routines these replace, for the last pixels of a span

inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// trunc(c * k / 32768) on lanes of c in -128..127, as in the SSE2 routines.
inline __m256i TruncMul(__m256i c, int32_t k) {
  int32_t low = static_cast<int16_t>(k & 0xFFFF);
  __m256i kv = _mm256_set1_epi16(static_cast<int16_t>(low));
  __m256i lo = _mm256_mullo_epi16(c, kv);
  __m256i hi = _mm256_mulhi_epi16(c, kv);
  if (k != low) hi = _mm256_add_epi16(hi, c);
  __m256i floor = _mm256_or_si256(_mm256_slli_epi16(hi, 1), _mm256_srli_epi16(lo, 15));
  __m256i negative = _mm256_srai_epi16(hi, 15);
  __m256i exact =
      _mm256_cmpeq_epi16(_mm256_and_si256(lo, _mm256_set1_epi16(0x7FFF)), _mm256_setzero_si256());
  return _mm256_sub_epi16(floor, _mm256_andnot_si256(exact, negative));
}

// 32 bytes as two registers of 16-bit lanes, pixels 0-15 and 16-31 in order.
inline void Widen(__m256i bytes, __m256i (&out)[2]) {
  __m256i q = _mm256_permute4x64_epi64(bytes, 0xD8);
  out[0] = _mm256_unpacklo_epi8(q, _mm256_setzero_si256());
  out[1] = _mm256_unpackhi_epi8(q, _mm256_setzero_si256());
}

// Per-sample values of 16 chroma samples, each repeated for its two pixels.
inline void Repeat(__m256i perSample, __m256i (&out)[2]) {
  __m256i q = _mm256_permute4x64_epi64(perSample, 0xD8);
  out[0] = _mm256_unpacklo_epi16(q, q);
  out[1] = _mm256_unpackhi_epi16(q, q);
}

inline __m256i ClampChannel(__m256i v) {
  __m256i bias = _mm256_set1_epi16(0x7F00);
  return _mm256_subs_epu16(_mm256_adds_epi16(v, bias), bias);
}

constexpr bool Is32(Family f) {
  return f <= kRgba;
}
constexpr bool HasAlpha(Family f) {
  return f == kBgra || f == kRgba || f == kPacked16A4 || f == kPacked16A1;
}

// Eight 32-bit pixels in order, or each of them twice.
template <bool kWide>
inline void StoreEight(uint8_t* d, __m256i px) {
  if constexpr (kWide) {
    __m256i a = _mm256_unpacklo_epi32(px, px), b = _mm256_unpackhi_epi32(px, px);
    Store32(d, _mm256_permute2x128_si256(a, b, 0x20));
    Store32(d + 32, _mm256_permute2x128_si256(a, b, 0x31));
  } else {
    Store32(d, px);
  }
}

template <Family F, bool kWide>
void ColourRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  const ColourTables& t = Tables();
  constexpr uint32_t bpp = Is32(F) ? 4 : 2;
  constexpr uint32_t step = kWide ? 2 * bpp : bpp;
  uint32_t c = col;
  const uint32_t end = col + count;
  if ((c & 1) && c < end) g_sse2.colour[F][kWide](p, c++, 1, rows);
  __m128i down[3], up[3];
  for (int f = 0; f < 3; ++f) {
    down[f] = _mm_cvtsi32_si128(static_cast<int>(8 - t.bits[f]));
    up[f] = _mm_cvtsi32_si128(static_cast<int>(t.shift[f]));
  }
  const bool swapped = t.swapped;
  const __m256i bias = _mm256_set1_epi16(128);
  const __m256i luma = _mm256_set1_epi16(19077);
  const __m256i sixteen = _mm256_set1_epi16(16);
  for (; c + 32 <= end; c += 32) {
    __m256i cv = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(p.v + c / 2)), bias);
    __m256i cu = _mm256_sub_epi16(_mm256_cvtepu8_epi16(Load16(p.u + c / 2)), bias);
    __m256i offR[2], offG[2], offB[2];
    Repeat(TruncMul(cv, swapped ? 66101 : 52299), offR);
    Repeat(_mm256_add_epi16(TruncMul(cv, swapped ? -12837 : -26639),
                            TruncMul(cu, swapped ? -26639 : -12837)),
           offG);
    Repeat(TruncMul(cu, swapped ? 52299 : 66101), offB);
    for (uint32_t k = 0; k < rows; ++k) {
      __m256i y[2];
      Widen(Load32(p.luma[k] + c), y);
      __m256i R[2], G[2], B[2];
      for (int h = 0; h < 2; ++h) {
        __m256i l =
            _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_subs_epu16(y[h], sixteen), 2), luma);
        R[h] = ClampChannel(_mm256_add_epi16(l, offR[h]));
        G[h] = ClampChannel(_mm256_add_epi16(l, offG[h]));
        B[h] = ClampChannel(_mm256_add_epi16(l, offB[h]));
      }
      uint8_t* d = p.dst[k] + static_cast<size_t>(c - p.col0) * step;
      if constexpr (Is32(F)) {
        // packus leaves pixels 0-7, 16-23 | 8-15, 24-31; the interleaves then give four
        // pixels per lane, which the final lane exchange puts back in order.
        __m256i r8 = _mm256_packus_epi16(R[0], R[1]);
        __m256i g8 = _mm256_packus_epi16(G[0], G[1]);
        __m256i b8 = _mm256_packus_epi16(B[0], B[1]);
        __m256i a8 = HasAlpha(F) ? _mm256_permute4x64_epi64(Load32(p.alpha[k] + c), 0xD8)
                                 : _mm256_setzero_si256();
        constexpr bool blueFirst = F == kBgr0 || F == kBgra;
        __m256i first = blueFirst ? b8 : r8, third = blueFirst ? r8 : b8;
        __m256i lo01 = _mm256_unpacklo_epi8(first, g8), hi01 = _mm256_unpackhi_epi8(first, g8);
        __m256i lo23 = _mm256_unpacklo_epi8(third, a8), hi23 = _mm256_unpackhi_epi8(third, a8);
        __m256i q0 = _mm256_unpacklo_epi16(lo01, lo23), q1 = _mm256_unpackhi_epi16(lo01, lo23);
        __m256i q2 = _mm256_unpacklo_epi16(hi01, hi23), q3 = _mm256_unpackhi_epi16(hi01, hi23);
        constexpr uint32_t eight = kWide ? 64 : 32;
        StoreEight<kWide>(d, _mm256_permute2x128_si256(q0, q1, 0x20));
        StoreEight<kWide>(d + eight, _mm256_permute2x128_si256(q0, q1, 0x31));
        StoreEight<kWide>(d + 2 * eight, _mm256_permute2x128_si256(q2, q3, 0x20));
        StoreEight<kWide>(d + 3 * eight, _mm256_permute2x128_si256(q2, q3, 0x31));
      } else {
        __m256i px[2];
        for (int h = 0; h < 2; ++h) {
          px[h] = _mm256_or_si256(
              _mm256_or_si256(_mm256_sll_epi16(_mm256_srl_epi16(R[h], down[0]), up[0]),
                              _mm256_sll_epi16(_mm256_srl_epi16(G[h], down[1]), up[1])),
              _mm256_sll_epi16(_mm256_srl_epi16(B[h], down[2]), up[2]));
        }
        if constexpr (HasAlpha(F)) {
          __m256i a[2];
          Widen(Load32(p.alpha[k] + c), a);
          for (int h = 0; h < 2; ++h) {
            px[h] = _mm256_or_si256(px[h], F == kPacked16A4
                                               ? _mm256_slli_epi16(_mm256_srli_epi16(a[h], 4), 12)
                                               : _mm256_slli_epi16(_mm256_srli_epi16(a[h], 7), 15));
          }
        }
        for (int h = 0; h < 2; ++h) {
          if constexpr (kWide) {
            __m256i lo = _mm256_unpacklo_epi16(px[h], px[h]),
                    hi = _mm256_unpackhi_epi16(px[h], px[h]);
            Store32(d + 64 * h, _mm256_permute2x128_si256(lo, hi, 0x20));
            Store32(d + 64 * h + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
          } else {
            Store32(d + 32 * h, px[h]);
          }
        }
      }
    }
  }
  if (c < end) g_sse2.colour[F][kWide](p, c, end - c, rows);
}

template <Family F, bool kGray>
void PackedRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  RowFn rest = kGray ? g_sse2.gray[F][0] : g_sse2.colour[F][0];
  if ((p.col0 & 1) || (col & 1)) return rest(p, col, count, rows);
  uint32_t c = col;
  const uint32_t end = col + count;
  for (; c + 32 <= end; c += 32) {
    __m256i uv;
    if constexpr (kGray) {
      uv = _mm256_set1_epi8(static_cast<char>(0x80));
    } else {
      __m128i u = Load16(p.u + c / 2), v = Load16(p.v + c / 2);
      uv = _mm256_set_m128i(_mm_unpackhi_epi8(u, v), _mm_unpacklo_epi8(u, v));
    }
    for (uint32_t k = 0; k < rows; ++k) {
      __m256i y = Load32(p.luma[k] + c);
      __m256i a = F == kYuy2 ? y : uv, b = F == kYuy2 ? uv : y;
      __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      uint8_t* d = p.dst[k] + static_cast<size_t>(c - p.col0) * 2;
      Store32(d, _mm256_permute2x128_si256(lo, hi, 0x20));
      Store32(d + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
  }
  if (c < end) rest(p, c, end - c, rows);
}

template <Family F>
void SetColour(ConvertKernels* k) {
  k->colour[F][0] = ColourRows<F, false>;
  k->colour[F][1] = ColourRows<F, true>;
}

}  // namespace

void convert_init_avx2(ConvertKernels* k) {
  g_sse2 = *k;
  SetColour<kBgr0>(k);
  SetColour<kRgb0>(k);
  SetColour<kBgra>(k);
  SetColour<kRgba>(k);
  SetColour<kPacked16>(k);
  SetColour<kPacked16A4>(k);
  SetColour<kPacked16A1>(k);
  k->colour[kYuy2][0] = PackedRows<kYuy2, false>;
  k->gray[kYuy2][0] = PackedRows<kYuy2, true>;
  k->colour[kUyvy][0] = PackedRows<kUyvy, false>;
  k->gray[kUyvy][0] = PackedRows<kUyvy, true>;
}

}  // namespace vexo::convert
