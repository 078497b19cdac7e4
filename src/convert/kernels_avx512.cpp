// AVX-512 (F and BW) block routines: 64 pixels of a row per step for the colour families (32-,
// 24- and 16-bit) and the packed-YUV copies, where the wider registers pay on processors with
// full-width units, and grayscale rows of the same families. Anything shorter than a step stays
// with the AVX2 code.
//
// The arithmetic and the dword orders follow the AVX2 routines, over four lanes instead of
// two; the chroma sign is applied by a masked negation, as this instruction set has no sign.
#include <immintrin.h>

#include "convert/converter.h"
#include "convert/row_walk.h"
#include "convert/tables.h"

namespace vexo::convert {
namespace {

// The helpers below pass whole registers: each must be inlined into its loop.
#define ALWAYS_INLINE inline __attribute__((always_inline))

ConvertKernels g_avx2;  // the routines these replace, for the last pixels of a span

ALWAYS_INLINE __m512i Load64(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}
ALWAYS_INLINE __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ALWAYS_INLINE void Store64(uint8_t* p, __m512i v) {
  _mm512_storeu_si512(p, v);
}
ALWAYS_INLINE void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// A store that (kTall) writes the same bytes again one caller pitch further on: the doubled
// rows of options 1 and 4 from one conversion.
template <bool kTall>
ALWAYS_INLINE void Put64(uint8_t* p, __m512i v, ptrdiff_t pitch) {
  Store64(p, v);
  if constexpr (kTall) Store64(p + pitch, v);
}
template <bool kTall>
ALWAYS_INLINE void Put32(uint8_t* p, __m256i v, ptrdiff_t pitch) {
  Store32(p, v);
  if constexpr (kTall) Store32(p + pitch, v);
}
// A dword permutation (the zero-masking form: gcc 12 warns about the plain one's undefined
// source operand).
ALWAYS_INLINE __m512i Permute(__m512i index, __m512i v) {
  return _mm512_maskz_permutexvar_epi32(0xFFFF, index, v);
}

// 128-bit lanes of a (the lower two of the result) and b (the upper two) picked by kImm, in
// the zero-masking form for the same reason.
template <int kImm>
ALWAYS_INLINE __m512i Lanes(__m512i a, __m512i b) {
  return _mm512_maskz_shuffle_i64x2(0xFF, a, b, kImm);
}

ALWAYS_INLINE __m512i Splat16(int v) {
  return _mm512_set1_epi16(static_cast<int16_t>(v));
}

constexpr bool HasAlpha(Family f) {
  return f == kBgra || f == kRgba || f == kPacked16A4 || f == kPacked16A1;
}
constexpr bool BlueFirst(Family f) {
  return f == kBgr0 || f == kBgra || f == kBgr24;
}
constexpr uint32_t Bpp(Family f) {
  return f <= kRgba ? 4 : f <= kRgb24 ? 3 : 2;
}

// The dword order of 64 source pixels (dword j = pixels 4j..4j+3) in which the conversion
// takes them. 32- and 24-bit: lane L, position i holds dword 4i + L, and the interleave of
// four byte planes then yields pixels 0-15, 16-31, 32-47, 48-63. 16-bit: lane L holds
// pixels 8L..8L+7 and 32+8L..32+8L+7, and widening the bytes yields pixels 0-31 and 32-63.
template <Family F>
ALWAYS_INLINE __m512i Order() {
  if constexpr (Bpp(F) == 2) {
    return _mm512_setr_epi32(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  } else {
    return _mm512_setr_epi32(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  }
}

struct Chroma {
  __m512i r[2], gn[2], b[2];  // per pixel, green negated
};

ALWAYS_INLINE void Repeat(__m512i perSample, __m512i (&out)[2]) {
  out[0] = _mm512_unpacklo_epi16(perSample, perSample);
  out[1] = _mm512_unpackhi_epi16(perSample, perSample);
}

// floor(a2 * k / 65536) for a2 = 2|c|, k = 66101 = 65536 + 565 or any k below 65536.
template <int32_t K>
ALWAYS_INLINE __m512i Product(__m512i a2) {
  if constexpr (K > 65535) {
    return _mm512_add_epi16(a2, _mm512_mulhi_epu16(a2, Splat16(K - 65536)));
  } else {
    return _mm512_mulhi_epu16(a2, Splat16(K));
  }
}

// trunc(c * k / 32768) = sign(c) * floor(2|c| * k / 65536).
ALWAYS_INLINE __m512i Signed(__m512i magnitude, __mmask32 negative) {
  return _mm512_mask_sub_epi16(magnitude, negative, _mm512_setzero_si512(), magnitude);
}

// In each lane, the low three bytes of its four 32-bit pixels to dwords 0-2.
ALWAYS_INLINE __m512i Squeeze24(__m512i px) {
  return _mm512_shuffle_epi8(
      px, _mm512_maskz_broadcast_i32x4(
              0xFFFF, _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1)));
}

// Sixteen 32-bit pixels to d in the family's size: whole, or (24-bit) their low three bytes.
template <Family F, bool kTall>
ALWAYS_INLINE void PutSixteen(uint8_t* d, __m512i px, ptrdiff_t pitch) {
  if constexpr (Bpp(F) == 4) {
    Put64<kTall>(d, px, pitch);
  } else {
    // The twelve dwords of the squeezed lanes to the bottom: 48 bytes, stored under a mask.
    const __m512i together = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
    __m512i v = Permute(together, Squeeze24(px));
    _mm512_mask_storeu_epi32(d, 0x0FFF, v);
    if constexpr (kTall) _mm512_mask_storeu_epi32(d + pitch, 0x0FFF, v);
  }
}

// Sixty-four 32-bit pixels in order (sixteen per register) as 192 bytes of their low three
// bytes from d: three whole stores.
template <bool kTall>
ALWAYS_INLINE void PutSixtyFour24(uint8_t* d, __m512i p0, __m512i p1, __m512i p2, __m512i p3,
                                  ptrdiff_t pitch) {
  // Dwords 0-2 of each squeezed lane hold its pixels' bytes; 16 + i is dword i of the second
  // register.
  const __m512i first = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20);
  const __m512i second =
      _mm512_setr_epi32(5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25);
  const __m512i third =
      _mm512_setr_epi32(10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30);
  __m512i s0 = Squeeze24(p0), s1 = Squeeze24(p1), s2 = Squeeze24(p2), s3 = Squeeze24(p3);
  Put64<kTall>(d, _mm512_permutex2var_epi32(s0, first, s1), pitch);
  Put64<kTall>(d + 64, _mm512_permutex2var_epi32(s1, second, s2), pitch);
  Put64<kTall>(d + 128, _mm512_permutex2var_epi32(s2, third, s3), pitch);
}

// Pixels 0-7 and 8-15 of sixteen 32-bit pixels, each twice, as sixteen.
ALWAYS_INLINE __m512i TwiceLow(__m512i px) {
  return Permute(_mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7), px);
}
ALWAYS_INLINE __m512i TwiceHigh(__m512i px) {
  return Permute(_mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15), px);
}

