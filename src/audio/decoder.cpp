// The audio decoder: block unpack, dequantisation, inverse transform, 16-bit conversion and the
// cross-fade between consecutive blocks.
#include "audio/decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "runtime/cpu.h"
#include "vexo/runtime.h"

namespace vexo::audio {
namespace {

// Reads a block's fields from little-endian 32-bit words, low bits first. Words at or past the
// packet end read as zero; the caller compares the words the block took with what the packet
// holds.
class BlockBitReader {
 public:
  BlockBitReader(const uint8_t* input, uint32_t inputBytes) : input_(input), size_(inputBytes) {}

  uint32_t Read(uint32_t count) {  // 1 to 29 bits
    if (have_ < count) Refill();
    const uint32_t value = Peek() & ((1u << count) - 1);
    Skip(count);
    return value;
  }

  // At least 16 unread bits after this.
  void Reserve16() {
    if (have_ < 16) Refill();
  }
  uint32_t Peek() const { return static_cast<uint32_t>(bits_); }
  void Skip(uint32_t count) {
    bits_ >>= count;
    have_ -= count;
    taken_ += count;
  }

  // Words from which at least one bit was taken.
  uint32_t wordsTaken() const { return static_cast<uint32_t>((taken_ + 31) / 32); }

 private:
  void Refill() {
    const uint64_t at = uint64_t{loaded_++} * 4;
    uint8_t bytes[4] = {};
    if (at < size_) std::memcpy(bytes, input_ + at, std::min<uint64_t>(4, size_ - at));
    const uint32_t word = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                          uint32_t{bytes[3]} << 24;
    bits_ |= uint64_t{word} << have_;
    have_ += 32;
  }

  const uint8_t* input_;
  uint32_t size_;
  uint32_t loaded_ = 0;  // words loaded into bits_
  uint64_t taken_ = 0;   // bits consumed
  uint64_t bits_ = 0;
  uint32_t have_ = 0;
};

// Quantised coefficients 2 .. n-1 of one block. Groups of 8, or of a long run, share a width;
// width 0 means the whole group is zero.
void ReadCoefficients(BlockBitReader& reader, int16_t* coefficients, uint32_t n) {
  uint32_t i = 2;
  while (i < n) {
    uint32_t length = 8;
    if (reader.Read(1)) length = 8 * kRunLengths[reader.Read(4)];
    const uint32_t end = std::min(i + length, n);
    const uint32_t width = reader.Read(4);
    if (width == 0) {
      std::fill(coefficients + i, coefficients + end, int16_t{0});
      i = end;
      continue;
    }
    // The magnitude and the sign bit that follows a non-zero one, taken without branches:
    // zeros are common and would be mispredicted.
    const uint32_t mask = (1u << width) - 1;
    for (; i < end; ++i) {
      reader.Reserve16();
      const uint32_t bits = reader.Peek();
      const int32_t magnitude = static_cast<int32_t>(bits & mask);
      const uint32_t nonzero = magnitude != 0;
      const int32_t negative = static_cast<int32_t>((bits >> width) & nonzero);
      reader.Skip(width + nonzero);
      coefficients[i] = static_cast<int16_t>((magnitude ^ -negative) + negative);
    }
  }
}

}  // namespace

uint32_t BlockLength(uint32_t sampleRate, uint32_t channels) {
  const uint32_t base = sampleRate >= 44100 ? 2048 : sampleRate >= 22050 ? 1024 : 512;
  return base * channels;
}

uint32_t MakeBandEdges(uint32_t sampleRate, uint32_t channels, uint32_t n, uint32_t* bandEdges) {
  const uint32_t half = (sampleRate * channels + 1) >> 1;
  uint32_t count = 0;
  for (; count < kMaxBands; ++count) {
    const uint32_t f = kCriticalBands[count];
    if (f >= half) break;
    const uint32_t edge = f * (n / 2) / half;
    bandEdges[count] = edge == 0 ? 1 : edge;
  }
  bandEdges[count] = n / 2;
  return count;
}

double ReadPackedFloat(uint32_t bits) {
  // The power field has 32 values; the 24 that a well-formed block uses run up to 2^0. The
  // other 8 continue the same rule, up to 2^8, so every field has one defined value.
  const int power = static_cast<int>(bits & 31) - 23;
  const double magnitude = std::ldexp(static_cast<double>((bits >> 5) & 0x7FFFFF), power);
  return (bits >> 28) & 1 ? -magnitude : magnitude;
}

float QuantiserStep(uint32_t q) {
  static const std::array<float, 256> steps = [] {
    std::array<float, 256> t{};
    constexpr uint32_t kFactorBits = 0x3D87FCB9;  // 0.0664 as a float
    float factor;
    std::memcpy(&factor, &kFactorBits, sizeof factor);
    for (uint32_t i = 0; i < t.size(); ++i) {
      t[i] =
          static_cast<float>(std::pow(10.0, static_cast<double>(i) * static_cast<double>(factor)));
    }
    return t;
  }();
  return steps[q & 255];
}

void FloatsToPcm16_c(int16_t* output, const float* values, float scale, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    const float v = values[i] * scale;
    // Compared before converting, so that magnitudes past the 32-bit range clamp too.
    if (v >= 32767.0f) {
      output[i] = 32767;
    } else if (v <= -32768.0f) {
      output[i] = -32768;
    } else {
      output[i] = std::isnan(v) ? int16_t{0} : static_cast<int16_t>(std::lrint(v));
    }
  }
}

