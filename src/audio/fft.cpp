// Split-radix real FFT in single precision. The complex transform of n/2 points (n floats,
// interleaved real and imaginary) is a first four-way stage over the whole array, then
// quarters of two kinds: a block's quarters are even, odd, even and then the block's own kind,
// and an odd block's stage carries an extra twiddle. Blocks above 512 floats split
// recursively; smaller ones are swept, down to fixed 32- and 16-float kernels; a bit reversal
// puts the result in order. The complex step computes sum x[j] e^(+2 pi i jk / P); the inverse
// conjugates its input in the first stage and its output in the bit reversal, or, for 16 and
// 8 points, reverses indices instead.
//
// The twiddle table holds, per level, 1, cos(pi/4), 0.5/cos(2d), 0.5/cos(6d) and then
// cos, sin, cos(3x), sin(3x) every fourth entry; the first stage interpolates between entries
// through the two 0.5/cos factors. Kernels read the "3x" sine negated so that every product is
// the conjugate form; negation is exact, so the results do not depend on the sign stored.
#include "audio/fft.h"

#include <cmath>
#include <utility>

#include "runtime/cpu.h"

namespace vexo::audio {
namespace {

// The points between the first and the middle one of the first stage, two at a time from each
// end: the plain form of FftKernels::firstStage.
template <bool kConjugate>
void FirstStageMiddle(int32_t n, float* a, const float* w) {
  // im reads an imaginary part, negated when kConjugate is set; the writes below never pass
  // through it, so only what the stage reads is conjugated.
  auto im = [](float v) { return kConjugate ? -v : v; };
  // m is n/4 floats, the distance between the four quarters j, j1, j2 and j3 that each butterfly
  // combines; mh, n/8, is the float index of the middle point.
  const int mh = n >> 3;
  const int m = 2 * mh;
  int j1, j2, j3;
  float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
  const float csc1 = w[2], csc3 = w[3];
  // The twiddles begin at angle 0 (1 + 0i), so the first interpolation runs between angle 0 and
  // the first stored entry.
  float wd1r = 1, wd1i = 0, wd3r = 1, wd3i = 0;
  float wk1r, wk1i, wk3r, wk3i, y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
  int k = 0;
  // Each pass handles two neighbouring points (j and j + 2) at each end with one table entry. j
  // stops below mh - 2 because points mh - 2, mh and mh + 2 are done in FirstStage. With n = 64
  // (mh = 8) the only pass is j = 2, covering floats 2, 4, 12 and 14, and FirstStage covers 0, 6,
  // 8 and 10.
  for (int j = 2; j < mh - 2; j += 4) {
    k += 4;
    // The level read here has half the entries this stage needs. Because (cos a + cos b) * 0.5 /
    // cos((b - a) / 2) = cos((a + b) / 2), the previous and current entries scaled by csc1 give
    // the twiddle halfway between them, used for point j. The 3x pair works the same way with
    // csc3, since its entries are three times as far apart.
    wk1r = csc1 * (wd1r + w[k]);
    wk1i = csc1 * (wd1i + w[k + 1]);
    wk3r = csc3 * (wd3r + w[k + 2]);
    wk3i = csc3 * (wd3i + -w[k + 3]);
    // The current entries become the previous ones for the next pass, and they serve point j + 2
    // exactly.
    wd1r = w[k];
    wd1i = w[k + 1];
    wd3r = w[k + 2];
    wd3i = -w[k + 3];
    j1 = j + m;
    j2 = j1 + m;
    j3 = j2 + m;
    // x0 and x1 are the sum and difference of quarters j and j2, and x2 and x3 those of j1 and j3;
    // the y values do the same for the point two floats on.
    x0r = a[j] + a[j2];
    x0i = im(a[j + 1]) + im(a[j2 + 1]);
    x1r = a[j] - a[j2];
    x1i = im(a[j + 1]) - im(a[j2 + 1]);
    y0r = a[j + 2] + a[j2 + 2];
    y0i = im(a[j + 3]) + im(a[j2 + 3]);
    y1r = a[j + 2] - a[j2 + 2];
    y1i = im(a[j + 3]) - im(a[j2 + 3]);
    x2r = a[j1] + a[j3];
    x2i = im(a[j1 + 1]) + im(a[j3 + 1]);
    x3r = a[j1] - a[j3];
    x3i = im(a[j1 + 1]) - im(a[j3 + 1]);
    y2r = a[j1 + 2] + a[j3 + 2];
    y2i = im(a[j1 + 3]) + im(a[j3 + 3]);
    y3r = a[j1 + 2] - a[j3 + 2];
    y3i = im(a[j1 + 3]) - im(a[j3 + 3]);
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    a[j + 2] = y0r + y2r;
    a[j + 3] = y0i + y2i;
    a[j1] = x0r - x2r;
    a[j1 + 1] = x0i - x2i;
    a[j1 + 2] = y0r - y2r;
    a[j1 + 3] = y0i - y2i;
    // Quarter j2 receives x1 + i*x3 turned by the 1x twiddle, and quarter j3 receives x1 - i*x3
    // turned by the 3x one.
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j2] = wk1r * x0r - wk1i * x0i;
    a[j2 + 1] = wk1r * x0i + wk1i * x0r;
    x0r = y1r - y3i;
    x0i = y1i + y3r;
    a[j2 + 2] = wd1r * x0r - wd1i * x0i;
    a[j2 + 3] = wd1r * x0i + wd1i * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = wk3r * x0r + wk3i * x0i;
    a[j3 + 1] = wk3r * x0i - wk3i * x0r;
    x0r = y1r + y3i;
    x0i = y1i - y3r;
    a[j3 + 2] = wd3r * x0r + wd3i * x0i;
    a[j3 + 3] = wd3r * x0i - wd3i * x0r;
    // The mirrored points m - j and m - j - 2 need the complementary angles, whose cosine and sine
    // are the current sine and cosine. So the same twiddles are reused with their parts exchanged,
    // and the table is not read again.
    const int j0 = m - j;
    j1 = j0 + m;
    j2 = j1 + m;
    j3 = j2 + m;
    x0r = a[j0] + a[j2];
    x0i = im(a[j0 + 1]) + im(a[j2 + 1]);
    x1r = a[j0] - a[j2];
    x1i = im(a[j0 + 1]) - im(a[j2 + 1]);
    y0r = a[j0 - 2] + a[j2 - 2];
    y0i = im(a[j0 - 1]) + im(a[j2 - 1]);
    y1r = a[j0 - 2] - a[j2 - 2];
    y1i = im(a[j0 - 1]) - im(a[j2 - 1]);
    x2r = a[j1] + a[j3];
    x2i = im(a[j1 + 1]) + im(a[j3 + 1]);
    x3r = a[j1] - a[j3];
    x3i = im(a[j1 + 1]) - im(a[j3 + 1]);
    y2r = a[j1 - 2] + a[j3 - 2];
    y2i = im(a[j1 - 1]) + im(a[j3 - 1]);
    y3r = a[j1 - 2] - a[j3 - 2];
    y3i = im(a[j1 - 1]) - im(a[j3 - 1]);
    a[j0] = x0r + x2r;
    a[j0 + 1] = x0i + x2i;
    a[j0 - 2] = y0r + y2r;
    a[j0 - 1] = y0i + y2i;
    a[j1] = x0r - x2r;
    a[j1 + 1] = x0i - x2i;
    a[j1 - 2] = y0r - y2r;
    a[j1 - 1] = y0i - y2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j2] = wk1i * x0r - wk1r * x0i;
    a[j2 + 1] = wk1i * x0i + wk1r * x0r;
    x0r = y1r - y3i;
    x0i = y1i + y3r;
    a[j2 - 2] = wd1i * x0r - wd1r * x0i;
    a[j2 - 1] = wd1i * x0i + wd1r * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = wk3i * x0r + wk3r * x0i;
    a[j3 + 1] = wk3i * x0i - wk3r * x0r;
    x0r = y1r + y3i;
    x0i = y1i - y3r;
    a[j3 - 2] = wd3i * x0r + wd3r * x0i;
    a[j3 - 1] = wd3i * x0i - wd3r * x0r;
  }
}

