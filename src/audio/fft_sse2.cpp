// The transform's inner loops on four lanes: two complex points per register, real and
// imaginary parts interleaved as in the array. Each lane does the plain code's operations on
// the same operands in the same order (a - b taken as a + (-b), which is the same number), so
// the results are the plain ones to the bit. Pairs of points go together; the stages' odd
// point out goes through the same code on the low two lanes.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "audio/fft.h"

namespace vexo::audio {

namespace {

inline __m128 SignMask(bool real, bool imaginary) {
  const int r = real ? INT32_MIN : 0, i = imaginary ? INT32_MIN : 0;
  return _mm_castsi128_ps(_mm_setr_epi32(r, i, r, i));
}

// kPair: four lanes (two points); otherwise the low two lanes (one point), the rest zero.
template <bool kPair>
inline __m128 Load(const float* p) {
  if constexpr (kPair) {
    return _mm_loadu_ps(p);
  } else {
    double d;
    std::memcpy(&d, p, sizeof d);
    return _mm_castpd_ps(_mm_set_sd(d));
  }
}

template <bool kPair>
inline void Store(float* p, __m128 v) {
  if constexpr (kPair) {
    _mm_storeu_ps(p, v);
  } else {
    const double d = _mm_cvtsd_f64(_mm_castps_pd(v));
    std::memcpy(p, &d, sizeof d);
  }
}

// Each point's real and imaginary parts exchanged.
inline __m128 Swap(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
}
// The two points exchanged.
inline __m128 SwapPoints(__m128 v) {
  return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2));
}
// Entry i of a twice, then entry i of b twice.
template <int i>
inline __m128 Pick(__m128 a, __m128 b) {
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(i, i, i, i));
}

// x + i y: (xr - yi, xi + yr).
inline __m128 AddJ(__m128 x, __m128 y) {
  return _mm_add_ps(x, _mm_xor_ps(Swap(y), SignMask(true, false)));
}
// x - i y: (xr + yi, xi - yr).
inline __m128 SubJ(__m128 x, __m128 y) {
  return _mm_add_ps(x, _mm_xor_ps(Swap(y), SignMask(false, true)));
}
// (r xr - i xi, r xi + i xr).
inline __m128 Mul(__m128 r, __m128 i, __m128 x) {
  return _mm_add_ps(_mm_mul_ps(r, x), _mm_xor_ps(_mm_mul_ps(i, Swap(x)), SignMask(true, false)));
}
// (r xr + i xi, r xi - i xr).
inline __m128 MulConj(__m128 r, __m128 i, __m128 x) {
  return _mm_add_ps(_mm_mul_ps(r, x), _mm_xor_ps(_mm_mul_ps(i, Swap(x)), SignMask(false, true)));
}
inline __m128 Neg(__m128 v) {
  return _mm_xor_ps(v, _mm_set1_ps(-0.0f));
}

// The four-way butterfly of the points at p, p + m, p + 2m, p + 3m; the outputs at p + 2m and
// p + 3m get mul(x1 + i x3) and mulConj(x1 - i x3).
template <bool kPair, bool kConjugate = false, typename M1, typename M3>
inline void Butterfly(float* p, int m, M1 mul1, M3 mul3) {
  const __m128 conj = SignMask(false, kConjugate);
  const __m128 a0 = _mm_xor_ps(Load<kPair>(p), conj);
  const __m128 a1 = _mm_xor_ps(Load<kPair>(p + m), conj);
  const __m128 a2 = _mm_xor_ps(Load<kPair>(p + 2 * m), conj);
  const __m128 a3 = _mm_xor_ps(Load<kPair>(p + 3 * m), conj);
  const __m128 x0 = _mm_add_ps(a0, a2), x1 = _mm_sub_ps(a0, a2);
  const __m128 x2 = _mm_add_ps(a1, a3), x3 = _mm_sub_ps(a1, a3);
  Store<kPair>(p, _mm_add_ps(x0, x2));
  Store<kPair>(p + m, _mm_sub_ps(x0, x2));
  Store<kPair>(p + 2 * m, mul1(AddJ(x1, x3)));
  Store<kPair>(p + 3 * m, mul3(SubJ(x1, x3)));
}

