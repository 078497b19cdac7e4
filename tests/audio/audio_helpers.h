// What the audio tests share: the movie core's loop over one packet, a decoder owner, and the
// decoder's output computed independently, in double precision, from the coefficients.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "audio/decoder.h"
#include "vexo/runtime.h"

namespace vexo::test {

struct DecoderFree {
  void operator()(AudioDecoder* d) const { MemFree(d); }
};
using DecoderPtr = std::unique_ptr<AudioDecoder, DecoderFree>;

inline DecoderPtr MakeDecoder(uint32_t rate, uint32_t channels) {
  return DecoderPtr(AudioDecoderCreate(rate, channels, 1));
}

// A packet's L bytes decoded as the movie core does: the output byte count C, then blocks
// while C lasts, each giving min(its bytes, C). The bytes are copied into a buffer of exactly
// the packet's size, so the sanitizers see any read past it.
inline std::vector<int16_t> DecodePacket(AudioDecoder* d, std::span<const uint8_t> packet) {
  std::vector<int16_t> pcm;
  if (packet.size() < 4) return pcm;
  auto copy = std::make_unique<uint8_t[]>(packet.size());
  std::memcpy(copy.get(), packet.data(), packet.size());
  uint32_t count;
  std::memcpy(&count, copy.get(), 4);
  const uint8_t* in = copy.get() + 4;
  const uint8_t* end = copy.get() + packet.size();
  while (count > 0) {
    int16_t* samples = nullptr;
    uint32_t bytes = 0;
    if (!AudioDecodeBlock(d, &samples, &bytes, in, end, &in)) break;
    const uint32_t take = bytes < count ? bytes : count;
    pcm.insert(pcm.end(), samples, samples + take / 2);
    count -= take;
  }
  return pcm;
}

// The inverse transform of a block's coefficients (layout: 0 = R[0], 1 = R[N/2], 2k = R[k],
// 2k + 1 = I[k]) times 2 / sqrt(N), before rounding.
inline std::vector<double> Synthesize(std::span<const double> c) {
  const size_t n = c.size();
  std::vector<double> cosine(n), sine(n), out(n);
  for (size_t i = 0; i < n; ++i) {
    cosine[i] = std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    sine[i] = std::sin(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
  }
  const double scale = 2 / std::sqrt(static_cast<double>(n));
  for (size_t j = 0; j < n; ++j) {
    double s = (c[0] + c[1] * (j % 2 ? -1 : 1)) / 2;
    for (size_t k = 1; k < n / 2; ++k) {
      const size_t at = j * k % n;
      s += c[2 * k] * cosine[at] + c[2 * k + 1] * sine[at];
    }
    out[j] = s * scale;
  }
  return out;
}

}  // namespace vexo::test