// The first four-way stage over all n floats; with kConjugate the input is taken conjugated.
template <bool kConjugate>
void FirstStage(const FftKernels& k, int n, float* a, const float* w) {
  auto im = [](float v) { return kConjugate ? -v : v; };
  const int mh = n >> 3;
  const int m = 2 * mh;
  // Point 0 has twiddle 1, so its lower outputs are plain x1 + i*x3 and x1 - i*x3 with no product.
  int j1 = m, j2 = j1 + m, j3 = j2 + m;
  float x0r = a[0] + a[j2], x0i = im(a[1]) + im(a[j2 + 1]);
  float x1r = a[0] - a[j2], x1i = im(a[1]) - im(a[j2 + 1]);
  float x2r = a[j1] + a[j3], x2i = im(a[j1 + 1]) + im(a[j3 + 1]);
  float x3r = a[j1] - a[j3], x3i = im(a[j1 + 1]) - im(a[j3 + 1]);
  a[0] = x0r + x2r;
  a[1] = x0i + x2i;
  a[j1] = x0r - x2r;
  a[j1 + 1] = x0i - x2i;
  a[j2] = x1r - x3i;
  a[j2 + 1] = x1i + x3r;
  a[j3] = x1r + x3i;
  a[j3 + 1] = x1i - x3r;
  // The middle kernel touches only floats 2 to mh - 4 and their mirrors, disjoint from the points
  // done here. k.firstStage is indexed by kConjugate, so the kernel reads input with the same
  // conjugation.
  k.firstStage[kConjugate](n, a, w);
  // The last pair of table entries the middle part used.
  const float wn4r = w[1], csc1 = w[2], csc3 = w[3];
  const float wd1r = w[mh - 4], wd1i = w[mh - 3], wd3r = w[mh - 2], wd3i = -w[mh - 1];
  // Point mh - 2 lies halfway between the last stored entry and pi/4, which the level does not
  // store. At pi/4 the cosine and sine are both wn4r. For the 3x pair, 3pi/4 has cosine -wn4r and
  // a negated sine of -wn4r, which gives the sums here.
  const float wk1r = csc1 * (wd1r + wn4r), wk1i = csc1 * (wd1i + wn4r);
  const float wk3r = csc3 * (wd3r - wn4r), wk3i = csc3 * (wd3i - wn4r);
  const int j0 = mh;
  j1 = j0 + m;
  j2 = j1 + m;
  j3 = j2 + m;
  x0r = a[j0 - 2] + a[j2 - 2];
  x0i = im(a[j0 - 1]) + im(a[j2 - 1]);
  x1r = a[j0 - 2] - a[j2 - 2];
  x1i = im(a[j0 - 1]) - im(a[j2 - 1]);
  x2r = a[j1 - 2] + a[j3 - 2];
  x2i = im(a[j1 - 1]) + im(a[j3 - 1]);
  x3r = a[j1 - 2] - a[j3 - 2];
  x3i = im(a[j1 - 1]) - im(a[j3 - 1]);
  a[j0 - 2] = x0r + x2r;
  a[j0 - 1] = x0i + x2i;
  a[j1 - 2] = x0r - x2r;
  a[j1 - 1] = x0i - x2i;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  a[j2 - 2] = wk1r * x0r - wk1i * x0i;
  a[j2 - 1] = wk1r * x0i + wk1i * x0r;
  x0r = x1r + x3i;
  x0i = x1i - x3r;
  a[j3 - 2] = wk3r * x0r + wk3i * x0i;
  a[j3 - 1] = wk3r * x0i - wk3i * x0r;
  // The middle point mh sits at exactly pi/4. Its 1x twiddle is wn4r * (1 + i) and its 3x twiddle
  // is wn4r * (-1 + i), so no table entry is needed.
  x0r = a[j0] + a[j2];
  x0i = im(a[j0 + 1]) + im(a[j2 + 1]);
  x1r = a[j0] - a[j2];
  x1i = im(a[j0 + 1]) - im(a[j2 + 1]);
  x2r = a[j1] + a[j3];
  x2i = im(a[j1 + 1]) + im(a[j3 + 1]);
  x3r = a[j1] - a[j3];
  x3i = im(a[j1 + 1]) - im(a[j3 + 1]);
  a[j0] = x0r + x2r;
  a[j0 + 1] = x0i + x2i;
  a[j1] = x0r - x2r;
  a[j1 + 1] = x0i - x2i;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  a[j2] = wn4r * (x0r - x0i);
  a[j2 + 1] = wn4r * (x0i + x0r);
  x0r = x1r + x3i;
  x0i = x1i - x3r;
  a[j3] = -wn4r * (x0r + x0i);
  a[j3 + 1] = -wn4r * (x0i - x0r);
  // Point mh + 2 mirrors mh - 2 and reuses its twiddles with real and imaginary parts exchanged.
  x0r = a[j0 + 2] + a[j2 + 2];
  x0i = im(a[j0 + 3]) + im(a[j2 + 3]);
  x1r = a[j0 + 2] - a[j2 + 2];
  x1i = im(a[j0 + 3]) - im(a[j2 + 3]);
  x2r = a[j1 + 2] + a[j3 + 2];
  x2i = im(a[j1 + 3]) + im(a[j3 + 3]);
  x3r = a[j1 + 2] - a[j3 + 2];
  x3i = im(a[j1 + 3]) - im(a[j3 + 3]);
  a[j0 + 2] = x0r + x2r;
  a[j0 + 3] = x0i + x2i;
  a[j1 + 2] = x0r - x2r;
  a[j1 + 3] = x0i - x2i;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  a[j2 + 2] = wk1i * x0r - wk1r * x0i;
  a[j2 + 3] = wk1i * x0i + wk1r * x0r;
  x0r = x1r + x3i;
  x0i = x1i - x3r;
  a[j3 + 2] = wk3i * x0r + wk3r * x0i;
  a[j3 + 3] = wk3i * x0i - wk3r * x0r;
}

// The points between the first and the middle one of an even block's stage, one from each end
// at a time: the plain form of FftKernels::evenStage.
void EvenStageMiddle(int32_t n, float* a, const float* w) {
  const int mh = n >> 3;
  const int m = 2 * mh;
  int j1, j2, j3;
  float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i;
  int k = 0;
  // Every point has its own entry here, k = 2j, so each pass takes one point from each end. With n
  // = 32 (mh = 4) the only pass is j = 2, covering floats 2 and 6, and EvenStage covers 0 and 4.
  for (int j = 2; j < mh; j += 2) {
    k += 4;
    const float wk1r = w[k], wk1i = w[k + 1], wk3r = w[k + 2], wk3i = -w[k + 3];
    j1 = j + m;
    j2 = j1 + m;
    j3 = j2 + m;
    x0r = a[j] + a[j2];
    x0i = a[j + 1] + a[j2 + 1];
    x1r = a[j] - a[j2];
    x1i = a[j + 1] - a[j2 + 1];
    x2r = a[j1] + a[j3];
    x2i = a[j1 + 1] + a[j3 + 1];
    x3r = a[j1] - a[j3];
    x3i = a[j1 + 1] - a[j3 + 1];
    a[j] = x0r + x2r;
    a[j + 1] = x0i + x2i;
    a[j1] = x0r - x2r;
    a[j1 + 1] = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j2] = wk1r * x0r - wk1i * x0i;
    a[j2 + 1] = wk1r * x0i + wk1i * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = wk3r * x0r + wk3i * x0i;
    a[j3 + 1] = wk3r * x0i - wk3i * x0r;
    const int j0 = m - j;
    j1 = j0 + m;
    j2 = j1 + m;
    j3 = j2 + m;
    x0r = a[j0] + a[j2];
    x0i = a[j0 + 1] + a[j2 + 1];
    x1r = a[j0] - a[j2];
    x1i = a[j0 + 1] - a[j2 + 1];
    x2r = a[j1] + a[j3];
    x2i = a[j1 + 1] + a[j3 + 1];
    x3r = a[j1] - a[j3];
    x3i = a[j1 + 1] - a[j3 + 1];
    a[j0] = x0r + x2r;
    a[j0 + 1] = x0i + x2i;
    a[j1] = x0r - x2r;
    a[j1 + 1] = x0i - x2i;
    x0r = x1r - x3i;
    x0i = x1i + x3r;
    a[j2] = wk1i * x0r - wk1r * x0i;
    a[j2 + 1] = wk1i * x0i + wk1r * x0r;
    x0r = x1r + x3i;
    x0i = x1i - x3r;
    a[j3] = wk3i * x0r + wk3r * x0i;
    a[j3 + 1] = wk3i * x0i - wk3r * x0r;
  }
}

