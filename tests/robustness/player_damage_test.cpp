// vexoplay on damaged files, without a screen or a sound card: a file it cannot play is
// reported with its reason and ends the player with exit code 1; a movie that runs out of data
// plays what it holds, is named in a warning, and the player goes on to the next movie and
// exits with 1; garbage frames play to the movie's end. Nothing hangs: each run has a generous
// time limit.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "damaged_movie.h"
#include "support/temp_dir.h"

#ifdef VEXOPLAY_PATH

namespace vexo::test {
namespace {

struct Result {
  int code;  // 124: killed by the time limit
  std::string output;
};

class PlayerDamageTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TestMovie().pictures.size(), DamageMovie::kFrames); }

  Result Run(const std::string& arguments) {
    const std::string command = "cd '" + dir_.path().string() +
                                "' && env -u DISPLAY SDL_VIDEODRIVER=dummy " +
                                "SDL_AUDIODRIVER=dummy XDG_CONFIG_HOME='" + dir_.path().string() +
                                "' timeout 120 " + VEXOPLAY_PATH + " " + arguments + " 2>&1";
    Result r{-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    const int status = pclose(pipe);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFile(dir_.File(name), bytes);
  }

  TempDir dir_;
};

TEST_F(PlayerDamageTest, RefusedFilesAreReportedAndEndThePlayer) {
  const DamageMovie& movie = TestMovie();
  Write("text.qvk", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e'});
  // Cut inside the track table: the index that follows reads as zeros.
  Write("cut.qvk",
        std::vector<uint8_t>(movie.bytes.begin(), movie.bytes.begin() + kMovieHeaderSize + 6));
  // Frame 4 said to start where frame 2 does.
  std::vector<uint8_t> backwards = movie.bytes;
  std::copy_n(&movie.bytes[movie.indexOffset + 4], 4, &backwards[movie.indexOffset + 12]);
  Write("index.qvk", backwards);
  struct Case {
    const char* arguments;
    const char* message;
  } const cases[] = {
      {"text.qvk", "Vexo Error: Not a Vexo file."},
      {"cut.qvk", "Vexo Error: The file is shorter than its size field says."},
      {"index.qvk", "Vexo Error: The frame index goes backwards."},
      {"missing.qvk", "Vexo Error: Error opening file."},
  };
  for (const Case& c : cases) {
    const Result r = Run(c.arguments);
    EXPECT_EQ(r.code, 1) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

// A movie cut off inside its third frame plays its two complete frames, a warning names it,
// and the list goes on; one with garbage in its frames plays to its end. The exit code tells
// that a movie could not be read to its end. With /L0 the list goes round for ever; Esc would
// end it, so here the cut movie alone with /L0 shows that the read error ends the movie
// instead of the loop spinning over frames that cannot be read.
TEST_F(PlayerDamageTest, MoviesThatRunOutOrHoldGarbagePlayToTheirEnd) {
  const DamageMovie& movie = TestMovie();
  Write("cut.qvk", std::vector<uint8_t>(movie.bytes.begin(),
                                        movie.bytes.begin() + movie.frames[2].packetEnd + 5));
  std::vector<uint8_t> garbage = movie.bytes;
  for (const FrameSpan& f : movie.frames) {
    for (uint32_t i = f.start + 4; i < f.end; i += 3) garbage[i] ^= 0x5A;
  }
  Write("garbage.qvk", garbage);
  Write("good.qvk", movie.bytes);
  const char* warning = "vexoplay: warning: cut.qvk: frame 3 of 8 could not be read";
  for (const char* arguments : {"cut.qvk garbage.qvk good.qvk", "garbage.qvk cut.qvk good.qvk",
                                "cut.qvk /L0", "cut.qvk /P"}) {
    const Result r = Run(arguments);
    EXPECT_EQ(r.code, 1) << arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(warning), std::string::npos) << arguments << "\n" << r.output;
    EXPECT_EQ(r.output.find("Vexo Error"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("garbage.qvk"), std::string::npos) << r.output;
  }
  const Result good = Run("garbage.qvk good.qvk");
  EXPECT_EQ(good.code, 0) << good.output;
}

}  // namespace
}  // namespace vexo::test

#endif  // VEXOPLAY_PATH
