// AVX2 block routines: 32 pixels of one or two rows per step for every family, colour and
// grayscale, at normal and doubled width. The rest of a span (an odd start, fewer than 32
// pixels) goes to the SSE2 routines, whose own tails go to the plain code.
//
// The arithmetic is that of the plain-code vector formula (convert_init_c). Two things keep
// the instruction count low: a chroma product trunc(c * k / 32768) is taken as
// sign(c) * floor(2|c| * k / 65536), one unsigned high multiply and a sign; and the luma
// bytes and chroma words are first put in a dword order chosen so that the byte packing at
// the end lands every pixel in memory order, with no lane exchanges before the stores.
#include <immintrin.h>

#include "convert/converter.h"
#include "convert/row_walk.h"
#include "convert/tables.h"

namespace vexo::convert {
namespace {

// The helpers below pass whole registers: each must be inlined into its loop.
#define ALWAYS_INLINE inline __attribute__((always_inline))

ConvertKernels g_sse2;  // the routines these replace, for the last pixels of a span

ALWAYS_INLINE __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
ALWAYS_INLINE __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
ALWAYS_INLINE void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
// A store that (kTall) writes the same bytes again one caller pitch further on: the doubled
// rows of options 1 and 4 from one conversion.
template <bool kTall>
ALWAYS_INLINE void Put32(uint8_t* p, __m256i v, ptrdiff_t pitch) {
  Store32(p, v);
  if constexpr (kTall) Store32(p + pitch, v);
}
template <bool kTall>
ALWAYS_INLINE void Put16(uint8_t* p, __m128i v, ptrdiff_t pitch) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  if constexpr (kTall) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + pitch), v);
}

// Both rows' 16 bytes from column x in one register: row 0 below, row 1 above.
ALWAYS_INLINE __m256i LoadTwo(const uint8_t* row0, const uint8_t* row1) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row1),
                             reinterpret_cast<const __m128i*>(row0));
}
// 8 bytes twice: the chroma of 16 pixels for both rows of a pair.
ALWAYS_INLINE __m128i LoadChromaTwice(const uint8_t* p) {
  __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm_unpacklo_epi64(c, c);
}

ALWAYS_INLINE __m256i Splat16(int v) {
  return _mm256_set1_epi16(static_cast<int16_t>(v));
}

constexpr bool Is32(Family f) {
  return f <= kRgba;
}
constexpr bool Is24(Family f) {
  return f == kBgr24 || f == kRgb24;
}
constexpr bool HasAlpha(Family f) {
  return f == kBgra || f == kRgba || f == kPacked16A4 || f == kPacked16A1;
}
constexpr bool BlueFirst(Family f) {
  return f == kBgr0 || f == kBgra || f == kBgr24;
}
constexpr uint32_t Bpp(Family f) {
  return Is32(f) ? 4 : Is24(f) ? 3 : 2;
}

// Dword orders of 32 source pixels (dword j = pixels 4j..4j+3). Byte-wide families: the
// interleave of four byte planes then yields pixels 0-7, 8-15, 16-23, 24-31. 16-bit
// families: widening the bytes yields pixels 0-15 and 16-31.
ALWAYS_INLINE __m256i OrderBytes() {
  return _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
}
ALWAYS_INLINE __m256i OrderWords() {
  return _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
}

// Per-pixel chroma offsets of 32 pixels; green is held negated. Same order as the luma.
struct Chroma {
  __m256i r[2], gn[2], b[2];
};

ALWAYS_INLINE void Repeat(__m256i perSample, __m256i (&out)[2]) {
  out[0] = _mm256_unpacklo_epi16(perSample, perSample);
  out[1] = _mm256_unpackhi_epi16(perSample, perSample);
}

// floor(a2 * k / 65536) for a2 = 2|c|, k = 66101 = 65536 + 565 or any k below 65536.
template <int32_t K>
ALWAYS_INLINE __m256i Product(__m256i a2) {
  if constexpr (K > 65535) {
    return _mm256_add_epi16(a2, _mm256_mulhi_epu16(a2, Splat16(K - 65536)));
  } else {
    return _mm256_mulhi_epu16(a2, Splat16(K));
  }
}

