// The web build's vector kernels (WebAssembly SIMD, and the SSE2 routines over it) against the
// plain ones, bit for bit, under node: the inverse transforms in their three stores, the sound
// transform in both directions and the PCM output. Prints each disagreement; the exit status
// is the number of failed checks (0: all agree).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "audio/decoder.h"
#include "audio/fft.h"
#include "runtime/cpu.h"
#include "video/idct.h"
#include "video/tables.h"

namespace {

using namespace vexo;

int g_failures = 0;

void Check(bool ok, const char* what, int round) {
  if (ok) return;
  if (++g_failures <= 20) std::printf("FAILED: %s (round %d)\n", what, round);
}

// Blocks from DC only to dense, some with full-range coefficients whose products wrap, stored
// at an odd pitch among canaries that must stay.
void InverseTransforms() {
  using namespace video;
  const IdctKernels& plain = IdctKernelsFor(0);
  const IdctKernels& simd = IdctKernelsFor(runtime::kCpuSse2);
  Check(plain.put != simd.put && plain.add != simd.add && plain.putScaled != simd.putScaled,
        "the web build has vector inverse transforms", 0);
  std::mt19937 rng(5);
  constexpr uint32_t kPitch = 37, kAt = 3 + kPitch;
  for (int round = 0; round < 6000; ++round) {
    int16_t c[64] = {};
    const int dense = round % 4;
    for (int i = 0; i < 64; ++i) {
      if (i == 0 || (dense == 1 && i < 8 && rng() % 2) || (dense == 2 && rng() % 6 == 0) ||
          dense == 3) {
        c[i] =
            static_cast<int16_t>(round % 7 == 0 ? rng() : static_cast<int32_t>(rng() % 512) - 256);
      }
    }
    const uint32_t* table = round % 2 ? Quant().intra[rng() % 16] : Quant().inter[rng() % 16];
    uint8_t work[64];
    for (uint8_t& w : work) w = static_cast<uint8_t>(rng());
    const IdctKernels* sets[2] = {&plain, &simd};
    std::vector<uint8_t> put[2], scaled[2], added[2];
    for (int s = 0; s < 2; ++s) {
      put[s].assign(kPitch * 20, 0xA5);
      scaled[s].assign(kPitch * 20, 0xA5);
      added[s].assign(kPitch * 20, 0xA5);
      sets[s]->put(&put[s][kAt], kPitch, c, table);
      sets[s]->putScaled(&scaled[s][kAt], kPitch, c, table);
      sets[s]->add(&added[s][kAt], kPitch, c, table, work);
    }
    Check(put[0] == put[1], "IdctPut", round);
    Check(scaled[0] == scaled[1], "IdctPutScaled", round);
    Check(added[0] == added[1], "IdctAdd", round);
  }
}

// Every size in both directions, with tables for the size and for the largest (the real step
// then strides through the cosines), on noise, on values from 2^-40 to 2^40 and on zeros of
// both signs.
void SoundTransform() {
  using namespace audio;
  const FftKernels& plain = FftKernelsFor(0);
  const FftKernels& simd = FftKernelsFor(runtime::kCpuSse2);
  Check(plain.evenStage != simd.evenStage, "the web build has the vector transform", 0);
  int round = 0;
  for (int n = 4; n <= kFftMaxPoints; n *= 2) {
    for (int tableSize : {n, kFftMaxPoints}) {
      for (int direction : {-1, 1}) {
        for (int signal = 0; signal < 3; ++signal, ++round) {
          std::mt19937 rng(static_cast<uint32_t>(round));
          std::uniform_real_distribution<float> d(-1, 1);
          std::vector<float> input(n);
          for (int i = 0; i < n; ++i) {
            input[i] = d(rng);
            if (signal == 1) input[i] = std::ldexp(input[i], i % 81 - 40);
            if (signal == 2 && i % 3 != 0) input[i] = i % 2 ? -0.0f : 0.0f;
          }
          FftTables tp{}, ts{};
          std::vector<float> scratch(tableSize, 0.0f);
          RealFft(plain, tableSize, -1, scratch.data(), tp.work, tp.table);
          RealFft(simd, tableSize, -1, scratch.data(), ts.work, ts.table);
          std::vector<float> expected = input, got = input;
          RealFft(plain, n, direction, expected.data(), tp.work, tp.table);
          RealFft(simd, n, direction, got.data(), ts.work, ts.table);
          Check(std::memcmp(expected.data(), got.data(), n * sizeof(float)) == 0, "RealFft", round);
        }
      }
    }
  }
}

// Samples around every rounding tie and both clamps, huge values, infinities and NaN, at
// lengths that leave every tail length.
void PcmOutput() {
  using namespace audio;
  const PcmKernels& plain = PcmKernelsFor(0);
  const PcmKernels& simd = PcmKernelsFor(runtime::kCpuSse2);
  Check(plain.floatsToPcm16 != simd.floatsToPcm16, "the web build has the vector PCM output", 0);
  std::vector<float> values;
  for (int i = -70000; i <= 70000; ++i) values.push_back(static_cast<float>(i) * 0.5f);
  const float inf = std::numeric_limits<float>::infinity();
  for (float v : {inf, -inf, std::numeric_limits<float>::quiet_NaN(), 3e9f, -3e9f, 1e30f, -1e30f,
                  32766.5f, 32767.5f, -32768.5f, -32767.5f, -0.0f}) {
    values.push_back(v);
  }
  for (uint32_t length = 0; length < 16; ++length) {
    for (float scale : {1.0f, 0.7f, 3.0f}) {
      const uint32_t n = static_cast<uint32_t>(values.size()) - length;
      std::vector<int16_t> expected(n), got(n);
      plain.floatsToPcm16(expected.data(), values.data() + length, scale, n);
      simd.floatsToPcm16(got.data(), values.data() + length, scale, n);
      Check(expected == got, "FloatsToPcm16", static_cast<int>(length));
    }
  }
}

}  // namespace

int main() {
  InverseTransforms();
  SoundTransform();
  PcmOutput();
  std::printf("%s\n", g_failures ? "kernels differ" : "every kernel gives the plain bytes");
  return g_failures > 255 ? 255 : g_failures;
}
