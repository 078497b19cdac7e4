// Damaged picture data through every picture mode of `vexo decode`: a warning for each plane
// abandoned, naming the frame and the plane, and the count at the end; the pictures written
// are what the decoder leaves (an abandoned plane keeps what its buffer held), exit code 0.
// The movie is put together with the container writer from hand-made planes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "support/filled_picture.h"
#include "support/temp_dir.h"
#include "tool_runner.h"
#include "vexo/container.h"
#include "vexo/video.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kWidth = 32, kHeight = 16, kFrames = 5;
constexpr uint32_t kPlaneBits[4] = {kVideoPlaneAlpha, kVideoPlaneLuma, kVideoPlaneChroma1,
                                    kVideoPlaneChroma2};
// The planes each frame damages: alpha in frame 2, luma in 3, both chroma planes in 4.
constexpr uint32_t kDamaged[kFrames] = {0, kVideoPlaneAlpha, kVideoPlaneLuma,
                                        kVideoPlaneChroma1 | kVideoPlaneChroma2, 0};

uint8_t Color(uint32_t frame, int plane) {  // frame 0-based
  return static_cast<uint8_t>(10 * (frame + 1) + plane);
}

// What plane `plane` shows after frame k: every frame is a key frame, so the movie has one
// picture buffer and an abandoned plane shows the frame before.
uint8_t Shown(uint32_t k, int plane) {
  while (k > 0 && (kDamaged[k] & kPlaneBits[plane])) --k;
  return Color(k, plane);
}

class DecodeDamageTest : public testing::Test {
 protected:
  void SetUp() override {
    vexo::encode::ContainerSpec spec;
    spec.header.width = kWidth;
    spec.header.height = kHeight;
    spec.header.videoFlags = kVideoFlagAlpha;
    vexo::encode::FrameLayout layout;
    layout.alpha = true;
    for (uint32_t k = 0; k < kFrames; ++k) {
      const uint8_t colors[4] = {Color(k, 0), Color(k, 1), Color(k, 2), Color(k, 3)};
      vexo::encode::FrameEntry frame;
      frame.picture = vexo::test::FilledPicture(kWidth, kHeight, layout, colors, kDamaged[k]);
      ASSERT_FALSE(frame.picture.empty());
      spec.frames.push_back(frame);
    }
    movie_ = dir_.File("damaged.qvk");
    vexo::test::WriteFile(movie_, vexo::encode::BuildContainer(spec));
  }

  // The warnings for frames first to last (1-based) and the count.
  std::string Warnings(uint32_t first, uint32_t last) const {
    static const char* const kNames[4] = {"alpha", "luma", "first chroma", "second chroma"};
    std::string said;
    uint32_t planes = 0, frames = 0;
    for (uint32_t k = first - 1; k < last; ++k) {
      frames += kDamaged[k] != 0;
      for (int p = 0; p < 4; ++p) {
        if (!(kDamaged[k] & kPlaneBits[p])) continue;
        ++planes;
        said += "vexo decode: warning: " + movie_ + ": frame " + std::to_string(k + 1) + ": " +
                kNames[p] + " plane abandoned (damaged picture data)\n";
      }
    }
    return said + "vexo decode: warning: " + movie_ + ": " + std::to_string(planes) +
           " planes abandoned in " + std::to_string(frames) + " frames\n";
  }

  vexo::test::TempDir dir_;
  std::string movie_;
};

// The bytes each mode writes for frame k: planes of one colour each, in the mode's order.
Bytes Expected(const std::string& mode, uint32_t k) {
  const size_t luma = kWidth * kHeight, chroma = luma / 4;
  auto planes = [&](std::initializer_list<int> order) {
    Bytes b;
    for (int p : order) b.insert(b.end(), p <= 1 ? luma : chroma, Shown(k, p));
    return b;
  };
  if (mode == "alpha") return planes({0});
  if (mode == "pixels") return planes({1, 2, 3});  // format 15: luma, first, second chroma
  Bytes b = {'F', 'R', 'A', 'M', 'E', '\n'};
  const Bytes p = planes({1, 3, 2});  // Y, Cb (the second chroma plane), Cr (the first)
  b.insert(b.end(), p.begin(), p.end());
  return b;
}

TEST_F(DecodeDamageTest, EveryPictureModeWarnsPerPlaneAndCountsAndKeepsThePictures) {
  struct Mode {
    const char* name;
    std::vector<std::string> args;
    size_t header;  // bytes in front of the first frame
  } const modes[] = {
      {"y4m", {}, std::string("YUV4MPEG2 W32 H16 F15:1 Ip A1:1 C420jpeg\n").size()},
      {"alpha", {"--alpha"}, 0},
      {"pixels", {"--pixels", "15"}, 0},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const std::string out = dir_.File(std::string(mode.name) + ".out");
    std::vector<std::string> args = {"decode", movie_, "-o", out};
    args.insert(args.end(), mode.args.begin(), mode.args.end());
    vexo::test::ToolResult r = vexo::test::RunVexo(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, Warnings(1, kFrames));
    const Bytes got = vexo::test::ReadFile(out);
    Bytes expected(got.begin(), got.begin() + std::min(mode.header, got.size()));
    for (uint32_t k = 0; k < kFrames; ++k) {
      const Bytes frame = Expected(mode.name, k);
      expected.insert(expected.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(got, expected);

    // A range names only the frames it writes.
    args.insert(args.end(), {"--start", "3", "--frames", "2"});
    r = vexo::test::RunVexo(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, Warnings(3, 4));
  }
}

TEST_F(DecodeDamageTest, AWholeMovieSaysNothing) {
  vexo::encode::ContainerSpec spec;
  spec.header.width = kWidth;
  spec.header.height = kHeight;
  const uint8_t colors[4] = {1, 2, 3, 4};
  vexo::encode::FrameEntry frame;
  frame.picture = vexo::test::FilledPicture(kWidth, kHeight, {}, colors, 0);
  spec.frames = {frame, frame};
  vexo::test::WriteFile(movie_, vexo::encode::BuildContainer(spec));
  const std::vector<std::string> modes[] = {{}, {"--pixels", "3"}};
  for (const std::vector<std::string>& mode : modes) {
    std::vector<std::string> args = {"decode", movie_, "-o", dir_.File("whole.out")};
    args.insert(args.end(), mode.begin(), mode.end());
    const vexo::test::ToolResult r = vexo::test::RunVexo(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