// Exchanged tables: the V role reads the other plane and takes the U coefficients.
template <bool kSwapped>
ALWAYS_INLINE Chroma ChromaOffsets(__m128i vBytes, __m128i uBytes, __m256i order) {
  const __m256i bias = Splat16(128);
  __m256i cv =
      _mm256_sub_epi16(_mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi16(vBytes), order), bias);
  __m256i cu =
      _mm256_sub_epi16(_mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi16(uBytes), order), bias);
  __m256i av = _mm256_slli_epi16(_mm256_abs_epi16(cv), 1);
  __m256i au = _mm256_slli_epi16(_mm256_abs_epi16(cu), 1);
  constexpr int32_t kR = kSwapped ? 66101 : 52299, kB = kSwapped ? 52299 : 66101;
  constexpr int32_t kGv = kSwapped ? 12837 : 26639, kGu = kSwapped ? 26639 : 12837;
  __m256i r = _mm256_sign_epi16(Product<kR>(av), cv);
  __m256i b = _mm256_sign_epi16(Product<kB>(au), cu);
  __m256i gn = _mm256_add_epi16(_mm256_sign_epi16(Product<kGv>(av), cv),
                                _mm256_sign_epi16(Product<kGu>(au), cu));
  Chroma o;
  Repeat(r, o.r);
  Repeat(gn, o.gn);
  Repeat(b, o.b);
  return o;
}

// (4 * max(Y - 16, 0) * 19077) >> 16 of 32 ordered luma bytes, as two registers of words.
ALWAYS_INLINE void Luma(__m256i y, __m256i (&l)[2]) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i ys = _mm256_subs_epu8(y, _mm256_set1_epi8(16));
  const __m256i k = Splat16(19077);
  l[0] = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_unpacklo_epi8(ys, zero), 2), k);
  l[1] = _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_unpackhi_epi8(ys, zero), 2), k);
}

// Clamped channels as bytes in the luma's order (the unsigned pack clamps to 0..255).
struct Channels {
  __m256i r, g, b;
};
ALWAYS_INLINE Channels Colour(const __m256i (&l)[2], const Chroma& o) {
  return {_mm256_packus_epi16(_mm256_add_epi16(l[0], o.r[0]), _mm256_add_epi16(l[1], o.r[1])),
          _mm256_packus_epi16(_mm256_sub_epi16(l[0], o.gn[0]), _mm256_sub_epi16(l[1], o.gn[1])),
          _mm256_packus_epi16(_mm256_add_epi16(l[0], o.b[0]), _mm256_add_epi16(l[1], o.b[1]))};
}

// --- stores ---------------------------------------------------------------------------

// Thirty-two 32-bit pixels as four registers of eight, in order. Kept as named members:
// arrays of vectors indexed in loops can end up in memory.
struct Quad {
  __m256i p0, p1, p2, p3;
};

// Four byte planes in OrderBytes order to 32-bit pixels 0-7, 8-15, 16-23, 24-31.
ALWAYS_INLINE Quad Interleave(__m256i b0, __m256i b1, __m256i b2, __m256i b3) {
  __m256i lo01 = _mm256_unpacklo_epi8(b0, b1), hi01 = _mm256_unpackhi_epi8(b0, b1);
  __m256i lo23 = _mm256_unpacklo_epi8(b2, b3), hi23 = _mm256_unpackhi_epi8(b2, b3);
  return {_mm256_unpacklo_epi16(lo01, lo23), _mm256_unpackhi_epi16(lo01, lo23),
          _mm256_unpacklo_epi16(hi01, hi23), _mm256_unpackhi_epi16(hi01, hi23)};
}

// Eight 32-bit pixels each written twice: pixels 0-3 and 4-7 as 16 pixels.
ALWAYS_INLINE __m256i DoubleLow(__m256i px) {
  __m256i a = _mm256_unpacklo_epi32(px, px), b = _mm256_unpackhi_epi32(px, px);
  return _mm256_permute2x128_si256(a, b, 0x20);
}
ALWAYS_INLINE __m256i DoubleHigh(__m256i px) {
  __m256i a = _mm256_unpacklo_epi32(px, px), b = _mm256_unpackhi_epi32(px, px);
  return _mm256_permute2x128_si256(a, b, 0x31);
}

