// Invalid picture data: each fault stops its plane where it is met, keeping what was written;
// truncated, random and damaged frames never make the decoder touch memory outside its
// buffers or outside the planes' decoded areas.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "encode/video_writer.h"
#include "frame_fixture.h"
#include "support/filled_picture.h"
#include "video/decode_plane.h"
#include "video_test_util.h"

namespace vexo {
namespace {

using encode::BitWriter;
using encode::FrameChoice;
using encode::FrameLayout;
using encode::StreamWriter;
using namespace video;
using test::Decoder;

// A square the decoder should have filled: (x, y, size, value).
struct Square {
  // The top-left corner of an 8-aligned square, its side length, and the byte the decoder must
  // have written there.
  uint32_t x, y, size;
  uint8_t value;
};

// One plane fault case. `write` emits the data after the trees, and `written` lists the squares
// decoded before the stop. Every other sample must keep 0xEE.
struct PlaneFault {
  const char* what;
  uint32_t width, height;
  std::function<void(BitWriter&, StreamWriter&)> write;  // everything after the plain trees
  std::vector<Square> written;
  // When false, PlainTrees is not written first, and `write` must produce the tree data itself.
  bool treesFirst = true;
};

// One row's refill: each kind gets the chunk given, or ends.
void Row(StreamWriter& s, std::vector<std::pair<uint32_t, std::vector<int32_t>>> chunks) {
  // Goes through every stream kind in order. Each kind gets the first chunk listed for it, or an
  // end marker, and entries whose kind is out of range are ignored. A failed WriteChunk ends only
  // this helper.
  for (uint32_t k = 0; k < kStreamKindCount; ++k) {
    auto it =
        std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) { return c.first == k; });
    if (it == chunks.end()) {
      s.WriteEnd(k);
    } else {
      ASSERT_TRUE(s.WriteChunk(k, it->second)) << s.error();
    }
  }
}

