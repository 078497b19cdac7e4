// SSE2 block routines: 16 pixels of two rows per step, with the bytes of the plain-code
// vector formula (convert_init_c); single pixels at an odd start and the last few pixels are
// handed to that plain code.
#include <emmintrin.h>

#include <cstring>

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

#include "convert/converter.h"
#include "convert/tables.h"

namespace vexo::convert {
namespace {

// Copy of the kernel table taken at the start of convert_init_sse2, before any entry is replaced.
// The block routines call it for an odd first column, for tails shorter than 16 pixels, and for
// layouts they leave to the plain code, so it must be filled before any of them runs.
ConvertKernels g_c;  // the plain versions of these kernels

// The high halves of the signed 16-bit products. WebAssembly has no such instruction: the web
// build takes the products of the even and of the odd lanes as two dot products, which runs
// faster there than the SSE2 layer's two widening multiplies and a shuffle.
inline __m128i MulHi16(__m128i a, __m128i b) {
#if defined(__wasm_simd128__)
  // Each 32-bit lane keeps only the even 16-bit element of b, so the dot product is a_even*b_even.
  // A logical shift by 16 moves that product's high half into the even slot and leaves zeros above
  // it.
  const v128_t low = wasm_i32x4_splat(0xFFFF);
  const v128_t even = wasm_u32x4_shr(wasm_i32x4_dot_i16x8(a, wasm_v128_and(b, low)), 16);
  // Here only the odd element of b survives, so the dot product is a_odd*b_odd; clearing the low
  // 16 bits leaves its high half already in the odd slot for the OR.
  const v128_t odd = wasm_v128_andnot(wasm_i32x4_dot_i16x8(a, wasm_v128_andnot(b, low)), low);
  return wasm_v128_or(even, odd);
#else
  return _mm_mulhi_epi16(a, b);
#endif
}

inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// trunc(c * k / 32768) on lanes of c in -128..127, equal to the chroma tables' entries.
// The 32-bit product is held as high and low halves; k above 32767 adds c to the high half.
inline __m128i TruncMul(__m128i c, int32_t k) {
  // k is split as low + 65536*n, with low the signed low half. For 52299, low is -13237 and n is
  // 1, so c*k = c*low + (c << 16), which is why c is added to the high half below; -26639 and
  // -12837 fit in 16 bits and skip that step.
  int32_t low = static_cast<int16_t>(k & 0xFFFF);
  __m128i kv = _mm_set1_epi16(static_cast<int16_t>(low));
  __m128i lo = _mm_mullo_epi16(c, kv);
  __m128i hi = MulHi16(c, kv);
  if (k != low) hi = _mm_add_epi16(hi, c);
  // Bits 15..30 of the 32-bit product hi:lo give the floored product >> 15.
  __m128i floor = _mm_or_si128(_mm_slli_epi16(hi, 1), _mm_srli_epi16(lo, 15));
  __m128i negative = _mm_srai_epi16(hi, 15);
  __m128i exact = _mm_cmpeq_epi16(_mm_and_si128(lo, _mm_set1_epi16(0x7FFF)), _mm_setzero_si128());
  // For a negative product with nonzero low 15 bits, one is added to round toward zero. Example
  // c=-1, k=52299: hi:lo is -52299, the floor is -2 and the result is -1.
  return _mm_sub_epi16(floor, _mm_andnot_si128(exact, negative));  // toward zero
}

struct Offsets {
  // Each chroma sample covers two adjacent pixels.
  __m128i r[2], g[2], b[2];  // per pixel: pixels 0-7 and 8-15
};

// Chroma offsets of 16 pixels from 8 samples of each chroma row.
inline Offsets ChromaOffsets(const uint8_t* v, const uint8_t* u, bool swapped) {
  __m128i zero = _mm_setzero_si128();
  __m128i bias = _mm_set1_epi16(128);
  // The 8-bit samples are centred to -128..127, the range TruncMul is written for.
  __m128i cv = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(v), zero), bias);
  __m128i cu = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(u), zero), bias);
  // Exchanged tables: the V role reads U samples and takes the U coefficients.
  __m128i r = TruncMul(cv, swapped ? 66101 : 52299);
  __m128i g = _mm_add_epi16(TruncMul(cv, swapped ? -12837 : -26639),
                            TruncMul(cu, swapped ? -26639 : -12837));
  __m128i b = TruncMul(cu, swapped ? 52299 : 66101);
  // Unpacking each register with itself doubles every offset, so offsets for samples 0-3 cover
  // pixels 0-7 and samples 4-7 cover pixels 8-15.
  return {{_mm_unpacklo_epi16(r, r), _mm_unpackhi_epi16(r, r)},
          {_mm_unpacklo_epi16(g, g), _mm_unpackhi_epi16(g, g)},
          {_mm_unpacklo_epi16(b, b), _mm_unpackhi_epi16(b, b)}};
}