// 32 pixels of 32 bits as 96 bytes of their low three bytes (kHalf: the first 16, 48 bytes).
template <bool kHalf, bool kTall = false>
ALWAYS_INLINE void Store24(uint8_t* d, Quad q, ptrdiff_t pitch = 0) {
  // In each lane, the low three bytes of its four pixels to dwords 0-2.
  const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                           0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  __m256i s0 = _mm256_shuffle_epi8(q.p0, squeeze), s1 = _mm256_shuffle_epi8(q.p1, squeeze);
  __m256i s2 = _mm256_shuffle_epi8(q.p2, squeeze), s3 = _mm256_shuffle_epi8(q.p3, squeeze);
  // Valid dwords 0-2 and 4-6 of each; 24 of them make three registers.
  const __m256i a0 = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);
  const __m256i b0 = _mm256_setr_epi32(0, 0, 0, 0, 0, 0, 0, 1);
  const __m256i a1 = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 0);
  const __m256i b1 = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 2, 4);
  const __m256i a2 = _mm256_setr_epi32(5, 6, 0, 0, 0, 0, 0, 0);
  const __m256i b2 = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
  Put32<kTall>(d,
               _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s0, a0),
                                  _mm256_permutevar8x32_epi32(s1, b0), 0xC0),
               pitch);
  __m256i second = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s1, a1),
                                      _mm256_permutevar8x32_epi32(s2, b1), 0xF0);
  if constexpr (kHalf) {
    Put16<kTall>(d + 32, _mm256_castsi256_si128(second), pitch);
  } else {
    Put32<kTall>(d + 32, second, pitch);
    Put32<kTall>(d + 64,
                 _mm256_blend_epi32(_mm256_permutevar8x32_epi32(s2, a2),
                                    _mm256_permutevar8x32_epi32(s3, b2), 0xFC),
                 pitch);
  }
}

// 32 pixels (kHalf: the first 16) to a 32- or 24-bit row, each pixel once or twice, the row
// once or (kTall) twice.
template <uint32_t kBpp, bool kWide, bool kHalf = false, bool kTall = false>
ALWAYS_INLINE void StorePixels(uint8_t* d, Quad q, ptrdiff_t pitch = 0) {
  if constexpr (kWide) {
    Quad first{DoubleLow(q.p0), DoubleHigh(q.p0), DoubleLow(q.p1), DoubleHigh(q.p1)};
    StorePixels<kBpp, false, false, kTall>(d, first, pitch);
    if constexpr (!kHalf) {
      Quad second{DoubleLow(q.p2), DoubleHigh(q.p2), DoubleLow(q.p3), DoubleHigh(q.p3)};
      StorePixels<kBpp, false, false, kTall>(d + 32 * kBpp, second, pitch);
    }
  } else if constexpr (kBpp == 4) {
    Put32<kTall>(d, q.p0, pitch);
    Put32<kTall>(d + 32, q.p1, pitch);
    if constexpr (!kHalf) {
      Put32<kTall>(d + 64, q.p2, pitch);
      Put32<kTall>(d + 96, q.p3, pitch);
    }
  } else {
    Store24<kHalf, kTall>(d, q, pitch);
  }
}

// Two registers of sixteen 16-bit pixels in order (kHalf: the first), each pixel once or twice.
template <bool kWide, bool kHalf = false, bool kTall = false>
ALWAYS_INLINE void Store16Bit(uint8_t* d, __m256i p0, __m256i p1, ptrdiff_t pitch = 0) {
  if constexpr (kWide) {
    __m256i px[2] = {p0, p1};
    for (int h = 0; h < (kHalf ? 1 : 2); ++h) {
      __m256i lo = _mm256_unpacklo_epi16(px[h], px[h]), hi = _mm256_unpackhi_epi16(px[h], px[h]);
      Put32<kTall>(d + 64 * h, _mm256_permute2x128_si256(lo, hi, 0x20), pitch);
      Put32<kTall>(d + 64 * h + 32, _mm256_permute2x128_si256(lo, hi, 0x31), pitch);
    }
  } else {
    Put32<kTall>(d, p0, pitch);
    if constexpr (!kHalf) Put32<kTall>(d + 32, p1, pitch);
  }
}

// 16-bit packing of clamped channel bytes: (channel >> (8 - bits)) << position is
// (channel & mask) << (position - (8 - bits)) for the two upper fields.
struct Pack16 {
  __m256i mask[2];   // top and middle fields
  __m128i shift[2];  // top and middle fields, left; the low field sits at bit 0
  __m128i lowDown;   // the low field, right
};
ALWAYS_INLINE Pack16 MakePack16(const ColourTables& t) {
  Pack16 k;
  for (int f = 0; f < 2; ++f) {
    k.mask[f] = _mm256_set1_epi8(static_cast<char>((0xFFu << (8 - t.bits[f])) & 0xFF));
  }
  k.shift[0] = _mm_cvtsi32_si128(static_cast<int>(t.shift[0] - (8 - t.bits[0])));
  k.shift[1] = _mm_cvtsi32_si128(static_cast<int>(t.shift[1] - (8 - t.bits[1])));
  k.lowDown = _mm_cvtsi32_si128(static_cast<int>(8 - t.bits[2]));
  return k;
}

