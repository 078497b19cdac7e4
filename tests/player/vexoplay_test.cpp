// The built programs: vexoplay's exit codes and help, and a self-playing copy made by
// `vexo bundle`.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "player/default_line.h"
#include "player/help_text.h"
#include "player/movie_name.h"
#include "support/temp_dir.h"
#include "vexo/movie.h"

namespace vexo::player {
namespace {

struct Result {
  int code;
  std::string output;
};

class ProgramTest : public testing::Test {
 protected:
  // Runs `command` with no display, the dummy video driver and a private profile.
  Result Run(const std::string& command) {
    // The command runs inside the temporary folder, so bare names like movie.qvk resolve there.
    // XDG_CONFIG_HOME points the profile into that folder as well, and 2>&1 lets text on either
    // stream be searched.
    const std::string full = "cd '" + dir_.path().string() +
                             "' && env -u DISPLAY SDL_VIDEODRIVER=dummy XDG_CONFIG_HOME='" +
                             dir_.path().string() + "' " + command + " 2>&1";
    // Code -1 stays when the pipe cannot be opened.
    Result r{-1, ""};
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return r;
    char buffer[4096];
    // Reads until end of stream, appending exactly the n bytes each read returned.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.output.append(buffer, n);
    int status = pclose(pipe);
    // A program ended by a signal also gives -1, which no case expects.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }

  // Writes a two-frame, 48-pixel-wide movie of key frames with empty packets and returns its path.
  std::string SmallMovie() {
    encode::ContainerSpec spec;
    spec.header.width = 48;
    for (int i = 0; i < 2; ++i)
      spec.frames.push_back({.key = true, .packets = {}, .picture = {0, 0}});
    test::WriteFile(dir_.File("movie.qvk"), encode::BuildContainer(spec));
    return dir_.File("movie.qvk");
  }

  test::TempDir dir_;
  // The built player's path, fixed at compile time.
  const std::string player_ = VEXOPLAY_PATH;
};

TEST_F(ProgramTest, ExitCodesAndHelp) {
  // The player plays what it is given: the names below must be movies.
  const std::string movie = SmallMovie();
  // The space in the folder name checks that a quoted path with a blank reaches the player as one
  // argument.
  std::filesystem::create_directories(dir_.path() / "a folder");
  std::filesystem::copy_file(movie, dir_.File("a folder/movie.qvk"));
  struct Case {
    std::string arguments;
    int code;
    bool help;
  } const cases[] = {
      {"", 1, true},  // a plain player names no movie by itself
      {"/Pa movie.qvk", 1, true},
      {"/L3 /S movie.qvk", 0, false},
      {"'" + dir_.File("a folder/movie.qvk") + "' /Q", 0, false},
      {"/D99 movie.qvk", 1, true},
  };
  for (const Case& c : cases) {
    Result r = Run(player_ + " " + c.arguments);
    EXPECT_EQ(r.code, c.code) << c.arguments;
    // Each case says whether the help text must appear; finding it where it should not fails just
    // as missing it does.
    EXPECT_EQ(r.output.find(std::string(kHelpText)) != std::string::npos, c.help) << c.arguments;
  }
  Result help = Run(player_ + " --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.output.find(kHelpText), std::string::npos);
  EXPECT_NE(help.output.find(kPathRule), std::string::npos);
  EXPECT_NE(help.output.find(kNewKeys), std::string::npos) << "the new keys and long options";
  Result version = Run(player_ + " --version");
  EXPECT_EQ(version.code, 0);
  // rfind at position 0 returns 0 only when the output begins with the version line.
  EXPECT_EQ(version.output.rfind(kVersionLine, 0), 0u);
  // Long options are never switches; unknown ones are refused by name, whatever follows them.
  for (const char* bad :
       {"--bogus movie.qvk", "movie.qvk --full", "--start", "--start 1.2.3 movie.qvk",
        "--start -5 movie.qvk", "movie.qvk --volume", "--volume 3 movie.qvk",
        "--volume loud movie.qvk", "--volume -6dB movie.qvk"}) {
    Result r = Run(player_ + " " + bad);
    EXPECT_EQ(r.code, 1) << bad;
    // These refusals must not print the switches' help text.
    EXPECT_EQ(r.output.find(kHelpText), std::string::npos) << bad << ": not the switches' help";
  }
  Result unknown = Run(player_ + " movie.qvk --bogus");
  EXPECT_NE(unknown.output.find("unknown option --bogus"), std::string::npos) << unknown.output;
  // Known long options mixed with switches and placed before or after the movie name are accepted.
  for (const char* fine : {"--classic movie.qvk --start 0.1 /S",
                           "--fullscreen --volume -6 movie.qvk", "movie.qvk --volume 0 /Q"}) {
    Result r = Run(player_ + " " + fine);
    EXPECT_EQ(r.code, 0) << fine << "\n" << r.output;
  }
}

TEST_F(ProgramTest, HelpVersionAndRefusalsStoreNothing) {
  for (const char* args :
       {"--help", "--version", "--bogus", "--classic", "--start 3", "--volume 2"}) {
    Run(player_ + " " + args);
    // The profile lives under the temporary folder, so any stored setting would create its vexo
    // subfolder.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "vexo")) << args << " made a settings file";
  }
}

TEST_F(ProgramTest, BangTakesSwitchesFromTheProfile) {
  std::filesystem::create_directories(dir_.path() / "vexo");
  SmallMovie();
  // Saved switches count as typed ones, only when /! asks for them.
  std::ofstream(dir_.File("vexo/vexo.ini")) << "[Orle Video Tools]\nVexoQuickPlay=/L2 /S\n";
  // Without /! the saved "/L2 /S" is ignored, so no frame count is printed.
  EXPECT_EQ(Run(player_ + " movie.qvk").output.find("Total frames played"), std::string::npos);
  Result r = Run(player_ + " movie.qvk /!");
  EXPECT_EQ(r.code, 0);
  // The movie has two frames, and with the saved /L2 /S the reported count is 4.
  EXPECT_NE(r.output.find("Total frames played: 4\n"), std::string::npos) << r.output;
  // A bad saved switch brings up the help text like a typed one.
  std::ofstream(dir_.File("vexo/vexo.ini")) << "[Orle Video Tools]\nVexoQuickPlay=/Pa\n";
  // A bad saved switch is harmless until /! pulls it in; then it exits with code 1 like a typed
  // one.
  EXPECT_EQ(Run(player_ + " movie.qvk").code, 0);
  EXPECT_EQ(Run(player_ + " movie.qvk /!").code, 1);
}

TEST_F(ProgramTest, BundledCopyCarriesItsMovieAndItsDefaultLine) {
  const std::string movie = SmallMovie();
  const std::string out = dir_.File("selfplay");
  Result made = Run(std::string(VEXO_TOOL_PATH) + " bundle '" + movie + "' -o '" + out + "'");
  ASSERT_EQ(made.code, 0) << made.output;

  const std::vector<uint8_t> plain = test::ReadFile(player_);
  const std::vector<uint8_t> copy = test::ReadFile(out);
  const std::vector<uint8_t> movieBytes = test::ReadFile(movie);
  // The copy is the plain player followed by the movie's bytes, unchanged.
  ASSERT_EQ(copy.size(), plain.size() + movieBytes.size());
  EXPECT_TRUE(std::equal(movieBytes.begin(), movieBytes.end(),
                         copy.begin() + static_cast<ptrdiff_t>(plain.size())));

  // Only the reserved area differs from the player: ":OFFSET" then the pad.
  const std::string marker(kDefaultLineMarker, kDefaultLineMarkerSize);
  const std::string plainText(plain.begin(), plain.end());
  // The marker is located in the plain player; the reserved area starts right after it.
  const size_t at = plainText.find(marker);
  ASSERT_NE(at, std::string::npos);
  const size_t area = at + marker.size();
  // The offset is the player's size, which is where the movie begins. A player of 812345 bytes
  // gives ":812345", padded with '~' to kDefaultLineArea.
  std::string expected = ":" + std::to_string(plain.size());
  expected.resize(kDefaultLineArea, '~');
  EXPECT_EQ(std::string(copy.begin() + static_cast<ptrdiff_t>(area),
                        copy.begin() + static_cast<ptrdiff_t>(area + kDefaultLineArea)),
            expected);
  // In the plain player the whole area is pad.
  EXPECT_EQ(plainText.substr(area, kDefaultLineArea), std::string(kDefaultLineArea, '~'));
  // Every player byte outside the reserved area must be copied exactly.
  for (size_t i = 0; i < plain.size(); ++i) {
    if (i >= area && i < area + kDefaultLineArea) continue;
    ASSERT_EQ(copy[i], plain[i]) << "byte " << i;
  }

  struct stat st;
  ASSERT_EQ(stat(out.c_str(), &st), 0);
  // The copy must be executable by its owner to be launched below.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Without arguments the copy has its movie to play; switches typed after it still count.
  EXPECT_EQ(Run("'" + out + "'").code, 0);
  // The bad switch still exits with code 1, so typed switches are parsed alongside the embedded
  // default line.
  EXPECT_EQ(Run("'" + out + "' /Pa").code, 1);

  // The movie opens from the copy at the offset its default line names.
  MovieSource source;
  // Cutting at the first '~' leaves ":OFFSET", the default line without its pad, opened against
  // the copy's path.
  ASSERT_EQ(source.Open(expected.substr(0, expected.find('~')).c_str(), out.c_str()), 1);
  Movie* m = MovieOpen(source.MovieName(), source.OpenFlags());
  ASSERT_NE(m, nullptr) << MovieLastError();
  EXPECT_EQ(m->width, 48u);
  MovieClose(m);
}

TEST_F(ProgramTest, BundleRefusesWhatIsNotAMovie) {
  test::WriteFile(dir_.File("notes.txt"), std::vector<uint8_t>(100, 'x'));
  Result r = Run(std::string(VEXO_TOOL_PATH) + " bundle notes.txt -o out");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.output.find("notes.txt: Not a Vexo file."), std::string::npos) << r.output;
  // A refused bundle leaves no output file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out")));
  // No movie.qvk was written in this test and no -o is given; the tool exits with code 1.
  EXPECT_EQ(Run(std::string(VEXO_TOOL_PATH) + " bundle movie.qvk").code, 1);
}

}  // namespace
}  // namespace vexo::player