// The four-way stage of an even block of n floats (twiddles of the level with n/4 entries).
void EvenStage(const FftKernels& k, int n, float* a, const float* w) {
  const int mh = n >> 3;
  const int m = 2 * mh;
  int j1 = m, j2 = j1 + m, j3 = j2 + m;
  float x0r = a[0] + a[j2], x0i = a[1] + a[j2 + 1];
  float x1r = a[0] - a[j2], x1i = a[1] - a[j2 + 1];
  float x2r = a[j1] + a[j3], x2i = a[j1 + 1] + a[j3 + 1];
  float x3r = a[j1] - a[j3], x3i = a[j1 + 1] - a[j3 + 1];
  a[0] = x0r + x2r;
  a[1] = x0i + x2i;
  a[j1] = x0r - x2r;
  a[j1 + 1] = x0i - x2i;
  // Point 0 needs no twiddle.
  a[j2] = x1r - x3i;
  a[j2 + 1] = x1i + x3r;
  a[j3] = x1r + x3i;
  a[j3 + 1] = x1i - x3r;
  k.evenStage(n, a, w);
  // As in FirstStage, the middle point mh is at pi/4 and needs only wn4r.
  const float wn4r = w[1];
  const int j0 = mh;
  j1 = j0 + m;
  j2 = j1 + m;
  j3 = j2 + m;
  x0r = a[j0] + a[j2];
  x0i = a[j0 + 1] + a[j2 + 1];
  x1r = a[j0] - a[j2];
  x1i = a[j0 + 1] - a[j2 + 1];
  x2r = a[j1] + a[j3];
  x2i = a[j1 + 1] + a[j3 + 1];
  x3r = a[j1] - a[j3];
  x3i = a[j1 + 1] - a[j3 + 1];
  a[j0] = x0r + x2r;
  a[j0 + 1] = x0i + x2i;
  a[j1] = x0r - x2r;
  a[j1 + 1] = x0i - x2i;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  a[j2] = wn4r * (x0r - x0i);
  a[j2 + 1] = wn4r * (x0i + x0r);
  x0r = x1r + x3i;
  x0i = x1i - x3r;
  a[j3] = -wn4r * (x0r + x0i);
  a[j3 + 1] = -wn4r * (x0i - x0r);
}

// The points between the first and the middle one of an odd block's stage: the plain form of
// FftKernels::oddStage.
void OddStageMiddle(int32_t n, float* a, const float* w) {
  const int mh = n >> 3;
  const int m = 2 * mh;
  int j1, j2, j3;
  float x0r, x0i, x1r, x1i, x2r, x2i, x3r, x3i, y0r, y0i;
  float y2r, y2i;
  // k walks the level from its start and kr from its end (2m is the level's n/2 entries). The wd
  // twiddles are therefore read as far from the end as wk is from the start, with cosine and sine
  // exchanged.
  int k = 0, kr = 2 * m;
  for (int j = 2; j < mh; j += 2) {
    k += 4;
    const float wk1r = w[k], wk1i = w[k + 1], wk3r = w[k + 2], wk3i = -w[k + 3];
    kr -= 4;
    const float wd1i = w[kr], wd1r = w[kr + 1], wd3i = w[kr + 2], wd3r = -w[kr + 3];
    j1 = j + m;
    j2 = j1 + m;
    j3 = j2 + m;
    // x0 = a[j] + i*a[j2] and x1 = a[j] - i*a[j2], and x2 and x3 are formed likewise from j1 and
    // j3. The odd block's products then follow on these.
    x0r = a[j] - a[j2 + 1];
    x0i = a[j + 1] + a[j2];
    x1r = a[j] + a[j2 + 1];
    x1i = a[j + 1] - a[j2];
    x2r = a[j1] - a[j3 + 1];
    x2i = a[j1 + 1] + a[j3];
    x3r = a[j1] + a[j3 + 1];
    x3i = a[j1 + 1] - a[j3];
    y0r = wk1r * x0r - wk1i * x0i;
    y0i = wk1r * x0i + wk1i * x0r;
    y2r = wd1r * x2r - wd1i * x2i;
    y2i = wd1r * x2i + wd1i * x2r;
    a[j] = y0r + y2r;
    a[j + 1] = y0i + y2i;
    a[j1] = y0r - y2r;
    a[j1 + 1] = y0i - y2i;
    y0r = wk3r * x1r + wk3i * x1i;
    y0i = wk3r * x1i - wk3i * x1r;
    y2r = wd3r * x3r + wd3i * x3i;
    y2i = wd3r * x3i - wd3i * x3r;
    a[j2] = y0r + y2r;
    a[j2 + 1] = y0i + y2i;
    a[j3] = y0r - y2r;
    a[j3 + 1] = y0i - y2i;
    // The mirrored point again exchanges the parts of the twiddles it already holds.
    const int j0 = m - j;
    j1 = j0 + m;
    j2 = j1 + m;
    j3 = j2 + m;
    x0r = a[j0] - a[j2 + 1];
    x0i = a[j0 + 1] + a[j2];
    x1r = a[j0] + a[j2 + 1];
    x1i = a[j0 + 1] - a[j2];
    x2r = a[j1] - a[j3 + 1];
    x2i = a[j1 + 1] + a[j3];
    x3r = a[j1] + a[j3 + 1];
    x3i = a[j1 + 1] - a[j3];
    y0r = wd1i * x0r - wd1r * x0i;
    y0i = wd1i * x0i + wd1r * x0r;
    y2r = wk1i * x2r - wk1r * x2i;
    y2i = wk1i * x2i + wk1r * x2r;
    a[j0] = y0r + y2r;
    a[j0 + 1] = y0i + y2i;
    a[j1] = y0r - y2r;
    a[j1 + 1] = y0i - y2i;
    y0r = wd3i * x1r + wd3r * x1i;
    y0i = wd3i * x1i - wd3r * x1r;
    y2r = wk3i * x3r + wk3r * x3i;
    y2i = wk3i * x3i - wk3r * x3r;
    a[j2] = y0r + y2r;
    a[j2 + 1] = y0i + y2i;
    a[j3] = y0r - y2r;
    a[j3 + 1] = y0i - y2i;
  }
}

