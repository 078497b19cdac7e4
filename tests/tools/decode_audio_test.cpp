// vexo decode --audio: the chosen track's packets of every frame, decoded in order into a
// 16-bit WAV file; clear refusals for tracks that cannot be played.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "audio/audio_helpers.h"
#include "encode/audio_encoder.h"
#include "encode/container_writer.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace {

using vexo::encode::BuildContainer;
using vexo::encode::ContainerSpec;
using vexo::encode::EncodeAudioTrack;
using vexo::encode::EncodedAudioTrack;
using vexo::test::RunVexo;
using Bytes = std::vector<uint8_t>;

// Channel c plays hz + 50 c Hz, and t comes from the sample frame, so all channels share one time.
// For example, 0.8 s at 22050 Hz mono gives 17640 samples.
std::vector<int16_t> Tone(uint32_t rate, uint32_t channels, double hz, double seconds) {
  std::vector<int16_t> pcm(static_cast<size_t>(rate * seconds) * channels);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i / channels) / rate;
    pcm[i] = static_cast<int16_t>(
        std::lrint(8000 * std::sin(2 * std::numbers::pi * (hz + 50 * (i % channels)) * t)));
  }
  return pcm;
}

struct Wav {
  uint32_t rate = 0, channels = 0, bits = 0, blockAlign = 0;
  std::vector<int16_t> samples;
};

// Accepts only a fmt chunk at byte 12 and a data chunk at byte 36. On any mismatch it records a
// failure and returns an empty Wav. Samples are copied in host byte order.
Wav ReadWav(const std::string& path) {
  const Bytes b = vexo::test::ReadFile(path);
  Wav w;
  // Little-endian reads; u32 joins two u16 halves.
  auto u16 = [&](size_t at) { return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) ||
      std::memcmp(b.data() + 8, "WAVEfmt ", 8) || std::memcmp(b.data() + 36, "data", 4) ||
      u32(4) != b.size() - 8 || u32(40) != b.size() - 44 || u16(20) != 1) {
    ADD_FAILURE() << "not a 44-byte-header PCM WAV file";
    return w;
  }
  w.channels = u16(22);
  w.rate = u32(24);
  w.blockAlign = u16(32);
  w.bits = u16(34);
  // The byte rate must equal the rate times the bytes per sample frame, for example 44100 * 4.
  EXPECT_EQ(u32(28), w.rate * w.blockAlign);
  w.samples.resize((b.size() - 44) / 2);
  std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 2);
  return w;
}

class DecodeAudioTest : public testing::Test {
 protected:
  // Track 0: 44100 Hz stereo, ID 7; track 1: 22050 Hz mono, ID 3; track 2: ID 5, not coded
  // for the decoder (its packets are skipped). 24 frames at 24 fps.
  void SetUp() override {
    // 1 s of stereo at 44100 Hz spread over 24 frames at 24 fps. The mono tone lasts only 0.8 s.
    stereo_ = EncodeAudioTrack(Tone(44100, 2, 440, 1.0), 44100, 2, 24, 1, 24);
    mono_ = EncodeAudioTrack(Tone(22050, 1, 660, 0.8), 22050, 1, 24, 1, 24);
    spec_.header.tracks = {
        {stereo_.column1, stereo_.column2, 7}, {mono_.column1, mono_.column2, 3}, {64, 22050, 5}};
    for (uint32_t f = 0; f < 24; ++f) {
      spec_.frames.push_back({.key = true,
                              .packets = {stereo_.packets[f], mono_.packets[f], Bytes(12, 0xEE)},
                              .picture = Bytes(40, 1)});
    }
  }

  // Each call overwrites the same movie.qvk.
  std::string Write(const Bytes& bytes) {
    const std::string path = dir_.File("movie.qvk");
    vexo::test::WriteFile(path, bytes);
    return path;
  }

  // The track's packets through the decoder, as the movie core takes them.
  static std::vector<int16_t> Direct(const EncodedAudioTrack& t, uint32_t rate, uint32_t channels) {
    // One decoder handles all packets, so the result can be compared with the tool's continuous
    // output.
    auto d = vexo::test::MakeDecoder(rate, channels);
    std::vector<int16_t> pcm;
    for (const Bytes& p : t.packets) {
      const std::vector<int16_t> part = vexo::test::DecodePacket(d.get(), p);
      pcm.insert(pcm.end(), part.begin(), part.end());
    }
    return pcm;
  }