TEST(MalformedPlane, StopsAtTheFault) {
  const PlaneFault cases[] = {
      {"an explicit list repeats a symbol",
       32,
       8,
       [](BitWriter& w, StreamWriter&) {
         // Tree data written by hand, without PlainTrees, because the fault lies in the trees. The
         // last two 4-bit values both write symbol 10.
         for (int i = 0; i < 4; ++i) w.Put(0, 4);
         w.Put(1, 4), w.PutBit(1), w.Put(1, 3), w.Put(10, 4), w.Put(10, 4);
       },
       {},
       false},
      {"a count above the capacity",
       32,
       8,
       [](BitWriter& w, StreamWriter&) { w.Put(1023, 10); },
       {}},
      {"a type run past its count",
       32,
       8,
       [](BitWriter& w, StreamWriter&) { w.Put(3, 10), w.PutBit(0), w.Put(12, 4); },
       {}},
      {"a value from a finished stream",
       32,
       8,
       [](BitWriter&, StreamWriter& s) {
         // A 32-wide plane has 4 blocks but only 2 colours. Type 6 takes one colour and fills its
         // 8x8 block, as the expected squares show, so the third block finds the colour stream
         // finished.
         Row(s, {{kBlockTypes, {6, 6, 6, 6}}, {kColors, {10, 20}}});
       },
       {{0, 0, 8, 10}, {8, 0, 8, 20}}},
      {"a type from a used-up chunk",
       32,
       8,
       [](BitWriter&, StreamWriter& s) {
         // Colours to spare but only two types, so the third block has no type left in its chunk.
         Row(s, {{kBlockTypes, {6, 6}}, {kColors, {10, 20, 30, 40}}});
       },
       {{0, 0, 8, 10}, {8, 0, 8, 20}}},
      {"a motion source above the plane",
       32,
       8,
       [](BitWriter&, StreamWriter& s) {
         // Block 1 reads motion (0, -1) from row y = -1, which lies above the plane. Only block 0
         // is kept.
         Row(s, {{kBlockTypes, {6, 2, 6, 6}},
                 {kColors, {10, 1, 1}},
                 {kMotionX, {0}},
                 {kMotionY, {-1}}});
       },
       {{0, 0, 8, 10}}},
      {"a motion source past the right edge",
       32,
       8,
       [](BitWriter&, StreamWriter& s) {
         // Block 3 at x = 24 with motion x 9 would read columns 33 to 40 of a 32-wide plane. The
         // first three fills stay.
         Row(s,
             {{kBlockTypes, {6, 6, 6, 4}}, {kColors, {1, 2, 3}}, {kMotionX, {9}}, {kMotionY, {0}}});
       },
       {{0, 0, 8, 1}, {8, 0, 8, 2}, {16, 0, 8, 3}}},
      {"runs past the block's 64 samples",
       8,
       8,
       [](BitWriter& w, StreamWriter& s) {
         // The runs total more than 64 whichever way they are counted, so the single block is left
         // unwritten.
         Row(s, {{kBlockTypes, {3}}, {kColors, {1, 2, 3, 4, 5}}, {kRuns, {15, 15, 15, 13, 15}}});
         w.Put(0, 4);
         for (int i = 0; i < 5; ++i) w.PutBit(1);
       },
       {}},
      {"a Scaled area past the right edge",
       24,
       16,
       [](BitWriter&, StreamWriter& s) {
         // 16x16 Scaled areas in a 24-wide plane: the first covers x 0 to 15 with colour 7, and
         // the second would reach x 31.
         Row(s, {{kBlockTypes, {1, 1}}, {kSubBlockTypes, {6}}, {kColors, {7}}});
       },
       {{0, 0, 16, 7}}},
      {"a Scaled area past the bottom edge",
       16,
       8,
       [](BitWriter&, StreamWriter& s) {
         // A 16-high Scaled area cannot fit in an 8-row plane, so nothing is written.
         Row(s, {{kBlockTypes, {1}}, {kSubBlockTypes, {6}}, {kColors, {7}}});
       },
       {}},
  };
  for (const PlaneFault& c : cases) {
    BitWriter w;
    encode::PlaneTrees trees;
    if (c.treesFirst) test::PlainTrees(w);
    StreamWriter streams(&w, trees, c.width, false);
    c.write(w, streams);
    const std::vector<uint8_t>& data = w.Finish();

    // 0xEE marks every sample the decoder never wrote. The zero reference keeps motion reads well
    // defined, and 32 columns give the mask pitch of 2 set below.
    std::vector<uint8_t> dst(c.width * c.height, 0xEE), ref(c.width * c.height, 0), mask(8, 0);
    std::vector<std::vector<uint8_t>> buffers;
    uint8_t* pointers[kStreamKindCount];
    for (uint32_t k = 0; k < kStreamKindCount; ++k) {
      // Stream buffers come from VideoStreamBufferSize for each kind at this width, as the decoder
      // expects.
      buffers.emplace_back(VideoStreamBufferSize(k, c.width), 0);
      pointers[k] = buffers.back().data();
    }
    PlaneTarget t;
    t.dst = dst.data();
    t.ref = ref.data();
    t.width = c.width;
    t.height = c.height;
    t.pitch = c.width;
    t.mask = mask.data();
    t.maskPitch = 2;
    const PlaneEnd end = DecodePlane(t, data.data(), data.size(), 0, pointers);
    // Every case must report its plane as abandoned, as well as leaving the expected bytes.
    EXPECT_TRUE(end.abandoned) << c.what;

    std::vector<uint8_t> expected(c.width * c.height, 0xEE);
    for (const Square& s : c.written) {
      for (uint32_t y = s.y; y < s.y + s.size; ++y)
        std::fill_n(&expected[y * c.width + s.x], s.size, s.value);
    }
    EXPECT_EQ(dst, expected) << c.what;
  }
}

