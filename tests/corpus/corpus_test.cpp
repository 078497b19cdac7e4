// The corpus of foreign movie shapes through the built programs. `vexo decode --audio` gives
// each track's sound as its packets decode; `vexo play --wav` and vexoplay on the audio system's
// disk driver (both sound backends, paced in real time) must deliver exactly that sound, sample
// for sample after the leading silence, over the whole length, with nothing after it but silence.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/foreign_movies.h"
#include "support/stall_watch.h"
#include "support/temp_dir.h"

namespace vexo::test {
namespace {

struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

// Runs a program with extra environment entries; standard output and error are collected.
Outcome RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const TempDir& dir) {
  const std::string outPath = dir.File("stdout"), errPath = dir.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& s) {
      return s.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (!replaced && name != "DISPLAY") environment.push_back(entry);
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  Outcome result;
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  auto text = [](const std::string& path) {
    const std::vector<uint8_t> b = ReadFile(path);
    return std::string(b.begin(), b.end());
  };
  result.out = text(outPath);
  result.err = text(errPath);
  return result;
}

// The number after `label` in a program's output; -1 when it is not there.
long Field(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

size_t LeadingSilence(const std::vector<uint8_t>& bytes, uint8_t silence) {
  size_t i = 0;
  while (i < bytes.size() && bytes[i] == silence) ++i;
  return i;
}

// `played` is silence, then `expected` (whose own leading silence merges with the first), then
// silence only.
void ExpectDelivered(const std::vector<uint8_t>& played, const std::vector<uint8_t>& expected,
                     uint8_t silence) {
  const size_t skip = LeadingSilence(expected, silence);
  const size_t start = LeadingSilence(played, silence);
  const size_t want = expected.size() - skip;
  const size_t have = std::min(want, played.size() - start);
  size_t same = 0;
  while (same < have && played[start + same] == expected[skip + same]) ++same;
  ASSERT_EQ(same, want) << "the first " << 100.0 * same / std::max<size_t>(want, 1)
                        << " % of the sound arrived as decoded (" << same << " of " << want
                        << " bytes; " << played.size() - start << " bytes after the silence)";
  for (size_t i = start + want; i < played.size(); ++i)
    ASSERT_EQ(played[i], silence) << "sound after the end, " << i - start - want << " bytes on";
}

struct CorpusCase {
  size_t shape;
  uint32_t trackId;
};

std::string CaseName(const testing::TestParamInfo<CorpusCase>& info) {
  return ForeignCorpus()[info.param.shape].name + "_track" + std::to_string(info.param.trackId);
}

class Corpus : public testing::TestWithParam<CorpusCase> {
 protected:
  void SetUp() override {
    movie_ = BuildForeignMovie(ForeignCorpus()[GetParam().shape]);
    path_ = dir_.File("movie.qvk");
    WriteFile(path_, movie_.bytes);
    position_ = movie_.Position(GetParam().trackId);
    ASSERT_LT(position_, movie_.shape.tracks.size());
    bits_ = movie_.shape.tracks[position_].bits;
  }

  std::string Id() const { return std::to_string(GetParam().trackId); }
  uint8_t Silence() const { return bits_ == 8 ? 0x80 : 0; }
  std::vector<uint8_t> Expected() const { return InChannelFormat(movie_.Pcm(position_), bits_); }

  // Skips the test when the process was stopped long enough to starve the device and the movie
  // then resynchronised its sound (dropping what waited, as it must).
  void SkipWhenStarved(long soundSkips, int64_t stallMs) {
    if (soundSkips > 0 && stallMs >= 150) {
      GTEST_SKIP() << "the machine stopped this process for " << stallMs
                   << " ms and the sound resynchronised " << soundSkips << " times";
    }
  }

  TempDir dir_;
  ForeignMovie movie_;
  std::string path_;
  size_t position_ = 0;
  uint32_t bits_ = 16;
};

TEST_P(Corpus, DecodeWritesTheTrackAsItsPacketsDecode) {
  const Outcome r = RunProgram(
      VEXO_TOOL, {"decode", path_, "--audio", "--track", Id(), "-o", dir_.File("track.wav")}, {},
      dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<uint8_t> wav = ReadFile(dir_.File("track.wav"));
  ASSERT_GE(wav.size(), 44u);
  const std::vector<uint8_t> pcm(wav.begin() + 44, wav.end());
  EXPECT_EQ(pcm, movie_.Pcm(position_));
}

TEST_P(Corpus, PlayRecordsTheWholeTrack) {
  StallWatch watch;
  const Outcome r = RunProgram(
      VEXO_TOOL, {"play", path_, "--track", Id(), "--wav", dir_.File("played.wav")}, {}, dir_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const long skips = Field(r.out, "sound_skips: ");
  ASSERT_GE(skips, 0) << r.out;
  SkipWhenStarved(skips, watch.LongestMs());
  EXPECT_EQ(skips, 0) << "no stall, so no sound was skipped or dropped";
  const std::vector<uint8_t> wav = ReadFile(dir_.File("played.wav"));
  ASSERT_GE(wav.size(), 44u);
  ExpectDelivered(std::vector<uint8_t>(wav.begin() + 44, wav.end()), Expected(), Silence());
}

std::vector<CorpusCase> EveryTrack() {
  std::vector<CorpusCase> cases;
  for (size_t s = 0; s < ForeignCorpus().size(); ++s) {
    for (const ForeignTrack& t : ForeignCorpus()[s].tracks) cases.push_back({s, t.id});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tracks, Corpus, testing::ValuesIn(EveryTrack()), CaseName);

// vexoplay with the default (ring) and the block-queue (/Z) backend on the disk driver.

class CorpusOnDisk : public Corpus {
 protected:
  void PlayOnDisk(bool queue) {
    const std::string device = dir_.File("device.raw");
    std::vector<std::string> args = {path_, "/T" + Id(), "/S"};
    if (queue) args.push_back("/Z");
    StallWatch watch;
    const Outcome r =
        RunProgram(VEXOPLAY_PATH, args,
                   {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + device,
                    "XDG_CONFIG_HOME=" + dir_.File("")},
                   dir_);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const long skips = Field(r.out, "Sound skips: ");
    ASSERT_GE(skips, 0) << r.out;
    SkipWhenStarved(skips, watch.LongestMs());
    EXPECT_EQ(skips, 0) << "no stall, so no sound was skipped or dropped";
    ExpectDelivered(ReadFile(device), Expected(), Silence());
  }
};

TEST_P(CorpusOnDisk, TheRingBackendPlaysTheWholeTrack) {
  PlayOnDisk(false);
}
TEST_P(CorpusOnDisk, TheQueueBackendPlaysTheWholeTrack) {
  PlayOnDisk(true);
}

// One track of each movie: the last, so that positions and IDs differ.
std::vector<CorpusCase> LastTracks() {
  std::vector<CorpusCase> cases;
  for (size_t s = 0; s < ForeignCorpus().size(); ++s)
    cases.push_back({s, ForeignCorpus()[s].tracks.back().id});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tracks, CorpusOnDisk, testing::ValuesIn(LastTracks()), CaseName);

TEST(CorpusShapes, TheObservedMovieHasExactColumnOne) {
  const ForeignMovie m = BuildForeignMovie(ForeignCorpus()[0]);
  EXPECT_EQ(m.shape.frames, 45u);
  EXPECT_EQ(m.column1[0], 7680u) << "two blocks of 960 stereo sample frames";
  EXPECT_EQ(m.Pcm(0).size(), 45u * 1470 * 4) << "exactly three seconds of sound";
}

}  // namespace
}  // namespace vexo::test
