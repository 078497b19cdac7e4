// vexo bench: the four figures, on a movie with a playable track and on a silent one.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "support/temp_dir.h"
#include "support/test_movies.h"
#include "tool_runner.h"

namespace vexo::test {
namespace {

// Maps each "name: value" line to its number and skips lines without ": ". std::stod throws if a
// value does not start with a number.
std::map<std::string, double> Figures(const std::string& out) {
  std::map<std::string, double> fields;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos)
      fields[line.substr(0, colon)] = std::stod(line.substr(colon + 2));
  }
  return fields;
}

TEST(BenchTool, PrintsEveryFigure) {
  TempDir dir;
  const std::string sound = dir.File("sound.qvk"), silent = dir.File("silent.qvk");
  // One movie has 30 frames of 22050 Hz stereo sound; the other has 10 silent 64 x 48 frames.
  WriteFile(sound, encode::BuildContainer(MakeSoundMovie(30, 22050, 2).spec));
  WriteFile(silent, encode::BuildContainer(SimpleSpec(10, 15, 1, 64, 48)));

  // Each movie runs with its own --format value and two repeats.
  for (const auto& [path, format, hasSound] :
       {std::tuple{sound, "3", true}, std::tuple{silent, "15", false}}) {
    const ToolResult r = RunVexo({"bench", path, "--format", format, "--repeat", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto f = Figures(r.out);
    // Exactly four figures are required, so none may be missing or extra.
    ASSERT_EQ(f.size(), 4u) << r.out;
    EXPECT_GT(f.at("video_fps"), 0) << path;
    EXPECT_GT(f.at("video_mpix_s"), 0) << path;
    EXPECT_GT(f.at("convert_mpix_s"), 0) << path;
    if (hasSound) {
      EXPECT_GT(f.at("audio_realtime"), 0);
    } else {
      // A movie without tracks must report an audio speed of zero.
      EXPECT_EQ(f.at("audio_realtime"), 0);
    }
  }
}

TEST(BenchTool, RefusesBadArgumentsAndFiles) {
  TempDir dir;
  const std::string junk = dir.File("junk.qvk");
  WriteFile(junk, std::vector<uint8_t>(100, 7));
  // The cases are: no file, a junk file alone and with further options, and a missing file. Each
  // must exit with 1 and print the tool's prefix on stderr.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"bench"},
                                               {"bench", junk},
                                               {"bench", junk, "--format", "16"},
                                               {"bench", junk, "--repeat", "0"},
                                               {"bench", dir.File("missing.qvk")}}) {
    const ToolResult r = RunVexo(args);
    EXPECT_EQ(r.exitCode, 1) << args.size();
    EXPECT_NE(r.err.find("vexo bench:"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace vexo::test
