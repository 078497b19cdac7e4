// The corpus of foreign movie shapes through the built programs: `vexo decode --audio` gives
// each track's sound exactly as its packets decode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/foreign_movies.h"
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

std::vector<CorpusCase> EveryTrack() {
  std::vector<CorpusCase> cases;
  for (size_t s = 0; s < ForeignCorpus().size(); ++s) {
    for (const ForeignTrack& t : ForeignCorpus()[s].tracks) cases.push_back({s, t.id});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Tracks, Corpus, testing::ValuesIn(EveryTrack()), CaseName);

// vexoplay with the default (ring) and the block-queue (/Z) backend on the disk driver.

TEST(CorpusShapes, TheObservedMovieHasExactColumnOne) {
  const ForeignMovie m = BuildForeignMovie(ForeignCorpus()[0]);
  EXPECT_EQ(m.shape.frames, 45u);
  EXPECT_EQ(m.column1[0], 7680u) << "two blocks of 960 stereo sample frames";
  EXPECT_EQ(m.Pcm(0).size(), 45u * 1470 * 4) << "exactly three seconds of sound";
}

}  // namespace
}  // namespace vexo::test