// (4 * max(Y - 16, 0) * 19077) >> 16 on 8 lanes.
inline __m128i Luma(__m128i y16) {
  // A saturating subtract sends Y below 16 to 0. With the shift by 2, the largest value is 956,
  // which stays positive for the signed high-half multiply. Example Y=235: 876*19077 >> 16 = 254.
  return MulHi16(_mm_slli_epi16(_mm_subs_epu16(y16, _mm_set1_epi16(16)), 2), _mm_set1_epi16(19077));
}

inline __m128i ClampChannel(__m128i v) {
  __m128i bias = _mm_set1_epi16(0x7F00);
  // A signed saturating add pins anything above 255 at 0x7FFF, and an unsigned saturating subtract
  // floors negatives at 0, so lanes end in 0..255. Example: 300 gives 255 and -50 gives 0.
  return _mm_subs_epu16(_mm_adds_epi16(v, bias), bias);
}

// 24-bit rows: the low three bytes of four 32-bit pixels, 12 bytes.
inline void Store3x4(uint8_t* d, __m128i px) {
  alignas(16) uint32_t t[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(t), px);
  // a takes pixel 0, pixel 1 and two bytes of pixel 2; b takes the last byte of pixel 2 and all of
  // pixel 3. The memcpy byte order assumes a little-endian host.
  uint64_t a = (t[0] & 0xFFFFFFu) | static_cast<uint64_t>(t[1] & 0xFFFFFFu) << 24 |
               static_cast<uint64_t>(t[2] & 0xFFFFu) << 48;
  uint32_t b = ((t[2] >> 16) & 0xFFu) | (t[3] & 0xFFFFFFu) << 8;
  std::memcpy(d, &a, 8);
  std::memcpy(d + 8, &b, 4);
}

// Four registers of four 32-bit pixels to 32- or 24-bit rows, optionally each pixel twice.
template <uint32_t kBpp, bool kWide>
inline void StorePixels32(uint8_t* d, const __m128i (&px)[4]) {
  for (int i = 0; i < 4; ++i) {
    if constexpr (kWide) {
      // Unpacking with itself gives p0 p0 p1 p1, so each register fills 32 bytes of a 32-bit row
      // or 24 bytes of a 24-bit row.
      __m128i lo = _mm_unpacklo_epi32(px[i], px[i]);
      __m128i hi = _mm_unpackhi_epi32(px[i], px[i]);
      if constexpr (kBpp == 4) {
        Store16(d + 32 * i, lo);
        Store16(d + 32 * i + 16, hi);
      } else {
        Store3x4(d + 24 * i, lo);
        Store3x4(d + 24 * i + 12, hi);
      }
    } else if constexpr (kBpp == 4) {
      Store16(d + 16 * i, px[i]);
    } else {
      Store3x4(d + 12 * i, px[i]);
    }
  }
}

// Interleaves four byte planes of 16 pixels into 32-bit pixels (first byte lowest).
inline void Interleave(__m128i b0, __m128i b1, __m128i b2, __m128i b3, __m128i (&px)[4]) {
  __m128i lo01 = _mm_unpacklo_epi8(b0, b1), hi01 = _mm_unpackhi_epi8(b0, b1);
  __m128i lo23 = _mm_unpacklo_epi8(b2, b3), hi23 = _mm_unpackhi_epi8(b2, b3);
  // px[0] holds pixels 0-3 and px[3] holds pixels 12-15.
  px[0] = _mm_unpacklo_epi16(lo01, lo23);
  px[1] = _mm_unpackhi_epi16(lo01, lo23);
  px[2] = _mm_unpacklo_epi16(hi01, hi23);
  px[3] = _mm_unpackhi_epi16(hi01, hi23);
}

template <bool kWide>
inline void Store16bit(uint8_t* d, __m128i p0, __m128i p1) {
  if constexpr (kWide) {
    Store16(d, _mm_unpacklo_epi16(p0, p0));
    Store16(d + 16, _mm_unpackhi_epi16(p0, p0));
    Store16(d + 32, _mm_unpacklo_epi16(p1, p1));
    Store16(d + 48, _mm_unpackhi_epi16(p1, p1));
  } else {
    Store16(d, p0);
    Store16(d + 16, p1);
  }
}