// Channels in OrderWords order to sixteen-bit pixels 0-15 and 16-31.
template <Family F>
ALWAYS_INLINE void Pack16Bit(const Pack16& k, const Channels& c, __m256i alpha, __m256i (&px)[2]) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i top = _mm256_and_si256(c.r, k.mask[0]);
  __m256i mid = _mm256_and_si256(c.g, k.mask[1]);
  __m256i low = c.b;
  __m256i a;
  if constexpr (HasAlpha(F)) {
    a = _mm256_and_si256(alpha,
                         _mm256_set1_epi8(static_cast<char>(F == kPacked16A4 ? 0xF0 : 0x80)));
  }
  for (int h = 0; h < 2; ++h) {
    __m256i t = h ? _mm256_unpackhi_epi8(top, zero) : _mm256_unpacklo_epi8(top, zero);
    __m256i m = h ? _mm256_unpackhi_epi8(mid, zero) : _mm256_unpacklo_epi8(mid, zero);
    __m256i l = h ? _mm256_unpackhi_epi8(low, zero) : _mm256_unpacklo_epi8(low, zero);
    __m256i p = _mm256_or_si256(
        _mm256_or_si256(_mm256_sll_epi16(t, k.shift[0]), _mm256_sll_epi16(m, k.shift[1])),
        _mm256_srl_epi16(l, k.lowDown));
    if constexpr (HasAlpha(F)) {
      // (a >> 4) << 12 is (a & 0xF0) << 8; (a >> 7) << 15 is (a & 0x80) << 8.
      p = _mm256_or_si256(p, h ? _mm256_unpackhi_epi8(zero, a) : _mm256_unpacklo_epi8(zero, a));
    }
    px[h] = p;
  }
}

// --- colour ---------------------------------------------------------------------------

// 32 source bytes from p, or (kHalf) 16 of them with zeros above.
template <bool kHalf>
ALWAYS_INLINE __m256i LoadRow(const uint8_t* p) {
  return kHalf ? _mm256_zextsi128_si256(Load16(p)) : Load32(p);
}
template <bool kHalf>
ALWAYS_INLINE __m128i LoadChroma(const uint8_t* p) {
  return kHalf ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)) : Load16(p);
}

// One step of one row: 32 pixels from column x, or (kHalf) 16, to d.
template <Family F, bool kWide, bool kHalf, bool kTall>
ALWAYS_INLINE void ColourStep(const uint8_t* luma, const uint8_t* alpha, uint32_t x, uint8_t* d,
                              const Chroma& o, const Pack16& pk, __m256i order, ptrdiff_t pitch) {
  __m256i l[2];
  Luma(_mm256_permutevar8x32_epi32(LoadRow<kHalf>(luma + x), order), l);
  Channels ch = Colour(l, o);
  __m256i a = _mm256_setzero_si256();
  if constexpr (HasAlpha(F)) a = _mm256_permutevar8x32_epi32(LoadRow<kHalf>(alpha + x), order);
  if constexpr (Bpp(F) == 2) {
    __m256i px[2];
    Pack16Bit<F>(pk, ch, a, px);
    Store16Bit<kWide, kHalf, kTall>(d, px[0], px[1], pitch);
  } else {
    StorePixels<Bpp(F), kWide, kHalf, kTall>(
        d, Interleave(BlueFirst(F) ? ch.b : ch.r, ch.g, BlueFirst(F) ? ch.r : ch.b, a), pitch);
  }
}

// Two runs of 16 pixels as one step of 32: luma, alpha and chroma of the first run in the low
// halves of the registers, the second's above; the first run's pixels go to dA, the second's
// to dB. The runs are the two rows of a pair at one column, or two blocks of one row.
template <Family F, bool kWide, bool kTall = false>
ALWAYS_INLINE void TwoRunsStep(__m256i yBytes, __m256i aBytes, const Chroma& o, uint8_t* dA,
                               uint8_t* dB, const Pack16& pk, __m256i order, ptrdiff_t pitch = 0) {
  __m256i l[2];
  Luma(_mm256_permutevar8x32_epi32(yBytes, order), l);
  Channels ch = Colour(l, o);
  __m256i a = _mm256_setzero_si256();
  if constexpr (HasAlpha(F)) a = _mm256_permutevar8x32_epi32(aBytes, order);
  if constexpr (Bpp(F) == 2) {
    __m256i px[2];
    Pack16Bit<F>(pk, ch, a, px);
    Store16Bit<kWide, true, kTall>(dA, px[0], px[0], pitch);
    Store16Bit<kWide, true, kTall>(dB, px[1], px[1], pitch);
  } else {
    Quad q = Interleave(BlueFirst(F) ? ch.b : ch.r, ch.g, BlueFirst(F) ? ch.r : ch.b, a);
    StorePixels<Bpp(F), kWide, true, kTall>(dA, Quad{q.p0, q.p1, q.p0, q.p1}, pitch);
    StorePixels<Bpp(F), kWide, true, kTall>(dB, Quad{q.p2, q.p3, q.p2, q.p3}, pitch);
  }
}

