// The nine value streams: sizes, chunk codings, refills, and the stream writer read back.
#include "video/value_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>

#include "encode/video_streams.h"
#include "vexo/video.h"
#include "video_test_util.h"

namespace vexo {
namespace {

using namespace video;
using encode::BitWriter;
using encode::ChunkForm;
using test::BitsConsumed;
using test::FromBits;

// n bits of v in reading order, as FromBits takes them.
std::string Field(uint32_t v, uint32_t n) {
  std::string s;
  // Bit i of v goes to position i, lowest first: Field(5, 4) is "1010 ". FromBits skips the
  // trailing space, which only keeps fields readable.
  for (uint32_t i = 0; i < n; ++i) s += (v >> i) & 1 ? '1' : '0';
  return s + ' ';
}

// One zeroed buffer per stream kind, sized for the given aligned width; pointers is the array
// BeginPlane takes, valid while this object lives.
struct Buffers {
  explicit Buffers(uint32_t alignedWidth) {
    for (uint32_t k = 0; k < kStreamKindCount; ++k) {
      storage[k].assign(VideoStreamBufferSize(k, alignedWidth), 0);
      pointers[k] = storage[k].data();
    }
  }
  std::vector<uint8_t> storage[kStreamKindCount];
  uint8_t* pointers[kStreamKindCount];
};

std::vector<int32_t> Values(const ValueStream& s, uint32_t kind) {
  std::vector<int32_t> v;
  // Only the s.end values decoded so far are read, from the start of the buffer.
  for (uint32_t i = 0; i < s.end; ++i) {
    if (kind == kDcIntra || kind == kDcInter) {
      uint16_t w;
      // DC kinds store 16-bit words. memcpy reads them without alignment needs; inter DC is taken
      // as signed, while intra stays 0..65535.
      std::memcpy(&w, s.buffer + 2 * i, 2);
      v.push_back(kind == kDcInter ? static_cast<int16_t>(w) : w);
    } else {
      // Motion bytes are signed; every other kind reads as an unsigned byte.
      v.push_back(kind == kMotionX || kind == kMotionY ? static_cast<int8_t>(s.buffer[i])
                                                       : s.buffer[i]);
    }
  }
  return v;
}

TEST(StreamSizes, FollowThePlaneWidth) {
  struct Case {
    uint32_t width;
    uint32_t bits[kStreamKindCount];
  };
  const Case cases[] = {
      {640, {10, 10, 13, 11, 10, 10, 10, 10, 13}},
      {320, {10, 10, 12, 10, 10, 10, 10, 10, 12}},
      // SubBlockTypes counts on half the padded width: 8 wide leaves 512 - 1, 9 bits.
      {8, {10, 9, 10, 10, 10, 10, 10, 10, 10}},
      {100000, {14, 13, 15, 15, 14, 14, 14, 14, 15}},
  };
  for (const Case& c : cases) {
    // The count field grows with the plane width: at 640 BlockTypes needs 10 bits, at 100000 it
    // needs 14.
    for (uint32_t k = 0; k < kStreamKindCount; ++k)
      EXPECT_EQ(StreamLengthBits(k, c.width), c.bits[k]) << c.width << " kind " << k;
  }
  // Buffers hold the capacity of the widest plane, rounded up to whole words.
  const uint32_t sizes640[] = {592, 552, 5632, 1152, 592, 592, 1184, 1184, 4352};
  const uint32_t sizes112[] = {528, 520, 1408, 624, 528, 528, 1052, 1052, 1184};
  for (uint32_t k = 0; k < kStreamKindCount; ++k) {
    EXPECT_EQ(VideoStreamBufferSize(k, 640), sizes640[k]) << k;
    EXPECT_EQ(VideoStreamBufferSize(k, 112), sizes112[k]) << k;
    // A buffer sized for 112 must hold every value a 104-wide plane can carry, since 104 pads up
    // to 112.
    EXPECT_GE(VideoStreamBufferSize(k, 112), StreamCapacity(k, 104) * StreamElementBytes(k));
  }
  // Kind 9 is past the last kind, so its buffer size is 0.
  EXPECT_EQ(VideoStreamBufferSize(9, 640), 0u);
}

TEST(PictureSizes, PadHalfSizesToEight) {
  struct Case {
    uint32_t w, h;
    PictureSizes s;
  };
  const Case cases[] = {
      {640, 480, {320, 240, 640, 480, 40, 1200}},
      {100, 50, {56, 32, 112, 64, 7, 28}},
      {8, 8, {8, 8, 16, 16, 1, 1}},
      {36, 20, {24, 16, 48, 32, 3, 6}},
      {1280, 720, {640, 360, 1280, 720, 80, 3600}},
      // Past 32 bits the sizes saturate, so that planning them fails.
      {0xFFFFFFFF, 16, {0x80000000, 8, 0xFFFFFFFF, 16, 0x10000000, 0x10000000}},
  };
  // Sizes come from the chroma plane. 100x50 halves to 50x25, padded to 56x32; the aligned size is
  // twice that, 112x64. Its blocks are 56 / 8 = 7 across and 7 x 4 = 28 in all.
  for (const Case& c : cases) {
    PictureSizes s;
    PictureSizesCompute(c.w, c.h, &s);
    EXPECT_EQ(s.chromaWidth, c.s.chromaWidth) << c.w;
    EXPECT_EQ(s.chromaHeight, c.s.chromaHeight) << c.h;
    EXPECT_EQ(s.alignedWidth, c.s.alignedWidth) << c.w;
    EXPECT_EQ(s.alignedHeight, c.s.alignedHeight) << c.h;
    EXPECT_EQ(s.blocksAcross, c.s.blocksAcross) << c.w;
    EXPECT_EQ(s.blockCount, c.s.blockCount) << c.w;
  }
}

// Hand-made chunks of one kind in a 64-wide plane (every count field 10 bits, plain trees);
// the other kinds end at once.
struct ChunkCase {
  const char* what;
  uint32_t kind;
  std::string bits;  // count and values
  bool valid;
  std::vector<int32_t> values;
  // Passed to BeginPlane; the two colour cases with identical bits decode differently only through
  // this flag.
  bool signMagnitude = false;
};

TEST(ValueStreams, DecodeEveryChunkCoding) {
  const ChunkCase cases[] = {
      {"symbol 5 then a run of 8",
       kBlockTypes,
       Field(9, 10) + "0" + Field(5, 4) + Field(13, 4),
       true,
       {5, 5, 5, 5, 5, 5, 5, 5, 5}},
      {"a run first repeats 0", kBlockTypes, Field(4, 10) + "0" + Field(12, 4), true, {0, 0, 0, 0}},
      {"a run past the count", kBlockTypes, Field(3, 10) + "0" + Field(12, 4), false, {}},
      {"type fill", kSubBlockTypes, Field(5, 10) + "1" + Field(14, 4), true, {14, 14, 14, 14, 14}},
      {"inter DC deltas",
       kDcInter,
       Field(3, 10) + Field(5, 10) + "1" + Field(2, 4) + Field(3, 2) + "0" + Field(0, 2),
       true,
       {-5, -2, -2}},
      {"intra DC repeat",
       kDcIntra,
       Field(2, 10) + Field(2047, 11) + Field(0, 4),
       true,
       {2047, 2047}},
      {"intra DC wraps",
       kDcIntra,
       Field(2, 10) + Field(0, 11) + Field(15, 4) + Field(1, 15) + "1",
       true,
       {0, 65535}},
      {"DC groups of 8",
       kDcIntra,
       Field(10, 10) + Field(100, 11) + Field(1, 4) + "10 10 10 10 10 10 10 10 " + Field(1, 4) +
           "10",
       true,
       {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}},
      {"colour", kColors, Field(1, 10) + "0" + Field(8, 4) + Field(5, 4), true, {0x85}},
      {"sign-magnitude colour",
       kColors,
       Field(1, 10) + "0" + Field(8, 4) + Field(5, 4),
       true,
       {123},
       true},
      {"sign-magnitude fill",
       kColors,
       Field(3, 10) + "1" + Field(7, 4) + Field(15, 4),
       true,
       {255, 255, 255},
       true},
      {"nibble pairs", kPatterns, Field(1, 10) + Field(0xA, 4) + Field(0x5, 4), true, {0x5A}},
      {"motion symbols",
       kMotionX,
       Field(2, 10) + "0" + Field(3, 4) + "1" + Field(0, 4),
       true,
       {-3, 0}},
      {"motion fill", kMotionY, Field(3, 10) + "1" + Field(7, 4) + "0", true, {7, 7, 7}},
      {"run symbols", kRuns, Field(2, 10) + "0" + Field(15, 4) + Field(1, 4), true, {15, 1}},
      {"run fill", kRuns, Field(3, 10) + "1" + Field(9, 4), true, {9, 9, 9}},
      {"a count above the capacity", kBlockTypes, Field(600, 10), false, {}},
  };
  // Each case builds a whole plane: 92 zero bits of plain trees, then one count field per kind.
  // The case's kind carries its chunk, and every other kind has a count of 0 that ends it.
  for (const ChunkCase& c : cases) {
    std::string bits(92, '0');  // plain trees
    for (uint32_t k = 0; k < kStreamKindCount; ++k) bits += k == c.kind ? c.bits : Field(0, 10);
    const std::vector<uint8_t> data = FromBits(bits.c_str());
    Buffers buffers(64);
    PlaneStreams p;
    BitReader r = BitReaderAt(data.data(), data.size(), 0);
    // BeginPlane reads only the trees; counts and chunks are read by RefillRow, which is where
    // invalid chunks must fail.
    ASSERT_TRUE(BeginPlane(r, &p, buffers.pointers, 64, c.signMagnitude)) << c.what;
    ASSERT_EQ(RefillRow(r, &p), c.valid) << c.what;
    // An invalid case is checked only for the failure, not for values or bits consumed.
    if (!c.valid) continue;
    EXPECT_EQ(Values(p.streams[c.kind], c.kind), c.values) << c.what;
    size_t digits = 0;
    // Spaces are not bits, so digits is the exact bit count of the plane; matching BitsConsumed
    // shows the reader took no padding and no bit past the chunk.
    for (char ch : bits) digits += ch != ' ';
    EXPECT_EQ(BitsConsumed(r), digits) << c.what;
  }
}

TEST(ValueStreams, RefillOnlyUsedUpAndUnfinishedStreams) {
  // Row 1: BlockTypes gets 2 values, the others end. Row 2 (one value taken): nothing is read.
  // Row 3 (both taken): a new count is read.
  std::string bits(92, '0');
  // Count 2, fill form, symbol 6: two values in the first chunk.
  bits += Field(2, 10) + "1" + Field(6, 4);
  for (uint32_t k = 1; k < kStreamKindCount; ++k) bits += Field(0, 10);
  // The later chunk is count 1 and a fill of 9: 10 + 1 + 4 = 15 bits, the amount the third refill
  // must consume.
  bits += Field(1, 10) + "1" + Field(9, 4);
  const std::vector<uint8_t> data = FromBits(bits.c_str());
  Buffers buffers(64);
  PlaneStreams p;
  BitReader r = BitReaderAt(data.data(), data.size(), 0);
  ASSERT_TRUE(BeginPlane(r, &p, buffers.pointers, 64, false));
  ASSERT_TRUE(RefillRow(r, &p));
  // Take returns the next value of a stream, or null when none is left.
  ASSERT_NE(Take(p.streams[kBlockTypes], 1), nullptr);
  const uint64_t before = BitsConsumed(r);
  // One value is still waiting, so this refill reads nothing.
  ASSERT_TRUE(RefillRow(r, &p));
  EXPECT_EQ(BitsConsumed(r), before);
  ASSERT_NE(Take(p.streams[kBlockTypes], 1), nullptr);
  // The stream is used up and its last count was not 0, so a new count is read.
  ASSERT_TRUE(RefillRow(r, &p));
  EXPECT_EQ(BitsConsumed(r), before + 15);
  const uint8_t* v = Take(p.streams[kBlockTypes], 1);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(*v, 9);
  // Finished streams yield nothing, and used-up ones nothing more.
  EXPECT_EQ(Take(p.streams[kColors], 1), nullptr);
  EXPECT_EQ(Take(p.streams[kBlockTypes], 1), nullptr);
  uint16_t dc;
  // TakeWord is the 16-bit form for the DC kinds; the intra DC stream ended, so it fails.
  EXPECT_FALSE(TakeWord(p.streams[kDcIntra], &dc));
}

// The high nibble of a colour is coded with the tree of the previous colour's high nibble: that
// choice carries from chunk to chunk and starts again at 0 in every plane. Trees 5 and 9 read
// the one bit 0 as 9; every other tree is plain.
TEST(ValueStreams, ColourHighTreeFollowsThePreviousColourAcrossChunks) {
  const std::string special = "1000 1 000 1001 ";  // shape 1, the list (9): slot 0 is 9
  std::string header = "0000 0000 ";
  // The sixteen trees t numbers sit between two plain trees and five more, 23 in all as in the
  // plain 92-bit header; only trees 5 and 9 differ from plain.
  for (int t = 0; t < 16; ++t) header += t == 5 || t == 9 ? special : "0000 ";
  header += "0000 0000 0000 0000 0000 ";
  const std::string others = Field(0, 10) + Field(0, 10);  // BlockTypes and SubBlockTypes end
  // Zero counts for the six kinds after Colors, ending them.
  const std::string after =
      Field(0, 10) + Field(0, 10) + Field(0, 10) + Field(0, 10) + Field(0, 10) + Field(0, 10);
  // Plane 1, row 1: 0x53 with tree 0; row 2: high 9 with tree 5 (one bit), low 4.
  std::string bits = header + others + Field(1, 10) + "0" + Field(5, 4) + Field(3, 4) + after;
  // Second row, Colors only: count 1 and coded, then the single bit 0. That bit reads as high
  // nibble 9 because the previous high nibble 5 selects tree 5; low nibble 4 gives 0x94.
  bits += Field(1, 10) + "0" + "0" + Field(4, 4);
  // Plane 2 begins with tree 0 again: 0x5A, not a code of tree 9.
  const size_t plane2 = bits.size();
  bits += header + others + Field(1, 10) + "0" + Field(5, 4) + Field(10, 4) + after;
  std::string first(bits, 0, plane2), second(bits, plane2);
  Buffers buffers(64);
  PlaneStreams p;
  const std::vector<uint8_t> data1 = FromBits(first.c_str()), data2 = FromBits(second.c_str());
  BitReader r = BitReaderAt(data1.data(), data1.size(), 0);
  ASSERT_TRUE(BeginPlane(r, &p, buffers.pointers, 64, false));
  ASSERT_TRUE(RefillRow(r, &p));
  EXPECT_EQ(Values(p.streams[kColors], kColors), std::vector<int32_t>{0x53});
  ASSERT_NE(Take(p.streams[kColors], 1), nullptr);
  ASSERT_TRUE(RefillRow(r, &p));
  EXPECT_EQ(Values(p.streams[kColors], kColors), std::vector<int32_t>{0x94});
  r = BitReaderAt(data2.data(), data2.size(), 0);
  // A new plane resets the tree choice to 0, so high nibble 5 is read plainly although the last
  // high nibble was 9.
  ASSERT_TRUE(BeginPlane(r, &p, buffers.pointers, 64, false));
  ASSERT_TRUE(RefillRow(r, &p));
  EXPECT_EQ(Values(p.streams[kColors], kColors), std::vector<int32_t>{0x5A});
}

// Random values a kind can carry; equal ones for fills.
std::vector<int32_t> RandomValues(uint32_t kind, uint32_t count, bool equal, bool signMagnitude,
                                  std::mt19937& rng) {
  auto one = [&]() -> int32_t {
    switch (kind) {
      case kBlockTypes:
      case kSubBlockTypes:
        // Outside fills only types 0..11 are drawn, because the writer refuses 12 and up unless
        // the chunk is a fill.
        return static_cast<int32_t>(rng() % (equal ? 16 : 12));
      case kColors:
        // Sign-magnitude colours cannot be 0, so they are drawn from 1..255.
        return static_cast<int32_t>(signMagnitude ? 1 + rng() % 255 : rng() % 256);
      case kPatterns:
        return static_cast<int32_t>(rng() % 256);
      case kMotionX:
      case kMotionY:
        // Motion values stay in -15..15; 16 is refused.
        return static_cast<int32_t>(rng() % 31) - 15;
      case kDcIntra:
        // A first intra DC must fit 11 bits, 0..2047; a first inter DC lies in -1023..1023.
        return static_cast<int32_t>(rng() % 2048);
      case kDcInter:
        return static_cast<int32_t>(rng() % 2047) - 1023;
      default:
        return static_cast<int32_t>(rng() % 16);
    }
  };
  std::vector<int32_t> v(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (equal && i > 0) {
      v[i] = v[0];
    } else if (i > 0 && rng() % 3 == 0) {
      v[i] = v[i - 1];  // repeats, so that type runs occur
    } else if (i > 0 && kind == kDcIntra) {
      // Later intra DC values step by -32767..32767 and wrap to 16 bits, so neighbours are never
      // 0x8000 apart, a gap the writer refuses.
      v[i] = static_cast<int32_t>(
          static_cast<uint16_t>(v[i - 1] + static_cast<int32_t>(rng() % 65535) - 32767));
    } else {
      v[i] = one();
    }
  }
  return v;
}

encode::TreeCode RandomTree(std::mt19937& rng) {
  std::array<uint8_t, 16> map;
  std::iota(map.begin(), map.end(), 0);
  const uint8_t shape = static_cast<uint8_t>(rng() % 16);
  // Shape 0 keeps the identity symbol map, as the plain tree; any other shape gets a shuffled map.
  if (shape != 0) std::shuffle(map.begin(), map.end(), rng);
  return encode::MakeTree(shape, map);
}

TEST(StreamWriter, EveryKindAndCodingReadsBack) {
  std::mt19937 rng(3);
  for (int round = 0; round < 60; ++round) {
    // Widths run from 8 to 1024 in powers of two, plus 0, 8 or 16, so widths that are not
    // multiples of 16 occur.
    const uint32_t width = (8u << (rng() % 8)) + 8 * (rng() % 3);
    const bool signMagnitude = rng() % 2;
    encode::PlaneTrees trees;
    for (auto& t : trees.streams) t = RandomTree(rng);
    for (auto& t : trees.colorHigh) t = RandomTree(rng);
    BitWriter w;
    encode::WritePlaneTrees(w, trees);
    encode::StreamWriter streams(&w, trees, width, signMagnitude);
    std::vector<int32_t> expected[kStreamKindCount];
    for (uint32_t k = 0; k < kStreamKindCount; ++k) {
      // Counts stay within the kind's capacity at this width, and at most 700 to keep rounds
      // short.
      const uint64_t capacity = std::min<uint64_t>(StreamCapacity(k, width), 700);
      const uint32_t count = static_cast<uint32_t>(1 + rng() % capacity);
      // Patterns and DC kinds never get the fill form; every other kind gets it in about one chunk
      // of four.
      const bool fill = k != kPatterns && k != kDcIntra && k != kDcInter && rng() % 4 == 0;
      expected[k] = RandomValues(k, count, fill, signMagnitude, rng);
      // kAuto leaves the coding to the writer, so both its own choices and forced ones are read
      // back.
      const ChunkForm form = fill        ? ChunkForm::kFill
                             : rng() % 2 ? ChunkForm::kCoded
                                         : ChunkForm::kAuto;
      ASSERT_TRUE(streams.WriteChunk(k, expected[k], form))
          << "kind " << k << ": " << streams.error();
    }
    // The bit count is taken before Finish pads to a word, so it is exactly what the reader must
    // consume.
    const uint64_t bits = w.BitCount();
    const std::vector<uint8_t>& data = w.Finish();
    // Buffers take the aligned width, the plane width rounded up to 16.
    Buffers buffers((width + 15) & ~15u);
    PlaneStreams p;
    BitReader r = BitReaderAt(data.data(), data.size(), 0);
    ASSERT_TRUE(BeginPlane(r, &p, buffers.pointers, width, signMagnitude));
    ASSERT_TRUE(RefillRow(r, &p));
    for (uint32_t k = 0; k < kStreamKindCount; ++k) {
      std::vector<int32_t> want = expected[k];
      // Values reads intra DC as unsigned words, so expected values are put in the same range.
      if (k == kDcIntra) {
        for (int32_t& v : want) v = static_cast<uint16_t>(v);
      }
      EXPECT_EQ(Values(p.streams[k], k), want) << "kind " << k << " width " << width;
    }
    EXPECT_EQ(BitsConsumed(r), bits);
  }
}

TEST(StreamWriter, RefusesValuesItCannotCode) {
  struct Case {
    const char* what;
    uint32_t kind;
    std::vector<int32_t> values;
    ChunkForm form;
    bool signMagnitude;
  };
  const Case cases[] = {
      {"colour 0 as sign and magnitude", kColors, {5, 0}, ChunkForm::kAuto, true},
      {"type 12 among others", kBlockTypes, {12, 3}, ChunkForm::kAuto, false},
      {"type 12 value by value", kBlockTypes, {12, 12}, ChunkForm::kCoded, false},
      {"first intra DC past 11 bits", kDcIntra, {2048}, ChunkForm::kAuto, false},
      {"first inter DC past 10 bits", kDcInter, {-1024}, ChunkForm::kAuto, false},
      {"DC values 0x8000 apart", kDcIntra, {0, 0x8000}, ChunkForm::kAuto, false},
      {"motion 16", kMotionX, {16}, ChunkForm::kAuto, false},
      {"a fill of unequal values", kRuns, {1, 2}, ChunkForm::kFill, false},
      {"a fill of patterns", kPatterns, {1, 1}, ChunkForm::kFill, false},
      {"no values", kRuns, {}, ChunkForm::kAuto, false},
      {"more than the capacity", kBlockTypes, std::vector<int32_t>(521, 1), ChunkForm::kAuto,
       false},
  };
  for (const Case& c : cases) {
    BitWriter w;
    encode::PlaneTrees trees;
    // Default plain trees and a 64-wide plane; each case must be refused with a message rather
    // than written.
    encode::StreamWriter streams(&w, trees, 64, c.signMagnitude);
    EXPECT_FALSE(streams.WriteChunk(c.kind, c.values, c.form)) << c.what;
    EXPECT_FALSE(streams.error().empty()) << c.what;
  }
}

}  // namespace
}  // namespace vexo
