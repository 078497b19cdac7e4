// The inverse transforms eight lanes at a time: the column pass runs on the rows of
// coefficients as vectors (a lane per column), the row pass on the transposed result. Every
// lane computes exactly what the plain code does, products wrapping in 32 bits.
#include <immintrin.h>

#include "video/idct.h"

namespace vexo::video {

namespace {

// Each lane times an 11-bit fixed-point constant; the arithmetic shift rounds toward minus
// infinity, so M(100, 2896) = 289600 >> 11 = 141 but M(-100, 2896) = -142.
inline __m256i M(__m256i a, int32_t c) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(c)), 11);
}

// One eight-point pass on every lane: the even inputs give e0-e3 and the odd ones o0-o3, and
// out[k], out[7 - k] get ek + ok and ek - ok, except that e3 + o3 goes to out[4] and e3 - o3 to
// out[3].
inline void Transform(const __m256i* x, __m256i* out) {
  const __m256i tmp10 = _mm256_add_epi32(x[0], x[4]), tmp11 = _mm256_sub_epi32(x[0], x[4]);
  const __m256i tmp13 = _mm256_add_epi32(x[2], x[6]);
  const __m256i tmp12 = _mm256_sub_epi32(M(_mm256_sub_epi32(x[2], x[6]), 2896), tmp13);
  const __m256i e0 = _mm256_add_epi32(tmp10, tmp13), e3 = _mm256_sub_epi32(tmp10, tmp13);
  const __m256i e1 = _mm256_add_epi32(tmp11, tmp12), e2 = _mm256_sub_epi32(tmp11, tmp12);
  const __m256i z13 = _mm256_add_epi32(x[5], x[3]), z10 = _mm256_sub_epi32(x[5], x[3]);
  const __m256i z11 = _mm256_add_epi32(x[1], x[7]), z12 = _mm256_sub_epi32(x[1], x[7]);
  const __m256i o0 = _mm256_add_epi32(z11, z13);
  const __m256i z5 = M(_mm256_add_epi32(z10, z12), 3784);
  const __m256i o1 = _mm256_add_epi32(_mm256_sub_epi32(M(z10, -5352), o0), z5);
  const __m256i o2 = _mm256_sub_epi32(M(_mm256_sub_epi32(z11, z13), 2896), o1);
  const __m256i o3 = _mm256_add_epi32(_mm256_sub_epi32(M(z12, 2217), z5), o2);
  out[0] = _mm256_add_epi32(e0, o0);
  out[7] = _mm256_sub_epi32(e0, o0);
  out[1] = _mm256_add_epi32(e1, o1);
  out[6] = _mm256_sub_epi32(e1, o1);
  out[2] = _mm256_add_epi32(e2, o2);
  out[5] = _mm256_sub_epi32(e2, o2);
  out[4] = _mm256_add_epi32(e3, o3);
  out[3] = _mm256_sub_epi32(e3, o3);
}

// The unpacks work inside 128-bit halves, leaving u[i] with rows 0-3 of column i in its low half
// and of column i + 4 in its high half (u[i + 4] the same for rows 4-7); 0x20 joins the two low
// halves, 0x31 the two high ones, so r[i] ends as column i.
inline void Transpose(__m256i* r) {
  __m256i t[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
    t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
  }
  for (int i = 0; i < 8; i += 4) {
    u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
    u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
    u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
    u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
  }
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
    r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
  }
}

// s[v]: the eight samples of row v, before their low 8 bits are taken.
inline void Idct(const int16_t* c, const uint32_t* q, __m256i* s) {
  // Lanes are columns here, so the first Transform is the column pass; after the transpose the
  // lanes are rows for the second.
  __m256i x[8], temp[8];
  for (int v = 0; v < 8; ++v) {
    const __m256i coefficients =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 8 * v)));
    const __m256i factors = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 8 * v));
    x[v] = _mm256_srai_epi32(_mm256_mullo_epi32(coefficients, factors), 11);
  }
  Transform(x, temp);
  Transpose(temp);
  Transform(temp, s);
  // Adding 127 before the shift by 8 rounds exact halves down: 384 gives 511 >> 8 = 1, while 385
  // gives 2.
  const __m256i round = _mm256_set1_epi32(127);
  for (int u = 0; u < 8; ++u) s[u] = _mm256_srai_epi32(_mm256_add_epi32(s[u], round), 8);
  Transpose(s);
}

// The low 8 bits of a row's eight lanes, in the low half of the result.
inline __m128i Bytes(__m256i row) {
  // Masking first keeps both unsigned-saturating packs from clamping, so samples wrap modulo 256:
  // -1 gives 255 and 256 gives 0.
  row = _mm256_and_si256(row, _mm256_set1_epi32(0xFF));
  const __m128i words =
      _mm_packus_epi32(_mm256_castsi256_si128(row), _mm256_extracti128_si256(row, 1));
  return _mm_packus_epi16(words, words);
}

void IdctPut_avx2(uint8_t* dst, uint32_t pitch, const int16_t* coefficients,
                  const uint32_t* table) {
  __m256i s[8];
  Idct(coefficients, table, s);
  for (int v = 0; v < 8; ++v, dst += pitch)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), Bytes(s[v]));
}

void IdctPutScaled_avx2(uint8_t* dst, uint32_t pitch, const int16_t* coefficients,
                        const uint32_t* table) {
  __m256i s[8];
  Idct(coefficients, table, s);
  // Interleaving the bytes with themselves doubles each sample's width, and each row is written
  // twice, so the block covers 16 rows of 16 bytes.
  for (int v = 0; v < 8; ++v, dst += 2 * pitch) {
    const __m128i b = Bytes(s[v]);
    const __m128i doubled = _mm_unpacklo_epi8(b, b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), doubled);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + pitch), doubled);
  }
}

void IdctAdd_avx2(uint8_t* dst, uint32_t pitch, const int16_t* coefficients, const uint32_t* table,
                  const uint8_t* work) {
  __m256i s[8];
  Idct(coefficients, table, s);
  for (int v = 0; v < 8; ++v, dst += pitch) {
    // work holds 64 contiguous bytes, eight per row regardless of pitch; they are zero-extended
    // and added before the low 8 bits are taken, so 250 + 10 stores 4.
    const __m256i w =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(work + 8 * v)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), Bytes(_mm256_add_epi32(s[v], w)));
  }
}

}  // namespace

void idct_init_avx2(IdctKernels* k) {
  k->put = IdctPut_avx2;
  k->putScaled = IdctPutScaled_avx2;
  k->add = IdctAdd_avx2;
}

}  // namespace vexo::video
