// Inside the audio decoder: the decoder record, the coder's fixed tables and the steps of one
// block (unpack, dequantise, inverse transform, conversion to 16-bit). The movie core uses
// only vexo/audio.h; the audio encoder and the tests use these to mirror and check it.
#pragma once

#include <cstdint>

#include "audio/fft.h"
#include "vexo/audio.h"

// One per played track, in one zero-filled MemAlloc block.
struct AudioDecoder {
  uint32_t blockLength;    // N: samples over all channels per block, 512 to 4096
  float scale;             // 2 / sqrt(N)
  uint32_t overlapLength;  // N / 16, cross-faded into the next block
  int16_t* output;         // outputStorage
  uint32_t firstBlock;     // 1 until a block has been decoded
  uint32_t bandCount;      // quantiser bands, at most 25
  uint32_t bandEdges[26];  // in coefficient pairs; [0 .. bandCount] are used
  vexo::audio::FftTables fftTables;
  int16_t overlapTail[256];
  int16_t outputStorage[4096];
};

namespace vexo::audio {

inline constexpr uint32_t kMaxBlockLength = 4096;
inline constexpr uint32_t kMaxBands = 25;

// Band edges in Hz, and the long-run group lengths in units of 8 coefficients.
inline constexpr uint32_t kCriticalBands[kMaxBands] = {
    0,    100,  200,  300,  400,  510,  630,  770,  920,  1080, 1270,  1480, 1720,
    2000, 2320, 2700, 3150, 3700, 4400, 5300, 6400, 7700, 9500, 12000, 15500};
inline constexpr uint32_t kRunLengths[16] = {2,  3,  4,  5,  6,  8,  9,  10,
                                             11, 12, 13, 14, 15, 16, 32, 64};

inline constexpr uint32_t kPackedFloatBits = 29;
inline constexpr uint32_t kQuantiserBits = 8;

// Block layout of a track: N, and the band edges of N coefficients (bandEdges needs 26 entries).
uint32_t BlockLength(uint32_t sampleRate, uint32_t channels);
uint32_t MakeBandEdges(uint32_t sampleRate, uint32_t channels, uint32_t n, uint32_t* bandEdges);

// The 29-bit packed float: power in bits 0-4, mantissa in bits 5-27, sign in bit 28; the value
// is mantissa * 2^(power - 23).
double ReadPackedFloat(uint32_t bits);

// The step of quantiser index q (0-255): 10^(q * 0.0664) in double, stored as float.
float QuantiserStep(uint32_t q);

// output[i] = values[i] * scale (in single precision) rounded to nearest, ties to even, clamped
// to 16 bits; NaN gives 0. The plain and SSE2 versions give the same samples; FloatsToPcm16
// runs the one of PcmKernelsFor(runtime::CpuFlags()).
void FloatsToPcm16(int16_t* output, const float* values, float scale, uint32_t n);
void FloatsToPcm16_c(int16_t* output, const float* values, float scale, uint32_t n);
void FloatsToPcm16_sse2(int16_t* output, const float* values, float scale, uint32_t n);

// The PCM output as a kernel family: pcm_init_c fills it with the plain routine, pcm_init_sse2
// puts in the vector one.
struct PcmKernels {
  void (*floatsToPcm16)(int16_t* output, const float* values, float scale, uint32_t n);
};
void pcm_init_c(PcmKernels* kernels);
void pcm_init_sse2(PcmKernels* kernels);
// The kernels for the processor features in cpuFlags (runtime::kCpu...), which must be ones the
// processor has. Static: they live as long as the process.
const PcmKernels& PcmKernelsFor(uint32_t cpuFlags);

// Decodes one block of n samples from input into output: coefficients, dequantisation, the
// inverse transform with the given tables, conversion. inputBytes is what the packet has left.
// Returns the bytes the block occupies (a multiple of 4), or 0 when it would read past
// inputBytes (or n is not a power of two from 4 to 4096), in which case output is left alone.
uint32_t AudioBlockUnpack(uint32_t n, float scale, int32_t* fftWork, float* fftTable,
                          int16_t* output, const uint8_t* input, uint32_t inputBytes,
                          uint32_t bandCount, const uint32_t* bandEdges);

}  // namespace vexo::audio