// Sixteen 32-bit pixels, each written twice, as 32 pixels from d.
template <Family F, bool kTall>
ALWAYS_INLINE void PutTwice(uint8_t* d, __m512i px, ptrdiff_t pitch) {
  PutSixteen<F, kTall>(d, TwiceLow(px), pitch);
  PutSixteen<F, kTall>(d + 16 * Bpp(F), TwiceHigh(px), pitch);
}

// From 32 chroma samples of each plane, widened to words in order, for the family's order.
template <Family F, bool kSwapped>
ALWAYS_INLINE Chroma ChromaOffsetsOfWords(__m512i vWords, __m512i uWords) {
  const __m512i bias = Splat16(128);
  __m512i cv = _mm512_sub_epi16(Permute(Order<F>(), vWords), bias);
  __m512i cu = _mm512_sub_epi16(Permute(Order<F>(), uWords), bias);
  __mmask32 nv = _mm512_movepi16_mask(cv), nu = _mm512_movepi16_mask(cu);
  __m512i av = _mm512_slli_epi16(_mm512_abs_epi16(cv), 1);
  __m512i au = _mm512_slli_epi16(_mm512_abs_epi16(cu), 1);
  constexpr int32_t kR = kSwapped ? 66101 : 52299, kB = kSwapped ? 52299 : 66101;
  constexpr int32_t kGv = kSwapped ? 12837 : 26639, kGu = kSwapped ? 26639 : 12837;
  Chroma o;
  Repeat(Signed(Product<kR>(av), nv), o.r);
  Repeat(Signed(Product<kB>(au), nu), o.b);
  Repeat(_mm512_add_epi16(Signed(Product<kGv>(av), nv), Signed(Product<kGu>(au), nu)), o.gn);
  return o;
}

template <Family F, bool kSwapped>
ALWAYS_INLINE Chroma ChromaOffsets(__m256i vBytes, __m256i uBytes) {
  return ChromaOffsetsOfWords<F, kSwapped>(_mm512_cvtepu8_epi16(vBytes),
                                           _mm512_cvtepu8_epi16(uBytes));
}