constexpr uint32_t Bpp(Family f) {
  // Families ordered up to kRgba count as 4 bytes and the two 24-bit families as 3; every other
  // value, including the packed YUV ones, counts as 2.
  return f <= kRgba ? 4 : (f == kBgr24 || f == kRgb24) ? 3 : 2;
}

struct Pack16Params {
  __m128i down[3], up[3];
};

Pack16Params Params16(const ColourTables& t) {
  Pack16Params p;
  for (int f = 0; f < 3; ++f) {
    // The count sits in the low 64 bits, as _mm_srl_epi16 and _mm_sll_epi16 read it. For example
    // bits=5 and shift=11 turn 200 into 25 << 11.
    p.down[f] = _mm_cvtsi32_si128(static_cast<int>(8 - t.bits[f]));
    p.up[f] = _mm_cvtsi32_si128(static_cast<int>(t.shift[f]));
  }
  return p;
}

template <Family F, bool kWide>
void ColourRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  // More than two rows go to EachPair with this same function. Below, each block computes its
  // chroma offsets once and uses them for every row in the call.
  if (rows > 2) return EachPair(p, col, count, rows, ColourRows<F, kWide>);
  const ColourTables& t = Tables();
  constexpr uint32_t bpp = Bpp(F);
  constexpr uint32_t step = kWide ? 2 * bpp : bpp;
  uint32_t c = col;
  const uint32_t end = col + count;
  // One pixel goes to the plain code so that c is even and c/2 indexes the chroma sample shared by
  // columns c and c+1.
  if ((c & 1) && c < end) g_c.colour[F][kWide](p, c++, 1, rows);
  Pack16Params pk{};
  if constexpr (bpp == 2) pk = Params16(t);
  const __m128i zero = _mm_setzero_si128();
  for (; c + 16 <= end; c += 16) {
    Offsets o = ChromaOffsets(p.v + c / 2, p.u + c / 2, t.swapped);
    for (uint32_t k = 0; k < rows; ++k) {
      __m128i y = Load16(p.luma[k] + c);
      __m128i l[2] = {Luma(_mm_unpacklo_epi8(y, zero)), Luma(_mm_unpackhi_epi8(y, zero))};
      __m128i R[2], G[2], B[2];
      for (int h = 0; h < 2; ++h) {
        R[h] = ClampChannel(_mm_add_epi16(l[h], o.r[h]));
        G[h] = ClampChannel(_mm_add_epi16(l[h], o.g[h]));
        B[h] = ClampChannel(_mm_add_epi16(l[h], o.b[h]));
      }
      // dst[k] is addressed relative to p.col0, with step bytes per source column.
      uint8_t* d = p.dst[k] + static_cast<size_t>(c - p.col0) * step;
      if constexpr (bpp == 2) {
        __m128i px[2];
        for (int h = 0; h < 2; ++h) {
          px[h] =
              _mm_or_si128(_mm_or_si128(_mm_sll_epi16(_mm_srl_epi16(R[h], pk.down[0]), pk.up[0]),
                                        _mm_sll_epi16(_mm_srl_epi16(G[h], pk.down[1]), pk.up[1])),
                           _mm_sll_epi16(_mm_srl_epi16(B[h], pk.down[2]), pk.up[2]));
        }
        if constexpr (F == kPacked16A4 || F == kPacked16A1) {
          __m128i a = Load16(p.alpha[k] + c);
          __m128i a16[2] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero)};
          for (int h = 0; h < 2; ++h) {
            // A4 keeps alpha's top 4 bits in bits 12-15 and A1 keeps its top bit in bit 15.
            // Example: alpha 200 gives 0xC000 and 0x8000.
            px[h] = _mm_or_si128(px[h], F == kPacked16A4
                                            ? _mm_slli_epi16(_mm_srli_epi16(a16[h], 4), 12)
                                            : _mm_slli_epi16(_mm_srli_epi16(a16[h], 7), 15));
          }
        }
        Store16bit<kWide>(d, px[0], px[1]);
      } else {
        // Lanes are already 0..255, so the unsigned pack only narrows them.
        __m128i r8 = _mm_packus_epi16(R[0], R[1]);
        __m128i g8 = _mm_packus_epi16(G[0], G[1]);
        __m128i b8 = _mm_packus_epi16(B[0], B[1]);
        // Families without alpha get zero in the fourth byte.
        __m128i a8 = (F == kBgra || F == kRgba) ? Load16(p.alpha[k] + c) : zero;
        __m128i px[4];
        constexpr bool blueFirst = F == kBgr0 || F == kBgra || F == kBgr24;
        Interleave(blueFirst ? b8 : r8, g8, blueFirst ? r8 : b8, a8, px);
        StorePixels32<bpp, kWide>(d, px);
      }
    }
  }
  // At most 15 pixels remain here.
  if (c < end) g_c.colour[F][kWide](p, c, end - c, rows);
}