// Eight chroma bytes at a and at b in one register.
ALWAYS_INLINE __m128i LoadChromaPair(const uint8_t* a, const uint8_t* b) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

// 16 pixels of each row of a pair from column x as one step.
template <Family F, bool kWide, bool kSwapped, bool kTall>
ALWAYS_INLINE void ColourSplitStep(const Pointers& p, uint32_t x, const Pack16& pk, __m256i order,
                                   ptrdiff_t pitch) {
  constexpr uint32_t step = kWide ? 2 * Bpp(F) : Bpp(F);
  const size_t at = static_cast<size_t>(x - p.col0) * step;
  Chroma o =
      ChromaOffsets<kSwapped>(LoadChromaTwice(p.v + x / 2), LoadChromaTwice(p.u + x / 2), order);
  __m256i a = _mm256_setzero_si256();
  if constexpr (HasAlpha(F)) a = LoadTwo(p.alpha[0] + x, p.alpha[1] + x);
  TwoRunsStep<F, kWide, kTall>(LoadTwo(p.luma[0] + x, p.luma[1] + x), a, o, p.dst[0] + at,
                               p.dst[1] + at, pk, order, pitch);
}

// The rows of a pair are written one after the other, the chroma offsets of up to 2048 pixels
// kept for the second row: one destination stream at a time is much faster than two
// interleaved once the frame outgrows the caches. A last 16 pixels take a half step, on both
// rows of a pair at once.
constexpr uint32_t kChunkSteps = 64;

template <Family F, bool kWide, bool kSwapped, bool kTall, uint32_t kRows>
ALWAYS_INLINE void ColourSpan(const Pointers& p, uint32_t c, uint32_t end, Chroma (&o)[kChunkSteps],
                              const Pack16& pk, __m256i order, ptrdiff_t pitch) {
  constexpr uint32_t step = kWide ? 2 * Bpp(F) : Bpp(F);
  while (c + 32 <= end) {
    uint32_t n = (end - c) / 32 < kChunkSteps ? (end - c) / 32 : kChunkSteps;
    for (uint32_t k = 0; k < kRows; ++k) {
      uint8_t* d = p.dst[k] + static_cast<size_t>(c - p.col0) * step;
      for (uint32_t i = 0, x = c; i < n; ++i, x += 32, d += 32 * step) {
        if (k == 0) {
          o[i] = ChromaOffsets<kSwapped>(Load16(p.v + x / 2), Load16(p.u + x / 2), order);
        }
        ColourStep<F, kWide, false, kTall>(p.luma[k], p.alpha[k], x, d, o[i], pk, order, pitch);
      }
    }
    c += 32 * n;
  }
  if (c + 16 > end) return;
  if constexpr (kRows == 2) {
    ColourSplitStep<F, kWide, kSwapped, kTall>(p, c, pk, order, pitch);
  } else {
    Chroma h = ChromaOffsets<kSwapped>(LoadChroma<true>(p.v + c / 2), LoadChroma<true>(p.u + c / 2),
                                       order);
    uint8_t* d = p.dst[0] + static_cast<size_t>(c - p.col0) * step;
    ColourStep<F, kWide, true, kTall>(p.luma[0], p.alpha[0], c, d, h, pk, order, pitch);
  }
}

// Whole steps from c to end on every row of the call, the set-up made once.
template <Family F, bool kWide, bool kSwapped, bool kTall>
void ColourSteps(const RowPair& in, uint32_t c, uint32_t end, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  const __m256i order = Is32(F) || Is24(F) ? OrderBytes() : OrderWords();
  Pack16 pk{};
  if constexpr (Bpp(F) == 2) pk = MakePack16(Tables());
  Chroma o[kChunkSteps];
  if (rows == 1) return ColourSpan<F, kWide, kSwapped, kTall, 1>(p, c, end, o, pk, order, pitch);
  for (uint32_t j = 0; j < rows / 2; ++j, p.Next()) {
    ColourSpan<F, kWide, kSwapped, kTall, 2>(p, c, end, o, pk, order, pitch);
  }
}