// 16-bit packing of clamped channel bytes, as in the AVX2 routines: (channel >> (8 - bits))
// << position is (channel & mask) << (position - (8 - bits)) for the two upper fields.
struct Pack16 {
  __m512i mask[2];   // top and middle fields
  __m128i shift[2];  // top and middle fields, left; the low field sits at bit 0
  __m128i lowDown;   // the low field, right
};
template <Family F>
ALWAYS_INLINE Pack16 MakePack16() {
  Pack16 k{};
  if constexpr (Bpp(F) == 2) {
    const ColourTables& t = Tables();
    for (int f = 0; f < 2; ++f) {
      k.mask[f] = _mm512_set1_epi8(static_cast<char>((0xFFu << (8 - t.bits[f])) & 0xFF));
    }
    k.shift[0] = _mm_cvtsi32_si128(static_cast<int>(t.shift[0] - (8 - t.bits[0])));
    k.shift[1] = _mm_cvtsi32_si128(static_cast<int>(t.shift[1] - (8 - t.bits[1])));
    k.lowDown = _mm_cvtsi32_si128(static_cast<int>(8 - t.bits[2]));
  }
  return k;
}

// Channel bytes (and alpha) in the 16-bit order to sixteen-bit pixels 0-31 (h = 0) or 32-63.
template <Family F>
ALWAYS_INLINE __m512i Pack16Bit(const Pack16& k, __m512i r, __m512i g, __m512i b, __m512i a,
                                int h) {
  const __m512i zero = _mm512_setzero_si512();
  auto widen = [&](__m512i v) {
    return h ? _mm512_unpackhi_epi8(v, zero) : _mm512_unpacklo_epi8(v, zero);
  };
  __m512i p = _mm512_or_si512(
      _mm512_or_si512(_mm512_sll_epi16(widen(_mm512_and_si512(r, k.mask[0])), k.shift[0]),
                      _mm512_sll_epi16(widen(_mm512_and_si512(g, k.mask[1])), k.shift[1])),
      _mm512_srl_epi16(widen(b), k.lowDown));
  if constexpr (HasAlpha(F)) {
    // (a >> 4) << 12 is (a & 0xF0) << 8; (a >> 7) << 15 is (a & 0x80) << 8.
    __m512i top =
        _mm512_and_si512(a, _mm512_set1_epi8(static_cast<char>(F == kPacked16A4 ? 0xF0 : 0x80)));
    p = _mm512_or_si512(p, h ? _mm512_unpackhi_epi8(zero, top) : _mm512_unpacklo_epi8(zero, top));
  }
  return p;
}

// Thirty-two 16-bit pixels in order: pixels 16i..16i+15 (i = 0, 1) to d[i], each once or (kWide)
// twice, or (kRun, d[1] following d[0]) in one store.
template <bool kWide, bool kTall, bool kRun>
ALWAYS_INLINE void Put16Bit(uint8_t* d0, uint8_t* d1, __m512i px, ptrdiff_t pitch) {
  if constexpr (kWide) {
    // Per lane L the unpacks give pixels 8L..8L+3 and 8L+4..8L+7 doubled; these put them in
    // order.
    const __m512i firstHalves = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i secondHalves = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    __m512i lo = _mm512_unpacklo_epi16(px, px), hi = _mm512_unpackhi_epi16(px, px);
    Put64<kTall>(d0, _mm512_permutex2var_epi64(lo, firstHalves, hi), pitch);
    Put64<kTall>(d1, _mm512_permutex2var_epi64(lo, secondHalves, hi), pitch);
  } else if constexpr (kRun) {
    Put64<kTall>(d0, px, pitch);
  } else {
    Put32<kTall>(d0, _mm512_maskz_extracti64x4_epi64(0xFF, px, 0), pitch);
    Put32<kTall>(d1, _mm512_maskz_extracti64x4_epi64(0xFF, px, 1), pitch);
  }
}

// Four byte planes of 64 pixels in the 32- and 24-bit order (first, second and third channel,
// fourth byte) as 32- or 24-bit pixels, each sixteen to their own place as for ColourStep.
template <Family F, bool kWide, bool kTall, bool kRun>
ALWAYS_INLINE void PutChannels(uint8_t* const (&d)[4], __m512i first, __m512i g, __m512i third,
                               __m512i a, ptrdiff_t pitch) {
  __m512i lo01 = _mm512_unpacklo_epi8(first, g), hi01 = _mm512_unpackhi_epi8(first, g);
  __m512i lo23 = _mm512_unpacklo_epi8(third, a), hi23 = _mm512_unpackhi_epi8(third, a);
  __m512i q0 = _mm512_unpacklo_epi16(lo01, lo23), q1 = _mm512_unpackhi_epi16(lo01, lo23);
  __m512i q2 = _mm512_unpacklo_epi16(hi01, hi23), q3 = _mm512_unpackhi_epi16(hi01, hi23);
  if constexpr (Bpp(F) == 3 && kRun) {
    // Consecutive places: whole stores of the packed bytes.
    if constexpr (kWide) {
      PutSixtyFour24<kTall>(d[0], TwiceLow(q0), TwiceHigh(q0), TwiceLow(q1), TwiceHigh(q1), pitch);
      PutSixtyFour24<kTall>(d[2], TwiceLow(q2), TwiceHigh(q2), TwiceLow(q3), TwiceHigh(q3), pitch);
    } else {
      PutSixtyFour24<kTall>(d[0], q0, q1, q2, q3, pitch);
    }
  } else if constexpr (kWide) {
    // Register by register: an array of them indexed in a loop went through memory, its wide
    // loads waiting on the stores just made.
    PutTwice<F, kTall>(d[0], q0, pitch);
    PutTwice<F, kTall>(d[1], q1, pitch);
    PutTwice<F, kTall>(d[2], q2, pitch);
    PutTwice<F, kTall>(d[3], q3, pitch);
  } else {
    PutSixteen<F, kTall>(d[0], q0, pitch);
    PutSixteen<F, kTall>(d[1], q1, pitch);
    PutSixteen<F, kTall>(d[2], q2, pitch);
    PutSixteen<F, kTall>(d[3], q3, pitch);
  }
}

