// Every writer of the vexo command (decode in each mode, encode, bundle, play --wav) leaves the
// user's files alone: an output that is an input, by its own name or through a link, is refused
// with the input untouched; an output in a missing folder fails cleanly; a signal during a long
// encode ends the process by that signal and leaves no temporary file behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "tool_runner.h"

namespace {

namespace fs = std::filesystem;
using vexo::test::ReadFile;
using vexo::test::RunVexo;
using vexo::test::TempDir;
using vexo::test::WriteFile;
using Bytes = std::vector<uint8_t>;

// A YUV4MPEG2 file of noise (hard to code, so encoding it takes a while when it is large).
Bytes NoiseY4m(uint32_t w, uint32_t h, uint32_t frames) {
  const std::string header =
      "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " F15:1 Ip A1:1 C420jpeg\n";
  Bytes out(header.begin(), header.end());
  std::mt19937 random(7);
  const size_t frameBytes = size_t{w} * h + 2 * size_t{(w + 1) / 2} * ((h + 1) / 2);
  for (uint32_t f = 0; f < frames; ++f) {
    for (char c : std::string("FRAME\n")) out.push_back(static_cast<uint8_t>(c));
    for (size_t i = 0; i < frameBytes; ++i) out.push_back(static_cast<uint8_t>(random()));
  }
  return out;
}

Bytes Wav(uint32_t rate, uint32_t samples) {
  Bytes out;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (const char* t : {"RIFF"}) out.insert(out.end(), t, t + 4);
  put(36 + 2 * samples, 4);
  for (const char* t : {"WAVEfmt "}) out.insert(out.end(), t, t + 8);
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  for (const char* t : {"data"}) out.insert(out.end(), t, t + 4);
  put(2 * samples, 4);
  for (uint32_t i = 0; i < samples; ++i) put((i * 37) & 0x3FFF, 2);
  return out;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A movie with a sound track, made once for all cases.
class OutputSafetyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    WriteFile(dir_->File("in.y4m"), NoiseY4m(32, 16, 3));
    WriteFile(dir_->File("in.wav"), Wav(8000, 1600));
    const auto r = RunVexo({"encode", dir_->File("in.y4m"), "--audio", dir_->File("in.wav"), "-o",
                            dir_->File("movie.qvk")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    WriteFile(dir_->File("player"), Bytes(64, 0x7F));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
};
TempDir* OutputSafetyTest::dir_ = nullptr;

// Each writer's command line with its input named IN and its output OUT.
struct Writer {
  const char* name;
  std::vector<std::string> args;
  const char* input;  // which file of the fixture is IN
};

const Writer kWriters[] = {
    {"decode", {"decode", "IN", "-o", "OUT"}, "movie.qvk"},
    {"decode --audio", {"decode", "IN", "--audio", "-o", "OUT"}, "movie.qvk"},
    {"decode --pixels", {"decode", "IN", "--pixels", "3", "-o", "OUT"}, "movie.qvk"},
    {"encode from Y4M", {"encode", "IN", "-o", "OUT"}, "in.y4m"},
    {"encode, the WAV", {"encode", "in.y4m", "--audio", "IN", "-o", "OUT"}, "in.wav"},
    {"bundle, the movie", {"bundle", "IN", "--player", "player", "-o", "OUT"}, "movie.qvk"},
    {"bundle, the player", {"bundle", "movie.qvk", "--player", "IN", "-o", "OUT"}, "player"},
    {"play --wav", {"play", "IN", "--wav", "OUT"}, "movie.qvk"},
};

std::vector<std::string> Args(const Writer& w, const TempDir& dir, const std::string& in,
                              const std::string& out) {
  std::vector<std::string> args;
  for (const std::string& a : w.args) {
    if (a == "IN") {
      args.push_back(in);
    } else if (a == "OUT") {
      args.push_back(out);
    } else if (a.find('.') != std::string::npos || a == "player") {
      args.push_back(dir.File(a));
    } else {
      args.push_back(a);
    }
  }
  return args;
}

TEST_F(OutputSafetyTest, AnOutputThatIsAnInputIsRefusedAndKept) {
  for (const Writer& w : kWriters) {
    TempDir here;
    const std::string input = here.File(w.input);
    fs::copy_file(dir_->File(w.input), input);
    fs::create_symlink(input, here.File("link"));
    fs::create_hard_link(input, here.File("hard"));
    const Bytes before = ReadFile(input);
    std::vector<std::string> names = {"hard", "link", w.input};
    std::sort(names.begin(), names.end());
    // The same name, a symbolic link to it, a hard link to it; and the link as the input.
    const std::pair<std::string, std::string> forms[] = {{input, input},
                                                         {input, here.File("link")},
                                                         {input, here.File("hard")},
                                                         {here.File("link"), input}};
    for (const auto& [in, out] : forms) {
      const auto r = RunVexo(Args(w, *dir_, in, out));
      EXPECT_EQ(r.exitCode, 1) << w.name << " " << out << "\n" << r.err;
      EXPECT_NE(r.err.find("the same file as the input"), std::string::npos) << w.name << r.err;
      EXPECT_EQ(ReadFile(input), before) << w.name << " " << out;
      EXPECT_EQ(Names(here.path()), names) << w.name << " " << out;
      EXPECT_TRUE(fs::is_symlink(here.File("link"))) << w.name;
    }
  }
}

TEST_F(OutputSafetyTest, AnOutputInAMissingFolderFailsAndLeavesNothing) {
  for (const Writer& w : kWriters) {
    TempDir here;
    const auto r = RunVexo(Args(w, *dir_, dir_->File(w.input), here.File("no/such/folder/out")));
    EXPECT_EQ(r.exitCode, 1) << w.name;
    EXPECT_NE(r.err.find("no/such/folder/out"), std::string::npos) << w.name << r.err;
    EXPECT_TRUE(Names(here.path()).empty()) << w.name;
  }
}

// A link as the output is followed: its target gets the new bytes and the link stays a link.
// A device such as /dev/null is written directly. A replaced file keeps its permissions, and a
// bundled player written over a plain file can still be run.
TEST_F(OutputSafetyTest, OutputsGoThroughLinksAndToDevices) {
  TempDir here;
  WriteFile(here.File("old.y4m"), Bytes{1, 2, 3});
  fs::create_symlink(here.File("old.y4m"), here.File("link.y4m"));
  const auto r = RunVexo({"decode", dir_->File("movie.qvk"), "-o", here.File("link.y4m")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(here.File("link.y4m")));
  EXPECT_GT(fs::file_size(here.File("old.y4m")), 3u);
  EXPECT_EQ(Names(here.path()), (std::vector<std::string>{"link.y4m", "old.y4m"}));
  EXPECT_EQ(RunVexo({"decode", dir_->File("movie.qvk"), "--audio", "-o", "/dev/null"}).exitCode, 0);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  using fs::perms;
  const perms rw = perms::owner_read | perms::owner_write | perms::group_read;
  for (const char* name : {"kept.wav", "program"}) {
    WriteFile(here.File(name), Bytes{1});
    fs::permissions(here.File(name), rw);
  }
  ASSERT_EQ(
      RunVexo({"decode", dir_->File("movie.qvk"), "--audio", "-o", here.File("kept.wav")}).exitCode,
      0);
  EXPECT_EQ(fs::status(here.File("kept.wav")).permissions(), rw);
  const auto bundled = RunVexo({"bundle", dir_->File("movie.qvk"), "-o", here.File("program")});
  ASSERT_EQ(bundled.exitCode, 0) << bundled.err;
  EXPECT_NE(fs::status(here.File("program")).permissions() & perms::owner_exec, perms::none);
}

// Spawns vexo with the default action for the three signals, whatever the caller ignores.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> all = {VEXO_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, VEXO_TOOL, &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

TEST(EncodeSignalTest, ASignalDuringEncodeEndsItAndLeavesNothing) {
  TempDir source;
  WriteFile(source.File("big.y4m"), NoiseY4m(320, 240, 120));
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir here;
    const pid_t pid = Spawn({"encode", source.File("big.y4m"), "-o", here.File("out.qvk")});
    ASSERT_GT(pid, 0);
    // Wait until the temporary exists: the encode is then under way.
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
      started = !Names(here.path()).empty();
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(started) << strsignal(sig);
    kill(pid, sig);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
        << strsignal(sig) << ": status " << status;
    EXPECT_TRUE(Names(here.path()).empty()) << strsignal(sig);
  }
}

}  // namespace
