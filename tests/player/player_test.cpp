// The main loop run inside the test on the windowless video driver: the error boxes and their
// exit code, and the summary at exit. A damaged closing movie ends each run at once, which is
// also the case of a closing movie that fails to open.
#include "player/player.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movies/stand_in.h"
#include "player/command_line.h"
#include "player/saved_defaults.h"
#include "scoped_env.h"
#include "support/foreign_movies.h"
#include "support/temp_dir.h"
#include "vexo/container.h"

namespace vexo::player {
namespace {

struct Outcome {
  int code = -1;
  std::string out, err;
};

// The loop's idle sleeps, counted instead of slept: runs take no wall-clock time.
uint32_t sleeps = 0;
void CountingSleep(uint32_t) {
  ++sleeps;
}

class PlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A reminder shown last in the far future never asks again.
    std::filesystem::create_directories(dir_.path() / "vexo");
    std::ofstream(dir_.File("vexo/vexo.ini"))
        << "[Orle Video Tools]\nLastVersionCheckDate=9999-12-31\n";
  }

  std::string Movie(const char* name, uint32_t width, uint32_t height, uint32_t rate,
                    uint32_t frames) {
    test::WriteFile(dir_.File(name),
                    movies::SolidMovie(width, height, rate, 1, frames, [](uint32_t k) {
                      return movies::Yuv{uint8_t(40 + 10 * k), 128, 128};
                    }));
    return dir_.File(name);
  }

  // Plays the typed line with a closing movie that does not open.
  Outcome Play(const std::string& typed) {
    static char line[kLineSize];
    PlayerOptions options;
    const ParseServices services{1024, 768, SavedDefaultSwitches};
    Outcome o;
    if (!BuildCommandLine(line, "", typed) || !ParseCommandLine(line, &options, services)) return o;
    const std::vector<uint8_t> damaged(64, 0x51);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    o.code = RunPlayer(line, options, {damaged, CountingSleep});
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }

  test::TempDir dir_;
  test::ScopedEnv video_{"SDL_VIDEODRIVER", "dummy"};
  test::ScopedEnv audio_{"SDL_AUDIODRIVER", "dummy"};
  test::ScopedEnv display_{"DISPLAY", nullptr};
  test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path().c_str()};
};

TEST_F(PlayerTest, OpenErrorsShowTheirTextAndEndWithCode1) {
  test::WriteFile(dir_.File("notes.txt"), std::vector<uint8_t>(200, 'x'));
  const std::string movie = Movie("movie.qvk", 32, 16, 15, 2);
  // The box keeps its fixed text; the line on stderr adds the file it is about.
  const struct {
    std::string name;
    const char* text;
    std::string file;
  } cases[] = {
      {dir_.File("missing.qvk"), "Error opening file.", dir_.File("missing.qvk")},
      // ".qvk" is added, and still missing
      {dir_.File("missing"), "Error opening file.", dir_.File("missing.qvk")},
      {dir_.File("notes.txt"), "Not a Vexo file.", dir_.File("notes.txt")},
      {dir_.File("missing.bin") + "|0", "Error opening file.", dir_.File("missing.bin") + "|0"},
      // the file opens, the offset names no movie
      {movie + "|3", "Not a Vexo file.", movie + "|3"},
      {":4", "Not a Vexo file.", ":4"},  // this test program holds no movie
  };
  for (const auto& c : cases) {
    const Outcome o = Play("\"" + c.name + "\"");
    EXPECT_EQ(o.code, 1) << c.name;
    EXPECT_NE(o.err.find(std::string("Vexo Error: ") + c.text + " (" + c.file + ")\n"),
              std::string::npos)
        << c.name << "\n"
        << o.err;
  }
  // A bad movie after a good one still ends the program with code 1.
  EXPECT_EQ(Play("\"" + movie + "\" \"" + dir_.File("missing.qvk") + "\" /F").code, 1);
}

