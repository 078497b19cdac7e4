// vexo info: what it reports about a movie, and how it refuses what is not one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace {

using vexo::encode::BuildContainer;
using vexo::encode::ContainerSpec;
using vexo::encode::FrameEntry;
using vexo::test::RunVexo;
using Bytes = std::vector<uint8_t>;

// 20 silent frames of 100, 110, ... 290 picture bytes at 15 fps, a key frame every 5th.
// The one-second windows (15 frames) start at 0 .. 4 and hold 2550 + 150 i bytes.
ContainerSpec Silent() {
  ContainerSpec spec;
  spec.header.width = 64;
  spec.header.height = 48;
  spec.header.videoFlags = 0x00120000 | 0x20000000;  // alpha, grayscale, option 2
  // Frames 0, 5, 10 and 15 are key frames, giving 4. The sizes sum to 20·100 + 10·190 = 3900
  // bytes, and the largest is 290.
  for (uint32_t k = 0; k < 20; ++k)
    spec.frames.push_back({.key = k % 5 == 0, .picture = Bytes(100 + 10 * k, 7)});
  return spec;
}

class InfoTest : public testing::Test {
 protected:
  // Writes the bytes under the temporary directory and returns the path; calls that reuse the
  // default name overwrite the same file.
  std::string Write(const Bytes& bytes, const std::string& name = "movie.qvk") {
    const std::string path = dir_.File(name);
    vexo::test::WriteFile(path, bytes);
    return path;
  }
  vexo::test::TempDir dir_;
};

TEST_F(InfoTest, SilentMovie) {
  auto r = RunVexo({"info", Write(BuildContainer(Silent()))});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Index of 21 entries ends at 128; frames hold 3900 bytes; size = 128 + 3900 - 8.
  EXPECT_EQ(r.out,
            "version: i\n"
            "size: 4020\n"
            "frame_count: 20\n"
            "largest_frame_size: 290\n"
            "index_frame_count: 20\n"
            "picture_size: 64x48\n"
            "frame_rate: 15/1\n"
            "video_flags: 0x20120000\n"
            "alpha: yes\n"
            "grayscale: yes\n"
            "display_option: 2\n"
            "audio_tracks: 0\n"
            "key_frames: 4\n"
            "history_length: 15\n"
            "peak_data_rate: 3150\n"
            "peak_window_start: 4\n");
}

TEST_F(InfoTest, TracksByPositionWithTheirOwnIds) {
  ContainerSpec spec = Silent();
  spec.header.version = 'h';
  // The top bits of column2 set the format and its low bits the rate. 0xE0000000 reads as stereo
  // 16-bit and 0xC0000000 as mono 16-bit, while 0 gives mono 8-bit, reported as not playable.
  // column1 is the largest decoded size.
  spec.header.tracks = {{.column1 = 4096, .column2 = 0xE0000000u | 44100, .id = 7},
                        {.column1 = 1024, .column2 = 0x00000000u | 8000, .id = 0},
                        {.column1 = 2048, .column2 = 0xC0000000u | 22050, .id = 3}};
  // Each frame carries one packet per track in track order, of 8, 0 and 4 bytes.
  for (FrameEntry& f : spec.frames) f.packets = {Bytes(8), {}, Bytes(4)};
  auto r = RunVexo({"info", Write(BuildContainer(spec))});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("version: h\n"), std::string::npos);
  EXPECT_NE(
      r.out.find(
          "audio_tracks: 3\n"
          "track 0: id 7, rate 44100, channels 2, bits 16, largest decoded 4096, playable yes\n"
          "track 1: id 0, rate 8000, channels 1, bits 8, largest decoded 1024, playable no\n"
          "track 2: id 3, rate 22050, channels 1, bits 16, largest decoded 2048, playable yes\n"),
      std::string::npos)
      << r.out;
  // 12 + 4 + 8 packet bytes in every frame: the densest second grows by 15 x 24.
  EXPECT_NE(r.out.find("peak_data_rate: 3510\n"), std::string::npos) << r.out;
}

TEST_F(InfoTest, MovieAtAnOffsetInsideAnotherFile) {
  const Bytes movie = BuildContainer(Silent());
  // Something else, the movie, then more that is not the movie's.
  Bytes bundle(12345 + movie.size() + 500, 0x90);
  std::memcpy(bundle.data() + 12345, movie.data(), movie.size());
  const std::string path = Write(bundle, "player.bin");

  auto alone = RunVexo({"info", Write(movie)});
  // With --offset, the report must equal the standalone copy's line for line, size included.
  auto inside = RunVexo({"info", path, "--offset", "12345"});
  ASSERT_EQ(inside.exitCode, 0) << inside.err;
  EXPECT_EQ(inside.out, alone.out);

  auto start = RunVexo({"info", path});
  EXPECT_EQ(start.exitCode, 1);
  EXPECT_EQ(start.err, "vexo info: Not a Vexo file.\n");
}

TEST_F(InfoTest, RefusesWithTheOpenersMessages) {
  const Bytes good = BuildContainer(Silent());
  // Copies the valid movie and applies one edit, so each case breaks a single field.
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  // Overwrites 4 bytes at a byte offset, in host byte order.
  auto put = [](Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"text", Bytes{'h', 'e', 'l', 'l', 'o'}, "Not a Vexo file."},
      {"truncated", with([](Bytes& b) { b.resize(b.size() - 100); }),
       "The file is shorter than its size field says."},
      {"header only", with([](Bytes& b) { b.resize(44); }),
       "The file is shorter than its size field says."},
      {"no frames", with([&](Bytes& b) { put(b, 8, 0); }),
       "The file doesn't contain any compressed frames yet."},
      {"rate denominator 0", with([&](Bytes& b) { put(b, 32, 0); }), "Not a Vexo file."},
      {"index backwards", with([&](Bytes& b) { put(b, 44 + 4 * 3, 200); }),
       "The frame index goes backwards."},
      {"frame too long", with([&](Bytes& b) { put(b, 12, 289); }),
       "A frame is longer than the largest frame size."},
  };
  for (const Case& c : cases) {
    auto r = RunVexo({"info", Write(c.bytes)});
    EXPECT_EQ(r.exitCode, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, std::string("vexo info: ") + c.message + "\n") << c.name;
  }

  auto missing = RunVexo({"info", dir_.File("none.qvk")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "vexo info: Error opening file.\n");
  // A non-numeric offset must be refused, and so must a missing movie argument.
  EXPECT_EQ(RunVexo({"info", Write(good), "--offset", "x"}).exitCode, 1);
  EXPECT_EQ(RunVexo({"info"}).exitCode, 1);
}

}  // namespace