// 64 pixels to 32-, 24- or 16-bit pixels, each sixteen to their own place: pixels 16i..16i+15 to
// d[i] (the next pixels of the row, those of the row below, or blocks of 16 apart). Under kRun
// the places follow each other, which lets 24-bit pixels go out in whole stores.
template <Family F, bool kWide, bool kTall = false, bool kRun = false>
ALWAYS_INLINE void ColourStep(__m512i yBytes, __m512i aBytes, uint8_t* const (&d)[4],
                              const Chroma& o, const Pack16& pk, ptrdiff_t pitch = 0) {
  const __m512i zero = _mm512_setzero_si512();
  __m512i y = Permute(Order<F>(), yBytes);
  __m512i ys = _mm512_subs_epu8(y, _mm512_set1_epi8(16));
  const __m512i k = Splat16(19077);
  __m512i l0 = _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_unpacklo_epi8(ys, zero), 2), k);
  __m512i l1 = _mm512_mulhi_epi16(_mm512_slli_epi16(_mm512_unpackhi_epi8(ys, zero), 2), k);
  __m512i r = _mm512_packus_epi16(_mm512_add_epi16(l0, o.r[0]), _mm512_add_epi16(l1, o.r[1]));
  __m512i g = _mm512_packus_epi16(_mm512_sub_epi16(l0, o.gn[0]), _mm512_sub_epi16(l1, o.gn[1]));
  __m512i b = _mm512_packus_epi16(_mm512_add_epi16(l0, o.b[0]), _mm512_add_epi16(l1, o.b[1]));
  __m512i a = zero;
  if constexpr (HasAlpha(F)) a = Permute(Order<F>(), aBytes);
  if constexpr (Bpp(F) == 2) {
    Put16Bit<kWide, kTall, kRun>(d[0], d[1], Pack16Bit<F>(pk, r, g, b, a, 0), pitch);
    Put16Bit<kWide, kTall, kRun>(d[2], d[3], Pack16Bit<F>(pk, r, g, b, a, 1), pitch);
    return;
  }
  PutChannels<F, kWide, kTall, kRun>(d, BlueFirst(F) ? b : r, g, BlueFirst(F) ? r : b, a, pitch);
}

// As in the AVX2 routines, the rows of a pair one after the other, the chroma of up to 2048
// pixels kept for the second row.
constexpr uint32_t kChunkSteps = 32;

template <Family F, bool kWide, bool kSwapped, bool kTall>
void ColourSteps(const RowPair& in, uint32_t first, uint32_t end, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  constexpr uint32_t step = (kWide ? 2 : 1) * Bpp(F);
  const Pack16 pk = MakePack16<F>();
  Chroma o[kChunkSteps];
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t c = first; c + 64 <= end;) {
      uint32_t n = (end - c) / 64 < kChunkSteps ? (end - c) / 64 : kChunkSteps;
      for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
        uint8_t* d = p.dst[k] + static_cast<size_t>(c - p.col0) * step;
        for (uint32_t i = 0, x = c; i < n; ++i, x += 64, d += 64 * step) {
          if (k == 0) o[i] = ChromaOffsets<F, kSwapped>(Load32(p.v + x / 2), Load32(p.u + x / 2));
          __m512i a = HasAlpha(F) ? Load64(p.alpha[k] + x) : _mm512_setzero_si512();
          uint8_t* const to[4] = {d, d + 16 * step, d + 32 * step, d + 48 * step};
          ColourStep<F, kWide, kTall, true>(Load64(p.luma[k] + x), a, to, o[i], pk, pitch);
        }
      }
      c += 64 * n;
    }
  }
}