// Frames with a fault in their layout: the planes before it decode, those after it do not.
TEST(MalformedFrame, SizeWordsPointingPastTheData) {
  FrameChoice f = encode::MakeFrameChoice(36, 20, true);
  for (encode::PlaneChoice* p : {&f.alpha, &f.luma, &f.chroma[0], &f.chroma[1]}) {
    for (encode::BlockChoice& b : p->blocks) {
      b.type = kFill;
      b.colors[0] = 200;
    }
  }
  FrameLayout layout;
  layout.alpha = true;
  std::vector<uint8_t> good;
  std::string error;
  ASSERT_TRUE(encode::WriteFramePicture(f, layout, &good, &error)) << error;
  uint32_t alphaSize;
  // The first four bytes are the alpha size word, read in host byte order. The loop also
  // overwrites the word at offset alphaSize, which the comment below takes as the luma size.
  std::memcpy(&alphaSize, good.data(), 4);

  for (size_t word : {size_t{0}, size_t{alphaSize}}) {
    std::vector<uint8_t> data = good;
    // Far beyond the data, so each overwritten size sends the decoder past the end.
    const uint32_t wild = 0xFFFFFFF0;
    std::memcpy(&data[word], &wild, 4);
    Decoder d(36, 20);
    // A fresh decoder of the same size supplies the buffer bytes that planes which do not decode
    // must keep.
    Decoder before(36, 20);
    d.Decode(data, 0, kFlagDecodeAlpha, kFlagDecodeAlpha);
    // Alpha holds 200 in both cases, including the one where its own size word is the wild one.
    EXPECT_EQ(d.alphas[0].data()[0], 200);
    const uint8_t* luma = d.pictures[0].data();
    const uint8_t* chroma = luma + 48 * 32;
    // Past a wild alpha size the luma data reads as zeros (the plane stops at once); past a
    // wild luma size, the chroma data does.
    EXPECT_EQ(luma[0], word == 0 ? before.pictures[0].data()[0] : 200) << word;
    EXPECT_EQ(chroma[0], before.pictures[0].data()[48 * 32]) << word;
    EXPECT_TRUE(d.GuardsIntact());
  }
}

// Each plane that stops at a fault is reported, whatever the layout; the others decode as if
// nothing had happened, and an abandoned plane keeps what its buffer held.
TEST(MalformedFrame, ReportsTheAbandonedPlanes) {
  struct Layout {
    const char* name;
    bool alpha, compat, gray;
  } const layouts[] = {{"alpha", true, false, false},
                       {"plain", false, false, false},
                       {"compat alpha", true, true, false},
                       {"compat gray", false, true, true}};
  // Damage sets include none, single planes and combinations. Bits for planes a layout lacks are
  // expected to go unreported, hence damage & present below.
  const uint32_t damages[] = {0,
                              kVideoPlaneAlpha,
                              kVideoPlaneLuma,
                              kVideoPlaneChroma1,
                              kVideoPlaneChroma2,
                              kVideoPlaneChroma1 | kVideoPlaneChroma2,
                              kVideoPlaneAlpha | kVideoPlaneLuma | kVideoPlaneChroma2};
  // One colour per plane: alpha 11, luma 22, chroma 33 and 44.
  const uint8_t colors[4] = {11, 22, 33, 44};
  for (const Layout& l : layouts) {
    for (const uint32_t damaged : damages) {
      SCOPED_TRACE(std::string(l.name) + ", damaged " + std::to_string(damaged));
      FrameLayout layout;
      layout.alpha = l.alpha;
      layout.versionCompat = l.compat;
      layout.grayscale = l.gray;
      const std::vector<uint8_t> data = test::FilledPicture(36, 20, layout, colors, damaged);
      ASSERT_FALSE(data.empty());
      const uint32_t present = (l.alpha ? kVideoPlaneAlpha : 0) | kVideoPlaneLuma |
                               (l.gray ? 0 : kVideoPlaneChroma1 | kVideoPlaneChroma2);
      const uint32_t flags = (l.alpha ? kFlagDecodeAlpha : 0) |
                             (l.compat ? kFlagVersionCompat : 0) | (l.gray ? kFlagGrayscale : 0);
      Decoder d(36, 20);
      Decoder before(36, 20);
      // The header flags leave out the compat bit, and the return value must list exactly the
      // damaged planes that exist.
      EXPECT_EQ(d.Decode(data, 0, flags, flags & ~kFlagVersionCompat), damaged & present);
      // The first sample of each plane: its colour, or the buffer's old byte when abandoned.
      const size_t at[4] = {0, 0, 48 * 32, 48 * 32 + 24 * 16};
      const uint32_t bits[4] = {kVideoPlaneAlpha, kVideoPlaneLuma, kVideoPlaneChroma1,
                                kVideoPlaneChroma2};
      for (int i = 0; i < 4; ++i) {
        if (!(present & bits[i])) continue;
        const uint8_t got = i == 0 ? d.alphas[0].data()[at[i]] : d.pictures[0].data()[at[i]];
        const uint8_t old =
            i == 0 ? before.alphas[0].data()[at[i]] : before.pictures[0].data()[at[i]];
        EXPECT_EQ(got, damaged & bits[i] ? old : colors[i]) << "plane " << i;
      }
    }
  }
  // The alpha plane in the data but not asked for is neither decoded nor reported.
  FrameLayout layout;
  layout.alpha = true;
  // Damages only the alpha plane, which the decode flags do not ask for, so 0 planes are reported.
  const std::vector<uint8_t> data = test::FilledPicture(36, 20, layout, colors, kVideoPlaneAlpha);
  Decoder d(36, 20);
  EXPECT_EQ(d.Decode(data, 0, 0, kFlagDecodeAlpha), 0u);
}