// The four-way stage of an odd block of n floats (twiddles of the level with n/2 entries).
void OddStage(const FftKernels& k, int n, float* a, const float* w) {
  const int mh = n >> 3;
  const int m = 2 * mh;
  const float wn4r = w[1];
  int j1 = m, j2 = j1 + m, j3 = j2 + m;
  float x0r = a[0] - a[j2 + 1], x0i = a[1] + a[j2];
  float x1r = a[0] + a[j2 + 1], x1i = a[1] - a[j2];
  float x2r = a[j1] - a[j3 + 1], x2i = a[j1 + 1] + a[j3];
  float x3r = a[j1] + a[j3 + 1], x3i = a[j1 + 1] - a[j3];
  // Point 0 of an odd block: x2 and x3 are turned by pi/4, through wn4r * (1 + i), before they are
  // combined.
  float y0r = wn4r * (x2r - x2i), y0i = wn4r * (x2i + x2r);
  a[0] = x0r + y0r;
  a[1] = x0i + y0i;
  a[j1] = x0r - y0r;
  a[j1 + 1] = x0i - y0i;
  y0r = wn4r * (x3r - x3i);
  y0i = wn4r * (x3i + x3r);
  a[j2] = x1r - y0i;
  a[j2 + 1] = x1i + y0r;
  a[j3] = x1r + y0i;
  a[j3 + 1] = x1i - y0r;
  k.oddStage(n, a, w);
  float y2r, y2i;
  // The middle point uses the entry at index m for its first pair and the same entry with parts
  // exchanged for its second.
  const float wk1r = w[m], wk1i = w[m + 1];
  const int j0 = mh;
  j1 = j0 + m;
  j2 = j1 + m;
  j3 = j2 + m;
  x0r = a[j0] - a[j2 + 1];
  x0i = a[j0 + 1] + a[j2];
  x1r = a[j0] + a[j2 + 1];
  x1i = a[j0 + 1] - a[j2];
  x2r = a[j1] - a[j3 + 1];
  x2i = a[j1 + 1] + a[j3];
  x3r = a[j1] + a[j3 + 1];
  x3i = a[j1 + 1] - a[j3];
  y0r = wk1r * x0r - wk1i * x0i;
  y0i = wk1r * x0i + wk1i * x0r;
  y2r = wk1i * x2r - wk1r * x2i;
  y2i = wk1i * x2i + wk1r * x2r;
  a[j0] = y0r + y2r;
  a[j0 + 1] = y0i + y2i;
  a[j1] = y0r - y2r;
  a[j1 + 1] = y0i - y2i;
  y0r = wk1i * x1r - wk1r * x1i;
  y0i = wk1i * x1i + wk1r * x1r;
  y2r = wk1r * x3r - wk1i * x3i;
  y2i = wk1r * x3i + wk1i * x3r;
  a[j2] = y0r - y2r;
  a[j2 + 1] = y0i - y2i;
  a[j3] = y0r + y2r;
  a[j3 + 1] = y0i + y2i;
}

// 16 complex points of an even block, output in bit-reversed order. w is the level with four
// entries: cos(pi/8) and sin(pi/8) follow from its 0.5/cos(pi/8).
void Kernel32Even(float* a, const float* w) {
  const float wn4r = w[1];
  // With c = cos(pi/8) and h = w[2] = 0.5/c, sin(pi/8) = sin(pi/4)/(2c) = wn4r*h. Also c = (1 +
  // cos(pi/4))/(2c) = h + wn4r*h.
  const float wk1i = wn4r * w[2];
  const float wk1r = wk1i + w[2];
  // First pass: a four-way butterfly over floats p, p + 8, p + 16 and p + 24 for each complex
  // point p of a quarter, giving y0 to y15. Every read of a happens in this pass.
  float x0r = a[0] + a[16], x0i = a[1] + a[17];
  float x1r = a[0] - a[16], x1i = a[1] - a[17];
  float x2r = a[8] + a[24], x2i = a[9] + a[25];
  float x3r = a[8] - a[24], x3i = a[9] - a[25];
  const float y0r = x0r + x2r, y0i = x0i + x2i;
  const float y4r = x0r - x2r, y4i = x0i - x2i;
  const float y8r = x1r - x3i, y8i = x1i + x3r;
  const float y12r = x1r + x3i, y12i = x1i - x3r;
  x0r = a[2] + a[18];
  x0i = a[3] + a[19];
  x1r = a[2] - a[18];
  x1i = a[3] - a[19];
  x2r = a[10] + a[26];
  x2i = a[11] + a[27];
  x3r = a[10] - a[26];
  x3i = a[11] - a[27];
  const float y1r = x0r + x2r, y1i = x0i + x2i;
  const float y5r = x0r - x2r, y5i = x0i - x2i;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  const float y9r = wk1r * x0r - wk1i * x0i, y9i = wk1r * x0i + wk1i * x0r;
  x0r = x1r + x3i;
  x0i = x1i - x3r;
  const float y13r = wk1i * x0r - wk1r * x0i, y13i = wk1i * x0i + wk1r * x0r;
  x0r = a[4] + a[20];
  x0i = a[5] + a[21];
  x1r = a[4] - a[20];
  x1i = a[5] - a[21];
  x2r = a[12] + a[28];
  x2i = a[13] + a[29];
  x3r = a[12] - a[28];
  x3i = a[13] - a[29];
  const float y2r = x0r + x2r, y2i = x0i + x2i;
  const float y6r = x0r - x2r, y6i = x0i - x2i;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  const float y10r = wn4r * (x0r - x0i), y10i = wn4r * (x0i + x0r);
  x0r = x1r + x3i;
  x0i = x1i - x3r;
  const float y14r = wn4r * (x0r + x0i), y14i = wn4r * (x0i - x0r);
  x0r = a[6] + a[22];
  x0i = a[7] + a[23];
  x1r = a[6] - a[22];
  x1i = a[7] - a[23];
  x2r = a[14] + a[30];
  x2i = a[15] + a[31];
  x3r = a[14] - a[30];
  x3i = a[15] - a[31];
  const float y3r = x0r + x2r, y3i = x0i + x2i;
  const float y7r = x0r - x2r, y7i = x0i - x2i;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  const float y11r = wk1i * x0r - wk1r * x0i, y11i = wk1i * x0i + wk1r * x0r;
  x0r = x1r + x3i;
  x0i = x1i - x3r;
  const float y15r = wk1r * x0r - wk1i * x0i, y15i = wk1r * x0i + wk1i * x0r;
  // Second pass: each group of y values (12-15, 8-11, 4-7, 0-3) becomes a four-point transform
  // written to eight consecutive floats. The write order does not matter because a is no longer
  // read.
  x0r = y12r - y14r;
  x0i = y12i - y14i;
  x1r = y12r + y14r;
  x1i = y12i + y14i;
  x2r = y13r - y15r;
  x2i = y13i - y15i;
  x3r = y13r + y15r;
  x3i = y13i + y15i;
  a[24] = x0r + x2r;
  a[25] = x0i + x2i;
  a[26] = x0r - x2r;
  a[27] = x0i - x2i;
  a[28] = x1r - x3i;
  a[29] = x1i + x3r;
  a[30] = x1r + x3i;
  a[31] = x1i - x3r;
  x0r = y8r + y10r;
  x0i = y8i + y10i;
  x1r = y8r - y10r;
  x1i = y8i - y10i;
  x2r = y9r + y11r;
  x2i = y9i + y11i;
  x3r = y9r - y11r;
  x3i = y9i - y11i;
  a[16] = x0r + x2r;
  a[17] = x0i + x2i;
  a[18] = x0r - x2r;
  a[19] = x0i - x2i;
  a[20] = x1r - x3i;
  a[21] = x1i + x3r;
  a[22] = x1r + x3i;
  a[23] = x1i - x3r;
  x0r = y5r - y7i;
  x0i = y5i + y7r;
  x2r = wn4r * (x0r - x0i);
  x2i = wn4r * (x0i + x0r);
  x0r = y5r + y7i;
  x0i = y5i - y7r;
  x3r = wn4r * (x0r - x0i);
  x3i = wn4r * (x0i + x0r);
  x0r = y4r - y6i;
  x0i = y4i + y6r;
  x1r = y4r + y6i;
  x1i = y4i - y6r;
  a[8] = x0r + x2r;
  a[9] = x0i + x2i;
  a[10] = x0r - x2r;
  a[11] = x0i - x2i;
  a[12] = x1r - x3i;
  a[13] = x1i + x3r;
  a[14] = x1r + x3i;
  a[15] = x1i - x3r;
  x0r = y0r + y2r;
  x0i = y0i + y2i;
  x1r = y0r - y2r;
  x1i = y0i - y2i;
  x2r = y1r + y3r;
  x2i = y1i + y3i;
  x3r = y1r - y3r;
  x3i = y1i - y3i;
  a[0] = x0r + x2r;
  a[1] = x0i + x2i;
  a[2] = x0r - x2r;
  a[3] = x0i - x2i;
  a[4] = x1r - x3i;
  a[5] = x1i + x3r;
  a[6] = x1r + x3i;
  a[7] = x1i - x3r;
}

