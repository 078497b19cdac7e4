// A movie cut short (a download that stopped, a copy that ran out of room): every decode mode
// writes every complete frame, says at which frame the file ends and why, and exits 1; `vexo
// play` prints its summary and exits 1; `vexo info` and `vexo bundle` refuse it alike. A cut
// inside the tables leaves nothing to decode and is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "support/temp_dir.h"
#include "support/test_movies.h"
#include "tool_runner.h"
#include "vexo/container.h"

namespace {

using Bytes = std::vector<uint8_t>;

class DecodeCutTest : public testing::Test {
 protected:
  void SetUp() override {
    // 30 frames with sound and alpha, a picture of 700 bytes each, so that a cut falls inside
    // packets, pictures and exactly between frames.
    vexo::test::SoundMovie sound = vexo::test::MakeSoundMovie(kFrames, 22050, 1, 15, 1, 700);
    sound.spec.header.videoFlags = kVideoFlagAlpha;
    bytes_ = vexo::encode::BuildContainer(sound.spec);
    MovieHeader h;
    ASSERT_TRUE(MovieHeaderParse(bytes_.data(), kMovieHeaderSize, &h));
    indexEnd_ = static_cast<uint32_t>(FrameIndexEnd(&h));
    for (uint32_t k = 0; k <= kFrames; ++k) {
      uint32_t entry;
      std::memcpy(&entry, &bytes_[FrameIndexOffset(&h) + 4 * k], 4);
      starts_.push_back(entry & ~1u);  // starts_[kFrames] is the end of the last frame
    }
    whole_ = dir_.File("whole.qvk");
    vexo::test::WriteFile(whole_, bytes_);
  }

  static constexpr uint32_t kFrames = 30;
  vexo::test::TempDir dir_;
  Bytes bytes_;
  uint32_t indexEnd_ = 0;
  std::vector<uint32_t> starts_;
  std::string whole_;
};

struct Mode {
  const char* name;
  std::vector<std::string> args;
};

TEST_F(DecodeCutTest, EveryModeWritesTheCompleteFramesAndSaysWhereTheFileEnds) {
  const Mode modes[] = {
      {"y4m", {}},
      {"alpha", {"--alpha"}},
      {"pixels", {"--pixels", "3"}},
      {"audio", {"--audio"}},
  };
  struct Cut {
    const char* name;
    uint32_t at;
    uint32_t complete;
  } const cuts[] = {
      {"inside frame 11's picture", starts_[11] - 100, 10},
      {"exactly after frame 20", starts_[20], 20},
      {"inside frame 25's packet", starts_[24] + 9, 24},
      {"inside frame 1", starts_[0] + 3, 0},
      {"half the file", static_cast<uint32_t>(bytes_.size() / 2), 0},
  };
  for (const Mode& mode : modes) {
    std::vector<std::string> args = {"decode", whole_, "-o", dir_.File("whole.out")};
    args.insert(args.end(), mode.args.begin(), mode.args.end());
    vexo::test::ToolResult r = vexo::test::RunVexo(args);
    ASSERT_EQ(r.exitCode, 0) << mode.name << ": " << r.err;
    const Bytes full = vexo::test::ReadFile(dir_.File("whole.out"));
    for (Cut cut : cuts) {
      if (std::string(cut.name) == "half the file") {
        cut.complete = static_cast<uint32_t>(
            std::upper_bound(starts_.begin() + 1, starts_.end(), cut.at) - starts_.begin() - 1);
      }
      SCOPED_TRACE(std::string(mode.name) + ", cut " + cut.name);
      const std::string path = dir_.File("cut.qvk"), out = dir_.File("cut.out");
      vexo::test::WriteFile(path, Bytes(bytes_.begin(), bytes_.begin() + cut.at));
      args = {"decode", path, "-o", out};
      args.insert(args.end(), mode.args.begin(), mode.args.end());
      r = vexo::test::RunVexo(args);
      EXPECT_EQ(r.exitCode, 1);
      const std::string said = path + ": the file ends inside frame " +
                               std::to_string(cut.complete + 1) + " of 30 (it holds " +
                               std::to_string(cut.at) + " of the movie's " +
                               std::to_string(bytes_.size()) + " bytes)";
      EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
      const Bytes got = vexo::test::ReadFile(out);
      if (std::string(mode.name) == "audio") {
        // The sound of the complete frames: the whole track's start, with its own header.
        ASSERT_GE(got.size(), 44u);
        EXPECT_TRUE(std::equal(got.begin() + 44, got.end(), full.begin() + 44));
        continue;
      }
      if (std::string(mode.name) == "y4m") {
        // The header line, then whole "FRAME" records.
        const size_t header = std::string(full.begin(), full.end()).find("FRAME");
        const size_t record = (full.size() - header) / kFrames;
        ASSERT_EQ(got.size(), header + cut.complete * record);
      } else {
        ASSERT_EQ(got.size(), full.size() / kFrames * cut.complete);
      }
      EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin()));
    }
  }
}

TEST_F(DecodeCutTest, PlayEndsWithItsSummaryAndInfoAndBundleRefuse) {
  const std::string path = dir_.File("cut.qvk");
  vexo::test::WriteFile(path, Bytes(bytes_.begin(), bytes_.begin() + starts_[12] + 50));
  vexo::test::ToolResult r = vexo::test::RunVexo({"play", path, "--fast"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("frames_played: 12\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("the file ends inside frame 13 of 30"), std::string::npos) << r.err;

  for (const uint32_t at : {starts_[12] + 50, indexEnd_ - 3}) {
    vexo::test::WriteFile(path, Bytes(bytes_.begin(), bytes_.begin() + at));
    r = vexo::test::RunVexo({"info", path});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "vexo info: The file is shorter than its size field says.\n");
    r = vexo::test::RunVexo({"bundle", path, "-o", dir_.File("player")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(path + ": The file is shorter than its size field says."),
              std::string::npos)
        << r.err;
    // Cut inside the index there is nothing to decode.
    if (at < indexEnd_) {
      r = vexo::test::RunVexo({"decode", path, "-o", dir_.File("out.y4m")});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find("The file is shorter than its size field says."), std::string::npos)
          << r.err;
    }
  }
}

}  // namespace
