#include "audio/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "audio_helpers.h"
#include "encode/audio_writer.h"
#include "runtime/cpu.h"

namespace vexo::audio {
namespace {

using encode::AudioBlock;
using encode::AudioBlockBytes;
using encode::AudioGroup;
using encode::PackAudioFloat;
using test::DecodePacket;
using test::MakeDecoder;

AudioBlock SilentBlock(const AudioDecoder& d) {
  AudioBlock b;
  b.quantisers.assign(d.bandCount, 0);
  b.coefficients.assign(d.blockLength, 0);
  return b;
}

// A block holding only R[0]: every sample is dc / 2 * scale.
std::vector<uint8_t> ConstantBlock(const AudioDecoder& d, double dc) {
  AudioBlock b = SilentBlock(d);
  b.dc = PackAudioFloat(dc);
  return AudioBlockBytes(b);
}

// Decodes one block from a buffer of exactly its size.
struct Decoded {
  uint32_t result = 0;
  uint32_t outBytes = 0;
  size_t consumed = 0;
  std::vector<int16_t> samples;  // the whole block, N samples
};
Decoded DecodeOne(AudioDecoder* d, const std::vector<uint8_t>& bytes) {
  auto copy = std::make_unique<uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), copy.get());
  Decoded r;
  int16_t* samples = nullptr;
  const uint8_t* next = nullptr;
  r.outBytes = 12345;
  r.result =
      AudioDecodeBlock(d, &samples, &r.outBytes, copy.get(), copy.get() + bytes.size(), &next);
  if (r.result) {
    r.consumed = static_cast<size_t>(next - copy.get());
    r.samples.assign(samples, samples + d->blockLength);
  }
  return r;
}

struct Layout {
  uint32_t rate, channels, n, bands;
};

class DecoderLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(DecoderLayout, BlockLengthBandsAndFreshState) {
  const Layout l = GetParam();
  auto d = MakeDecoder(l.rate, l.channels);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->blockLength, l.n);
  EXPECT_EQ(d->overlapLength, l.n / 16);
  EXPECT_EQ(d->scale, static_cast<float>(2.0 / std::sqrt(double(l.n))));
  EXPECT_EQ(d->bandCount, l.bands);
  EXPECT_EQ(d->bandEdges[0], l.bands ? 1u : l.n / 2);
  EXPECT_EQ(d->bandEdges[l.bands], l.n / 2);
  for (uint32_t b = 0; b < l.bands; ++b) EXPECT_LE(d->bandEdges[b], d->bandEdges[b + 1]);
  EXPECT_EQ(d->firstBlock, 1u);
  EXPECT_EQ(d->output, d->outputStorage);
  EXPECT_EQ(d->fftTables.work[0], 0);
  EXPECT_EQ(d->fftTables.work[1], 0);
}

INSTANTIATE_TEST_SUITE_P(Rates, DecoderLayout,
                         ::testing::Values(Layout{22049, 1, 512, 23}, Layout{22050, 1, 1024, 23},
                                           Layout{44099, 1, 1024, 25}, Layout{44100, 1, 2048, 25},
                                           Layout{44100, 2, 4096, 25}, Layout{11025, 2, 1024, 23},
                                           Layout{8000, 1, 512, 18}, Layout{0, 1, 512, 0}));

TEST(Decoder, BandEdgesAt22050HzMono) {
  auto d = MakeDecoder(22050, 1);
  const uint32_t want[] = {1,  4,  9,   13,  18,  23,  29,  35,  42,  50,  58,  68,
                           79, 92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 512};
  ASSERT_EQ(d->bandCount, 23u);
  for (uint32_t b = 0; b <= 23; ++b) EXPECT_EQ(d->bandEdges[b], want[b]) << "edge " << b;
}

TEST(Decoder, RefusesChannelCountsAndLayoutsItCannotDecode) {
  EXPECT_EQ(AudioDecoderCreate(44100, 0, 1), nullptr);
  EXPECT_EQ(AudioDecoderCreate(44100, 3, 1), nullptr);
  EXPECT_EQ(AudioDecoderCreate(44100, 1, 0), nullptr);
}

