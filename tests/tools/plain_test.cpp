// vexo decode and vexo bench with --plain: the plain code of every kernel family (inverse
// transform, sound output, conversion) in place of the vector routines, and the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_movies.h"
#include "tool_runner.h"

namespace vexo::test {
namespace {

TEST(PlainTool, EveryDecodeModeWritesTheSameBytes) {
  TempDir dir;
  // Every block type of the picture decoder, with alpha; a coded stereo tone.
  const std::string pictures = VEXO_GOLDEN_DIR "/i_100x50_alpha.qvk", sound = dir.File("sound.qvk");
  WriteFile(sound, encode::BuildContainer(MakeSoundMovie(20, 22050, 2).spec));
  const struct {
    std::string movie;
    std::vector<std::string> mode;
  } cases[] = {
      {pictures, {}},
      {pictures, {"--alpha"}},
      // The packed and planar YUV conversions (the RGB ones' vector routines compute luma
      // arithmetically, and so differ from the plain tables above Y 235 by design).
      {pictures, {"--pixels", "13", "--option", "4"}},
      {pictures, {"--pixels", "14", "--start", "3"}},
      {pictures, {"--pixels", "15"}},
      {sound, {"--audio"}},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> outputs;
    for (bool plain : {false, true}) {
      std::vector<std::string> args = {"decode", c.movie, "-o", dir.File("out")};
      args.insert(args.end(), c.mode.begin(), c.mode.end());
      if (plain) args.push_back("--plain");
      const ToolResult r = RunVexo(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      outputs.push_back(ReadFile(dir.File("out")));
    }
    std::string mode = "pictures";
    for (const std::string& a : c.mode) mode += " " + a;
    EXPECT_FALSE(outputs[0].empty()) << mode;
    ASSERT_EQ(outputs[0].size(), outputs[1].size()) << mode;
    const auto differ = std::mismatch(outputs[0].begin(), outputs[0].end(), outputs[1].begin());
    EXPECT_TRUE(differ.first == outputs[0].end())
        << mode << ": byte " << differ.first - outputs[0].begin() << " of " << outputs[0].size();
  }
}

TEST(PlainTool, BenchTakesPlain) {
  const ToolResult r =
      RunVexo({"bench", VEXO_GOLDEN_DIR "/i_52x30.qvk", "--repeat", "1", "--plain"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("convert_mpix_s: "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vexo::test
