// The real discrete Fourier transform of 4 to 4096 points, in place and in single precision,
// split-radix with tables built on first use. The audio decoder runs the inverse on every
// block; the audio encoder runs the forward direction.
#pragma once

#include <cstdint>

namespace vexo::audio {

// The caller-owned tables. work[0] and work[1] are the sizes of the twiddle and cosine tables
// built so far (0 = none); work[2...] is the bit-reversal scratch, rewritten by every call.
// table holds the twiddles (work[0] floats) followed by the cosines (work[1] floats).
struct FftTables {
  int32_t work[256];
  float table[2048];
};

inline constexpr int32_t kFftMaxPoints = 4096;

// n is a power of two from 4 to 4096. direction < 0: the inverse,
//   a[j] = (R[0] + R[n/2] cos(pi j)) / 2 + sum_{0<k<n/2} R[k] cos(2 pi jk/n) + I[k] sin(2 pi jk/n)
// with a[0] = R[0], a[1] = R[n/2], a[2k] = R[k], a[2k+1] = I[k] on entry. direction >= 0: the
// forward transform into that layout, R[k] = sum a[j] cos(2 pi jk/n), I[k] = sum a[j] sin(...).
// Forward then inverse gives n/2 times the input. Builds the tables in work/table when they are
// smaller than n needs and reuses them otherwise.
void RealFft(int32_t n, int32_t direction, float* a, int32_t* work, float* table);

// The transform's inner loops as a kernel family: fft_init_c fills it with the plain ones,
// fft_init_sse2 with vector ones (SSE2, which the web build runs on WebAssembly SIMD) that do
// the same single-precision operations on the same operands, so every output bit is the same.
// The stage routines cover the points between the first and the middle one of a four-way
// stage of n floats with the level's twiddles w; the real steps the whole loop over n floats
// with the nc cosines c.
struct FftKernels {
  void (*firstStage[2])(int32_t n, float* a, const float* w);  // [1]: the input conjugated
  void (*evenStage)(int32_t n, float* a, const float* w);
  void (*oddStage)(int32_t n, float* a, const float* w);
  void (*realForwardStep)(int32_t n, float* a, int32_t nc, const float* c);
  void (*realInverseStep)(int32_t n, float* a, int32_t nc, const float* c);
};
void fft_init_c(FftKernels* kernels);
void fft_init_sse2(FftKernels* kernels);
// The kernels for the features in cpuFlags (runtime::kCpu...); RealFft above takes those of
// runtime::CpuFlags(). Static: they live as long as the process.
const FftKernels& FftKernelsFor(uint32_t cpuFlags);
// RealFft with the given kernels.
void RealFft(const FftKernels& kernels, int32_t n, int32_t direction, float* a, int32_t* work,
             float* table);

// The twiddle table of nw entries (n/4 for n points); sets work[0] = nw and marks the cosine
// table as gone (work[1] = 1), since it lives right behind the twiddles.
void MakeTwiddleTable(int32_t nw, int32_t* work, float* w);

// The cosine table of nc entries (n/4 for n points); sets work[1] = nc.
void MakeCosineTable(int32_t nc, int32_t* work, float* c);

}  // namespace vexo::audio