TEST(PackedFloat, FieldsAndTheEightPowersPastTheTable) {
  struct Case {
    uint32_t power, mantissa, sign;
    double value;
  } cases[] = {
      {23, 1, 0, 1.0},
      {0, 1, 0, std::ldexp(1.0, -23)},
      {23, 0x7FFFFF, 0, 8388607.0},
      {20, 3, 1, -0.375},
      {0, 0, 1, 0.0},
      {24, 1, 0, 2.0},  // powers 24-31 follow the same rule: m * 2^(p - 23)
      {31, 0x7FFFFF, 1, -8388607.0 * 256},
  };
  for (const Case& c : cases) {
    const uint32_t bits = c.power | c.mantissa << 5 | c.sign << 28;
    EXPECT_EQ(ReadPackedFloat(bits), c.value) << c.power << " " << c.mantissa;
    EXPECT_EQ(ReadPackedFloat(bits | 0xE0000000u), c.value) << "bits 29-31 are not part of it";
  }
}

TEST(Quantiser, StepIsTenToTheIndexTimesTheSinglePrecisionFactor) {
  const double factor = 0.066399998962879181;  // the float nearest 0.0664
  EXPECT_EQ(QuantiserStep(0), 1.0f);
  for (uint32_t q : {1u, 37u, 100u, 255u}) {
    EXPECT_EQ(QuantiserStep(q), static_cast<float>(std::pow(10.0, q * factor))) << q;
  }
  // The factor matters at the top of the range.
  EXPECT_NE(QuantiserStep(255), static_cast<float>(std::pow(10.0, 255 * 0.0664)));
}

TEST(FloatsToPcm16, RoundsHalfToEvenAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float value;
    int16_t want;
  } cases[] = {{0.5f, 0},           {1.5f, 2},           {2.5f, 2},           {-0.5f, 0},
               {-1.5f, -2},         {-2.5f, -2},         {0.49999997f, 0},    {100.75f, 101},
               {32766.5f, 32766},   {32767.4f, 32767},   {32767.5f, 32767},   {40000.0f, 32767},
               {-32768.4f, -32768}, {-32768.5f, -32768}, {-40000.0f, -32768}, {3e9f, 32767},
               {-3e9f, -32768},     {1e30f, 32767},      {-1e30f, -32768},    {nan, 0}};
  for (const auto& c : cases) {
    int16_t out = 1;
    FloatsToPcm16_c(&out, &c.value, 1.0f, 1);
    EXPECT_EQ(out, c.want) << c.value;
  }
  // The scale is applied in single precision before rounding: 3 * 0.5 = 1.5 -> 2.
  const float three[2] = {3.0f, 5.0f};
  int16_t out[2];
  FloatsToPcm16(out, three, 0.5f, 2);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 2);
}

// The SSE2 kernels against the plain conversion: ties, values past both ends and past the 32-bit
// range, NaN; odd lengths and offsets, with canaries around the output.
TEST(FloatsToPcm16, Sse2KernelsMatchPlain) {
  if (!(runtime::CpuDetected() & runtime::kCpuSse2)) GTEST_SKIP() << "no SSE2";
  const PcmKernels& kernels = PcmKernelsFor(runtime::kCpuSse2);
  std::mt19937 rng(21);
  std::uniform_real_distribution<float> wide(-80000.0f, 80000.0f);
  for (uint32_t n : {0u, 1u, 7u, 8u, 9u, 31u, 4096u}) {
    for (uint32_t offset : {0u, 1u, 3u}) {
      std::vector<float> values(n + offset);
      for (float& v : values) {
        switch (rng() % 6) {
          case 0:
            v = static_cast<float>(static_cast<int>(rng() % 70000) - 35000) + 0.5f;
            break;
          case 1:
            v = (rng() % 2 ? 1 : -1) * 1e12f;
            break;
          case 2:
            v = std::numeric_limits<float>::quiet_NaN();
            break;
          default:
            v = wide(rng);
        }
      }
      const float scale = rng() % 2 ? 1.0f : 0.7071f;
      std::vector<int16_t> plain(n + 2, 0x5A5A), vector(n + 2, 0x5A5A);
      FloatsToPcm16_c(plain.data() + 1, values.data() + offset, scale, n);
      kernels.floatsToPcm16(vector.data() + 1, values.data() + offset, scale, n);
      EXPECT_EQ(plain, vector) << "n=" << n << " offset=" << offset;
      EXPECT_EQ(vector.front(), 0x5A5A);
      EXPECT_EQ(vector.back(), 0x5A5A);
    }
  }
}