template <Family F, bool kWide, bool kTall>
void ColourRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  RowFn rest = kTall ? g_sse2.colourTall[F][kWide] : g_sse2.colour[F][kWide];
  uint32_t c = col;
  const uint32_t end = col + count;
  if ((c & 1) && c < end) rest(p, c++, 1, rows);
  uint32_t whole = c + (end - c) / 16 * 16;
  if (whole > c) {
    (Tables().swapped ? ColourSteps<F, kWide, true, kTall>
                      : ColourSteps<F, kWide, false, kTall>)(p, c, whole, rows);
  }
  if (whole < end) rest(p, whole, end - whole, rows);
}

// Blocks of 16 pixels at the given columns on every row of the call (the changed blocks of a
// block row), two per step. For each row pair the chroma of every pair of blocks is worked out
// first, then each row is converted: loads from scattered places among a stream of stores
// would wait on them.
template <Family F, bool kSwapped>
void ColourBlocks(const RowPair& in, const uint32_t* cols, uint32_t n, uint32_t rows) {
  uint32_t x[kMaxBlocks];
  const uint32_t groups = ColumnGroups<2>(cols, n, x);
  Pointers p(in);
  const __m256i order = Is32(F) || Is24(F) ? OrderBytes() : OrderWords();
  Pack16 pk{};
  if constexpr (Bpp(F) == 2) pk = MakePack16(Tables());
  Chroma o[kMaxBlocks / 2];
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t g = 0; g < groups; ++g) {
      const uint32_t x0 = x[2 * g], x1 = x[2 * g + 1];
      o[g] = ChromaOffsets<kSwapped>(LoadChromaPair(p.v + x0 / 2, p.v + x1 / 2),
                                     LoadChromaPair(p.u + x0 / 2, p.u + x1 / 2), order);
    }
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t x0 = x[2 * g], x1 = x[2 * g + 1];
        __m256i a = _mm256_setzero_si256();
        if constexpr (HasAlpha(F)) a = LoadTwo(p.alpha[k] + x0, p.alpha[k] + x1);
        TwoRunsStep<F, false>(LoadTwo(p.luma[k] + x0, p.luma[k] + x1), a, o[g],
                              p.dst[k] + static_cast<size_t>(x0 - p.col0) * Bpp(F),
                              p.dst[k] + static_cast<size_t>(x1 - p.col0) * Bpp(F), pk, order);
      }
    }
  }
}

template <Family F>
void ColourBlockRows(const RowPair& p, const uint32_t* cols, uint32_t n, uint32_t rows) {
  (Tables().swapped ? ColourBlocks<F, true> : ColourBlocks<F, false>)(p, cols, n, rows);
}

// --- grayscale ------------------------------------------------------------------------

template <Family F, bool kWide, bool kTall>
void GraySteps(const RowPair& in, uint32_t first, uint32_t end, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  constexpr uint32_t step = kWide ? 2 * Bpp(F) : Bpp(F);
  const __m256i zero = _mm256_setzero_si256();
  const ColourTables& t = Tables();
  const __m256i factor = Splat16(t.grayFactor), bias = Splat16(t.grayBias);
  const __m256i rep = Splat16(static_cast<int>(t.replication & 0xFFFF));
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      const uint8_t* luma = p.luma[k];
      uint8_t* d = p.dst[k] + static_cast<size_t>(first - p.col0) * step;
      for (uint32_t c = first; c + 32 <= end; c += 32, d += 32 * step) {
        if constexpr (Bpp(F) == 2) {
          // Field-sized gray, clamped by a saturating add and subtract, times the replication.
          __m256i y = _mm256_permutevar8x32_epi32(Load32(luma + c), OrderWords());
          __m256i ys = _mm256_subs_epu8(y, _mm256_set1_epi8(16));
          __m256i px[2];
          for (int h = 0; h < 2; ++h) {
            __m256i y16 = h ? _mm256_unpackhi_epi8(ys, zero) : _mm256_unpacklo_epi8(ys, zero);
            __m256i g = _mm256_mulhi_epu16(y16, factor);
            g = _mm256_subs_epu16(_mm256_adds_epi16(g, bias), bias);
            px[h] = _mm256_mullo_epi16(g, rep);
          }
          Store16Bit<kWide, false, kTall>(d, px[0], px[1], pitch);
        } else {
          // 255 * (Y - 16) / 219 for Y in 16..235, as (2n * 38155) >> 16.
          __m256i y = _mm256_permutevar8x32_epi32(Load32(luma + c), OrderBytes());
          __m256i n = _mm256_subs_epu8(
              _mm256_min_epu8(_mm256_max_epu8(y, _mm256_set1_epi8(16)), _mm256_set1_epi8(-21)),
              _mm256_set1_epi8(16));
          const __m256i m = Splat16(38155);
          __m256i glo = _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_unpacklo_epi8(n, zero), 1), m);
          __m256i ghi = _mm256_mulhi_epu16(_mm256_slli_epi16(_mm256_unpackhi_epi8(n, zero), 1), m);
          __m256i g8 = _mm256_packus_epi16(glo, ghi);
          StorePixels<Bpp(F), kWide, false, kTall>(d, Interleave(g8, g8, g8, zero), pitch);
        }
      }
    }
  }
}