// Both rows' 32 bytes from column x in one register: row 0 below, row 1 above (the merging
// insert, for the same reason as Permute's masked form).
ALWAYS_INLINE __m512i LoadTwo(const uint8_t* row0, const uint8_t* row1) {
  __m512i low = _mm512_castsi256_si512(Load32(row0));
  return _mm512_mask_inserti64x4(low, 0xFF, low, Load32(row1), 1);
}
// 16 bytes twice: the chroma of 32 pixels for both rows of a pair.
ALWAYS_INLINE __m256i LoadChromaTwice(const uint8_t* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 32 pixels from column x on each row of every pair of the call, as one step per pair: the
// shared chroma serves both halves of the registers.
template <Family F, bool kWide, bool kSwapped, bool kTall>
void SplitSteps(const RowPair& in, uint32_t x, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  constexpr uint32_t step = (kWide ? 2 : 1) * Bpp(F);
  const size_t at = static_cast<size_t>(x - p.col0) * step;
  const Pack16 pk = MakePack16<F>();
  for (uint32_t j = 0; j < rows / 2; ++j, p.Next()) {
    Chroma o =
        ChromaOffsets<F, kSwapped>(LoadChromaTwice(p.v + x / 2), LoadChromaTwice(p.u + x / 2));
    __m512i a = _mm512_setzero_si512();
    if constexpr (HasAlpha(F)) a = LoadTwo(p.alpha[0] + x, p.alpha[1] + x);
    uint8_t* const to[4] = {p.dst[0] + at, p.dst[0] + at + 16 * step, p.dst[1] + at,
                            p.dst[1] + at + 16 * step};
    ColourStep<F, kWide, kTall>(LoadTwo(p.luma[0] + x, p.luma[1] + x), a, to, o, pk, pitch);
  }
}

// 16 bytes from each of four columns of a row, the first in the lowest lane.
ALWAYS_INLINE __m512i LoadFour(const uint8_t* row, uint32_t x0, uint32_t x1, uint32_t x2,
                               uint32_t x3) {
  auto at = [&](uint32_t x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)); };
  __m512i v = _mm512_castsi128_si512(at(x0));
  v = _mm512_mask_inserti32x4(v, 0xFFFF, v, at(x1), 1);
  v = _mm512_mask_inserti32x4(v, 0xFFFF, v, at(x2), 2);
  return _mm512_mask_inserti32x4(v, 0xFFFF, v, at(x3), 3);
}
ALWAYS_INLINE __m512i LoadFour(const uint8_t* row, const uint32_t* x) {
  return LoadFour(row, x[0], x[1], x[2], x[3]);
}
// The 8 chroma samples of each of four 16-pixel blocks, widened to words, block L in lane L.
// Each load ends with the block's samples: the 8 bytes before them are always inside the
// plane block (the luma plane precedes both chroma planes), the 8 after them may not be.
ALWAYS_INLINE __m512i LoadChromaFour(const uint8_t* row, const uint32_t* x) {
  return _mm512_unpackhi_epi8(LoadFour(row - 8, x[0] / 2, x[1] / 2, x[2] / 2, x[3] / 2),
                              _mm512_setzero_si512());
}

// Blocks of 16 pixels at the given columns on every row of the call, four per step. For each
// row pair the chroma of every group is worked out first, then each row is converted: loads
// from scattered places among a stream of stores would wait on them.
template <Family F, bool kSwapped>
void ColourBlocks(const RowPair& in, const uint32_t* cols, uint32_t n, uint32_t rows) {
  uint32_t x[kMaxBlocks];
  const uint32_t groups = ColumnGroups<4>(cols, n, x);
  Pointers p(in);
  const Pack16 pk = MakePack16<F>();
  Chroma o[kMaxBlocks / 4];
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t g = 0; g < groups; ++g) {
      o[g] = ChromaOffsetsOfWords<F, kSwapped>(LoadChromaFour(p.v, x + 4 * g),
                                               LoadChromaFour(p.u, x + 4 * g));
    }
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t* c = x + 4 * g;
        auto at = [&](uint32_t b) { return p.dst[k] + (c[b] - p.col0) * Bpp(F); };
        uint8_t* const to[4] = {at(0), at(1), at(2), at(3)};
        __m512i a = _mm512_setzero_si512();
        if constexpr (HasAlpha(F)) a = LoadFour(p.alpha[k], c);
        ColourStep<F, false>(LoadFour(p.luma[k], c), a, to, o[g], pk);
      }
    }
  }
}

template <Family F>
void ColourBlockRows(const RowPair& p, const uint32_t* cols, uint32_t n, uint32_t rows) {
  (Tables().swapped ? ColourBlocks<F, true> : ColourBlocks<F, false>)(p, cols, n, rows);
}