template <bool kConjugate>
void FirstStageMiddle_sse2(int32_t n, float* a, const float* w) {
  const int mh = n >> 3;
  const int m = 2 * mh;
  const __m128 csc = _mm_setr_ps(w[2], w[2], w[3], w[3]);
  const __m128 negate3 = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, INT32_MIN));
  __m128 previous = _mm_setr_ps(1, 0, 1, 0);
  // Point j takes the twiddle between the table entries k - 4 and k, point j + 2 entry k.
  for (int j = 2; j < mh - 2; j += 4) {
    const __m128 d = _mm_xor_ps(_mm_loadu_ps(w + j + 2), negate3);  // wd1r wd1i wd3r wd3i
    const __m128 k = _mm_mul_ps(csc, _mm_add_ps(previous, d));      // wk1r wk1i wk3r wk3i
    previous = d;
    const __m128 r1 = Pick<0>(k, d), i1 = Pick<1>(k, d), r3 = Pick<2>(k, d), i3 = Pick<3>(k, d);
    Butterfly<true, kConjugate>(
        a + j, m, [&](__m128 x) { return Mul(r1, i1, x); },
        [&](__m128 x) { return MulConj(r3, i3, x); });
    // From the other end: point m - j with the interpolated twiddle, m - j - 2 with entry k.
    const __m128 mr1 = Pick<1>(d, k), mi1 = Pick<0>(d, k), mr3 = Pick<3>(d, k), mi3 = Pick<2>(d, k);
    Butterfly<true, kConjugate>(
        a + m - j - 2, m, [&](__m128 x) { return Mul(mr1, mi1, x); },
        [&](__m128 x) { return MulConj(mr3, mi3, x); });
  }
}

// Points j (and j + 2 with kPair) of an even stage, and their mirrors from the other end.
template <bool kPair>
inline void EvenPoints(float* a, int m, int j, const float* w) {
  const __m128 A = _mm_loadu_ps(w + 2 * j), B = kPair ? _mm_loadu_ps(w + 2 * j + 4) : A;
  const __m128 r1 = Pick<0>(A, B), i1 = Pick<1>(A, B), r3 = Pick<2>(A, B), i3 = Neg(Pick<3>(A, B));
  Butterfly<kPair>(
      a + j, m, [&](__m128 x) { return Mul(r1, i1, x); },
      [&](__m128 x) { return MulConj(r3, i3, x); });
  const __m128 mr1 = Pick<1>(B, A), mi1 = Pick<0>(B, A), mr3 = Neg(Pick<3>(B, A)),
               mi3 = Pick<2>(B, A);
  Butterfly<kPair>(
      a + m - j - (kPair ? 2 : 0), m, [&](__m128 x) { return Mul(mr1, mi1, x); },
      [&](__m128 x) { return MulConj(mr3, mi3, x); });
}

void EvenStageMiddle_sse2(int32_t n, float* a, const float* w) {
  const int mh = n >> 3;
  const int m = 2 * mh;
  int j = 2;
  for (; j + 2 < mh; j += 4) EvenPoints<true>(a, m, j, w);
  if (j < mh) EvenPoints<false>(a, m, j, w);
}

// The odd stage's butterfly: the inputs at p + 2m and p + 3m are taken times i and -i, and
// the two pairs of outputs each sum two products.
template <bool kPair, typename F>
inline void OddButterfly(float* p, int m, F twiddle) {
  const __m128 a0 = Load<kPair>(p), a1 = Load<kPair>(p + m);
  const __m128 a2 = Load<kPair>(p + 2 * m), a3 = Load<kPair>(p + 3 * m);
  __m128 y0, y1, y2, y3;
  twiddle(AddJ(a0, a2), SubJ(a0, a2), AddJ(a1, a3), SubJ(a1, a3), y0, y1, y2, y3);
  Store<kPair>(p, _mm_add_ps(y0, y2));
  Store<kPair>(p + m, _mm_sub_ps(y0, y2));
  Store<kPair>(p + 2 * m, _mm_add_ps(y1, y3));
  Store<kPair>(p + 3 * m, _mm_sub_ps(y1, y3));
}