// Each case changes one of the four sizes from the 36x20 / 48x32 that the buffers were made for.
// The buffers are sized for 36x20 either way, and picture 0 must come out unchanged.
TEST(MalformedFrame, SizesThatDoNotBelongTogetherDecodeNothing) {
  const std::vector<uint8_t> data(64, 0x55);
  struct Case {
    uint32_t width, height, alignedWidth, alignedHeight;
  };
  for (const Case& c : {Case{36, 20, 40, 32}, Case{36, 20, 48, 24}, Case{50, 20, 48, 32},
                        Case{36, 40, 48, 32}, Case{0xFFFFFFFF, 20, 48, 32}}) {
    Decoder d(36, 20);
    Decoder before(36, 20);
    DecodeFrameVideo(d.pictures[0].data(), d.pictures[1].data(), d.alphas[0].data(),
                     d.alphas[1].data(), d.mask->data(), c.width, c.height, c.alignedWidth,
                     c.alignedHeight, data.data(), 64, 1, d.streamPointers, 0, 0);
    EXPECT_TRUE(std::equal(d.pictures[0].data(), d.pictures[0].data() + d.pictures[0].size(),
                           before.pictures[0].data()));
  }
}

// Decodes damaged data and checks that nothing outside the buffers or the decoded areas moved.
class Damage : public testing::TestWithParam<std::pair<uint32_t, uint32_t>> {
 protected:
  // Writes into buffer 0 or 1 by the data size's parity, so both paths are exercised.
  void DecodeAndCheck(const std::vector<uint8_t>& data, uint32_t flags, uint32_t headerFlags) {
    const auto [w, h] = GetParam();
    Decoder d(w, h);
    Decoder before(w, h);
    d.Decode(data, static_cast<int>(data.size() % 2), flags, headerFlags);
    ASSERT_TRUE(d.GuardsIntact());
    ASSERT_EQ(d.mask->data()[d.sizes.blockCount], 0);  // the terminator
    // Rounds the picture up to whole 8x8 blocks: 100x50 gives 104x56 at pitch 112. Samples outside
    // that area, in the first alignedWidth × alignedHeight bytes of every buffer, must keep their
    // old values.
    const uint32_t w8 = (w + 7) & ~7u, h8 = (h + 7) & ~7u, pitch = d.sizes.alignedWidth;
    for (int i = 0; i < 2; ++i) {
      for (uint32_t y = 0; y < d.sizes.alignedHeight; ++y) {
        for (uint32_t x = 0; x < pitch; ++x) {
          if (x < w8 && y < h8) continue;
          ASSERT_EQ(d.pictures[i].data()[y * pitch + x], before.pictures[i].data()[y * pitch + x]);
          ASSERT_EQ(d.alphas[i].data()[y * pitch + x], before.alphas[i].data()[y * pitch + x]);
        }
      }
    }
  }