template <Family F, bool kWide, bool kTall>
void ColourRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  RowFn rest = kTall ? g_avx2.colourTall[F][kWide] : g_avx2.colour[F][kWide];
  uint32_t c = col;
  const uint32_t end = col + count;
  if ((c & 1) && c < end) rest(p, c++, 1, rows);
  uint32_t whole = c + (end - c) / 64 * 64;
  bool swapped = Tables().swapped;
  if (whole > c) {
    (swapped ? ColourSteps<F, kWide, true, kTall>
             : ColourSteps<F, kWide, false, kTall>)(p, c, whole, rows);
  }
  if (rows > 1 && whole + 32 <= end) {
    (swapped ? SplitSteps<F, kWide, true, kTall> : SplitSteps<F, kWide, false, kTall>)(p, whole,
                                                                                       rows);
    whole += 32;
  }
  if (whole < end) rest(p, whole, end - whole, rows);
}

// Grayscale rows, 64 pixels per step, with the AVX2 routines' arithmetic.
template <Family F, bool kWide, bool kTall>
void GraySteps(const RowPair& in, uint32_t first, uint32_t end, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  constexpr uint32_t step = (kWide ? 2 : 1) * Bpp(F);
  const __m512i zero = _mm512_setzero_si512();
  const ColourTables& t = Tables();
  const __m512i factor = Splat16(t.grayFactor), bias = Splat16(t.grayBias);
  const __m512i rep = Splat16(static_cast<int>(t.replication & 0xFFFF));
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      const uint8_t* luma = p.luma[k];
      uint8_t* d = p.dst[k] + static_cast<size_t>(first - p.col0) * step;
      for (uint32_t c = first; c + 64 <= end; c += 64, d += 64 * step) {
        uint8_t* const to[4] = {d, d + 16 * step, d + 32 * step, d + 48 * step};
        __m512i y = Permute(Order<F>(), Load64(luma + c));
        if constexpr (Bpp(F) == 2) {
          // Field-sized gray, clamped by a saturating add and subtract, times the replication.
          __m512i ys = _mm512_subs_epu8(y, _mm512_set1_epi8(16));
          auto pixels = [&](__m512i y16) {
            __m512i g = _mm512_mulhi_epu16(y16, factor);
            return _mm512_mullo_epi16(_mm512_subs_epu16(_mm512_adds_epi16(g, bias), bias), rep);
          };
          Put16Bit<kWide, kTall, true>(to[0], to[1], pixels(_mm512_unpacklo_epi8(ys, zero)), pitch);
          Put16Bit<kWide, kTall, true>(to[2], to[3], pixels(_mm512_unpackhi_epi8(ys, zero)), pitch);
        } else {
          // 255 * (Y - 16) / 219 for Y in 16..235, as (2n * 38155) >> 16.
          __m512i n = _mm512_subs_epu8(
              _mm512_min_epu8(_mm512_max_epu8(y, _mm512_set1_epi8(16)), _mm512_set1_epi8(-21)),
              _mm512_set1_epi8(16));
          const __m512i m = Splat16(38155);
          __m512i lo = _mm512_mulhi_epu16(_mm512_slli_epi16(_mm512_unpacklo_epi8(n, zero), 1), m);
          __m512i hi = _mm512_mulhi_epu16(_mm512_slli_epi16(_mm512_unpackhi_epi8(n, zero), 1), m);
          __m512i g8 = _mm512_packus_epi16(lo, hi);
          PutChannels<F, kWide, kTall, true>(to, g8, g8, g8, zero, pitch);
        }
      }
    }
  }
}

template <Family F, bool kWide, bool kTall>
void GrayRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  const uint32_t end = col + count;
  uint32_t whole = col + count / 64 * 64;
  if (whole > col) GraySteps<F, kWide, kTall>(p, col, whole, rows);
  if (whole < end) {
    (kTall ? g_avx2.grayTall[F][kWide] : g_avx2.gray[F][kWide])(p, whole, end - whole, rows);
  }
}

// The chroma pairs (U in the low byte, V above) of 64 pixels from column x as words, in
// order: lane L holds pairs 8L..8L+7.
ALWAYS_INLINE __m512i ChromaPairs(const uint8_t* u, const uint8_t* v, uint32_t x) {
  return _mm512_or_si512(_mm512_cvtepu8_epi16(Load32(u + x / 2)),
                         _mm512_slli_epi16(_mm512_cvtepu8_epi16(Load32(v + x / 2)), 8));
}

// Packed YUV at normal width: 64 pixels of luma and their 32 chroma pairs per step.
template <Family F, bool kGray, bool kTall>
void PackedSteps(const RowPair& in, uint32_t first, uint32_t end, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  // Per lane the interleaves give pixels 16L..16L+7 and 16L+8..16L+15; these put them in order.
  const __m512i firstHalves = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i secondHalves = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      const uint8_t* luma = p.luma[k];
      uint8_t* d = p.dst[k] + static_cast<size_t>(first - p.col0) * 2;
      for (uint32_t c = first; c + 64 <= end; c += 64, d += 128) {
        __m512i uv = _mm512_set1_epi8(static_cast<char>(0x80));
        if constexpr (!kGray) {
          uv = ChromaPairs(p.u, p.v, c);
        }
        __m512i y = Load64(luma + c);
        __m512i a = F == kYuy2 ? y : uv, b = F == kYuy2 ? uv : y;
        __m512i lo = _mm512_unpacklo_epi8(a, b), hi = _mm512_unpackhi_epi8(a, b);
        Put64<kTall>(d, _mm512_permutex2var_epi64(lo, firstHalves, hi), pitch);
        Put64<kTall>(d + 64, _mm512_permutex2var_epi64(lo, secondHalves, hi), pitch);
      }
    }
  }
}