template <bool kPair>
inline void OddPoints(float* a, int m, int j, const float* w) {
  // A, B: entries k for points j, j + 2 (cos, sin, cos 3x, sin 3x); C, D: entries kr.
  const __m128 A = _mm_loadu_ps(w + 2 * j), B = kPair ? _mm_loadu_ps(w + 2 * j + 4) : A;
  const __m128 C = _mm_loadu_ps(w + 2 * m - 2 * j),
               D = kPair ? _mm_loadu_ps(w + 2 * m - 2 * j - 4) : C;
  {
    const __m128 k1r = Pick<0>(A, B), k1i = Pick<1>(A, B), k3r = Pick<2>(A, B),
                 k3i = Neg(Pick<3>(A, B));
    const __m128 d1r = Pick<1>(C, D), d1i = Pick<0>(C, D), d3r = Neg(Pick<3>(C, D)),
                 d3i = Pick<2>(C, D);
    OddButterfly<kPair>(a + j, m,
                        [&](__m128 x0, __m128 x1, __m128 x2, __m128 x3, __m128& y0, __m128& y1,
                            __m128& y2, __m128& y3) {
                          y0 = Mul(k1r, k1i, x0);
                          y2 = Mul(d1r, d1i, x2);
                          y1 = MulConj(k3r, k3i, x1);
                          y3 = MulConj(d3r, d3i, x3);
                        });
  }
  {
    // Mirrored points m - j - 2 and m - j: the lanes hold point j + 2's entries first.
    const __m128 k1r = Pick<0>(B, A), k1i = Pick<1>(B, A), k3r = Pick<2>(B, A),
                 k3i = Neg(Pick<3>(B, A));
    const __m128 d1r = Pick<1>(D, C), d1i = Pick<0>(D, C), d3r = Neg(Pick<3>(D, C)),
                 d3i = Pick<2>(D, C);
    OddButterfly<kPair>(a + m - j - (kPair ? 2 : 0), m,
                        [&](__m128 x0, __m128 x1, __m128 x2, __m128 x3, __m128& y0, __m128& y1,
                            __m128& y2, __m128& y3) {
                          y0 = Mul(d1i, d1r, x0);
                          y2 = Mul(k1i, k1r, x2);
                          y1 = MulConj(d3i, d3r, x1);
                          y3 = MulConj(k3i, k3r, x3);
                        });
  }
}

void OddStageMiddle_sse2(int32_t n, float* a, const float* w) {
  const int mh = n >> 3;
  const int m = 2 * mh;
  int j = 2;
  for (; j + 2 < mh; j += 4) OddPoints<true>(a, m, j, w);
  if (j < mh) OddPoints<false>(a, m, j, w);
}

// Points j (and j + 2) and n - j (and n - j - 2) of the real step; kInverse picks the
// conjugate twiddle product.
template <bool kPair, bool kInverse>
inline void RealPoints(float* a, int n, int j, int nc, int ks, const float* c) {
  const int kk = ks * (j >> 1), kk2 = kPair ? kk + ks : kk;
  const float r0 = 0.5f - c[nc - kk], r1 = 0.5f - c[nc - kk2];
  const __m128 wr = _mm_setr_ps(r0, r0, r1, r1);
  const __m128 wi = _mm_setr_ps(c[kk], c[kk], c[kk2], c[kk2]);
  float* const high = a + n - j - (kPair ? 2 : 0);
  const __m128 lo = Load<kPair>(a + j);
  const __m128 hi = kPair ? SwapPoints(Load<kPair>(high)) : Load<kPair>(high);
  const __m128 x = _mm_add_ps(lo, _mm_xor_ps(hi, SignMask(true, false)));  // (lr - hr, li + hi)
  const __m128 y = kInverse ? MulConj(wr, wi, x) : Mul(wr, wi, x);
  Store<kPair>(a + j, _mm_sub_ps(lo, y));
  const __m128 h = _mm_add_ps(hi, _mm_xor_ps(y, SignMask(false, true)));  // (hr + yr, hi - yi)
  Store<kPair>(high, kPair ? SwapPoints(h) : h);
}

template <bool kInverse>
void RealStep_sse2(int32_t n, float* a, int32_t nc, const float* c) {
  const int m = n >> 1;
  const int ks = 2 * nc / m;
  int j = 2;
  for (; j + 2 < m; j += 4) RealPoints<true, kInverse>(a, n, j, nc, ks, c);
  if (j < m) RealPoints<false, kInverse>(a, n, j, nc, ks, c);
}

}  // namespace

void fft_init_sse2(FftKernels* k) {
  k->firstStage[0] = FirstStageMiddle_sse2<false>;
  k->firstStage[1] = FirstStageMiddle_sse2<true>;
  k->evenStage = EvenStageMiddle_sse2;
  k->oddStage = OddStageMiddle_sse2;
  k->realForwardStep = RealStep_sse2<false>;
  k->realInverseStep = RealStep_sse2<true>;
}

}  // namespace vexo::audio
