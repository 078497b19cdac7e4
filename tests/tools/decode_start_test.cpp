// vexo decode --start N --frames K in every mode gives the same bytes as frames N to N + K - 1
// of a full decode (the audio from frame N's time to frame N + K's), and vexo play --start
// SECONDS begins at the frame due then. The movie: the encoder's pictures with alpha and a
// stereo tone, with key frames at irregular distances (some of the encoder's key bits cleared,
// the first frame's too).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace vexo::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWidth = 40, kHeight = 24, kFrames = 14, kSoundRate = 22050;

std::string MakeMovie(const TempDir& dir) {
  const std::string path = dir.File("movie.qvk");
  encode::EncoderSettings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.rateNumerator = 15;
  settings.frameCount = kFrames;
  settings.keyInterval = 2;
  settings.alpha = true;
  encode::SoundTrack track;
  track.id = 3;
  track.sound.sampleRate = kSoundRate;
  track.sound.channels = 2;
  for (uint32_t i = 0; i < kSoundRate * 2 * kFrames / 15; ++i)
    track.sound.samples.push_back(static_cast<int16_t>(7000 * std::sin(i * 0.05)));
  encode::MovieEncoder encoder;
  std::string error;
  EXPECT_TRUE(encoder.Open(path, settings, {track}, &error)) << error;
  for (uint32_t f = 0; f < kFrames; ++f) {
    encode::Picture p;
    p.Allocate(kWidth, kHeight, true);
    for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
      p.y[i] = static_cast<uint8_t>(100 + 80 * std::sin((i % kWidth + 3.0 * f) * 0.3));
      p.alpha[i] = static_cast<uint8_t>(i * 3 + f * 17);
    }
    std::fill(p.cb.begin(), p.cb.end(), static_cast<uint8_t>(90 + 5 * f));
    std::fill(p.cr.begin(), p.cr.end(), static_cast<uint8_t>(160 - 4 * f));
    EXPECT_TRUE(encoder.AddFrame(p, &error)) << error;
  }
  EXPECT_TRUE(encoder.Finish(&error)) << error;
  // Key frames left at frames 3, 5 and 11 (1-based).
  Bytes bytes = ReadFile(path);
  const size_t index = 44 + 12;
  for (uint32_t k : {0u, 6u, 8u, 12u}) bytes[index + 4 * k] &= 0xFE;
  WriteFile(path, bytes);
  return path;
}

struct Mode {
  const char* name;
  std::vector<std::string> args;
};

class DecodeStart : public testing::TestWithParam<Mode> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    movie_ = new std::string(MakeMovie(*dir_));
  }
  static void TearDownTestSuite() {
    delete movie_;
    delete dir_;
  }

  Bytes Decode(const std::vector<std::string>& extra, const std::string& name) {
    std::vector<std::string> args = {"decode", *movie_};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string out = dir_->File(name);
    args.insert(args.end(), {"-o", out});
    const ToolResult r = RunVexo(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFile(out);
  }

  static TempDir* dir_;
  static std::string* movie_;
};
TempDir* DecodeStart::dir_;
std::string* DecodeStart::movie_;

// The part of a full decode that frames [first, end) (0-based) give.
Bytes Part(const std::string& mode, const Bytes& whole, uint32_t first, uint32_t end) {
  if (mode == "audio") {
    const size_t header = 44, frame = 4;
    auto at = [&](uint32_t f) {
      if (f == kFrames) return whole.size();
      return header + size_t{f} * kSoundRate / 15 * frame;
    };
    Bytes part(whole.begin() + static_cast<long>(at(first)),
               whole.begin() + static_cast<long>(at(end)));
    return part;
  }
  size_t header = 0;
  if (mode == "y4m") header = std::find(whole.begin(), whole.end(), '\n') - whole.begin() + 1;
  const size_t frame = (whole.size() - header) / kFrames;
  Bytes part(whole.begin(), whole.begin() + static_cast<long>(header));
  part.insert(part.end(), whole.begin() + static_cast<long>(header + first * frame),
              whole.begin() + static_cast<long>(header + end * frame));
  return part;
}

TEST_P(DecodeStart, FramesFromAnyStartEqualThoseOfAFullDecode) {
  const std::string mode = GetParam().name;
  const Bytes whole = Decode({}, mode + "-whole");
  ASSERT_FALSE(whole.empty());
  const struct {
    uint32_t start, frames;
  } cases[] = {{1, 0}, {1, 1}, {2, 3}, {4, 1}, {5, 0}, {7, 5}, {10, 2}, {14, 1}, {14, 0}};
  for (const auto& c : cases) {
    std::vector<std::string> extra = {"--start", std::to_string(c.start)};
    if (c.frames) extra.insert(extra.end(), {"--frames", std::to_string(c.frames)});
    const Bytes got = Decode(extra, mode + "-part");
    const uint32_t end = c.frames ? c.start - 1 + c.frames : kFrames;
    Bytes expected = Part(mode, whole, c.start - 1, end);
    if (mode == "audio") {
      // The WAV header says how much data follows: compare the sound itself.
      ASSERT_GE(got.size(), 44u);
      EXPECT_EQ(Bytes(got.begin() + 44, got.end()), expected)
          << "--start " << c.start << " --frames " << c.frames;
    } else {
      EXPECT_EQ(got, expected) << "--start " << c.start << " --frames " << c.frames;
    }
  }
}

TEST_P(DecodeStart, RangesOutsideTheMovieAreRefused) {
  const std::vector<std::vector<std::string>> bad = {
      {"--start", "0"},  {"--start", "15"}, {"--start", "12", "--frames", "4"},
      {"--frames", "0"}, {"--start", "-3"}, {"--start"}};
  for (const auto& extra : bad) {
    std::vector<std::string> args = {"decode", *movie_};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-o", dir_->File("refused")});
    const ToolResult r = RunVexo(args);
    EXPECT_EQ(r.exitCode, 1) << extra[0];
    EXPECT_NE(r.err.find("vexo decode: "), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DecodeStart,
                         testing::Values(Mode{"y4m", {}}, Mode{"alpha", {"--alpha"}},
                                         Mode{"audio", {"--audio"}},
                                         Mode{"pixels", {"--pixels", "3"}},
                                         Mode{"planar", {"--pixels", "15", "--option", "4"}}),
                         [](const testing::TestParamInfo<Mode>& info) {
                           return std::string(info.param.name);
                         });

TEST(PlayStart, BeginsAtTheFrameDueAtThatTime) {
  TempDir dir;
  const std::string movie = MakeMovie(dir);
  // 15 frames a second: 0.4 s is frame floor(6) + 1 = 7, 0.93 s frame 14, 0.94 s past the end.
  const struct {
    const char* seconds;
    uint32_t played;
  } cases[] = {{"0", 14}, {"0.4", 8}, {"0.5", 7}, {"0.93", 1}, {".2", 11}};
  for (const auto& c : cases) {
    const ToolResult r = RunVexo({"play", movie, "--fast", "--start", c.seconds});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("frames_played: " + std::to_string(c.played) + "\n"), std::string::npos)
        << c.seconds << ": " << r.out;
  }
  for (const char* bad : {"0.94", "1", "x", "1.2.3", "-1", "."}) {
    const ToolResult r = RunVexo({"play", movie, "--fast", "--start", bad});
    EXPECT_EQ(r.exitCode, 1) << bad;
  }
  // With two loops the first pass starts there and the second plays everything.
  const ToolResult r = RunVexo({"play", movie, "--fast", "--loops", "2", "--start", "0.5"});
  EXPECT_NE(r.out.find("frames_played: 21\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vexo::test