// Packed YUV at doubled width: each of 64 source pixels becomes a whole pair with its chroma,
// 256 bytes per step.
template <Family F, bool kGray, bool kTall>
void PackedWideSteps(const RowPair& in, uint32_t first, uint32_t end, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      const uint8_t* luma = p.luma[k];
      uint8_t* d = p.dst[k] + static_cast<size_t>(first - p.col0) * 4;
      for (uint32_t c = first; c + 64 <= end; c += 64, d += 256) {
        // Chroma pairs of the 32 pixel pairs in order: lane L holds pairs 8L..8L+7.
        __m512i uv = _mm512_set1_epi8(static_cast<char>(0x80));
        if constexpr (!kGray) {
          uv = ChromaPairs(p.u, p.v, c);
        }
        // Per lane L: luma 16L..16L+7 and 16L+8..16L+15 doubled, and the chroma pair of each
        // of those pixels.
        __m512i y = Load64(luma + c);
        __m512i yy0 = _mm512_unpacklo_epi8(y, y), yy1 = _mm512_unpackhi_epi8(y, y);
        __m512i cc0 = _mm512_unpacklo_epi16(uv, uv), cc1 = _mm512_unpackhi_epi16(uv, uv);
        __m512i a0 = F == kYuy2 ? yy0 : cc0, b0 = F == kYuy2 ? cc0 : yy0;
        __m512i a1 = F == kYuy2 ? yy1 : cc1, b1 = F == kYuy2 ? cc1 : yy1;
        // Lane L of these holds source pixels 16L + 4i .. 16L + 4i + 3 (i = 0..3) as pairs: a
        // transpose of the 16-byte lanes puts the 256 bytes in order.
        __m512i q0 = _mm512_unpacklo_epi8(a0, b0), q1 = _mm512_unpackhi_epi8(a0, b0);
        __m512i q2 = _mm512_unpacklo_epi8(a1, b1), q3 = _mm512_unpackhi_epi8(a1, b1);
        __m512i t0 = Lanes<0x88>(q0, q1), t1 = Lanes<0xDD>(q0, q1);
        __m512i t2 = Lanes<0x88>(q2, q3), t3 = Lanes<0xDD>(q2, q3);
        Put64<kTall>(d, Lanes<0x88>(t0, t2), pitch);
        Put64<kTall>(d + 64, Lanes<0x88>(t1, t3), pitch);
        Put64<kTall>(d + 128, Lanes<0xDD>(t0, t2), pitch);
        Put64<kTall>(d + 192, Lanes<0xDD>(t1, t3), pitch);
      }
    }
  }
}

// 32 pixels from column x on each row of every pair of the call, one step per pair: row 0's
// pixels in the lower half, row 1's in the upper, so the two halves of the step are the rows.
template <Family F, bool kGray, bool kTall>
void PackedSplitSteps(const RowPair& in, uint32_t x, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  const __m512i firstHalves = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i secondHalves = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  const size_t at = static_cast<size_t>(x - p.col0) * 2;
  for (uint32_t j = 0; j < rows / 2; ++j, p.Next()) {
    __m512i uv = _mm512_set1_epi8(static_cast<char>(0x80));
    if constexpr (!kGray) {
      uv =
          _mm512_or_si512(_mm512_cvtepu8_epi16(LoadChromaTwice(p.u + x / 2)),
                          _mm512_slli_epi16(_mm512_cvtepu8_epi16(LoadChromaTwice(p.v + x / 2)), 8));
    }
    __m512i y = LoadTwo(p.luma[0] + x, p.luma[1] + x);
    __m512i a = F == kYuy2 ? y : uv, b = F == kYuy2 ? uv : y;
    __m512i lo = _mm512_unpacklo_epi8(a, b), hi = _mm512_unpackhi_epi8(a, b);
    Put64<kTall>(p.dst[0] + at, _mm512_permutex2var_epi64(lo, firstHalves, hi), pitch);
    Put64<kTall>(p.dst[1] + at, _mm512_permutex2var_epi64(lo, secondHalves, hi), pitch);
  }
}