  // A valid frame of random blocks, with a random layout.
  std::vector<uint8_t> ValidFrame(std::mt19937& rng, uint32_t* flags, uint32_t* headerFlags,
                                  bool wildMotion) {
    const auto [w, h] = GetParam();
    // Alpha one time in two, grayscale one in four, compat one in two. All three are drawn from
    // the caller's engine, so each round repeats.
    const bool alpha = rng() % 2, gray = rng() % 4 == 0, compat = rng() % 2;
    FrameChoice f = encode::MakeFrameChoice(w, h, alpha);
    test::Generator gen(rng(), compat);
    // A start cursor of 0 to 17, and a single used set shared by all planes.
    int next = static_cast<int>(rng() % 18);
    std::set<int> used;
    // All four planes get blocks whatever the layout says.
    for (encode::PlaneChoice* p : {&f.alpha, &f.luma, &f.chroma[0], &f.chroma[1]}) {
      gen.Fill(*p, &next, &used);
      for (encode::BlockChoice& b : p->blocks) {
        if (wildMotion) {
          // Motion in -15 to 15 on each axis, which is wide enough to point outside the picture.
          b.motionX = static_cast<int8_t>(static_cast<int32_t>(rng() % 31) - 15);
          b.motionY = static_cast<int8_t>(static_cast<int32_t>(rng() % 31) - 15);
        }
      }
    }
    FrameLayout layout;
    layout.alpha = alpha;
    layout.grayscale = gray;
    layout.versionCompat = compat;
    std::vector<uint8_t> data;
    std::string error;
    EXPECT_TRUE(encode::WriteFramePicture(f, layout, &data, &error)) << error;
    *headerFlags = (alpha ? kFlagDecodeAlpha : 0) | (gray ? kFlagGrayscale : 0);
    *flags = *headerFlags | (compat ? kFlagVersionCompat : 0);
    return data;
  }
};

TEST_P(Damage, TruncatedAndFlippedFrames) {
  // Seeded from the size: 100x50 gives 750, 36x20 gives 272, 8x8 gives 64.
  std::mt19937 rng(GetParam().first * 7 + GetParam().second);
  for (int round = 0; round < 6; ++round) {
    uint32_t flags = 0, headerFlags = 0;
    const std::vector<uint8_t> valid = ValidFrame(rng, &flags, &headerFlags, false);
    // The step is 1 + size/40, which gives about 40 prefixes starting with empty data.
    for (size_t cut = 0; cut < valid.size(); cut += 1 + valid.size() / 40) {
      DecodeAndCheck(std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<long>(cut)),
                     flags, headerFlags);
    }
    for (int flip = 0; flip < 40; ++flip) {
      std::vector<uint8_t> data = valid;
      // One to four single-bit flips; two flips of the same bit cancel out.
      for (int n = 1 + static_cast<int>(rng() % 4); n > 0; --n)
        data[rng() % data.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      DecodeAndCheck(data, flags, headerFlags);
    }
  }
}

TEST_P(Damage, RandomBytesHugeCountsAndWildMotion) {
  std::mt19937 rng(GetParam().first + GetParam().second * 3);
  for (int round = 0; round < 150; ++round) {
    // 0 to 2999 bytes. Fill 0 gives all ones, fill 1 all zeros, and fills 2 and 3 random bytes.
    std::vector<uint8_t> data(rng() % 3000);
    // Mostly random; sometimes all ones (every count at its largest) or all zeros.
    const uint32_t fill = rng() % 4;
    for (uint8_t& b : data) b = fill == 0 ? 0xFF : fill == 1 ? 0 : static_cast<uint8_t>(rng());
    // The decode flags and the header's alpha bit are drawn separately, so they often disagree.
    const uint32_t flags = rng() & (kFlagVersionCompat | kFlagGrayscale | kFlagDecodeAlpha);
    DecodeAndCheck(data, flags, rng() % 2 ? kFlagDecodeAlpha : 0);
  }
  for (int round = 0; round < 10; ++round) {
    uint32_t flags = 0, headerFlags = 0;
    // Otherwise valid frames whose blocks carry random motion.
    DecodeAndCheck(ValidFrame(rng, &flags, &headerFlags, true), flags, headerFlags);
  }
}

// 8x8 is a single block; 36x20 and 100x50 are not multiples of 16.
INSTANTIATE_TEST_SUITE_P(
    Sizes, Damage, testing::Values(std::pair{100u, 50u}, std::pair{36u, 20u}, std::pair{8u, 8u}),
    [](const auto& info) {
      // Names each case as width x height, such as "100x50".
      return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
    });

}  // namespace
}  // namespace vexo