// /T with an ID that no playable track carries: the movie plays without sound, as before, and
// stderr says why, naming the file.
TEST_F(PlayerTest, ATrackIdThatNoPlayableTrackHasIsAWarning) {
  test::ForeignShape shape;
  shape.name = "two-tracks";
  shape.frames = 3;
  shape.tracks = {test::ForeignTrack{}, test::ForeignTrack{}};
  shape.tracks[0].id = 7;
  shape.tracks[1].id = 3;
  std::vector<uint8_t> bytes = test::BuildForeignMovie(shape).bytes;
  test::WriteFile(dir_.File("two.qvk"), bytes);
  bytes[kMovieHeaderSize + 4 * 2 + 4 * 1 + 3] &= 0x7F;  // column 2 of track 3: not playable
  test::WriteFile(dir_.File("muted.qvk"), bytes);
  const struct {
    std::string typed;
    std::string warning;  // empty: none
  } cases[] = {
      {"two.qvk /T3", ""},
      {"two.qvk /T5", dir_.File("two.qvk") + ": no sound track has the ID 5"},
      {"muted.qvk /T3",
       dir_.File("muted.qvk") + ": the sound track with the ID 3 cannot be played"},
      {"muted.qvk /T7", ""},
  };
  for (const auto& c : cases) {
    const Outcome o = Play("\"" + dir_.File(c.typed.substr(0, c.typed.find(' '))) + "\"" +
                           c.typed.substr(c.typed.find(' ')) + " /F");
    EXPECT_EQ(o.code, 0) << c.typed << "\n" << o.err;
    if (c.warning.empty()) {
      EXPECT_EQ(o.err.find("warning"), std::string::npos) << c.typed << "\n" << o.err;
    } else {
      EXPECT_NE(o.err.find("vexoplay: warning: " + c.warning + "; the movie plays without sound"),
                std::string::npos)
          << c.typed << "\n"
          << o.err;
    }
  }
}

TEST_F(PlayerTest, SummaryOfTheLastMovieAtExit) {
  const std::string big = "\"" + Movie("big.qvk", 640, 480, 15, 3) + "\"";
  const std::string small = "\"" + Movie("small.qvk", 48, 32, 30, 4) + "\"";
  const struct {
    std::string typed;
    std::vector<std::string> expected;
  } cases[] = {
      {big + " /S",
       {"Video: 640 x 480 at 15.0 frames/sec\nTotal frames: 3\n\nTotal frames played: 3\n",
        "Frame rate played: 15.0 frames/sec\n", "\nBlitting style: "}},
      {big + " /F /S", {"Frame rate played: As fast as possible\n"}},
      {small + " /L3 /F /S",
       {"Video: 48 x 32 at 30.0 frames/sec\nTotal frames: 4\n\nTotal frames played: 12\n"}},
      // Only the last movie is summed up.
      {big + " " + small + " /F /S", {"Video: 48 x 32 at", "Total frames played: 4\n"}},
  };
  for (const auto& c : cases) {
    const Outcome o = Play(c.typed);
    EXPECT_EQ(o.code, 0) << c.typed << "\n" << o.err;
    for (const std::string& text : c.expected)
      EXPECT_NE(o.out.find(text), std::string::npos) << c.typed << "\n" << o.out;
  }
  // Without /S nothing is printed.
  EXPECT_EQ(Play(big + " /F").out, "");
}

// A movie cut inside its fourth frame plays its three complete frames, a warning names it,
// and the player ends with code 1. With /L0 it used to go round for ever over frames that
// could not be read, every one due at once and never sleeping.
TEST_F(PlayerTest, AMovieCutShortEndsAtItsReadErrorWithAWarningAndCode1) {
  const std::string whole = Movie("whole.qvk", 32, 16, 15, 8);
  std::vector<uint8_t> bytes = test::ReadFile(whole);
  MovieHeader h;
  ASSERT_TRUE(MovieHeaderParse(bytes.data(), kMovieHeaderSize, &h));
  uint32_t fourth;
  std::memcpy(&fourth, &bytes[FrameIndexOffset(&h) + 12], 4);
  bytes.resize((fourth & ~1u) + 1);
  test::WriteFile(dir_.File("cut.qvk"), bytes);
  for (const char* switches : {"", " /L0", " /L0 /P"}) {
    SCOPED_TRACE(switches);
    const Outcome o = Play("\"" + dir_.File("cut.qvk") + "\"" + switches);
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("vexoplay: warning: " + dir_.File("cut.qvk") +
                         ": frame 4 of 8 could not be read"),
              std::string::npos)
        << o.err;
  }
  // The list goes on after it.
  sleeps = 0;
  const Outcome o = Play("\"" + dir_.File("cut.qvk") + "\" \"" + whole + "\" /S");
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("Total frames played: 8\n"), std::string::npos) << o.out;
  EXPECT_GT(sleeps, 0u);
}

}  // namespace
}  // namespace vexo::player