// Blocks of 16 pixels at the given columns on every row of the call, four per step, the chroma
// pairs of a row pair gathered first (as for the colour blocks).
template <Family F>
void PackedBlocks(const RowPair& in, const uint32_t* cols, uint32_t n, uint32_t rows) {
  // The U/V order follows the destination pixel's parity, which must match the column's.
  if (in.col0 & 1) return g_avx2.blocks[F](in, cols, n, rows);
  const __m512i firstHalves = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
  const __m512i secondHalves = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
  uint32_t x[kMaxBlocks];
  const uint32_t groups = ColumnGroups<4>(cols, n, x);
  Pointers p(in);
  __m512i uv[kMaxBlocks / 4];
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t g = 0; g < groups; ++g) {
      // Block L's chroma pairs in lane L: each load ends with the block's samples, as for the
      // colour blocks.
      const uint32_t* c = x + 4 * g;
      uv[g] = _mm512_unpackhi_epi8(LoadFour(p.u - 8, c[0] / 2, c[1] / 2, c[2] / 2, c[3] / 2),
                                   LoadFour(p.v - 8, c[0] / 2, c[1] / 2, c[2] / 2, c[3] / 2));
    }
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t* c = x + 4 * g;
        __m512i y = LoadFour(p.luma[k], c);
        __m512i a = F == kYuy2 ? y : uv[g], b = F == kYuy2 ? uv[g] : y;
        __m512i lo = _mm512_unpacklo_epi8(a, b), hi = _mm512_unpackhi_epi8(a, b);
        // Each lane's interleaves give its block's pixels 0-7 and 8-15.
        __m512i first = _mm512_permutex2var_epi64(lo, firstHalves, hi);
        __m512i second = _mm512_permutex2var_epi64(lo, secondHalves, hi);
        auto store = [&](int b, __m256i v) {
          uint8_t* to = p.dst[k] + static_cast<size_t>(c[b] - p.col0) * 2;
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), v);
        };
        store(0, _mm512_maskz_extracti64x4_epi64(0xFF, first, 0));
        store(1, _mm512_maskz_extracti64x4_epi64(0xFF, first, 1));
        store(2, _mm512_maskz_extracti64x4_epi64(0xFF, second, 0));
        store(3, _mm512_maskz_extracti64x4_epi64(0xFF, second, 1));
      }
    }
  }
}

template <Family F, bool kGray, bool kWide, bool kTall>
void PackedRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  RowFn rest = kTall ? (kGray ? g_avx2.grayTall[F][kWide] : g_avx2.colourTall[F][kWide])
                     : (kGray ? g_avx2.gray[F][kWide] : g_avx2.colour[F][kWide]);
  // The U/V order follows the destination pixel's parity, which must match the column's.
  if (p.col0 & 1) return rest(p, col, count, rows);
  uint32_t c = col;
  const uint32_t end = col + count;
  if ((c & 1) && c < end) rest(p, c++, 1, rows);
  uint32_t whole = c + (end - c) / 64 * 64;
  if constexpr (kWide) {
    if (whole > c) PackedWideSteps<F, kGray, kTall>(p, c, whole, rows);
  } else {
    if (whole > c) PackedSteps<F, kGray, kTall>(p, c, whole, rows);
    if (rows > 1 && whole + 32 <= end) {
      PackedSplitSteps<F, kGray, kTall>(p, whole, rows);
      whole += 32;
    }
  }
  if (whole < end) rest(p, whole, end - whole, rows);
}

template <Family F>
void SetColour(ConvertKernels* k) {
  k->colour[F][0] = ColourRows<F, false, false>;
  k->colour[F][1] = ColourRows<F, true, false>;
  k->colourTall[F][0] = ColourRows<F, false, true>;
  k->colourTall[F][1] = ColourRows<F, true, true>;
  k->blocks[F] = ColourBlockRows<F>;
}

template <Family F>
void SetGray(ConvertKernels* k) {
  k->gray[F][0] = GrayRows<F, false, false>;
  k->gray[F][1] = GrayRows<F, true, false>;
  k->grayTall[F][0] = GrayRows<F, false, true>;
  k->grayTall[F][1] = GrayRows<F, true, true>;
}

template <Family F>
void SetPacked(ConvertKernels* k) {
  for (int wide = 0; wide < 2; ++wide) {
    k->colour[F][wide] =
        wide ? PackedRows<F, false, true, false> : PackedRows<F, false, false, false>;
    k->gray[F][wide] = wide ? PackedRows<F, true, true, false> : PackedRows<F, true, false, false>;
    k->colourTall[F][wide] =
        wide ? PackedRows<F, false, true, true> : PackedRows<F, false, false, true>;
    k->grayTall[F][wide] =
        wide ? PackedRows<F, true, true, true> : PackedRows<F, true, false, true>;
  }
  k->blocks[F] = PackedBlocks<F>;
}

#undef ALWAYS_INLINE

}  // namespace

void convert_init_avx512(ConvertKernels* k) {
  g_avx2 = *k;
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
  SetPacked<kYuy2>(k);
  SetPacked<kUyvy>(k);
}

}  // namespace vexo::convert