  vexo::test::TempDir dir_;
  ContainerSpec spec_;
  EncodedAudioTrack stereo_, mono_;
};

// Without --track, the first track by position (ID 7) is written: 1 s of stereo is 88200 samples.
TEST_F(DecodeAudioTest, WithoutTrackTheFirstTrack) {
  const std::string out = dir_.File("out.wav");
  auto r = RunVexo({"decode", Write(BuildContainer(spec_)), "--audio", "-o", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Wav w = ReadWav(out);
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.channels, 2u);
  EXPECT_EQ(w.bits, 16u);
  EXPECT_EQ(w.blockAlign, 4u);
  EXPECT_EQ(w.samples.size(), 44100u * 2);
  EXPECT_EQ(w.samples, Direct(stereo_, 44100, 2));
}

// ID 3 sits at position 1, so the output is the 0.8 s mono track at 22050 Hz.
TEST_F(DecodeAudioTest, TrackChosenByIdNotPosition) {
  const std::string out = dir_.File("out.wav");
  auto r = RunVexo({"decode", Write(BuildContainer(spec_)), "--audio", "--track", "3", "-o", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Wav w = ReadWav(out);
  EXPECT_EQ(w.rate, 22050u);
  EXPECT_EQ(w.channels, 1u);
  EXPECT_EQ(w.samples.size(), 17640u);
  EXPECT_EQ(w.samples, Direct(mono_, 22050, 1));
}

TEST_F(DecodeAudioTest, RefusalsExitWithOne) {
  ContainerSpec silent = spec_;
  silent.header.tracks.clear();
  // Tracks and their packets both go, leaving every frame with no packets.
  for (auto& f : silent.frames) f.packets.clear();
  const std::string garbage = dir_.File("garbage.qvk");
  vexo::test::WriteFile(garbage, Bytes(100, 'Q'));
  const std::string movie = Write(BuildContainer(spec_));
  const std::string noTracks = dir_.File("silent.qvk");
  vexo::test::WriteFile(noTracks, BuildContainer(silent));
  // Each case lists the arguments added after the fixed decode --audio -o part, and the text
  // stderr must contain.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{movie, "--track", "99"}, "no track with ID 99"},
      {{movie, "--track", "5"}, "track ID 5 is not coded for the audio decoder"},
      {{noTracks}, "no audio tracks"},
      {{garbage}, "Not a Vexo file."},
      {{dir_.File("missing.qvk")}, "cannot read"},
  };
  for (const auto& c : cases) {
    const std::string out = dir_.File("refused.wav");
    std::vector<std::string> args = {"decode", "--audio", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = RunVexo(args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refusal must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
  }
}

// A packet that promises more than its blocks hold ends at its last whole block.
TEST_F(DecodeAudioTest, PacketsPromisingMoreStopAtTheirEnd) {
  ContainerSpec spec = spec_;
  for (auto& f : spec.frames) {
    Bytes& p = f.packets[1];
    // Packets too short to hold a count are left as they are.
    if (p.size() < 4) continue;
    p[0] = p[1] = p[2] = 0xFF;     // an output count of about 16 M
    p.resize(p.size() + 6, 0x5A);  // and a few stray bytes, too few for a block
  }
  const std::string out = dir_.File("out.wav");
  auto r = RunVexo({"decode", Write(BuildContainer(spec)), "--audio", "--track", "3", "-o", out});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Every block of every packet comes out whole: 960 samples each at 22050 Hz mono.
  size_t whole = 0;
  // Counts each block's samples with a fresh decoder per packet, stopping at the first block that
  // fails to decode.
  for (const Bytes& p : mono_.packets) {
    if (p.size() < 4) continue;
    auto d = vexo::test::MakeDecoder(22050, 1);
    const uint8_t* in = p.data() + 4;
    while (AudioDecodeBlock(d.get(), nullptr, nullptr, in, p.data() + p.size(), &in)) whole += 960;
  }
  const Wav w = ReadWav(out);
  // The total exceeds the 17640 samples the unaltered counts promise, so the output is not trimmed
  // to the tone's length. Instead, every whole block comes out in full.
  EXPECT_GT(whole, 17640u);
  EXPECT_EQ(w.samples.size(), whole);
}

}  // namespace
