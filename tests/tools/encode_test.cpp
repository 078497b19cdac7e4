// vexo encode: a YUV4MPEG2 file and WAV tracks become a movie that vexo decode and vexo info
// read back; bad inputs and options fail with a message and leave no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tool_runner.h"

namespace {

using vexo::test::RunVexo;
using vexo::test::TempDir;
using Bytes = std::vector<uint8_t>;

// Chroma planes are rounded-up halves, (45+1)/2 = 23 by (30+1)/2 = 15, so each frame holds 1350
// luma bytes and two 345-byte chroma planes; the odd sizes leave a ragged last row and column when
// halved.
constexpr uint32_t kW = 45, kH = 30, kFrames = 8;  // odd sizes: chroma 23 x 15

// The header's W, H and F must agree with kW, kH and the 15 fps the tests divide by. Each frame is
// "FRAME\n", the luma plane, then both chroma planes.
Bytes Y4m() {
  const std::string header = "YUV4MPEG2 W45 H30 F15:1 Ip A1:1 C420jpeg\n";
  Bytes out(header.begin(), header.end());
  for (uint32_t f = 0; f < kFrames; ++f) {
    for (char c : std::string("FRAME\n")) out.push_back(static_cast<uint8_t>(c));
    for (uint32_t y = 0; y < kH; ++y) {
      // Luma is a smooth wave that stays within 128 ± 70, so it never wraps a byte; it shifts two
      // columns per frame, so successive frames differ.
      for (uint32_t x = 0; x < kW; ++x)
        out.push_back(
            static_cast<uint8_t>(128 + 70 * std::sin((x + 2.0 * f) * 0.2) * std::cos(y * 0.15)));
    }
    // Both chroma planes are written in one run of 2 × 345 = 690 bytes, with values from 110 up to
    // 110 + 22 + 7 = 139.
    for (uint32_t i = 0; i < 2 * 23 * 15; ++i)
      out.push_back(static_cast<uint8_t>(110 + (i % 23) + f));
  }
  return out;
}

Bytes Wav(uint32_t rate, uint16_t channels, uint32_t samples) {
  Bytes out;
  // Appends the low n bytes of v, least significant first, as WAV requires.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto tag = [&](const char* t) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(t[i]));
  };
  tag("RIFF");
  put(36 + 2 * samples * channels, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  // Format code 1 is integer PCM, followed by the channel count and the sample rate.
  put(1, 2);
  put(channels, 2);
  put(rate, 4);
  // The byte rate and block align assume 2 bytes per sample per channel, matching the bits value
  // 16 written after them.
  put(rate * channels * 2, 4);
  put(channels * 2u, 2);
  put(16, 2);
  tag("data");
  put(2 * samples * channels, 4);
  // Samples are interleaved, so the channels take alternate points of one sine. Casting through
  // int16_t keeps the two's-complement bits of negative values for put.
  for (uint32_t i = 0; i < samples * channels; ++i)
    put(static_cast<uint16_t>(static_cast<int16_t>(6000 * std::sin(i * 0.05))), 2);
  return out;
}

class EncodeToolTest : public testing::Test {
 protected:
  // a.wav lasts 22050 / 22050 = 1 s, longer than the 8 / 15 = 0.533 s of pictures; b.wav lasts
  // 5000 / 11025 ≈ 0.453 s, which fits.
  void SetUp() override {
    vexo::test::WriteFile(dir_.File("in.y4m"), Y4m());
    vexo::test::WriteFile(dir_.File("a.wav"), Wav(22050, 2, 22050));
    vexo::test::WriteFile(dir_.File("b.wav"), Wav(11025, 1, 5000));
  }
  // Lists the directory sorted, so a test can compare the whole listing and notice a stray output
  // or a leftover temporary.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir dir_;
};

TEST_F(EncodeToolTest, MakesAMovieTheOtherToolsRead) {
  const std::string out = dir_.File("out.qvk");
  // --track-id 5 numbers a.wav, the --audio before it; b.wav gets no ID. With --keyint 4 over 8
  // frames, the summary must report 2 key frames.
  const auto r =
      RunVexo({"encode", dir_.File("in.y4m"), "-o", out, "--quality", "85", "--keyint", "4",
               "--audio", dir_.File("a.wav"), "--track-id", "5", "--audio", dir_.File("b.wav")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("8 frames of 45 x 30 at 15/1, 2 key frames, 2 sound tracks"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("PSNR: luma "), std::string::npos) << r.out;
  // a.wav runs 1 s beside 8 frames at 15 per second: said, with both lengths; b.wav fits.
  EXPECT_NE(r.err.find("warning: " + dir_.File("a.wav") +
                       ": 1.000 s of sound is longer than the 0.533 s of pictures"),
            std::string::npos)
      << r.err;
  // No warning is given for a track that is shorter than the pictures.
  EXPECT_EQ(r.err.find("b.wav"), std::string::npos) << r.err;
  // The listing holds only the inputs and out.qvk: no temporary survives a successful encode.
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.wav", "b.wav", "in.y4m", "out.qvk"}));

  const auto info = RunVexo({"info", out});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("audio_tracks: 2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("key_frames: 2"), std::string::npos) << info.out;

  // The decoded luma is close to the source, odd edges included.
  const std::string back = dir_.File("back.y4m");
  ASSERT_EQ(RunVexo({"decode", out, "-o", back}).exitCode, 0);
  const Bytes src = Y4m(), dec = vexo::test::ReadFile(back);
  ASSERT_EQ(src.size(), dec.size());
  // The header length runs up to and including the first newline.
  const size_t header =
      static_cast<size_t>(std::find(src.begin(), src.end(), '\n') - src.begin()) + 1;
  // The frame stride is 6 + 1350 + 690 = 2046 bytes.
  const size_t frame = 6 + kW * kH + 2 * 23 * 15;
  double sse = 0;
  for (uint32_t f = 0; f < kFrames; ++f) {
    // Only luma is compared; the + 6 skips each frame's "FRAME\n" marker.
    for (size_t i = 0; i < kW * kH; ++i) {
      const double d =
          static_cast<double>(src[header + f * frame + 6 + i]) - dec[header + f * frame + 6 + i];
      sse += d * d;
    }
  }
  // PSNR = 10·log10(255² · N / SSE) with N = 45·30·8 = 10800. A mean squared error of 10 gives
  // about 38.1 dB, which passes the 36 dB bar.
  EXPECT_GT(10 * std::log10(255.0 * 255.0 * kW * kH * kFrames / sse), 36.0);

  // Track 5 is a.wav, chosen by the ID given at encode time, not by its position.
  const auto sound =
      RunVexo({"decode", out, "--audio", "--track", "5", "-o", dir_.File("a.out.wav")});
  EXPECT_EQ(sound.exitCode, 0) << sound.err;
}

// A movie coded at half size says so, and the player's conversion shows it at twice its
// coded size: 45 x 30 is coded as 23 x 15 and shown as 46 x 30, or as 23 x 30 (half width).
TEST_F(EncodeToolTest, HalfSizeMoviesAreShownDoubled) {
  // Pairs a --half-size value with the size encode prints, the size info prints and the display
  // option both report.
  struct Case {
    const char* mode;
    const char* coded;
    const char* pictureSize;  // as vexo info says it
    uint32_t option;
  };
  // "on" halves both sides to 23 × 15 with option 4; "width" halves only the width to 23 × 30 with
  // option 3.
  for (const Case& c : {Case{"on", "23 x 15", "23x15", 4}, Case{"width", "23 x 30", "23x30", 3}}) {
    SCOPED_TRACE(c.mode);
    const std::string out = dir_.File("out.qvk");
    const auto r = RunVexo({"encode", dir_.File("in.y4m"), "-o", out, "--half-size", c.mode});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("coded at ") + c.coded + ", shown doubled (display option " +
                         std::to_string(c.option) + ")"),
              std::string::npos)
        << r.out;
    const auto info = RunVexo({"info", out});
    EXPECT_NE(info.out.find(std::string("picture_size: ") + c.pictureSize), std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("display_option: " + std::to_string(c.option)), std::string::npos)
        << info.out;
    const std::string pixels = dir_.File("pixels.raw");
    const auto d = RunVexo({"decode", out, "--pixels", "3", "-o", pixels});
    ASSERT_EQ(d.exitCode, 0) << d.err;
    // Both modes must come back as 46 × 30; the expected size counts 4 bytes per pixel, so 5520
    // bytes per frame and 44160 for 8 frames.
    EXPECT_EQ(vexo::test::ReadFile(pixels).size(), size_t{46} * 30 * 4 * kFrames);
    // Removes this case's outputs so the next case starts from the fixture's files alone.
    std::filesystem::remove(out);
    std::filesystem::remove(pixels);
  }
}

TEST_F(EncodeToolTest, FailuresSayWhyAndLeaveNothing) {
  // A file that starts with a different signature from YUV4MPEG2.
  vexo::test::WriteFile(dir_.File("bad.y4m"), Bytes{'P', '6', '\n'});
  // A RIFF tag cut off inside its size field.
  vexo::test::WriteFile(dir_.File("bad.wav"), Bytes{'R', 'I', 'F', 'F', 0, 0});
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string in = dir_.File("in.y4m"), out = dir_.File("out.qvk");
  // Each message is a substring of stderr. For bad.wav only the "path: " prefix is fixed, so any
  // reason is accepted.
  const Case cases[] = {
      {{dir_.File("none.y4m"), "-o", out}, dir_.File("none.y4m") + ": No such file"},
      {{dir_.File("bad.y4m"), "-o", out}, dir_.File("bad.y4m") + ": not a YUV4MPEG2 file"},
      {{in, "-o", out, "--audio", dir_.File("bad.wav")}, dir_.File("bad.wav") + ": "},
      {{in, "-o", out, "--audio-rate", "96000"}, "bad value for --audio-rate: 96000"},
      {{in, "-o", out, "--threads", "0"}, "bad value for --threads: 0"},
      {{in, "-o", out, "--start-number", "-1"}, "bad value for --start-number: -1"},
      {{"-", "-o", out}, "standard input: not a YUV4MPEG2 file"},
      {{in, "-o", out, "--bitrate", "1M", "--quality", "50"}, "exclude each other"},
      {{in, "-o", out, "--speed", "9"}, "bad value for --speed"},
      {{in, "-o", out, "--half-size", "yes"}, "bad value for --half-size: yes"},
      {{in, "-o", out, "--half-size"}, "bad value for --half-size"},
      {{in, "-o", out, "--track-id", "3"}, "--track-id names the ID of the --audio before it"},
      {{in, "-o", out, "--audio", dir_.File("a.wav"), "--track-id", "4", "--audio",
        dir_.File("b.wav"), "--track-id", "4"},
       "two sound tracks with the ID 4"},
      // Unnumbered tracks take their positions: the second one's 0 is taken already.
      {{in, "-o", out, "--audio", dir_.File("a.wav"), "--audio", dir_.File("b.wav"), "--track-id",
        "0"},
       "two sound tracks with the ID 0"},
      {{in, "-o", out, "--frobnicate"}, "unknown option --frobnicate"},
      {{in, "-o", dir_.File("no/such/dir/out.qvk")}, "no/such/dir/out.qvk"},
      {{in}, "usage"},
  };
  // Each failure must exit with 1, print its message, and leave exactly the fixture's five inputs
  // with no output or temporary.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"encode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = RunVexo(args);
    EXPECT_EQ(r.exitCode, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Files(), (std::vector<std::string>{"a.wav", "b.wav", "bad.wav", "bad.y4m", "in.y4m"}))
        << c.message;
  }
  const auto help = RunVexo({"encode", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--bitrate"), std::string::npos);
  // The help text must also state the default of 0.15 bits per pixel.
  EXPECT_NE(help.out.find("0.15 bits per pixel"), std::string::npos);
}

// YUV4MPEG2 piped in makes the same movie as the file it came from.
TEST_F(EncodeToolTest, ReadsStandardInput) {
  const std::string a = dir_.File("a.qvk"), b = dir_.File("b.qvk");
  ASSERT_EQ(RunVexo({"encode", dir_.File("in.y4m"), "-o", a}).exitCode, 0);
  // in.y4m is fed to standard input, and "-" names it as the input.
  const auto r = RunVexo({"encode", "-", "-o", b}, dir_.File("in.y4m"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("8 frames of 45 x 30 at 15/1"), std::string::npos) << r.out;
  // The movie from the pipe must match the movie from the file byte for byte.
  EXPECT_EQ(vexo::test::ReadFile(a), vexo::test::ReadFile(b));
}

// A bitrate below the smallest movie the format makes of the pictures, or above the largest,
// is a warning with the rate reached; a reachable one is not.
TEST_F(EncodeToolTest, WarnsOfABitrateThatCannotBeReached) {
  const std::string in = dir_.File("in.y4m"), out = dir_.File("out.qvk");
  // 500 bit/s is below what 8 small frames can be squeezed to, and 2000 Mbit/s is above the
  // largest movie they make.
  for (const char* rate : {"500", "2000M"}) {
    const auto r = RunVexo({"encode", in, "-o", out, "--bitrate", rate});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: " + out + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" cannot be reached; the movie has "), std::string::npos) << r.err;
    // The rate reached is the whole file in bits over 8/15 s, in kbit/s. A 4000-byte movie gives
    // 32000 / 0.5333 = 60000 bit/s, printed as "60.0 kbit/s".
    const double reached =
        8.0 * static_cast<double>(std::filesystem::file_size(out)) / (kFrames / 15.0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f kbit/s", reached);
    EXPECT_NE(r.err.find(std::string("the movie has ") + text), std::string::npos) << r.err;
  }
  const auto r = RunVexo({"encode", in, "-o", out, "--bitrate", "40k"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // A reachable rate prints nothing at all on stderr.
  EXPECT_EQ(r.err, "");
}

}  // namespace