// A group of width 0 costs its flag, the run index when long, and the width: 5 or 9 bits,
// whatever its length. The block then decodes to silence whatever its quantisers say.
TEST(Decoder, WidthZeroGroupsCostFiveOrNineBits) {
  auto d = MakeDecoder(8000, 1);  // N = 512, 18 bands: 58 + 144 header bits, 510 coefficients
  const uint32_t header = 58 + 8 * 18;
  struct Case {
    const char* name;
    std::vector<AudioGroup> groups;
    uint32_t bits;
  };
  std::vector<Case> cases;
  cases.push_back({"64 plain groups", std::vector<AudioGroup>(64, {-1, 0}), header + 64 * 5});
  cases.push_back({"one run of 64, cut at N", {{15, 0}}, header + 9});
  cases.push_back({"32 runs of 2", std::vector<AudioGroup>(32, {0, 0}), header + 32 * 9});
  cases.push_back(
      {"runs of 16 then plain", {{13, 0}, {13, 0}, {13, 0}, {12, 0}, {-1, 0}}, header + 4 * 9 + 5});
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    AudioBlock b = SilentBlock(*d);
    for (uint8_t& q : b.quantisers) q = static_cast<uint8_t>(rng());
    std::vector<uint8_t> bytes = AudioBlockBytes(b, c.groups);
    const uint32_t wantBytes = (c.bits + 31) / 32 * 4;
    ASSERT_EQ(bytes.size(), wantBytes) << c.name;
    // Trailing packet bytes after the block must not be taken.
    bytes.resize(bytes.size() + 8, 0xFF);
    Decoded r = DecodeOne(d.get(), bytes);
    ASSERT_EQ(r.result, 1u) << c.name;
    EXPECT_EQ(r.consumed, wantBytes) << c.name;
    EXPECT_EQ(r.outBytes, (512u - 32u) * 2) << c.name;
    for (int16_t s : r.samples) ASSERT_EQ(s, 0) << c.name;
  }
}

// Every coefficient, magnitudes of every width, signs, zeros without sign bits, long runs and
// plain groups, each dequantised with its own band's step: the decoded block must equal the
// inverse transform computed in double (within one for rounding).
TEST(Decoder, BlocksMatchTheirSpectrumAtEachLayout) {
  const Layout layouts[] = {
      {22050, 1, 1024, 23}, {44100, 2, 4096, 25}, {8000, 1, 512, 18}, {48000, 1, 2048, 25}};
  std::mt19937 rng(11);
  for (const Layout& l : layouts) {
    auto d = MakeDecoder(l.rate, l.channels);
    const uint32_t n = d->blockLength;
    AudioBlock b = SilentBlock(*d);
    b.dc = PackAudioFloat(1234.5);
    b.nyquist = PackAudioFloat(-321.25);
    for (uint8_t& q : b.quantisers) q = static_cast<uint8_t>(rng() % 24);
    for (uint32_t i = 2; i < n; ++i) {
      const uint32_t width =
          rng() % 7;  // magnitudes up to 63, often 0, sometimes long zero stretches
      const int32_t m = (i / 64) % 5 == 3 ? 0 : static_cast<int32_t>(rng() % (1u << width));
      b.coefficients[i] = static_cast<int16_t>(rng() % 2 ? -m : m);
    }
    b.coefficients[n - 1] = 300;  // the last coefficient, in a group cut at N
    std::vector<double> spectrum(n, 0.0);
    spectrum[0] = 1234.5;
    spectrum[1] = -321.25;
    for (uint32_t band = 0; band < d->bandCount; ++band) {
      const float step = QuantiserStep(b.quantisers[band]);
      for (uint32_t i = 2 * d->bandEdges[band]; i < 2 * d->bandEdges[band + 1]; ++i) {
        spectrum[i] = static_cast<float>(b.coefficients[i]) * step;
      }
    }
    const std::vector<double> want = test::Synthesize(spectrum);
    Decoded r = DecodeOne(d.get(), AudioBlockBytes(b));
    ASSERT_EQ(r.result, 1u);
    int worst = 0;
    for (uint32_t j = 0; j < n; ++j) {
      worst = std::max(worst, std::abs(r.samples[j] - static_cast<int>(std::lrint(want[j]))));
    }
    EXPECT_LE(worst, 1) << l.rate << " Hz, " << l.channels << " channels";
  }
}

