// vexo decode to YUV4MPEG2 and --alpha: movies made with the frame writer, whose expected
// pictures follow from their block contents.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encode/container_writer.h"
#include "encode/video_writer.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace {

using vexo::encode::BuildContainer;
using vexo::encode::ContainerSpec;
using vexo::encode::FrameChoice;
using vexo::encode::FrameLayout;
using vexo::encode::PlaneChoice;
using vexo::test::RunVexo;
using Bytes = std::vector<uint8_t>;
using Sample = std::function<uint8_t(uint32_t x, uint32_t y)>;

// Raw blocks everywhere, each sample given by its position in the plane.
void Paint(PlaneChoice& p, const Sample& sample) {
  for (uint32_t r = 0; r < p.height / 8; ++r) {
    for (uint32_t c = 0; c < p.width / 8; ++c) {
      auto& b = p.At(c, r);
      b.type = vexo::video::kRaw;
      for (uint32_t i = 0; i < 64; ++i) b.colors[i] = sample(8 * c + i % 8, 8 * r + i / 8);
    }
  }
}

void Fill(PlaneChoice& p, uint8_t type, uint8_t color) {
  for (auto& b : p.blocks) {
    b.type = type;
    b.colors[0] = color;
  }
}

Bytes Picture(const FrameChoice& f, const FrameLayout& layout) {
  Bytes data;
  std::string error;
  EXPECT_TRUE(vexo::encode::WriteFramePicture(f, layout, &data, &error)) << error;
  return data;
}

// A YUV4MPEG2 file split into its header line and frames.
struct Y4m {
  std::string header;
  std::vector<Bytes> frames;
};

Y4m ReadY4m(const std::string& path, size_t frameBytes) {
  const Bytes b = vexo::test::ReadFile(path);
  Y4m y;
  size_t at = 0;
  while (at < b.size() && b[at] != '\n') y.header += static_cast<char>(b[at++]);
  ++at;
  while (at + 6 + frameBytes <= b.size() && std::memcmp(&b[at], "FRAME\n", 6) == 0) {
    y.frames.emplace_back(b.begin() + static_cast<long>(at + 6),
                          b.begin() + static_cast<long>(at + 6 + frameBytes));
    at += 6 + frameBytes;
  }
  EXPECT_EQ(at, b.size()) << "trailing bytes";
  return y;
}

Bytes Cropped(uint32_t w, uint32_t h, const Sample& sample) {
  Bytes out;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) out.push_back(sample(x, y));
  }
  return out;
}

struct MovieCase {
  char version;
  bool gray, alpha;
  uint32_t tracks;
};

