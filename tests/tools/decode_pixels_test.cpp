// vexo decode --pixels: every frame converted whole into a buffer of the display size, frames
// back to back; display options, the fill byte and the planar layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "encode/video_writer.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 40 x 24 pictures of one colour per frame: Y = 100 + 20k, V = 160, U = 90.
class DecodePixelsTest : public testing::Test {
 protected:
  void SetUp() override {
    using namespace vexo::encode;
    ContainerSpec container;
    container.header.width = kWidth;
    container.header.height = kHeight;
    for (uint32_t k = 0; k < kFrames; ++k) {
      FrameChoice frame = MakeFrameChoice(kWidth, kHeight, false);
      auto fill = [](PlaneChoice& plane, uint8_t value) {
        for (BlockChoice& b : plane.blocks) b.type = vexo::video::kFill, b.colors[0] = value;
      };
      fill(frame.luma, static_cast<uint8_t>(100 + 20 * k));
      fill(frame.chroma[0], 160);
      fill(frame.chroma[1], 90);
      Bytes picture;
      std::string error;
      ASSERT_TRUE(WriteFramePicture(frame, FrameLayout{}, &picture, &error)) << error;
      container.frames.push_back({.key = true, .packets = {}, .picture = picture});
    }
    movie_ = dir_.File("movie.qvk");
    vexo::test::WriteFile(movie_, BuildContainer(container));
  }

  Bytes Decode(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"decode", movie_, "-o", dir_.File("out.raw")};
    args.insert(args.end(), extra.begin(), extra.end());
    vexo::test::ToolResult r = vexo::test::RunVexo(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return vexo::test::ReadFile(dir_.File("out.raw"));
  }

  static constexpr uint32_t kWidth = 40, kHeight = 24, kFrames = 2;
  vexo::test::TempDir dir_;
  std::string movie_;
};

TEST_F(DecodePixelsTest, EveryFrameInTheFormatAskedFor) {
  Bytes out = Decode({"--pixels", "3"});
  ASSERT_EQ(out.size(), kFrames * kWidth * kHeight * 4);
  // Y 100: luma 97; V 160: red +51, green -26; U 90: green +14, blue -76.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{21, 85, 148, 0}));
  // Y 120: luma 121.
  size_t second = kWidth * kHeight * 4;
  EXPECT_EQ(Bytes(out.begin() + second, out.begin() + second + 4), (Bytes{45, 109, 172, 0}));
  EXPECT_EQ(Decode({"--pixels", "3", "--swap"})[0], 148);
  EXPECT_EQ(Decode({"--pixels", "3", "--gray", "--plain"})[0], 97);  // 255 * 84 / 219
}

TEST_F(DecodePixelsTest, OptionsDoubleTheBufferAndInterlacingLeavesTheFill) {
  Bytes doubled = Decode({"--pixels", "10", "--option", "4"});
  EXPECT_EQ(doubled.size(), kFrames * 2 * kWidth * 2 * kHeight * 2);
  Bytes interlaced = Decode({"--pixels", "13", "--option", "2", "--fill", "7"});
  ASSERT_EQ(interlaced.size(), kFrames * kWidth * 2 * kHeight * 2);
  const size_t pitch = kWidth * 2;
  EXPECT_EQ(interlaced[0], 100);  // row 0: Y0
  EXPECT_EQ(interlaced[1], 90);   // U
  EXPECT_EQ(Bytes(interlaced.begin() + pitch, interlaced.begin() + 2 * pitch),
            Bytes(pitch, 7));  // row 1
}

TEST_F(DecodePixelsTest, PlanarFramesCarryBothChromaPlanes) {
  Bytes out = Decode({"--pixels", "15"});
  const size_t frame = kWidth * kHeight * 3 / 2;
  ASSERT_EQ(out.size(), kFrames * frame);
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[kWidth * kHeight], 160);         // V first
  EXPECT_EQ(out[kWidth * kHeight * 5 / 4], 90);  // then U
  EXPECT_EQ(out[frame], 120);
}

}  // namespace