template <Family F, bool kWide, bool kTall>
void GrayRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  const uint32_t end = col + count;
  uint32_t whole = col + count / 32 * 32;
  if (whole > col) GraySteps<F, kWide, kTall>(p, col, whole, rows);
  if (whole < end) {
    (kTall ? g_sse2.grayTall[F][kWide] : g_sse2.gray[F][kWide])(p, whole, end - whole, rows);
  }
}

// --- packed YUV -----------------------------------------------------------------------

// Chroma pairs (U in the low byte, V above) of 32 pixels as words, in order.
ALWAYS_INLINE __m256i ChromaPairs(const uint8_t* u, const uint8_t* v) {
  return _mm256_or_si256(_mm256_cvtepu8_epi16(Load16(u)),
                         _mm256_slli_epi16(_mm256_cvtepu8_epi16(Load16(v)), 8));
}

// The chroma pairs of the 16 pixels from column x.
ALWAYS_INLINE __m128i ChromaPairs16(const uint8_t* u, const uint8_t* v, uint32_t x) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + x / 2)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + x / 2)));
}

// Two runs of 16 pixels, luma and chroma pairs of the first in the low halves of the
// registers, to dA and dB: each lane's interleaves give its run's pixels 0-7 and 8-15.
template <Family F, bool kTall = false>
ALWAYS_INLINE void PackedTwoRuns(__m256i y, __m256i uv, uint8_t* dA, uint8_t* dB,
                                 ptrdiff_t pitch = 0) {
  __m256i a = F == kYuy2 ? y : uv, b = F == kYuy2 ? uv : y;
  __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
  Put32<kTall>(dA, _mm256_permute2x128_si256(lo, hi, 0x20), pitch);
  Put32<kTall>(dB, _mm256_permute2x128_si256(lo, hi, 0x31), pitch);
}

// Bytes only move; `kGray` stores 128 for both chroma bytes. Under doubled width each source
// pixel becomes a whole pair with its chroma. At normal width a last 16 pixels of a row pair
// take one step for both rows.
template <Family F, bool kGray, bool kWide, bool kTall>
uint32_t PackedSteps(const RowPair& in, uint32_t first, uint32_t end, uint32_t rows) {
  Pointers p(in);
  const ptrdiff_t pitch = in.pitch;
  constexpr uint32_t step = kWide ? 4 : 2;
  const uint32_t whole = first + (end - first) / 32 * 32;
  const bool split = !kWide && rows > 1 && whole + 16 <= end;
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      const uint8_t* luma = p.luma[k];
      uint8_t* d = p.dst[k] + static_cast<size_t>(first - p.col0) * step;
      for (uint32_t c = first; c < whole; c += 32, d += 32 * step) {
        // Chroma pairs of pixels 0-31 in order.
        __m256i uv = kGray ? _mm256_set1_epi8(static_cast<char>(0x80))
                           : ChromaPairs(p.u + c / 2, p.v + c / 2);
        __m256i y = _mm256_permute4x64_epi64(Load32(luma + c), 0xD8);
        uv = _mm256_permute4x64_epi64(uv, 0xD8);
        if constexpr (kWide) {
          // Pixel j becomes Y_j U_j Y_j V_j: the luma bytes doubled, the chroma pairs doubled.
          __m256i yy[2] = {_mm256_unpacklo_epi8(y, y), _mm256_unpackhi_epi8(y, y)};
          __m256i cc[2] = {_mm256_unpacklo_epi16(uv, uv), _mm256_unpackhi_epi16(uv, uv)};
          for (int h = 0; h < 2; ++h) {
            // yy[h] holds pixels 16h..16h+7 | 16h+8..16h+15 doubled; cc[h] likewise.
            __m256i a = F == kYuy2 ? yy[h] : cc[h], b = F == kYuy2 ? cc[h] : yy[h];
            __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
            Put32<kTall>(d + 64 * h, _mm256_permute2x128_si256(lo, hi, 0x20), pitch);
            Put32<kTall>(d + 64 * h + 32, _mm256_permute2x128_si256(lo, hi, 0x31), pitch);
          }
        } else {
          // Both in the order pixels 0-7, 16-23 | 8-15, 24-31: the interleaves come out in order.
          __m256i a = F == kYuy2 ? y : uv, b = F == kYuy2 ? uv : y;
          Put32<kTall>(d, _mm256_unpacklo_epi8(a, b), pitch);
          Put32<kTall>(d + 32, _mm256_unpackhi_epi8(a, b), pitch);
        }
      }
    }
    if (split) {
      __m256i uv = _mm256_set1_epi8(static_cast<char>(0x80));
      if constexpr (!kGray) uv = _mm256_broadcastsi128_si256(ChromaPairs16(p.u, p.v, whole));
      const size_t at = static_cast<size_t>(whole - p.col0) * step;
      PackedTwoRuns<F, kTall>(LoadTwo(p.luma[0] + whole, p.luma[1] + whole), uv, p.dst[0] + at,
                              p.dst[1] + at, pitch);
    }
  }
  return split ? whole + 16 : whole;
}