// The first block is output as decoded; the next one starts from the stored tail and fades
// into its own samples, (L - i) * tail + i * out over L, rounded toward minus infinity.
TEST(Decoder, CrossFadeBetweenBlocks) {
  auto d = MakeDecoder(22050, 1);  // N = 1024, L = 64
  const uint32_t n = 1024, overlap = 64;
  const double unit = 2 / d->scale;  // R[0] that gives one unit per sample
  const std::vector<uint8_t> first = ConstantBlock(*d, -1001 * unit),
                             second = ConstantBlock(*d, 37 * unit);

  Decoded a = DecodeOne(d.get(), first);
  ASSERT_EQ(a.result, 1u);
  const int16_t s1 = a.samples[0];
  ASSERT_EQ(s1, -1001);
  for (int16_t s : a.samples) ASSERT_EQ(s, s1) << "the first block is not blended";
  EXPECT_EQ(d->firstBlock, 0u);

  Decoded b = DecodeOne(d.get(), second);
  ASSERT_EQ(b.result, 1u);
  EXPECT_EQ(b.samples[0], s1) << "sample 0 is the stored tail";
  const int s2 = 37;
  for (uint32_t i = 0; i < overlap; ++i) {
    const double exact = (double(overlap - i) * s1 + double(i) * s2) / overlap;
    ASSERT_EQ(b.samples[i], static_cast<int>(std::floor(exact))) << "i=" << i;
  }
  for (uint32_t i = overlap; i < n; ++i) ASSERT_EQ(b.samples[i], s2);
  for (uint32_t i = 0; i < overlap; ++i) ASSERT_EQ(d->overlapTail[i], s2);
}

TEST(Decoder, SamplesBeyondSixteenBitsClampBySign) {
  auto d = MakeDecoder(8000, 1);  // N = 512
  EXPECT_EQ(DecodeOne(d.get(), ConstantBlock(*d, 1e9)).samples[100], 32767);
  EXPECT_EQ(DecodeOne(d.get(), ConstantBlock(*d, -1e9)).samples[100], -32768);

  // R[1] = 32767 at the largest step: about 1e21 per sample, far past the 32-bit range.
  auto big = MakeDecoder(8000, 1);
  AudioBlock b = SilentBlock(*big);
  b.quantisers[0] = 255;
  b.coefficients[2] = 32767;
  const Decoded r = DecodeOne(big.get(), AudioBlockBytes(b));
  ASSERT_EQ(r.result, 1u);
  for (uint32_t j = 0; j < 512; ++j) {
    if (j == 128 || j == 384) continue;  // cos = 0 there
    ASSERT_EQ(r.samples[j], std::cos(2 * std::numbers::pi * j / 512) > 0 ? 32767 : -32768) << j;
  }
}

// The decoded samples of a fixed stream, bit for bit: the transform's operation order, the
// single-precision rounding and the blend must not drift between builds. The stream is four
// consecutive blocks of random coefficients, sized so that few samples clamp.
TEST(Decoder, GoldenOutput) {
  const struct {
    Layout layout;
    uint64_t hash;
  } cases[] = {{{8000, 1, 512, 18}, 17213944592582424067ull},
               {{22050, 1, 1024, 23}, 4113815490761221029ull},
               {{44100, 1, 2048, 25}, 664193096424995870ull},
               {{44100, 2, 4096, 25}, 15224737901378206100ull}};
  for (const auto& c : cases) {
    auto d = MakeDecoder(c.layout.rate, c.layout.channels);
    std::mt19937 rng(c.layout.n);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a over the samples' bytes
    uint32_t clamped = 0;
    for (int block = 0; block < 4; ++block) {
      AudioBlock b = SilentBlock(*d);
      // One draw per statement: the order of draws inside an expression is unspecified.
      auto packed = [&rng] {  // below 2^14
        const uint32_t power = rng() % 15;
        const uint32_t mantissa = rng() & 0x7FFFFF;
        return power | mantissa << 5 | (rng() & 1) << 28;
      };
      b.dc = packed();
      b.nyquist = packed();
      for (uint8_t& q : b.quantisers) q = static_cast<uint8_t>(rng() % 11);
      for (uint32_t i = 2; i < d->blockLength; ++i) {
        const uint32_t width = rng() % 10;
        const int32_t m = static_cast<int32_t>(rng() % (1u << width));
        b.coefficients[i] = static_cast<int16_t>(rng() % 2 ? -m : m);
      }
      const Decoded r = DecodeOne(d.get(), AudioBlockBytes(b));
      ASSERT_EQ(r.result, 1u);
      for (int16_t v : r.samples) {
        clamped += v == 32767 || v == -32768;
        for (int k = 0; k < 2; ++k) {
          hash ^= static_cast<uint8_t>(static_cast<uint16_t>(v) >> (8 * k));
          hash *= 1099511628211ull;
        }
      }
    }
    EXPECT_EQ(hash, c.hash) << c.layout.rate << " Hz, " << c.layout.channels << " channels";
    EXPECT_LT(clamped, c.layout.n / 50) << "the stream should exercise rounding, not clamping";
  }
}