// 16 complex points of an odd block; w is the level with sixteen entries.
void Kernel32Odd(float* a, const float* w) {
  const float wn4r = w[1];
  // In this level of sixteen entries, w[4] and w[5] are the cosine and sine of pi/16, w[6] and
  // w[7] those of 3pi/16, and w[8] and w[9] those of pi/8.
  const float wk1r = w[4], wk1i = w[5];
  const float wk3r = w[6], wk3i = w[7];
  const float wk2r = w[8], wk2i = w[9];
  // Each input pair starts as a[p] + i*a[p + 16] or a[p] - i*a[p + 16], as in the odd stage.
  float x1r = a[0] - a[17], x1i = a[1] + a[16];
  float x0r = a[8] - a[25], x0i = a[9] + a[24];
  float x2r = wn4r * (x0r - x0i), x2i = wn4r * (x0i + x0r);
  const float y0r = x1r + x2r, y0i = x1i + x2i;
  const float y4r = x1r - x2r, y4i = x1i - x2i;
  x1r = a[0] + a[17];
  x1i = a[1] - a[16];
  x0r = a[8] + a[25];
  x0i = a[9] - a[24];
  x2r = wn4r * (x0r - x0i);
  x2i = wn4r * (x0i + x0r);
  const float y8r = x1r - x2i, y8i = x1i + x2r;
  const float y12r = x1r + x2i, y12i = x1i - x2r;
  x0r = a[2] - a[19];
  x0i = a[3] + a[18];
  x1r = wk1r * x0r - wk1i * x0i;
  x1i = wk1r * x0i + wk1i * x0r;
  x0r = a[10] - a[27];
  x0i = a[11] + a[26];
  x2r = wk3i * x0r - wk3r * x0i;
  x2i = wk3i * x0i + wk3r * x0r;
  const float y1r = x1r + x2r, y1i = x1i + x2i;
  const float y5r = x1r - x2r, y5i = x1i - x2i;
  x0r = a[2] + a[19];
  x0i = a[3] - a[18];
  x1r = wk3r * x0r - wk3i * x0i;
  x1i = wk3r * x0i + wk3i * x0r;
  x0r = a[10] + a[27];
  x0i = a[11] - a[26];
  x2r = wk1r * x0r + wk1i * x0i;
  x2i = wk1r * x0i - wk1i * x0r;
  const float y9r = x1r - x2r, y9i = x1i - x2i;
  const float y13r = x1r + x2r, y13i = x1i + x2i;
  x0r = a[4] - a[21];
  x0i = a[5] + a[20];
  x1r = wk2r * x0r - wk2i * x0i;
  x1i = wk2r * x0i + wk2i * x0r;
  x0r = a[12] - a[29];
  x0i = a[13] + a[28];
  x2r = wk2i * x0r - wk2r * x0i;
  x2i = wk2i * x0i + wk2r * x0r;
  const float y2r = x1r + x2r, y2i = x1i + x2i;
  const float y6r = x1r - x2r, y6i = x1i - x2i;
  x0r = a[4] + a[21];
  x0i = a[5] - a[20];
  x1r = wk2i * x0r - wk2r * x0i;
  x1i = wk2i * x0i + wk2r * x0r;
  x0r = a[12] + a[29];
  x0i = a[13] - a[28];
  x2r = wk2r * x0r - wk2i * x0i;
  x2i = wk2r * x0i + wk2i * x0r;
  const float y10r = x1r - x2r, y10i = x1i - x2i;
  const float y14r = x1r + x2r, y14i = x1i + x2i;
  x0r = a[6] - a[23];
  x0i = a[7] + a[22];
  x1r = wk3r * x0r - wk3i * x0i;
  x1i = wk3r * x0i + wk3i * x0r;
  x0r = a[14] - a[31];
  x0i = a[15] + a[30];
  x2r = wk1i * x0r - wk1r * x0i;
  x2i = wk1i * x0i + wk1r * x0r;
  const float y3r = x1r + x2r, y3i = x1i + x2i;
  const float y7r = x1r - x2r, y7i = x1i - x2i;
  x0r = a[6] + a[23];
  x0i = a[7] - a[22];
  x1r = wk1i * x0r + wk1r * x0i;
  x1i = wk1i * x0i - wk1r * x0r;
  x0r = a[14] + a[31];
  x0i = a[15] - a[30];
  x2r = wk3i * x0r - wk3r * x0i;
  x2i = wk3i * x0i + wk3r * x0r;
  const float y11r = x1r + x2r, y11i = x1i + x2i;
  const float y15r = x1r - x2r, y15i = x1i - x2i;
  x1r = y0r + y2r;
  x1i = y0i + y2i;
  x2r = y1r + y3r;
  x2i = y1i + y3i;
  a[0] = x1r + x2r;
  a[1] = x1i + x2i;
  a[2] = x1r - x2r;
  a[3] = x1i - x2i;
  x1r = y0r - y2r;
  x1i = y0i - y2i;
  x2r = y1r - y3r;
  x2i = y1i - y3i;
  a[4] = x1r - x2i;
  a[5] = x1i + x2r;
  a[6] = x1r + x2i;
  a[7] = x1i - x2r;
  x1r = y4r - y6i;
  x1i = y4i + y6r;
  x0r = y5r - y7i;
  x0i = y5i + y7r;
  x2r = wn4r * (x0r - x0i);
  x2i = wn4r * (x0i + x0r);
  a[8] = x1r + x2r;
  a[9] = x1i + x2i;
  a[10] = x1r - x2r;
  a[11] = x1i - x2i;
  x1r = y4r + y6i;
  x1i = y4i - y6r;
  x0r = y5r + y7i;
  x0i = y5i - y7r;
  x2r = wn4r * (x0r - x0i);
  x2i = wn4r * (x0i + x0r);
  a[12] = x1r - x2i;
  a[13] = x1i + x2r;
  a[14] = x1r + x2i;
  a[15] = x1i - x2r;
  x1r = y8r + y10r;
  x1i = y8i + y10i;
  x2r = y9r - y11r;
  x2i = y9i - y11i;
  a[16] = x1r + x2r;
  a[17] = x1i + x2i;
  a[18] = x1r - x2r;
  a[19] = x1i - x2i;
  x1r = y8r - y10r;
  x1i = y8i - y10i;
  x2r = y9r + y11r;
  x2i = y9i + y11i;
  a[20] = x1r - x2i;
  a[21] = x1i + x2r;
  a[22] = x1r + x2i;
  a[23] = x1i - x2r;
  x1r = y12r - y14i;
  x1i = y12i + y14r;
  x0r = y13r + y15i;
  x0i = y13i - y15r;
  x2r = wn4r * (x0r - x0i);
  x2i = wn4r * (x0i + x0r);
  a[24] = x1r + x2r;
  a[25] = x1i + x2i;
  a[26] = x1r - x2r;
  a[27] = x1i - x2i;
  x1r = y12r + y14i;
  x1i = y12i - y14r;
  x0r = y13r - y15i;
  x0i = y13i + y15r;
  x2r = wn4r * (x0r - x0i);
  x2i = wn4r * (x0i + x0r);
  a[28] = x1r - x2i;
  a[29] = x1i + x2r;
  a[30] = x1r + x2i;
  a[31] = x1i - x2r;
}

