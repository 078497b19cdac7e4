#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "audio/decoder.h"
#include "audio_helpers.h"
#include "encode/audio_encoder.h"
#include "encode/audio_writer.h"

namespace vexo::encode {
namespace {

using test::DecodePacket;
using test::MakeDecoder;

TEST(PackAudioFloat, RoundTripsToTwentyThreeBits) {
  for (double v :
       {0.0, 1.0, -1.0, 0.5, 3.14159265, -12345.678, 8388607.0, 1e-9, -2.5e-7, 0.999999}) {
    const double back = audio::ReadPackedFloat(PackAudioFloat(v));
    // The smallest power keeps 23 significant bits; below 2^-23 only the absolute step remains.
    EXPECT_LE(std::fabs(back - v),
              std::max(std::fabs(v) * std::ldexp(1.0, -23), std::ldexp(1.0, -24)))
        << v;
  }
  EXPECT_EQ(audio::ReadPackedFloat(PackAudioFloat(1e12)), 8388607.0) << "saturates at power 23";
  EXPECT_EQ(PackAudioFloat(-1e-12), 0u) << "no negative zero";
}

// Bits of the coefficient groups alone, for a given grouping.
uint64_t GroupBits(const std::vector<int16_t>& c, const std::vector<AudioGroup>& groups) {
  AudioBlock b;
  b.coefficients = c;
  return AudioBlockBytes(b, groups).size() * 8;
}

TEST(PlanAudioGroups, SilenceTakesRunsOfSixtyFour) {
  for (uint32_t n : {512u, 4096u}) {
    std::vector<int16_t> c(n, 0);
    const std::vector<AudioGroup> groups = PlanAudioGroups(c);
    // 510 or 4094 coefficients: 64 or 512 chunks of 8, in runs of 64.
    ASSERT_EQ(groups.size(), n / 512) << n;
    for (const AudioGroup& g : groups) {
      EXPECT_EQ(g.run, 15);
      EXPECT_EQ(g.width, 0u);
    }
  }
}

TEST(PlanAudioGroups, NeverCostsMoreThanPlainOrUniformRuns) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    const uint32_t n = 1024;
    std::vector<int16_t> c(n, 0);
    // Loud at the bottom, sparse and quiet above, silent at the top, like a real spectrum.
    for (uint32_t i = 2; i < n; ++i) {
      const uint32_t limit = i < 100 ? 2000 : i < 600 ? (rng() % 5 == 0 ? 6 : 1) : 0;
      const int32_t m = static_cast<int32_t>(rng() % (limit + 1));
      c[i] = static_cast<int16_t>(rng() % 2 ? m : -m);
    }
    const uint64_t planned = GroupBits(c, PlanAudioGroups(c));
    auto uniform = [&](int run) {
      std::vector<AudioGroup> groups;
      const uint32_t length = run < 0 ? 8 : 8 * audio::kRunLengths[run];
      for (uint32_t start = 2; start < n; start += length) {
        uint32_t width = 0;
        for (uint32_t i = start; i < std::min(start + length, n); ++i) {
          width = std::max(width, AudioWidth(static_cast<uint32_t>(std::abs(c[i]))));
        }
        groups.push_back({run, width});
      }
      return GroupBits(c, groups);
    };
    for (int run = -1; run < 16; ++run) EXPECT_LE(planned, uniform(run)) << "run " << run;
  }
}

// Tones at several levels and a rising chirp, each channel its own mix.
std::vector<int16_t> TonesAndChirp(uint32_t rate, uint32_t channels, double seconds) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<int16_t> pcm(frames * channels);
  const double twoPi = 2 * std::numbers::pi;
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (uint32_t ch = 0; ch < channels; ++ch) {
      const double tones = 6000 * std::sin(twoPi * (220 + 110 * ch) * t) +
                           2500 * std::sin(twoPi * 1375 * t + ch) +
                           700 * std::sin(twoPi * 5200 * t);
      const double chirp =
          4000 * std::sin(twoPi * (100 * t + 0.5 * (rate * 0.4 / seconds) * t * t));
      pcm[i * channels + ch] = static_cast<int16_t>(std::lrint(tones + chirp));
    }
  }
  return pcm;
}

struct RoundTrip {
  uint32_t rate, channels;
};

class AudioRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Encoded by the writers at 30000/1001 frames per second, decoded packet by packet as the
// movie core does: every sample comes back, and the noise stays well below the signal.
TEST_P(AudioRoundTrip, TonesAndChirpComeBackClean) {
  const RoundTrip p = GetParam();
  const double seconds = 1.5;
  const std::vector<int16_t> pcm = TonesAndChirp(p.rate, p.channels, seconds);
  const uint32_t frames = 46;  // 1.535 s of picture
  const EncodedAudioTrack track = EncodeAudioTrack(pcm, p.rate, p.channels, 30000, 1001, frames);
  EXPECT_EQ(track.column2, 0xC0000000u | (p.channels == 2 ? 0x20000000u : 0u) | p.rate);
  ASSERT_EQ(track.samples, pcm.size());

  auto d = MakeDecoder(p.rate, p.channels);
  std::vector<int16_t> decoded;
  size_t coded = 0;
  for (const auto& packet : track.packets) {
    const std::vector<int16_t> part = DecodePacket(d.get(), packet);
    ASSERT_LE(part.size() * 2, track.column1);
    decoded.insert(decoded.end(), part.begin(), part.end());
    coded += packet.size();
  }
  ASSERT_EQ(decoded.size(), pcm.size());
  double signal = 0, noise = 0;
  for (size_t i = 0; i < pcm.size(); ++i) {
    signal += static_cast<double>(pcm[i]) * pcm[i];
    const double e = static_cast<double>(pcm[i]) - decoded[i];
    noise += e * e;
  }
  const double snr = 10 * std::log10(signal / noise);
  const double kbps = coded * 8 / seconds / 1000;
  std::printf("%u Hz, %u channel(s): SNR %.1f dB at %.0f kbit/s\n", p.rate, p.channels, snr, kbps);
  RecordProperty("snr_db", std::to_string(snr));
  EXPECT_GT(snr, 30.0);
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, AudioRoundTrip,
                         ::testing::Values(RoundTrip{22050, 1}, RoundTrip{22050, 2},
                                           RoundTrip{44100, 1}, RoundTrip{44100, 2},
                                           RoundTrip{48000, 1}, RoundTrip{48000, 2}));

// Each packet brings the output up to the sound due by the end of its frame plus the lead, and
// no further than one block past it; sound past the last frame is left out, and frames after
// the end of the sound have empty packets.
TEST(EncodeAudioTrack, PacketsKeepSoundAndPictureInStep) {
  struct Case {
    uint32_t rate, channels, num, den, frames;
    double seconds;
    uint32_t leadMs;
  } cases[] = {{44100, 1, 30000, 1001, 40, 1.0, 750},
               {22050, 2, 15, 1, 10, 2.0, 750},
               {48000, 2, 24, 1, 30, 1.0, 0},
               {22050, 1, 15, 1, 30, 2.0, 300}};
  for (const Case& c : cases) {
    const std::vector<int16_t> pcm = TonesAndChirp(c.rate, c.channels, c.seconds);
    AudioEncoderOptions options;
    options.leadMs = c.leadMs;
    const EncodedAudioTrack track =
        EncodeAudioTrack(pcm, c.rate, c.channels, c.num, c.den, c.frames, options);
    ASSERT_EQ(track.packets.size(), c.frames);
    const uint64_t available = pcm.size() / c.channels;
    const uint32_t hop = audio::BlockLength(c.rate, c.channels) * 15 / 16;
    auto due = [&](uint64_t frames) {
      return std::min<uint64_t>(available, frames * c.rate * c.den / c.num) * c.channels;
    };
    const uint64_t lead = uint64_t{c.rate} * c.leadMs / 1000 * c.channels;
    auto dueLed = [&](uint64_t frames) { return std::min(due(c.frames), due(frames) + lead); };
    uint64_t out = 0;
    uint32_t largest = 0;
    auto d = MakeDecoder(c.rate, c.channels);
    for (uint32_t f = 0; f < c.frames; ++f) {
      if (out == due(c.frames)) {
        EXPECT_TRUE(track.packets[f].empty()) << "frame " << f;
      }
      const std::vector<int16_t> part = DecodePacket(d.get(), track.packets[f]);
      out += part.size();
      largest = std::max(largest, static_cast<uint32_t>(part.size() * 2));
      EXPECT_GE(out, dueLed(f + 1)) << "frame " << f;
      EXPECT_LT(out, dueLed(f + 1) + hop) << "frame " << f;
    }
    EXPECT_EQ(out, due(c.frames));
    EXPECT_EQ(track.samples, out);
    EXPECT_EQ(track.column1, largest);
  }
}

}  // namespace
}  // namespace vexo::encode