void pcm_init_c(PcmKernels* k) {
  k->floatsToPcm16 = FloatsToPcm16_c;
}

const PcmKernels& PcmKernelsFor(uint32_t cpuFlags) {
  static const PcmKernels plain = [] {
    PcmKernels k;
    pcm_init_c(&k);
    return k;
  }();
  static const PcmKernels sse2 = [] {
    PcmKernels k = plain;
    pcm_init_sse2(&k);
    return k;
  }();
  return cpuFlags & runtime::kCpuSse2 ? sse2 : plain;
}

void FloatsToPcm16(int16_t* output, const float* values, float scale, uint32_t n) {
  PcmKernelsFor(runtime::CpuFlags()).floatsToPcm16(output, values, scale, n);
}

uint32_t AudioBlockUnpack(uint32_t n, float scale, int32_t* fftWork, float* fftTable,
                          int16_t* output, const uint8_t* input, uint32_t inputBytes,
                          uint32_t bandCount, const uint32_t* bandEdges) {
  if (n < 4 || n > kMaxBlockLength || !std::has_single_bit(n)) return 0;
  BlockBitReader reader(input, inputBytes);
  alignas(32) float values[kMaxBlockLength];
  alignas(32) int16_t coefficients[kMaxBlockLength];
  float quant[kMaxBands];

  values[0] = static_cast<float>(ReadPackedFloat(reader.Read(kPackedFloatBits)));
  values[1] = static_cast<float>(ReadPackedFloat(reader.Read(kPackedFloatBits)));
  for (uint32_t b = 0; b < bandCount; ++b) quant[b] = QuantiserStep(reader.Read(kQuantiserBits));
  ReadCoefficients(reader, coefficients, n);
  const uint32_t bytes = reader.wordsTaken() * 4;
  if (bytes > inputBytes) return 0;

  // Band 0 starts at coefficient 2 (edge 1); a coefficient no band covers (a rate of 0 leaves
  // no bands) is taken as 0.
  uint32_t c = 2;
  for (uint32_t b = 0; b < bandCount; ++b) {
    const uint32_t end = std::min(2 * bandEdges[b + 1], n);
    for (; c < end; ++c) values[c] = static_cast<float>(coefficients[c]) * quant[b];
  }
  for (; c < n; ++c) values[c] = 0;

  RealFft(static_cast<int32_t>(n), -1, values, fftWork, fftTable);
  FloatsToPcm16(output, values, scale, n);
  return bytes;
}

}  // namespace vexo::audio

using namespace vexo::audio;

extern "C" AudioDecoder* AudioDecoderCreate(uint32_t sampleRate, uint32_t channels,
                                            uint32_t compact) {
  if ((channels != 1 && channels != 2) || compact != 1) return nullptr;
  void* block = MemAlloc(sizeof(AudioDecoder));
  if (!block) return nullptr;
  auto* d = new (block) AudioDecoder{};
  d->output = d->outputStorage;
  d->firstBlock = 1;
  d->blockLength = BlockLength(sampleRate, channels);
  d->overlapLength = d->blockLength >> 4;
  d->scale = static_cast<float>(2.0 / std::sqrt(static_cast<double>(d->blockLength)));
  d->bandCount = MakeBandEdges(sampleRate, channels, d->blockLength, d->bandEdges);
  return d;
}

extern "C" void AudioDecoderReset(AudioDecoder* decoder) {
  if (!decoder) return;
  decoder->firstBlock = 1;
  std::memset(decoder->overlapTail, 0, sizeof decoder->overlapTail);
}

extern "C" uint32_t AudioDecodeBlock(AudioDecoder* decoder, int16_t** outSamples,
                                     uint32_t* outBytes, const uint8_t* input,
                                     const uint8_t* inputEnd, const uint8_t** nextInput) {
  if (outBytes) *outBytes = 0;
  if (!decoder || !input || !inputEnd || input >= inputEnd) return 0;
  const uint64_t left = static_cast<uint64_t>(inputEnd - input);
  const uint32_t available = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left);

  AudioDecoder& d = *decoder;
  const uint32_t n = d.blockLength;
  const uint32_t bytes = AudioBlockUnpack(n, d.scale, d.fftTables.work, d.fftTables.table, d.output,
                                          input, available, d.bandCount, d.bandEdges);
  if (bytes == 0) return 0;

  const uint32_t overlap = d.overlapLength;
  int16_t* out = d.output;
  if (d.firstBlock) {
    d.firstBlock = 0;
  } else {
    // overlap is a power of two, so the shift is the floor of the division.
    const int shift = std::countr_zero(overlap);
    for (uint32_t i = 0; i < overlap; ++i) {
      const int32_t sum =
          static_cast<int32_t>(overlap - i) * d.overlapTail[i] + static_cast<int32_t>(i) * out[i];
      out[i] = static_cast<int16_t>(sum >> shift);
    }
  }
  std::memcpy(d.overlapTail, out + (n - overlap), overlap * sizeof(int16_t));

  if (outSamples) *outSamples = out;
  if (outBytes) *outBytes = (n - overlap) * 2;
  if (nextInput) *nextInput = input + bytes;
  return 1;
}