// 8 complex points of an even block, bit-reversed order; only cos(pi/4) is needed.
void Kernel16Even(float* a, const float* w) {
  const float wn4r = w[1];
  float x0r = a[0] + a[8], x0i = a[1] + a[9];
  float x1r = a[0] - a[8], x1i = a[1] - a[9];
  float x2r = a[4] + a[12], x2i = a[5] + a[13];
  float x3r = a[4] - a[12], x3i = a[5] - a[13];
  const float y0r = x0r + x2r, y0i = x0i + x2i;
  const float y2r = x0r - x2r, y2i = x0i - x2i;
  const float y1r = x1r - x3i, y1i = x1i + x3r;
  const float y3r = x1r + x3i, y3i = x1i - x3r;
  x0r = a[2] + a[10];
  x0i = a[3] + a[11];
  x1r = a[2] - a[10];
  x1i = a[3] - a[11];
  x2r = a[6] + a[14];
  x2i = a[7] + a[15];
  x3r = a[6] - a[14];
  x3i = a[7] - a[15];
  const float y4r = x0r + x2r, y4i = x0i + x2i;
  const float y6r = x0r - x2r, y6i = x0i - x2i;
  x0r = x1r - x3i;
  x0i = x1i + x3r;
  x2r = x1r + x3i;
  x2i = x1i - x3r;
  const float y5r = wn4r * (x0r - x0i), y5i = wn4r * (x0r + x0i);
  const float y7r = wn4r * (x2r - x2i), y7i = wn4r * (x2r + x2i);
  a[8] = y1r + y5r;
  a[9] = y1i + y5i;
  a[10] = y1r - y5r;
  a[11] = y1i - y5i;
  a[12] = y3r - y7i;
  a[13] = y3i + y7r;
  a[14] = y3r + y7i;
  a[15] = y3i - y7r;
  a[0] = y0r + y4r;
  a[1] = y0i + y4i;
  a[2] = y0r - y4r;
  a[3] = y0i - y4i;
  a[4] = y2r - y6i;
  a[5] = y2i + y6r;
  a[6] = y2r + y6i;
  a[7] = y2i - y6r;
}

// 8 complex points of an odd block; w is the level with four entries, as for Kernel32Even.
void Kernel16Odd(float* a, const float* w) {
  // cos(pi/8) and sin(pi/8) come from w[2] by the same identities as in Kernel32Even.
  const float wn4r = w[1];
  const float wk1i = wn4r * w[2];
  const float wk1r = wk1i + w[2];
  const float y0r = a[0] - a[9], y0i = a[1] + a[8];
  const float y1r = a[0] + a[9], y1i = a[1] - a[8];
  float x0r = a[4] - a[13], x0i = a[5] + a[12];
  const float y2r = wn4r * (x0r - x0i), y2i = wn4r * (x0i + x0r);
  x0r = a[4] + a[13];
  x0i = a[5] - a[12];
  const float y3r = wn4r * (x0r - x0i), y3i = wn4r * (x0i + x0r);
  x0r = a[2] - a[11];
  x0i = a[3] + a[10];
  const float y4r = wk1r * x0r - wk1i * x0i, y4i = wk1r * x0i + wk1i * x0r;
  x0r = a[2] + a[11];
  x0i = a[3] - a[10];
  const float y5r = wk1i * x0r - wk1r * x0i, y5i = wk1i * x0i + wk1r * x0r;
  x0r = a[6] - a[15];
  x0i = a[7] + a[14];
  const float y6r = wk1i * x0r - wk1r * x0i, y6i = wk1i * x0i + wk1r * x0r;
  x0r = a[6] + a[15];
  x0i = a[7] - a[14];
  const float y7r = wk1r * x0r - wk1i * x0i, y7i = wk1r * x0i + wk1i * x0r;
  x0r = y0r + y2r;
  x0i = y0i + y2i;
  float x1r = y4r + y6r, x1i = y4i + y6i;
  a[0] = x0r + x1r;
  a[1] = x0i + x1i;
  a[2] = x0r - x1r;
  a[3] = x0i - x1i;
  x0r = y0r - y2r;
  x0i = y0i - y2i;
  x1r = y4r - y6r;
  x1i = y4i - y6i;
  a[4] = x0r - x1i;
  a[5] = x0i + x1r;
  a[6] = x0r + x1i;
  a[7] = x0i - x1r;
  x0r = y1r - y3i;
  x0i = y1i + y3r;
  x1r = y5r - y7r;
  x1i = y5i - y7i;
  a[8] = x0r + x1r;
  a[9] = x0i + x1i;
  a[10] = x0r - x1r;
  a[11] = x0i - x1i;
  x0r = y1r + y3i;
  x0i = y1i - y3r;
  x1r = y5r + y7r;
  x1i = y5i + y7i;
  a[12] = x0r - x1i;
  a[13] = x0i + x1r;
  a[14] = x0r + x1i;
  a[15] = x0i - x1r;
}

// 4 complex points, natural order out: the forward and the inverse butterfly.
void Kernel8Forward(float* a) {
  const float x0r = a[0] + a[4], x0i = a[1] + a[5];
  const float x1r = a[0] - a[4], x1i = a[1] - a[5];
  const float x2r = a[2] + a[6], x2i = a[3] + a[7];
  const float x3r = a[2] - a[6], x3i = a[3] - a[7];
  a[0] = x0r + x2r;
  a[1] = x0i + x2i;
  a[2] = x1r - x3i;
  a[3] = x1i + x3r;
  a[4] = x0r - x2r;
  a[5] = x0i - x2i;
  a[6] = x1r + x3i;
  a[7] = x1i - x3r;
}

void Kernel8Inverse(float* a) {
  const float x0r = a[0] + a[4], x0i = a[1] + a[5];
  const float x1r = a[0] - a[4], x1i = a[1] - a[5];
  const float x2r = a[2] + a[6], x2i = a[3] + a[7];
  const float x3r = a[2] - a[6], x3i = a[3] - a[7];
  a[0] = x0r + x2r;
  a[1] = x0i + x2i;
  // The forward butterfly puts x1 + i*x3 at point 1 and x1 - i*x3 at point 3; this one swaps them,
  // which is the sign change of the exponent for four points.
  a[2] = x1r + x3i;
  a[3] = x1i - x3r;
  a[4] = x0r - x2r;
  a[5] = x0i - x2i;
  a[6] = x1r - x3i;
  a[7] = x1i + x3r;
}

// For two complex points, the sum and difference are the whole transform in either direction,
// since the only twiddle is 1.
void Kernel4(float* a) {
  const float x0r = a[0] - a[2], x0i = a[1] - a[3];
  a[0] += a[2];
  a[1] += a[3];
  a[2] = x0r;
  a[3] = x0i;
}

