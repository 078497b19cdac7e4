// vexo play: a movie played end to end through the movie core, the chosen track recorded to a
// WAV file, and the summary printed as `name: value` lines.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/temp_dir.h"
#include "support/test_movies.h"
#include "tool_runner.h"

namespace vexo::test {
namespace {

// Parses each "name: value" line into the map. Lines without ": " are skipped, a repeated name
// keeps its last value, and std::stoul throws on a value that is not a number.
std::map<std::string, uint32_t> Summary(const std::string& out) {
  std::map<std::string, uint32_t> fields;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos)
      fields[line.substr(0, colon)] = static_cast<uint32_t>(std::stoul(line.substr(colon + 2)));
  }
  return fields;
}

// Reads 4 bytes in host order; the test uses it for the WAV sample-rate field.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, &b[at], 4);
  return v;
}

class PlayTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// One second of a movie with two tracks; the second is chosen by its ID and must reach the
// recording as exactly the PCM its packets decode to.
TEST_F(PlayTest, PlaysInRealTimeAndRecordsTheChosenTrack) {
  SoundMovie movie = MakeSoundMovie(15, 22050, 1, 15, 1, 2, 0.05, 3);
  const SoundMovie second = MakeSoundMovie(15, 11025, 2, 15, 1, 2, 0.09, 8);
  // Appends the second movie's only track as track 1, and adds its packet after track 0's in each
  // frame so packets stay in track order.
  movie.spec.header.tracks.push_back(second.spec.header.tracks[0]);
  for (uint32_t f = 0; f < 15; ++f)
    movie.spec.frames[f].packets.push_back(second.spec.frames[f].packets[0]);
  // Room in the sound ring for what the device holds back between frames, so nothing is dropped.
  movie.spec.header.tracks[1].column1 = 65536;
  const std::string path = dir_.File("two.qvk"), wav = dir_.File("out.wav");
  WriteFile(path, encode::BuildContainer(movie.spec));

  // --track 8 must pick the track copied from second, and --wav records only that track.
  const ToolResult r = RunVexo({"play", path, "--track", "8", "--wav", wav});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto s = Summary(r.out);
  const char* names[] = {"width",
                         "height",
                         "total_time",
                         "file_rate_numerator",
                         "file_rate_denominator",
                         "played_rate_numerator",
                         "played_rate_denominator",
                         "open_time",
                         "frames",
                         "frames_played",
                         "skipped_frames",
                         "skipped_blits",
                         "sound_skips",
                         "blit_time",
                         "read_time",
                         "video_time",
                         "audio_time",
                         "idle_read_time",
                         "background_read_time",
                         "device_speed",
                         "slowest_frame_time",
                         "second_slowest_frame_time",
                         "slowest_frame_number",
                         "second_slowest_frame_number",
                         "average_data_rate",
                         "average_frame_size",
                         "memory_used",
                         "input_memory",
                         "highest_input_memory",
                         "peak_data_rate",
                         "peak_frame"};
  for (const char* name : names) EXPECT_TRUE(s.count(name)) << name;
  // Every listed field must be present and no other name printed.
  EXPECT_EQ(s.size(), std::size(names));
  EXPECT_EQ(s.at("frames"), 15u);
  EXPECT_EQ(s.at("frames_played"), 15u);
  EXPECT_EQ(s.at("played_rate_numerator"), 15u);
  // Fourteen frame intervals at 15 fps take at least 14·1000/15 = 933 ms.
  EXPECT_GE(s.at("total_time"), 14u * 1000 / 15) << "frames come on the clock, not at once";

  const std::vector<uint8_t> file = ReadFile(wav);
  ASSERT_GE(file.size(), 44u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  // In the canonical header, offset 24 holds the sample rate, 22 the channel count and 34 the bits
  // per sample: 11025 Hz stereo 16-bit, the format of second.
  EXPECT_EQ(U32At(file, 24), 11025u);
  EXPECT_EQ(file[22], 2);
  EXPECT_EQ(file[34], 16);
  // The PCM data starts after the 44-byte header.
  const std::vector<uint8_t> data(file.begin() + 44, file.end());
  if (s.at("sound_skips") != 0) {
    // A machine too busy to feed the device for 0.6 s restarts the sound with silence.
    GTEST_SKIP()
        << "the device ran dry on this machine; the recording has a resynchronisation in it";
  }
  EXPECT_EQ(data, second.Pcm(1, 15));
}

TEST_F(PlayTest, FastLoopsPlayEveryFrameAtOnce) {
  const std::string path = dir_.File("loop.qvk");
  WriteFile(path, encode::BuildContainer(MakeSoundMovie(40, 22050, 1).spec));
  // With --fast, frames are not paced: three loops of 40 make 120 played frames, and the played
  // rate numerator is 0.
  const ToolResult r = RunVexo({"play", path, "--fast", "--loops", "3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto s = Summary(r.out);
  EXPECT_EQ(s.at("frames"), 40u);
  EXPECT_EQ(s.at("frames_played"), 120u);
  EXPECT_EQ(s.at("played_rate_numerator"), 0u);
  EXPECT_EQ(s.at("file_rate_numerator"), 15u);
  // 40·1000/15 = 2666 ms is one loop at the movie's own rate.
  EXPECT_LT(s.at("total_time"), 40u * 1000 / 15)
      << "three loops in less than one at the movie's own rate";
}

TEST_F(PlayTest, Errors) {
  const std::string silent = dir_.File("silent.qvk");
  // silent.qvk has no sound track, which draws the --wav and --track errors.
  WriteFile(silent, encode::BuildContainer(SimpleSpec(3)));
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"play"}, "no movie given"},
      {{"play", dir_.File("missing.qvk")}, "Error opening file."},
      {{"play", silent, "--loops", "0"}, "bad loop count"},
      {{"play", silent, "--track", "x"}, "bad track ID"},
      {{"play", silent, "--bogus"}, "unexpected argument"},
      {{"play", silent, "--wav", dir_.File("none.wav")}, "no sound track"},
      {{"play", silent, "--track", "5"}, "no playable sound track has the ID 5"},
      {{"play", silent, "--fast", "--wav", dir_.File("fast.wav")}, "leave out --fast"},
  };
  for (const Case& c : cases) {
    // Labels any failure with the expected message.
    SCOPED_TRACE(c.message);
    const ToolResult r = RunVexo(c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vexo::test
