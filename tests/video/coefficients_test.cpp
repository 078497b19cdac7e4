// The coefficient and residue readers, and their writers read back.
#include "video/coefficients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>

#include "encode/video_blocks.h"
#include "video/tables.h"
#include "video_test_util.h"

namespace vexo {
namespace {

using namespace video;
using encode::BitWriter;
using test::BitsConsumed;
using test::FromBits;

size_t Digits(const char* bits) {
  return static_cast<size_t>(
      std::count_if(bits, bits + std::strlen(bits), [](char c) { return c != ' '; }));
}

struct CoefficientCase {
  const char* what;
  const char* bits;
  std::vector<std::pair<int, int>> values;  // (scan index, value); the other AC coefficients are 0
};

TEST(ReadCoefficients, WalksTheGroupList) {
  const CoefficientCase cases[] = {
      {"no planes", "0000", {}},
      {"a single in the last plane", "1000 000 11 0 0", {{1, -1}}},
      {"a single in plane 1, another in plane 0", "0100 000 110 0 0 000 11 0", {{1, 3}, {2, -1}}},
      // A twenty-group announces its first four (0: now, 1: later), then reads again as a sixteen.
      {"a twenty fires", "1000 1 00 1 1 01 0 000 00", {{4, 1}, {7, -1}}},
      // The sixteen splits; its first four read at once, the appended fours later in the same walk.
      {"a sixteen splits", "1000 1 1111 1 1 00 111 000 00 1 1110 1 0 0", {{8, 1}, {15, -1}}},
      // Singles inserted in front are first visited in the next plane.
      {"deferred singles", "0100 1 1111 0 00 000 10 0 0 0 0 00 000", {{7, 1}}},
  };
  for (const CoefficientCase& c : cases) {
    const std::vector<uint8_t> data = FromBits(c.bits);
    BitReader r = BitReaderAt(data.data(), data.size(), 0);
    int16_t coefficients[64];
    std::fill(coefficients, coefficients + 64, 77);
    ReadCoefficients(r, coefficients);
    int16_t expected[64] = {};
    expected[0] = 77;  // the DC is the caller's
    for (const auto& [j, v] : c.values) expected[kCoefficientScan[j]] = static_cast<int16_t>(v);
    for (int k = 0; k < 64; ++k)
      EXPECT_EQ(coefficients[k], expected[k]) << c.what << ", position " << k;
    EXPECT_EQ(BitsConsumed(r), Digits(c.bits)) << c.what;
  }
}

struct ResidueCase {
  const char* what;
  const char* bits;
  uint32_t limit;
  std::vector<std::pair<int, int>> values;  // (scan index, difference)
};

TEST(ReadResidue, RefinesAndStopsAtTheLimit) {
  const ResidueCase cases[] = {
      {"4, refined by 2 and 1", "010 000 1 00 111 1 000 000 1 000 000", 127, {{0, 7}}},
      {"limit 0 stops after the first update", "000 000 1 0 0", 0, {{0, 1}}},
      // A refinement bit of 0 leaves the difference and is no update: the second update is
      // the next difference to become non-zero.
      {"a 0 refinement is no update", "100 000 1 00 1 1 1 0 11", 1, {{0, 2}, {3, -1}}},
      // Eight planes start from -128: the first plane gives -128 whatever the sign, the second
      // -64 with sign 0 and 64 with sign 1, and refinements move towards zero.
      {"eight planes",
       "111 000 1 01 00 1 1 10 10 11 000 0001 000 0000 000 0000 000 0000 000 0000 000 0000 000",
       127,
       {{0, -64}, {1, -128}, {2, 32}, {3, -64}}},
  };
  for (const ResidueCase& c : cases) {
    const std::vector<uint8_t> data = FromBits(c.bits);
    BitReader r = BitReaderAt(data.data(), data.size(), 0);
    int8_t residue[64];
    ReadResidue(r, c.limit, residue);
    int8_t expected[64] = {};
    for (const auto& [j, v] : c.values) expected[j] = static_cast<int8_t>(v);
    for (int k = 0; k < 64; ++k)
      EXPECT_EQ(residue[k], expected[k]) << c.what << ", scan index " << k;
    EXPECT_EQ(BitsConsumed(r), Digits(c.bits)) << c.what;
  }
}

// Sparse random values with magnitudes of every width up to `bits`.
template <class T>
void RandomSparse(T* v, int from, uint32_t bits, std::mt19937& rng) {
  const uint32_t density = 1 + rng() % 8;
  for (int j = from; j < 64; ++j) {
    v[j] = 0;
    if (rng() % 8 < density) {
      const uint32_t width = 1 + rng() % bits;
      const int32_t m = static_cast<int32_t>((rng() & ((1u << width) - 1)) | (1u << (width - 1)));
      v[j] = static_cast<T>(rng() % 2 ? -m : m);
    }
  }
}

TEST(CoefficientWriter, ReadsBackExactly) {
  std::mt19937 rng(21);
  for (int round = 0; round < 2000; ++round) {
    int16_t scan[64];
    RandomSparse(scan, 1, round % 5 == 0 ? 15 : 1 + rng() % 12, rng);
    int16_t natural[64] = {1234};
    for (int j = 1; j < 64; ++j) natural[kCoefficientScan[j]] = scan[j];
    BitWriter w;
    ASSERT_TRUE(encode::WriteCoefficients(w, natural));
    w.Put(0x5A5, 11);  // what follows the block must still be found
    const std::vector<uint8_t>& data = w.Finish();
    BitReader r = BitReaderAt(data.data(), data.size(), 0);
    int16_t read[64];
    read[0] = -9;
    ReadCoefficients(r, read);
    EXPECT_EQ(read[0], -9);
    for (int k = 1; k < 64; ++k)
      ASSERT_EQ(read[k], natural[k]) << "round " << round << " position " << k;
    EXPECT_EQ(ReadBits(r, 11), 0x5A5u);
  }
}

TEST(ResidueWriter, ReadsBackWholeOrCutAtTheLimit) {
  std::mt19937 rng(33);
  for (int round = 0; round < 3000; ++round) {
    int8_t target[64];
    RandomSparse(target, 0, 1 + rng() % 7, rng);
    const uint32_t updates = encode::ResidueUpdates(target);
    const bool whole = round % 2 == 0 && updates >= 1 && updates <= 128;
    const uint32_t limit = whole ? updates - 1 : rng() % 128;
    uint32_t needed = 1;
    for (int8_t v : target)
      needed = std::max<uint32_t>(needed, std::bit_width(static_cast<uint32_t>(std::abs(v))));
    const uint32_t planes = rng() % 2 ? 0 : needed + rng() % (8 - needed);
    BitWriter w;
    int8_t predicted[64];
    ASSERT_TRUE(encode::WriteResidue(w, target, limit, predicted, planes));
    w.Put(0x2AB, 10);
    const std::vector<uint8_t>& data = w.Finish();
    BitReader r = BitReaderAt(data.data(), data.size(), 0);
    int8_t read[64];
    ReadResidue(r, limit, read);
    EXPECT_EQ(ReadBits(r, 10), 0x2ABu) << "round " << round;
    for (int j = 0; j < 64; ++j) {
      ASSERT_EQ(read[j], predicted[j]) << "round " << round;
      if (whole) {
        ASSERT_EQ(read[j], target[j]) << "round " << round << " scan index " << j;
      } else {
        // Cut short, a difference holds the top bits of its magnitude, with its sign.
        const uint32_t got = static_cast<uint32_t>(std::abs(read[j])),
                       want = static_cast<uint32_t>(std::abs(target[j]));
        ASSERT_TRUE(got == 0 || (read[j] < 0) == (target[j] < 0));
        ASSERT_EQ(got, got == 0 ? 0u : want & ~((1u << std::countr_zero(got)) - 1))
            << "round " << round;
      }
    }
  }
}

TEST(BlockWriters, RefuseValuesWithoutACode) {
  BitWriter w;
  int16_t coefficients[64] = {};
  coefficients[9] = -32768;
  EXPECT_FALSE(encode::WriteCoefficients(w, coefficients));
  int8_t residue[64] = {};
  residue[5] = -128;
  EXPECT_FALSE(encode::WriteResidue(w, residue, 127));
  residue[5] = 9;
  EXPECT_FALSE(encode::WriteResidue(w, residue, 127, nullptr, 3));
  EXPECT_EQ(w.BitCount(), 0u);
}

}  // namespace
}  // namespace vexo