// A block cut short by the packet end is not decoded: nothing is produced and the decoder is
// left as it was, so the next whole block is still a first block.
TEST(Decoder, BlockPastThePacketEndProducesNothing) {
  auto fresh = MakeDecoder(44100, 2);
  const std::vector<uint8_t> whole = ConstantBlock(*fresh, 5e5);
  const Decoded reference = DecodeOne(fresh.get(), whole);
  ASSERT_EQ(reference.result, 1u);

  auto d = MakeDecoder(44100, 2);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{4}, whole.size() - 4, whole.size() - 1}) {
    std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(cut));
    const Decoded r = DecodeOne(d.get(), part);
    EXPECT_EQ(r.result, 0u) << cut;
    EXPECT_EQ(r.outBytes, 0u) << cut;
    EXPECT_EQ(d->firstBlock, 1u) << cut;
  }
  const Decoded after = DecodeOne(d.get(), whole);
  ASSERT_EQ(after.result, 1u);
  EXPECT_EQ(after.samples, reference.samples);
}

// The movie core keeps asking while its output count lasts; the packet end stops it.
TEST(Decoder, OutputCountLargerThanThePacketStopsAtItsEnd) {
  auto d = MakeDecoder(22050, 1);
  const std::vector<uint8_t> block = ConstantBlock(*d, 100 * 2 / d->scale);
  for (size_t extra : {size_t{0}, size_t{3}, size_t{17}}) {
    std::vector<uint8_t> blocks[2] = {block, block};
    std::vector<uint8_t> packet = encode::AudioPacket(1000000, blocks);
    packet.resize(packet.size() + extra, 0xA5);  // a few bytes too short for another block
    auto fresh = MakeDecoder(22050, 1);
    const std::vector<int16_t> pcm = DecodePacket(fresh.get(), packet);
    EXPECT_EQ(pcm.size(), 2u * (1024 - 64)) << extra;
  }
}

// Random bytes: every block the decoder takes lies inside the packet, is whole words, and no
// read leaves the buffer (the buffers are exact, for the sanitizers).
TEST(Decoder, RandomPacketsStayInsideTheirBytes) {
  std::mt19937 rng(99);
  const Layout layouts[] = {{8000, 1, 512, 18}, {44100, 2, 4096, 25}, {0, 2, 1024, 0}};
  for (const Layout& l : layouts) {
    auto d = MakeDecoder(l.rate, l.channels);
    for (int round = 0; round < 150; ++round) {
      const size_t size = rng() % 700;
      auto bytes = std::make_unique<uint8_t[]>(size);
      // Sparse bits make long, cheap groups; dense ones make wide ones.
      const uint32_t density = rng() % 4;
      for (size_t i = 0; i < size; ++i) {
        uint8_t v = static_cast<uint8_t>(rng());
        for (uint32_t k = 0; k < density; ++k) v &= static_cast<uint8_t>(rng());
        bytes[i] = v;
      }
      const uint8_t* in = bytes.get();
      const uint8_t* end = bytes.get() + size;
      int16_t* samples = nullptr;
      uint32_t outBytes = 0;
      while (in < end) {
        const uint8_t* next = nullptr;
        if (!AudioDecodeBlock(d.get(), &samples, &outBytes, in, end, &next)) {
          EXPECT_EQ(outBytes, 0u);
          break;
        }
        ASSERT_GE(next - in, 8);
        ASSERT_EQ((next - in) % 4, 0);
        ASSERT_LE(next, end);
        ASSERT_EQ(outBytes, (l.n - l.n / 16) * 2);
        in = next;
      }
    }
  }
}

}  // namespace
}  // namespace vexo::audio