// The fixed kernels that finish a block of 128 or 64 floats whose stage is done: quarters
// even, odd, even and the block's own kind.
void FinishSmall(int n, float* a, int nw, const float* w, bool odd) {
  // A 128-float block is four 32-float quarters and a 64-float block four 16-float ones.
  // Kernel32Odd takes the level of sixteen entries at w[nw - 32]; every other kernel takes the
  // level of four at w[nw - 8].
  if (n == 128) {
    Kernel32Even(a, &w[nw - 8]);
    Kernel32Odd(&a[32], &w[nw - 32]);
    Kernel32Even(&a[64], &w[nw - 8]);
    if (odd) {
      Kernel32Odd(&a[96], &w[nw - 32]);
    } else {
      Kernel32Even(&a[96], &w[nw - 8]);
    }
  } else {
    Kernel16Even(a, &w[nw - 8]);
    Kernel16Odd(&a[16], &w[nw - 8]);
    Kernel16Even(&a[32], &w[nw - 8]);
    if (odd) {
      Kernel16Odd(&a[48], &w[nw - 8]);
    } else {
      Kernel16Even(&a[48], &w[nw - 8]);
    }
  }
}

// Even and odd stages read the levels of n/4 and n/2 entries. A level of s entries begins at nw -
// 2s, so these are w[nw - n/2] and w[nw - n].
void Stage(const FftKernels& k, int n, float* a, int nw, const float* w, bool odd) {
  if (odd) {
    OddStage(k, n, a, &w[nw - n]);
  } else {
    EvenStage(k, n, a, &w[nw - (n >> 1)]);
  }
}

// The quarters of a block of n floats (more than 128) whose own stage is done. Above 512
// floats each quarter takes its stage and recurses; at 256 and 512 the quarters are swept in
// one pass of stages and fixed kernels.
void Quarters(const FftKernels& k, int n, float* a, int nw, const float* w, bool odd) {
  const int m = n >> 2;
  for (int q = 0; q < 4; ++q) {
    // Trace for n = 1024: each 256-float quarter gets its stage, then Quarters(256) gives each of
    // its 64-float quarters a stage and FinishSmall. For 2048, Quarters(512) ends in 128-float
    // FinishSmall calls.
    const bool quarterOdd = q == 1 || (q == 3 && odd);
    float* block = a + q * m;
    Stage(k, m, block, nw, w, quarterOdd);
    if (n > 512) {
      Quarters(k, m, block, nw, w, quarterOdd);
    } else {
      FinishSmall(m, block, nw, w, quarterOdd);
    }
  }
}

// Bit reversal of n/2 complex points (n > 32), with the index list built in ip; with
// kConjugate every imaginary part is negated as well.
template <bool kConjugate>
void BitReverse(int n, int32_t* ip, float* a) {
  ip[0] = 0;
  // ip gets one entry per doubling of m while l halves, until 8m >= l. n = 64 stops at m = 4, l =
  // 16 with ip = 0, 32, 16, 48. n = 128 stops at m = 4, l = 32 with ip = 0, 64, 32, 96.
  int l = n, m = 1;
  while ((m << 3) < l) {
    l >>= 1;
    for (int j = 0; j < m; ++j) ip[m + j] = ip[j] + l;
    m <<= 1;
  }
  const int m2 = 2 * m;
  auto swap = [a](int j1, int k1) {
    std::swap(a[j1], a[k1]);
    std::swap(a[j1 + 1], a[k1 + 1]);
  };
  // 8m == l when n is an odd power of two (128), and then each pair (j, k) takes four swaps across
  // the sub-blocks. For even powers (64) two swaps per pair suffice, and points on the diagonal j
  // = k are not moved.
  if ((m << 3) == l) {
    for (int k = 0; k < m; ++k) {
      // j < k, so each pair is exchanged once; a second exchange would restore the original order.
      for (int j = 0; j < k; ++j) {
        int j1 = 2 * j + ip[k], k1 = 2 * k + ip[j];
        swap(j1, k1);
        j1 += m2;
        k1 += 2 * m2;
        swap(j1, k1);
        j1 += m2;
        k1 -= m2;
        swap(j1, k1);
        j1 += m2;
        k1 += 2 * m2;
        swap(j1, k1);
      }
      const int j1 = 2 * k + m2 + ip[k];
      // In this case the diagonal j = k still needs one swap, between points m2 floats apart.
      swap(j1, j1 + m2);
    }
  } else {
    for (int k = 1; k < m; ++k) {
      for (int j = 0; j < k; ++j) {
        const int j1 = 2 * j + ip[k], k1 = 2 * k + ip[j];
        swap(j1, k1);
        swap(j1 + m2, k1 + m2);
      }
    }
  }
  if (kConjugate) {
    // The negation covers every point, including those the reordering left in place.
    for (int j = 1; j < n; j += 2) a[j] = -a[j];
  }
}

// Bit reversal of 16 or 8 complex points; with kNegate, point k takes the value bit reversal
// would put at n - k, which turns the forward kernels' result into the inverse transform's.
template <int kPoints, bool kNegate>
void BitReverseFixed(float* a) {
  constexpr int bits = kPoints == 16 ? 4 : 3;
  // The input is copied first because the gather reads positions it has already written. With 8
  // points and kNegate, k = 0 keeps index 0, k = 1 reads index 7 (reversed 7), and k = 2 reads
  // index 6 (reversed 3).
  float in[2 * kPoints];
  for (int i = 0; i < 2 * kPoints; ++i) in[i] = a[i];
  for (int k = 0; k < kPoints; ++k) {
    const int index = kNegate ? (kPoints - k) & (kPoints - 1) : k;
    int r = 0;
    for (int b = 0; b < bits; ++b) r |= ((index >> b) & 1) << (bits - 1 - b);
    a[2 * k] = in[2 * r];
    a[2 * k + 1] = in[2 * r + 1];
  }
}

// n counts floats, so there are n/2 complex points. Above 32 the general stages and bit reversal
// run. 32 and 16 use one fixed even kernel and a fixed reorder. 8 has separate forward and inverse
// butterflies that already leave natural order. Kernel16Even is given the table start because it
// reads only w[1], which every level holds as cos(pi/4).
template <bool kInverse>
void ComplexFft(const FftKernels& k, int n, float* a, int32_t* ip, int nw, const float* w) {
  if (n > 32) {
    // The first stage reads the level of n/8 entries and interpolates the angles between them.
    FirstStage<kInverse>(k, n, a, &w[nw - (n >> 2)]);
    if (n > 128) {
      Quarters(k, n, a, nw, w, false);
    } else {
      FinishSmall(n, a, nw, w, false);
    }
    BitReverse<kInverse>(n, ip, a);
  } else if (n == 32) {
    Kernel32Even(a, &w[nw - 8]);
    BitReverseFixed<16, kInverse>(a);
  } else if (n == 16) {
    Kernel16Even(a, w);
    BitReverseFixed<8, kInverse>(a);
  } else if (n == 8) {
    if (kInverse) {
      Kernel8Inverse(a);
    } else {
      Kernel8Forward(a);
    }
  } else if (n == 4) {
    Kernel4(a);
  }
}

// The real-to-complex steps on either side of the complex transform: the plain forms of
// FftKernels::realForwardStep and realInverseStep.
void RealForwardStep(int32_t n, float* a, int32_t nc, const float* c) {
  const int m = n >> 1;
  // ks = 4nc/n strides the cosine table, so a table built for a larger n still works; the angle
  // for pair (j, n - j) is kk * pi/(2nc). With n = 16 and nc = 4, ks = 1, and j = 2, 4, 6 read kk
  // = 1, 2, 3.
  const int ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    // wkr is 0.5 - 0.5*sin(angle) and wki is 0.5*cos(angle), taken from the halved sine at c[nc -
    // kk] and the halved cosine at c[kk].
    const float wkr = 0.5f - c[nc - kk];
    const float wki = c[kk];
    const float xr = a[j] - a[k];
    const float xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr - wki * xi;
    const float yi = wkr * xi + wki * xr;
    // Each pair (j, n - j) is read once and updated together, so the loop over the lower half
    // reaches each of its points once. Floats 0 and 1 are finished by RealFft.
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

void RealInverseStep(int32_t n, float* a, int32_t nc, const float* c) {
  const int m = n >> 1;
  const int ks = 2 * nc / m;
  int kk = 0;
  for (int j = 2; j < m; j += 2) {
    const int k = n - j;
    kk += ks;
    const float wkr = 0.5f - c[nc - kk];
    const float wki = c[kk];
    const float xr = a[j] - a[k];
    const float xi = a[j + 1] + a[k + 1];
    // This is the same walk as the forward step with the twiddle conjugated: the wki terms change
    // sign.
    const float yr = wkr * xr + wki * xi;
    const float yi = wkr * xi - wki * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
  }
}

// cos and sin of a single-precision angle, kept as single precision.
float Cos(float angle) {
  // The angle is already a float product, so the table follows the single-precision angle; the
  // double result is rounded back to float.
  return static_cast<float>(std::cos(static_cast<double>(angle)));
}
float Sin(float angle) {
  return static_cast<float>(std::sin(static_cast<double>(angle)));
}

}  // namespace

