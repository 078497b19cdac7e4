// The bit reader, the bit writer, the 16 code shapes and code-tree transmission.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "encode/bit_writer.h"
#include "encode/video_codes.h"
#include "video/bit_reader.h"
#include "video/code_tree.h"
#include "video_test_util.h"

namespace vexo {
namespace {

using encode::BitWriter;
using encode::TreeCode;
using encode::TreeForm;
using test::BitsConsumed;
using test::FromBits;
using video::BitReader;
using video::BitReaderAt;
using video::ReadBit;
using video::ReadBits;

TEST(BitReader, TakesBitsFromBitZeroOfLittleEndianWords) {
  const uint8_t a[] = {0xB4, 0, 0, 0};
  BitReader r = BitReaderAt(a, 4, 0);
  EXPECT_EQ(ReadBits(r, 4), 4u);
  EXPECT_EQ(ReadBits(r, 4), 11u);

  const uint8_t b[] = {0x01, 0, 0, 0};
  r = BitReaderAt(b, 4, 0);
  EXPECT_EQ(ReadBit(r), 1u);
  EXPECT_EQ(ReadBits(r, 3), 0u);

  // A field that straddles two words, from a start that is not 4-aligned.
  const uint8_t c[] = {0xEE, 0x00, 0x00, 0x00, 0xC0, 0x05, 0x00, 0x00, 0x00};
  r = BitReaderAt(c, sizeof c, 1);
  EXPECT_EQ(ReadBits(r, 14), 0u);
  EXPECT_EQ(ReadBits(r, 15), 0u);
  EXPECT_EQ(ReadBits(r, 6), 0x2Eu);  // bits 29-31 of the first word, then bits 0-2 of the next
}

TEST(BitReader, LoadsAWordOnlyWhenOneOfItsBitsIsUsed) {
  const std::vector<uint8_t> data(16, 0xFF);
  for (const auto& [bits, next] : {std::pair{64u, 8u}, {65u, 12u}, {32u, 4u}, {1u, 4u}}) {
    BitReader r = BitReaderAt(data.data(), data.size(), 0);
    for (uint32_t left = bits; left > 0;) {
      const uint32_t n = std::min(left, 13u);
      ReadBits(r, n);
      left -= n;
    }
    EXPECT_EQ(video::NextWord(r), next) << bits << " bits";
  }
  // Peeking for a code uses no bits; planes may start anywhere.
  BitReader r = BitReaderAt(data.data(), data.size(), 3);
  ReadBits(r, 30);
  EXPECT_EQ(video::Peek7(r), 0x7Fu);
  EXPECT_EQ(video::NextWord(r), 7u);
}

TEST(BitReader, ReadsZerosPastTheEnd) {
  const uint8_t data[] = {0xFF, 0xFF, 0xFF};
  BitReader r = BitReaderAt(data, sizeof data, 0);
  EXPECT_EQ(ReadBits(r, 15), 0x7FFFu);
  EXPECT_EQ(ReadBits(r, 15), 0x01FFu);  // 9 ones, then the missing byte
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ReadBits(r, 15), 0u);
  EXPECT_EQ(video::Peek7(r), 0u);
  // A reader that starts past the end never touches the data.
  r = BitReaderAt(data, sizeof data, 1000);
  EXPECT_EQ(ReadBits(r, 11), 0u);
}

TEST(BitWriter, WritesWhatTheReaderReads) {
  std::mt19937 rng(7);
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  BitWriter w;
  for (int i = 0; i < 5000; ++i) {
    const uint32_t n = rng() % 16;
    const uint32_t v = rng() & ((1u << n) - 1);
    fields.emplace_back(v, n);
    w.Put(v | (rng() << n), n);  // bits above n are ignored
  }
  const uint64_t bits = w.BitCount();
  const std::vector<uint8_t>& bytes = w.Finish();
  EXPECT_EQ(bytes.size(), (bits + 31) / 32 * 4);
  BitReader r = BitReaderAt(bytes.data(), bytes.size(), 0);
  for (const auto& [v, n] : fields) ASSERT_EQ(ReadBits(r, n), v);
  EXPECT_EQ(BitsConsumed(r), bits);
  EXPECT_EQ(video::NextWord(r), bytes.size());
}

TEST(CodeShapes, AreCompletePrefixCodesWithTheirLookupSizes) {
  const uint8_t longest[16] = {4, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 7, 7, 7};
  for (int t = 0; t < 16; ++t) {
    const video::Shape& s = video::kShapes[t];
    EXPECT_EQ(s.longest, longest[t]) << "shape " << t;
    uint32_t kraft = 0;  // in units of 2^-7
    for (const video::CodeWord& w : s.slots) kraft += 128u >> w.length;
    EXPECT_EQ(kraft, 128u) << "shape " << t;
    // Every lookahead resolves to the one slot whose word is its prefix.
    for (uint32_t i = 0; i < 128; ++i) {
      const uint8_t e = video::kShapeLookup[t][i];
      const video::CodeWord w = s.slots[e & 15];
      EXPECT_EQ(e >> 4, w.length);
      EXPECT_EQ(i & ((1u << w.length) - 1), w.bits) << "shape " << t << " lookahead " << i;
    }
  }
}

struct TreeCase {
  const char* bits;
  bool valid;
  std::array<uint8_t, 16> map;
};

TEST(CodeTree, ReadsEveryMapForm) {
  const TreeCase cases[] = {
      // Shape 0: the plain 4-bit numbers, nothing after the index.
      {"0000", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // Explicit list of n + 1 = 2 symbols, 9 and 3, then the rest ascending.
      {"1000 1 100 1001 1100", true, {9, 3, 0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15}},
      // Shuffle, d = 0, pair bits 1 0 0 0 0 0 0 1.
      {"1000 0 00 10000001", true, {1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 14}},
      // d = 1: pairs (0 1) (3 2) then the merge of the first two takes 0, 3, 1 (2 follows).
      {"1000 0 10 01000000 010 00 00 00",
       true,
       {0, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // d = 2: Q0 = (2 0 3 1), Q1 = (4 5 6 7), Q2 = (10 11 8 9), Q3 = (12 14 15 13); then
      // Q0 with Q1 takes all of Q0 first, Q2 with Q3 all of Q3 first.
      {"1000 0 01 00000000 101 00 11 011 0000 1111",
       true,
       {2, 0, 3, 1, 4, 5, 6, 7, 12, 14, 15, 13, 10, 11, 8, 9}},
      // d = 3: pairs (1 0) (2 3) ..., the Qs in order, R0 = Q0 and Q1 alternating from Q1,
      // R1 = Q3 then Q2, and the map all of R1 before R0.
      {"1000 0 11 10000000 00 00 00 00 1010101 1111 11111111",
       true,
       {12, 13, 14, 15, 8, 9, 10, 11, 4, 1, 5, 0, 6, 2, 7, 3}},
      // An explicit list that repeats a symbol would overflow the map.
      {"1000 1 100 0101 0101", false, {}},
  };
  for (const TreeCase& c : cases) {
    const std::vector<uint8_t> data = FromBits(c.bits);
    BitReader r = BitReaderAt(data.data(), data.size(), 0);
    video::CodeTree tree;
    ASSERT_EQ(video::ReadCodeTree(r, &tree), c.valid) << c.bits;
    if (!c.valid) continue;
    EXPECT_EQ(tree.map, c.map) << c.bits;
    size_t digits = 0;
    for (const char* p = c.bits; *p; ++p) digits += *p != ' ';
    EXPECT_EQ(BitsConsumed(r), digits) << c.bits;
  }
}

// A random map that the form can carry.
std::array<uint8_t, 16> MapFor(TreeForm form, std::mt19937& rng) {
  std::array<uint8_t, 16> map;
  std::iota(map.begin(), map.end(), 0);
  if (form == TreeForm::kList) {
    std::shuffle(map.begin(), map.end(), rng);
    const size_t listed = 1 + rng() % 8;
    std::sort(map.begin() + static_cast<long>(listed), map.end());
  } else if (form != TreeForm::kPlain) {
    const uint32_t run = 2u << (static_cast<int>(form) - static_cast<int>(TreeForm::kShuffle0));
    for (uint32_t at = 0; at < 16; at += run)
      std::shuffle(map.begin() + at, map.begin() + at + run, rng);
  }
  return map;
}

TEST(CodeTreeWriter, EveryShapeAndFormReadsBackWithItsSymbols) {
  std::mt19937 rng(11);
  const TreeForm forms[] = {TreeForm::kList, TreeForm::kShuffle0, TreeForm::kShuffle1,
                            TreeForm::kShuffle2, TreeForm::kShuffle3};
  for (uint8_t shape = 0; shape < 16; ++shape) {
    for (TreeForm form : forms) {
      for (int round = 0; round < 20; ++round) {
        const TreeForm f = shape == 0 ? TreeForm::kPlain : form;
        const TreeCode tree = encode::MakeTree(shape, MapFor(f, rng));
        BitWriter w;
        ASSERT_TRUE(encode::WriteCodeTree(w, tree, f));
        EXPECT_EQ(w.BitCount(), encode::TreeFormBits(tree, f));
        std::vector<uint32_t> symbols(200);
        for (uint32_t& s : symbols) {
          s = rng() % 16;
          encode::WriteSymbol(w, tree, s);
        }
        const uint64_t bits = w.BitCount();
        const std::vector<uint8_t>& data = w.Finish();
        BitReader r = BitReaderAt(data.data(), data.size(), 0);
        video::CodeTree read;
        ASSERT_TRUE(video::ReadCodeTree(r, &read));
        EXPECT_EQ(read.shape, shape);
        EXPECT_EQ(read.map, tree.map);
        for (uint32_t s : symbols) ASSERT_EQ(video::DecodeSymbol(r, read), s);
        EXPECT_EQ(BitsConsumed(r), bits);
      }
    }
  }
}

TEST(CodeTreeWriter, RefusesFormsThatCannotCarryTheMap) {
  std::array<uint8_t, 16> reversed;
  std::iota(reversed.rbegin(), reversed.rend(), 0);
  const TreeCode tree = encode::MakeTree(5, reversed);
  BitWriter w;
  EXPECT_FALSE(encode::WriteCodeTree(w, tree, TreeForm::kList));      // 15 symbols out of order
  EXPECT_FALSE(encode::WriteCodeTree(w, tree, TreeForm::kShuffle2));  // halves change places
  EXPECT_FALSE(encode::WriteCodeTree(w, tree, TreeForm::kPlain));     // plain is shape 0 only
  EXPECT_EQ(w.BitCount(), 0u);
  EXPECT_EQ(encode::CheapestTreeForm(tree), TreeForm::kShuffle3);
  // A shuffled shape 0 has no form at all: its index means the plain map.
  EXPECT_EQ(encode::TreeFormBits(encode::MakeTree(0, reversed), TreeForm::kShuffle3), 0u);
}

TEST(CodeTreeWriter, BestTreeGivesFrequentSymbolsShortCodes) {
  std::array<uint32_t, 16> counts{};
  counts[9] = 1000;
  counts[4] = 300;
  counts[0] = 1;
  const TreeCode tree = encode::BestTree(counts);
  EXPECT_NE(tree.shape, 0);
  EXPECT_EQ(tree.words[9].length, 1);
  EXPECT_LE(tree.words[4].length, 3);
  // Uniform counts: the plain 4-bit code is as good as any.
  counts.fill(50);
  EXPECT_EQ(encode::BestTree(counts).shape, 0);
}

}  // namespace
}  // namespace vexo