template <Family F, bool kWide>
void GrayRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  // With no chroma, even and odd starting columns go through the same loop.
  if (rows > 2) return EachPair(p, col, count, rows, GrayRows<F, kWide>);
  const ColourTables& t = Tables();
  constexpr uint32_t bpp = Bpp(F);
  constexpr uint32_t step = kWide ? 2 * bpp : bpp;
  const __m128i zero = _mm_setzero_si128();
  uint32_t c = col;
  const uint32_t end = col + count;
  for (; c + 16 <= end; c += 16) {
    for (uint32_t k = 0; k < rows; ++k) {
      __m128i y = Load16(p.luma[k] + c);
      uint8_t* d = p.dst[k] + static_cast<size_t>(c - p.col0) * step;
      if constexpr (bpp == 2) {
        __m128i factor = _mm_set1_epi16(static_cast<int16_t>(t.grayFactor));
        __m128i bias = _mm_set1_epi16(static_cast<int16_t>(t.grayBias));
        __m128i rep = _mm_set1_epi16(static_cast<int16_t>(t.replication & 0xFFFF));
        __m128i px[2];
        for (int h = 0; h < 2; ++h) {
          __m128i y16 = h ? _mm_unpackhi_epi8(y, zero) : _mm_unpacklo_epi8(y, zero);
          // The unsigned high-half multiply is (sat(Y-16) * grayFactor) >> 16; the add and
          // subtract with grayBias that follow clamp the same way ClampChannel does.
          __m128i g = _mm_mulhi_epu16(_mm_subs_epu16(y16, _mm_set1_epi16(16)), factor);
          g = _mm_subs_epu16(_mm_adds_epi16(g, bias), bias);
          // The 16-bit pixel is the low half of the clamped level times the low 16 bits of
          // t.replication.
          px[h] = _mm_mullo_epi16(g, rep);
        }
        Store16bit<kWide>(d, px[0], px[1]);
      } else {
        // 255 * (Y - 16) / 219 for Y in 16..235, as (2n * 38155) >> 16.
        __m128i n =
            _mm_subs_epu8(_mm_min_epu8(_mm_max_epu8(y, _mm_set1_epi8(16)), _mm_set1_epi8(-21)),
                          _mm_set1_epi8(16));
        // The unsigned high-half multiply reads 38155 as unsigned even though its int16_t form is
        // negative. Example Y=235: n=219 and 438*38155 >> 16 = 255.
        __m128i m = _mm_set1_epi16(static_cast<int16_t>(38155));
        __m128i glo = _mm_mulhi_epu16(_mm_slli_epi16(_mm_unpacklo_epi8(n, zero), 1), m);
        __m128i ghi = _mm_mulhi_epu16(_mm_slli_epi16(_mm_unpackhi_epi8(n, zero), 1), m);
        __m128i g8 = _mm_packus_epi16(glo, ghi);
        __m128i px[4];
        // The gray level fills the first three bytes and the fourth is zero.
        Interleave(g8, g8, g8, zero, px);
        StorePixels32<bpp, kWide>(d, px);
      }
    }
  }
  if (c < end) g_c.gray[F][kWide](p, c, end - c, rows);
}

