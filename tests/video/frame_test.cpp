// Whole frames: pictures laid out by the frame writer from random block choices, decoded, and
// compared with what the block contents should give (reference_model.h), over picture sizes,
// file versions, alpha and grayscale.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

#include "encode/video_writer.h"
#include "frame_fixture.h"
#include "reference_model.h"
#include "vexo/video.h"

namespace vexo {
namespace {

using encode::BlockChoice;
using encode::FrameChoice;
using encode::FrameLayout;
using encode::PlaneChoice;
using namespace video;
using test::Decoder;
using test::Generator;
using test::kKindCount;

// The expected state of the same buffers.
struct Expected {
  // Copies both picture buffers and both alpha buffers out of the decoder as they are before any
  // frame. The model and the decoder therefore start from the same bytes, and every later
  // comparison can be exact.
  explicit Expected(Decoder& d) {
    for (int i = 0; i < 2; ++i) {
      pictures[i].assign(d.pictures[i].data(), d.pictures[i].data() + d.pictures[i].size());
      alphas[i].assign(d.alphas[i].data(), d.alphas[i].data() + d.alphas[i].size());
    }
  }
  // The mask is not filled here; ModelFrame resizes and zeroes it for every frame.
  std::vector<uint8_t> pictures[2], alphas[2], mask;
};

// Runs the model over a frame's planes, as DecodeFrameVideo lays them out.
void ModelFrame(const FrameChoice& f, const PictureSizes& s, bool alpha, bool gray, int into,
                Expected* e) {
  // The buffer not being written serves as the reference, so a frame decoded into buffer 0 reads
  // from buffer 1 and the other way round.
  const int from = 1 - into;
  // Holds one entry per mask cell plus one more, which is left at zero. The Damage test checks
  // that extra entry as the terminator, and the comparison in the test covers it too.
  e->mask.assign(s.blockCount + 1, 0);
  // Each mask entry stands for 16 luma columns: an aligned width of 48 gives 3 entries per row.
  // The trailing 1 or 2 passed with it scales plane coordinates to luma ones, so chroma x = 8
  // lands on luma x = 16.
  const uint32_t maskPitch = s.alignedWidth / 16;
  // Alpha comes first and shares the mask with the colour planes, so its marks add to theirs.
  // Frames without alpha leave both alpha buffers untouched.
  if (alpha) {
    test::ModelDecodePlane(f.alpha, {e->alphas[into].data(), e->alphas[from].data(), s.alignedWidth,
                                     e->mask.data(), maskPitch, 1});
  }
  test::ModelDecodePlane(f.luma, {e->pictures[into].data(), e->pictures[from].data(),
                                  s.alignedWidth, e->mask.data(), maskPitch, 1});
  // In grayscale the chroma bytes after luma are neither modelled nor decoded, so they must keep
  // their old values.
  if (gray) return;
  // The chroma planes sit right after luma in the same buffer. For 36x20, luma is 48*32 = 1536
  // bytes and each chroma plane is 24*16 = 384 bytes, so the planes start at 1536 and 1920.
  const size_t luma = size_t{s.alignedWidth} * s.alignedHeight,
               chroma = size_t{s.chromaWidth} * s.chromaHeight;
  for (size_t i = 0; i < 2; ++i) {
    test::ModelDecodePlane(f.chroma[i], {e->pictures[into].data() + luma + i * chroma,
                                         e->pictures[from].data() + luma + i * chroma,
                                         s.chromaWidth, e->mask.data(), maskPitch, 2});
  }
}

// `version` is the file version letter given to VideoVersionFlags.
struct FrameCase {
  uint32_t width, height;
  char version;
  bool alpha, gray;
};

// Builds the case's test name: {100, 50, 'g', true, false} gives "100x50_g_alpha".
std::string CaseName(const testing::TestParamInfo<FrameCase>& info) {
  const FrameCase& c = info.param;
  return std::to_string(c.width) + "x" + std::to_string(c.height) + "_" + c.version +
         (c.alpha ? "_alpha" : "") + (c.gray ? "_gray" : "");
}

class Frames : public testing::TestWithParam<FrameCase> {};

TEST_P(Frames, DecodeToWhatTheBlocksSay) {
  const FrameCase& c = GetParam();
  const bool compat = VideoVersionFlags(c.version) & kFlagVersionCompat;
  // `headerFlags` is what the file header announces, and `flags` adds the version's own bits.
  // Decode takes both, so the two can differ.
  const uint32_t headerFlags = (c.alpha ? kFlagDecodeAlpha : 0) | (c.gray ? kFlagGrayscale : 0);
  const uint32_t flags = VideoVersionFlags(c.version) | headerFlags;
  Decoder d(c.width, c.height);
  Expected e(d);
  // Mixes every case field into the seed, so each case gets its own stream that repeats from run
  // to run. 36x20, 'f' (102), alpha, no gray gives 1116 + 20 + 714 + 3 = 1853.
  Generator gen(
      c.width * 31 + c.height + static_cast<uint32_t>(c.version) * 7 + c.alpha * 3 + c.gray,
      compat);
  // Per-plane state for Fill, indexed luma 0, chroma 1 and 2, alpha 3. The cursors start at 0, 5,
  // 10 and 15, and `used` collects the kinds that the final check counts.
  int next[4] = {0, 5, 10, 15};
  std::set<int> used[4];
  // Small pictures have few blocks per frame, so they get more frames: 8x8 (64 pixels) gets 14,
  // 36x20 (exactly 720) gets 12, and 100x50 and 640x480 get 3.
  const int frames = c.width * c.height <= 64 ? 14 : c.width * c.height <= 720 ? 12 : 3;
  for (int frame = 0; frame < frames; ++frame) {
    FrameChoice f = encode::MakeFrameChoice(c.width, c.height, c.alpha);
    if (c.alpha) gen.Fill(f.alpha, &next[3], &used[3]);
    gen.Fill(f.luma, &next[0], &used[0]);
    if (!c.gray) {
      gen.Fill(f.chroma[0], &next[1], &used[1]);
      gen.Fill(f.chroma[1], &next[2], &used[2]);
    }
    FrameLayout layout;
    layout.alpha = c.alpha;
    layout.versionCompat = compat;
    layout.grayscale = c.gray;
    // One frame in three gets luma slack of 1, 5, 9 or 13; the rest get 0. This takes two draws
    // from the generator's engine when the first one hits.
    layout.lumaSlack = gen.rng()() % 3 == 0 ? 4 * (gen.rng()() % 4) + 1 : 0;
    // Takes a limit of 0, 1 or 2 from the same engine, so the seed also decides the chunk layout.
    layout.options.maxChunkRows = gen.rng()() % 3;
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(encode::WriteFramePicture(f, layout, &data, &error)) << error;

    // Buffers alternate, so each frame's reference is what the previous frame decoded, and motion
    // reads real earlier output.
    const int into = frame % 2;
    // The model runs before the decode on its own copies, so it cannot see the decoder's output.
    ModelFrame(f, d.sizes, c.alpha, c.gray, into, &e);
    // Valid data: no plane is abandoned.
    ASSERT_EQ(d.Decode(data, into, flags, headerFlags), 0u) << "frame " << frame;
    // Fails the test if the decoder wrote past any of its buffers.
    ASSERT_TRUE(d.GuardsIntact());
    ASSERT_TRUE(
        std::equal(e.pictures[into].begin(), e.pictures[into].end(), d.pictures[into].data()))
        << "frame " << frame;
    ASSERT_TRUE(std::equal(e.alphas[into].begin(), e.alphas[into].end(), d.alphas[into].data()))
        << "frame " << frame;
    // The mask is compared in full, including the terminator entry.
    ASSERT_TRUE(std::equal(e.mask.begin(), e.mask.end(), d.mask->data())) << "frame " << frame;
    // The other buffers are left alone.
    ASSERT_TRUE(std::equal(e.pictures[1 - into].begin(), e.pictures[1 - into].end(),
                           d.pictures[1 - into].data()));
    ASSERT_TRUE(std::equal(e.alphas[1 - into].begin(), e.alphas[1 - into].end(),
                           d.alphas[1 - into].data()));
  }
  // Every kind met every plane (Scaled needs two block rows and columns).
  const uint32_t lumaCells = (c.width + 7) / 8 * ((c.height + 7) / 8);
  const uint32_t chromaCells = d.sizes.chromaWidth / 8 * (d.sizes.chromaHeight / 8);
  for (int p = 0; p < 4; ++p) {
    if ((p == 1 || p == 2) && c.gray) continue;
    if (p == 3 && !c.alpha) continue;
    const uint32_t cells = p == 1 || p == 2 ? chromaCells : lumaCells;
    // Planes with fewer than 4 cells, such as every plane of 8x8, are expected to meet 11 kinds;
    // the rest must meet all kKindCount.
    EXPECT_EQ(used[p].size(), cells >= 4 ? size_t{kKindCount} : size_t{11}) << "plane " << p;
  }
}

// 4 sizes × 4 versions × alpha on and off × gray on and off gives 64 cases.
std::vector<FrameCase> AllCases() {
  std::vector<FrameCase> cases;
  for (auto [w, h] : {std::pair{100u, 50u}, {8u, 8u}, {36u, 20u}, {640u, 480u}}) {
    for (char v : {'f', 'g', 'h', 'i'}) {
      for (bool alpha : {false, true}) {
        for (bool gray : {false, true}) cases.push_back({w, h, v, alpha, gray});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, Frames, testing::ValuesIn(AllCases()), CaseName);

// A plane of one kind of block everywhere.
FrameChoice Uniform(uint32_t width, uint32_t height, uint8_t type, uint8_t color) {
  FrameChoice f = encode::MakeFrameChoice(width, height, true);
  for (PlaneChoice* p : {&f.alpha, &f.luma, &f.chroma[0], &f.chroma[1]}) {
    for (BlockChoice& b : p->blocks) {
      b.type = type;
      b.colors[0] = color;
    }
  }
  return f;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions need a void function. A failed
// write therefore still returns whatever data holds.
std::vector<uint8_t> Written(const FrameChoice& f, const FrameLayout& layout) {
  std::vector<uint8_t> data;
  std::string error;
  EXPECT_TRUE(encode::WriteFramePicture(f, layout, &data, &error)) << error;
  return data;
}

// The header announces alpha, but the flags do not ask for it. The decoder must step over the
// alpha plane by its size word and decode luma from the bytes after it.
TEST(Frame, AlphaInTheHeaderButNotAskedForIsSkippedBySize) {
  FrameChoice f = Uniform(36, 20, kFill, 77);
  for (BlockChoice& b : f.alpha.blocks) b.colors[0] = 5;
  FrameLayout layout;
  layout.alpha = true;
  const std::vector<uint8_t> data = Written(f, layout);
  Decoder d(36, 20);
  const std::vector<uint8_t> alphaBefore(d.alphas[0].data(),
                                         d.alphas[0].data() + d.alphas[0].size());
  d.Decode(data, 0, 0, kFlagDecodeAlpha);
  EXPECT_TRUE(std::equal(alphaBefore.begin(), alphaBefore.end(), d.alphas[0].data()));
  EXPECT_EQ(d.pictures[0].data()[0], 77);
  // For 36x20, chroma starts at 48*32 = 1536. Reading 77 there shows the frame was decoded past
  // alpha and luma.
  EXPECT_EQ(d.pictures[0].data()[48 * 32], 77);  // the first chroma plane
}

TEST(Frame, TypesWithoutDataKeepTheBufferAndMarkNothing) {
  // Luma rows: Fill, then type 13 (sent as a fill chunk), then type 12 mixed with nothing else.
  FrameChoice f = Uniform(36, 20, kFill, 9);
  // 36 pixels make 5 block columns. Block rows 1 and 2 (y 8 to 23) get the two data-less types.
  for (uint32_t c = 0; c < 5; ++c) {
    f.luma.At(c, 1).type = 13;
    f.luma.At(c, 2).type = 12;
  }
  FrameLayout layout;
  layout.grayscale = true;
  const std::vector<uint8_t> data = Written(f, layout);
  Decoder d(36, 20);
  const std::vector<uint8_t> before(d.pictures[0].data(),
                                    d.pictures[0].data() + d.pictures[0].size());
  // The only values read are bytes that the frame does not change, so the returned plane mask is
  // ignored.
  d.Decode(data, 0, kFlagGrayscale, kFlagGrayscale);
  // Covers the 5x3 blocks of the picture, 40x24 at pitch 48. Only block row 0 (y < 8) takes the
  // fill value 9.
  for (uint32_t y = 0; y < 24; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      const size_t at = y * 48 + x;
      EXPECT_EQ(d.pictures[0].data()[at], y < 8 ? 9 : before[at]) << x << "," << y;
    }
  }
  // Only the first block row marks; the grayscale chroma planes keep their bytes.
  EXPECT_TRUE(std::equal(before.begin() + 48 * 32, before.end(), d.pictures[0].data() + 48 * 32));
  // Six mask cells (3 per row × 2 rows) plus the terminator. Mask row 0 spans y 0 to 15, so block
  // row 1 shares it with the Fill row. Entries 0 to 2 are set, since 40 columns reach entry 2;
  // mask row 1 holds only the type 12 row and stays 0.
  const uint8_t mask[] = {1, 1, 1, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(mask, mask + 7, d.mask->data()));
}

// The sub-type decodes nothing, yet it is still expected to mark its area.
TEST(Frame, ScaledBlocksMarkBothColumnsInEveryRow) {
  FrameChoice f = Uniform(100, 50, kSkip, 0);
  f.chroma[0].At(1, 0).type = kScaled;  // x = 8 in a chroma plane: entries 1 and 2
  f.chroma[0].At(1, 0).subType = kFill;
  f.luma.At(0, 0).type = kScaled;  // luma x = 0: entry 0 twice, in both block rows
  f.luma.At(0, 0).subType = 7;     // a sub-type that decodes nothing
  const std::vector<uint8_t> data = Written(f, FrameLayout{});
  Decoder d(100, 50);
  d.Decode(data, 0, 0, 0);
  // 100x50 aligns to 112x64, so there are 7 entries per row × 4 rows + 1 terminator = 29. The
  // chroma Scaled block covers luma x 16 to 47 and y 0 to 31, so it sets entries 1 and 2 in mask
  // rows 0 and 1.
  std::vector<uint8_t> mask(29, 0);
  mask[0] = mask[1] = mask[2] = 1;
  mask[7 + 1] = mask[7 + 2] = 1;
  EXPECT_TRUE(std::equal(mask.begin(), mask.end(), d.mask->data()));
}

// Decodes the same data with 1 and with 0 as Decode's last argument; the pictures must come out
// equal. Here all three planes share one cursor and one used set.
TEST(Frame, KeyFrameBitChangesNothing) {
  FrameChoice f = encode::MakeFrameChoice(36, 20, false);
  int next = 0;
  std::set<int> used;
  Generator gen(99, false);
  gen.Fill(f.luma, &next, &used);
  gen.Fill(f.chroma[0], &next, &used);
  gen.Fill(f.chroma[1], &next, &used);
  const std::vector<uint8_t> data = Written(f, FrameLayout{});
  Decoder a(36, 20), b(36, 20);
  a.Decode(data, 0, 0, 0, 1);
  b.Decode(data, 0, 0, 0, 0);
  EXPECT_TRUE(std::equal(a.pictures[0].data(), a.pictures[0].data() + a.pictures[0].size(),
                         b.pictures[0].data()));
}

}  // namespace
}  // namespace vexo