template <Family F, bool kGray, bool kWide, bool kTall>
void PackedRows(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows) {
  RowFn rest = kTall ? (kGray ? g_sse2.grayTall[F][kWide] : g_sse2.colourTall[F][kWide])
                     : (kGray ? g_sse2.gray[F][kWide] : g_sse2.colour[F][kWide]);
  // The U/V order follows the destination pixel's parity, which must match the column's.
  if (p.col0 & 1) return rest(p, col, count, rows);
  uint32_t c = col;
  const uint32_t end = col + count;
  if ((c & 1) && c < end) rest(p, c++, 1, rows);
  uint32_t done = c + 32 <= end || (!kWide && rows > 1 && c + 16 <= end)
                      ? PackedSteps<F, kGray, kWide, kTall>(p, c, end, rows)
                      : c;
  if (done < end) rest(p, done, end - done, rows);
}

// Blocks of 16 pixels at the given columns on every row of the call, two per step, the chroma
// pairs of a row pair gathered first (as for the colour blocks).
template <Family F>
void PackedBlocks(const RowPair& in, const uint32_t* cols, uint32_t n, uint32_t rows) {
  // The U/V order follows the destination pixel's parity, which must match the column's.
  if (in.col0 & 1) {
    for (uint32_t i = 0; i < n; ++i) g_sse2.colour[F][0](in, cols[i], 16, rows);
    return;
  }
  uint32_t x[kMaxBlocks];
  const uint32_t groups = ColumnGroups<2>(cols, n, x);
  Pointers p(in);
  __m256i uv[kMaxBlocks / 2];
  for (uint32_t j = 0; j < Groups(rows); ++j, p.Next()) {
    for (uint32_t g = 0; g < groups; ++g) {
      uv[g] = _mm256_set_m128i(ChromaPairs16(p.u, p.v, x[2 * g + 1]),
                               ChromaPairs16(p.u, p.v, x[2 * g]));
    }
    for (uint32_t k = 0; k < (rows == 1 ? 1u : 2u); ++k) {
      for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t x0 = x[2 * g], x1 = x[2 * g + 1];
        PackedTwoRuns<F>(LoadTwo(p.luma[k] + x0, p.luma[k] + x1), uv[g],
                         p.dst[k] + static_cast<size_t>(x0 - p.col0) * 2,
                         p.dst[k] + static_cast<size_t>(x1 - p.col0) * 2);
      }
    }
  }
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
  k->colour[F][0] = PackedRows<F, false, false, false>;
  k->colour[F][1] = PackedRows<F, false, true, false>;
  k->gray[F][0] = PackedRows<F, true, false, false>;
  k->gray[F][1] = PackedRows<F, true, true, false>;
  k->colourTall[F][0] = PackedRows<F, false, false, true>;
  k->colourTall[F][1] = PackedRows<F, false, true, true>;
  k->grayTall[F][0] = PackedRows<F, true, false, true>;
  k->grayTall[F][1] = PackedRows<F, true, true, true>;
  k->blocks[F] = PackedBlocks<F>;
}

#undef ALWAYS_INLINE

}  // namespace

void convert_init_avx2(ConvertKernels* k) {
  g_sse2 = *k;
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