TEST(DecodeVideo, EveryFrameCroppedWithChromaInItsPlace) {
  const uint32_t w = 100, h = 50, frames = 3;
  for (const MovieCase& c : {MovieCase{'i', false, true, 1}, MovieCase{'f', false, false, 0},
                             MovieCase{'h', true, false, 0}, MovieCase{'g', false, true, 2}}) {
    SCOPED_TRACE(std::string("version ") + c.version);
    auto luma = [](uint32_t k) {
      return Sample([k](uint32_t x, uint32_t y) { return uint8_t((x * 3 + y * 5 + k * 17) | 1); });
    };
    auto alpha = [](uint32_t k) {
      return Sample([k](uint32_t x, uint32_t y) { return uint8_t((x + 2 * y + k) | 1); });
    };
    ContainerSpec spec;
    spec.header.version = c.version;
    spec.header.width = w;
    spec.header.height = h;
    spec.header.videoFlags = (c.gray ? 0x20000 : 0) | (c.alpha ? 0x100000 : 0);
    for (uint32_t t = 0; t < c.tracks; ++t) spec.header.tracks.push_back({64, 22050, t});
    FrameLayout layout;
    layout.alpha = c.alpha;
    layout.grayscale = c.gray;
    layout.versionCompat = c.version != 'i';
    for (uint32_t k = 0; k < frames; ++k) {
      FrameChoice f = vexo::encode::MakeFrameChoice(w, h, c.alpha);
      Paint(f.luma, luma(k));
      if (c.alpha) Paint(f.alpha, alpha(k));
      Fill(f.chroma[0], vexo::video::kFill, static_cast<uint8_t>(40 + k));
      Fill(f.chroma[1], vexo::video::kFill, static_cast<uint8_t>(200 - k));
      spec.frames.push_back({.key = k == 0,
                             .packets = std::vector<Bytes>(c.tracks, Bytes(9, 0x77)),
                             .picture = Picture(f, layout)});
    }
    vexo::test::TempDir dir;
    const std::string movie = dir.File("m.qvk"), out = dir.File("m.y4m");
    vexo::test::WriteFile(movie, BuildContainer(spec));
    auto r = RunVexo({"decode", movie, "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const uint32_t cw = 50, ch = 25;
    const Y4m y = ReadY4m(out, w * h + 2 * cw * ch);
    EXPECT_EQ(y.header, "YUV4MPEG2 W100 H50 F15:1 Ip A1:1 C420jpeg");
    ASSERT_EQ(y.frames.size(), frames);
    // Cb is the second plane, Cr the first; versions f and g exchange them.
    const bool swap = c.version == 'f' || c.version == 'g';
    for (uint32_t k = 0; k < frames; ++k) {
      Bytes expected = Cropped(w, h, luma(k));
      const uint8_t first = static_cast<uint8_t>(40 + k), second = static_cast<uint8_t>(200 - k);
      expected.insert(expected.end(), cw * ch, c.gray ? 128 : swap ? first : second);
      expected.insert(expected.end(), cw * ch, c.gray ? 128 : swap ? second : first);
      EXPECT_EQ(y.frames[k], expected) << "frame " << k + 1;
    }
    if (!c.alpha) continue;
    const std::string raw = dir.File("a.raw");
    r = RunVexo({"decode", movie, "--alpha", "-o", raw});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Bytes expected;
    for (uint32_t k = 0; k < frames; ++k) {
      const Bytes plane = Cropped(w, h, alpha(k));
      expected.insert(expected.end(), plane.begin(), plane.end());
    }
    EXPECT_EQ(vexo::test::ReadFile(raw), expected);
  }
}

// Blocks of type 10 keep what their buffer held: with two buffers the picture of two frames
// before, with one (every frame a key frame) the previous picture.
TEST(DecodeVideo, TwoAlternatingBuffersUnlessEveryFrameIsKey) {
  for (bool allKey : {false, true}) {
    ContainerSpec spec;
    spec.header.width = 36;
    spec.header.height = 20;
    for (uint8_t k = 0; k < 3; ++k) {
      FrameChoice f = vexo::encode::MakeFrameChoice(36, 20, false);
      for (PlaneChoice* p : {&f.luma, &f.chroma[0], &f.chroma[1]})
        Fill(*p, k < 2 ? vexo::video::kFill : 10, 10 + 10 * k);
      spec.frames.push_back(
          {.key = allKey || k == 0, .packets = {}, .picture = Picture(f, FrameLayout{})});
    }
    vexo::test::TempDir dir;
    const std::string movie = dir.File("m.qvk"), out = dir.File("m.y4m");
    vexo::test::WriteFile(movie, BuildContainer(spec));
    auto r = RunVexo({"decode", movie, "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Y4m y = ReadY4m(out, 36 * 20 + 2 * 18 * 10);
    ASSERT_EQ(y.frames.size(), 3u);
    EXPECT_EQ(y.frames[2], Bytes(36 * 20 + 2 * 18 * 10, allKey ? 20 : 10))
        << (allKey ? "one buffer" : "two buffers");
  }
}

TEST(DecodeVideo, RefusesMalformedMovies) {
  vexo::test::TempDir dir;
  ContainerSpec spec;
  FrameChoice f = vexo::encode::MakeFrameChoice(16, 16, false);
  spec.frames.push_back({.key = true, .packets = {}, .picture = Picture(f, FrameLayout{})});
  const std::string good = dir.File("good.qvk");
  vexo::test::WriteFile(good, BuildContainer(spec));
  ContainerSpec badIndex = spec;
  badIndex.overrides.indexEntries = {{0, 9}};  // the first frame inside the index
  const std::string bad = dir.File("bad.qvk");
  vexo::test::WriteFile(bad, BuildContainer(badIndex));
  const std::string garbage = dir.File("garbage.qvk");
  vexo::test::WriteFile(garbage, Bytes(100, 'Q'));
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{garbage}, "Not a Vexo file."},
      {{dir.File("missing.qvk")}, "cannot read"},
      {{bad}, ""},
      {{good, "--alpha"}, "no alpha plane"},
      {{good, "-o", dir.File("no/such/folder.y4m")}, "cannot write"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"decode"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (args.size() < 4 || args[2] != "-o") args.insert(args.end(), {"-o", dir.File("out")});
    auto r = RunVexo(args);
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vexo decode: "), std::string::npos) << r.err;
  }
}

}  // namespace