// Packed YUV: bytes only move. `kGray` stores 128 for both chroma bytes.
template <Family F, bool kGray, bool kWide>
void PackedRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  if (rows > 2) return EachPair(p, col, count, rows, PackedRows<F, kGray, kWide>);
  uint32_t c = col;
  const uint32_t end = col + count;
  // Packed YUV uses 2 bytes per source pixel, and 4 when wide.
  constexpr uint32_t step = kWide ? 4 : 2;
  RowFn fallback = kGray ? g_c.gray[F][kWide] : g_c.colour[F][kWide];
  // The U/V order follows the destination pixel's parity, which must match the column's.
  if (p.col0 & 1) return fallback(p, col, count, rows);
  // The odd column is handled alone so that c/2 lines up with a chroma sample.
  if ((c & 1) && c < end) fallback(p, c++, 1, rows);
  const __m128i gray = _mm_set1_epi8(static_cast<char>(0x80));
  for (; c + 16 <= end; c += 16) {
    // The gray variant puts 0x80 in every chroma byte, and 8 samples serve the 16 pixels.
    __m128i u = kGray ? gray : Load8(p.u + c / 2);
    __m128i v = kGray ? gray : Load8(p.v + c / 2);
    for (uint32_t k = 0; k < rows; ++k) {
      __m128i y = Load16(p.luma[k] + c);
      uint8_t* d = p.dst[k] + static_cast<size_t>(c - p.col0) * step;
      if constexpr (kWide) {
        // Each source pixel becomes a whole pair: Y U Y V with its chroma.
        __m128i ud = _mm_unpacklo_epi8(u, u), vd = _mm_unpacklo_epi8(v, v);
        // uv[0] is u0 v0 u0 v0 u1 v1 u1 v1 ..., chroma for pixels 0-7. Interleaving it with y0 y0
        // y1 y1 gives y0 u0 y0 v0 y1 u0 y1 v0 for YUY2.
        __m128i uv[2] = {_mm_unpacklo_epi8(ud, vd), _mm_unpackhi_epi8(ud, vd)};
        __m128i yy[2] = {_mm_unpacklo_epi8(y, y), _mm_unpackhi_epi8(y, y)};
        for (int h = 0; h < 2; ++h) {
          __m128i a = F == kYuy2 ? yy[h] : uv[h], b = F == kYuy2 ? uv[h] : yy[h];
          Store16(d + 32 * h, _mm_unpacklo_epi8(a, b));
          Store16(d + 32 * h + 16, _mm_unpackhi_epi8(a, b));
        }
      } else {
        // Without widening, u0 v0 u1 v1 interleaved with Y gives y0 u0 y1 v0 for YUY2, and the
        // swapped operands give u0 y0 v0 y1 for UYVY.
        __m128i uv = _mm_unpacklo_epi8(u, v);
        __m128i a = F == kYuy2 ? y : uv, b = F == kYuy2 ? uv : y;
        Store16(d, _mm_unpacklo_epi8(a, b));
        Store16(d + 16, _mm_unpackhi_epi8(a, b));
      }
    }
  }
  if (c < end) fallback(p, c, end - c, rows);
}

template <Family F>
void SetColour(ConvertKernels* k) {
  // Index 0 writes each pixel once and index 1 writes it twice.
  k->colour[F][0] = ColourRows<F, false>;
  k->colour[F][1] = ColourRows<F, true>;
}

template <Family F>
void SetGray(ConvertKernels* k) {
  k->gray[F][0] = GrayRows<F, false>;
  k->gray[F][1] = GrayRows<F, true>;
}

}  // namespace

void convert_init_sse2(ConvertKernels* k) {
  // The copy must precede the assignments below, or the fallbacks would call these same routines.
  // Entries not assigned here, such as gray for kBgra, kRgba, kPacked16A4 and kPacked16A1, keep
  // what k held.
  g_c = *k;
  SetColour<kBgr0>(k);
  SetColour<kRgb0>(k);
  SetColour<kBgra>(k);
  SetColour<kRgba>(k);
  SetColour<kBgr24>(k);
  SetColour<kRgb24>(k);
  SetColour<kPacked16>(k);
  SetColour<kPacked16A4>(k);
  SetColour<kPacked16A1>(k);
  SetGray<kBgr0>(k);
  SetGray<kRgb0>(k);
  SetGray<kBgr24>(k);
  SetGray<kRgb24>(k);
  SetGray<kPacked16>(k);
  k->colour[kYuy2][0] = PackedRows<kYuy2, false, false>;
  k->colour[kYuy2][1] = PackedRows<kYuy2, false, true>;
  k->gray[kYuy2][0] = PackedRows<kYuy2, true, false>;
  k->gray[kYuy2][1] = PackedRows<kYuy2, true, true>;
  k->colour[kUyvy][0] = PackedRows<kUyvy, false, false>;
  k->colour[kUyvy][1] = PackedRows<kUyvy, false, true>;
  k->gray[kUyvy][0] = PackedRows<kUyvy, true, false>;
  k->gray[kUyvy][1] = PackedRows<kUyvy, true, true>;
}

}  // namespace vexo::convert