void MakeTwiddleTable(int32_t nw, int32_t* work, float* w) {
  // work[0] records the twiddle size. work[1] = 1 forces RealFft to rebuild the cosine table,
  // because that table sits at table + nw and moves when nw changes.
  work[0] = nw;
  work[1] = 1;
  // For two entries or fewer, only the sizes are recorded.
  if (nw <= 2) return;
  int nwh = nw >> 1;
  // delta is (pi/4)/nwh, so entry j of the top level is at angle j*delta and j = nwh would be
  // pi/4.
  const float delta = static_cast<float>(std::atan(1.0) / nwh);
  const float wn4r = Cos(static_cast<float>(nwh) * delta);
  w[0] = 1;
  w[1] = wn4r;
  // These factors are 0.5/cos of half the gap between neighbouring groups (4 and 12 delta for the
  // 1x and 3x pairs), the factors FirstStage interpolates with. They exist only when the level has
  // at least four entries.
  if (nwh >= 4) {
    w[2] = static_cast<float>(0.5 / std::cos(static_cast<double>(2.0f * delta)));
    w[3] = static_cast<float>(0.5 / std::cos(static_cast<double>(6.0f * delta)));
  }
  for (int j = 4; j < nwh; j += 4) {
    w[j] = Cos(static_cast<float>(j) * delta);
    w[j + 1] = Sin(static_cast<float>(j) * delta);
    w[j + 2] = Cos(static_cast<float>(3 * j) * delta);
    w[j + 3] = Sin(static_cast<float>(3 * j) * delta);
  }
  // Each further level, half the size, takes every other entry of the one before.
  int nw0 = 0;
  // nw = 32 gives levels of 16, 8, 4 and 2 entries at offsets 0, 16, 24 and 28. A level of s
  // entries begins at nw - 2s, which Stage, FinishSmall and ComplexFft rely on.
  while (nwh > 2) {
    const int nw1 = nw0 + nwh;
    nwh >>= 1;
    w[nw1] = 1;
    w[nw1 + 1] = wn4r;
    if (nwh >= 4) {
      // The new level's angles are twice as far apart, so its factors 0.5/cos(4 delta) and
      // 0.5/cos(12 delta) (in the old delta) are 0.5 over the old level's cosines at entries 4 and
      // 6.
      w[nw1 + 2] = static_cast<float>(0.5 / w[nw0 + 4]);
      w[nw1 + 3] = static_cast<float>(0.5 / w[nw0 + 6]);
    }
    for (int j = 4; j < nwh; j += 4) {
      w[nw1 + j] = w[nw0 + 2 * j];
      w[nw1 + j + 1] = w[nw0 + 2 * j + 1];
      w[nw1 + j + 2] = w[nw0 + 2 * j + 2];
      w[nw1 + j + 3] = w[nw0 + 2 * j + 3];
    }
    nw0 = nw1;
  }
}

void MakeCosineTable(int32_t nc, int32_t* work, float* c) {
  // nc = 8 gives nch = 4 and delta = pi/16. c[1..3] then hold half the cosines of delta to 3
  // delta, c[7..5] half their sines, c[4] half of cos(pi/4), and c[0] cos(pi/4) unhalved. For nc
  // of 1 or less, only the size is recorded.
  work[1] = nc;
  if (nc <= 1) return;
  const int nch = nc >> 1;
  const float delta = static_cast<float>(std::atan(1.0) / nch);
  c[0] = Cos(static_cast<float>(nch) * delta);
  c[nch] = 0.5f * c[0];
  for (int j = 1; j < nch; ++j) {
    const float angle = static_cast<float>(j) * delta;
    c[j] = static_cast<float>(0.5 * std::cos(static_cast<double>(angle)));
    c[nc - j] = static_cast<float>(0.5 * std::sin(static_cast<double>(angle)));
  }
}

void fft_init_c(FftKernels* k) {
  // Each firstStage slot gets the instantiation that matches its index, the conjugate flag
  // FirstStage passes.
  k->firstStage[0] = FirstStageMiddle<false>;
  k->firstStage[1] = FirstStageMiddle<true>;
  k->evenStage = EvenStageMiddle;
  k->oddStage = OddStageMiddle;
  k->realForwardStep = RealForwardStep;
  k->realInverseStep = RealInverseStep;
}

const FftKernels& FftKernelsFor(uint32_t cpuFlags) {
  // Both sets are function-local statics, built once on first use and kept for the process. The
  // SSE2 set starts as a copy of the plain one, so any slot fft_init_sse2 leaves alone stays
  // plain.
  static const FftKernels plain = [] {
    FftKernels k;
    fft_init_c(&k);
    return k;
  }();
  static const FftKernels sse2 = [] {
    FftKernels k = plain;
    fft_init_sse2(&k);
    return k;
  }();
  return cpuFlags & runtime::kCpuSse2 ? sse2 : plain;
}

void RealFft(int32_t n, int32_t direction, float* a, int32_t* work, float* table) {
  // This overload looks up the kernels for the running processor on every call.
  RealFft(FftKernelsFor(runtime::CpuFlags()), n, direction, a, work, table);
}

void RealFft(const FftKernels& k, int32_t n, int32_t direction, float* a, int32_t* work,
             float* table) {
  // work[0] and work[1] hold the two table sizes. Each table is rebuilt only when n exceeds four
  // times its size, so a table made for a larger n is reused. table must hold nw twiddles followed
  // by nc cosines.
  int nw = work[0];
  if (n > (nw << 2)) {
    nw = n >> 2;
    MakeTwiddleTable(nw, work, table);
  }
  int nc = work[1];
  if (n > (nc << 2)) {
    nc = n >> 2;
    MakeCosineTable(nc, work, table + nw);
  }
  // The bit-reversal index list uses work from index 2 on.
  int32_t* ip = work + 2;
  const float* c = table + nw;
  if (direction >= 0) {
    ComplexFft<false>(k, n, a, ip, nw, table);
    // Going forward the real step follows the complex transform, and going back it comes first, so
    // each direction undoes the other's order.
    if (n > 4) k.realForwardStep(n, a, nc, c);
    // For real input, spectrum points 0 and n/2 are both real; they are packed into a[0] and a[1]
    // as the sum and difference of complex point 0's parts.
    const float xi = a[0] - a[1];
    a[0] += a[1];
    a[1] = xi;
  } else {
    // This undoes the packing. With a[0] = 6 and a[1] = 2, a[1] becomes 0.5 * (6 - 2) = 2 and a[0]
    // becomes 6 - 2 = 4; packing 4 and 2 forward gives 6 and 2 again. Nothing here divides by n.
    a[1] = 0.5f * (a[0] - a[1]);
    a[0] -= a[1];
    if (n > 4) k.realInverseStep(n, a, nc, c);
    ComplexFft<true>(k, n, a, ip, nw, table);
  }
}

}  // namespace vexo::audio
