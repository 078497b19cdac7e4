// Block reconstruction: the inverse DCT in its three stores, residue addition, the
// dequantisation tables and the run orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "reference_model.h"
#include "runtime/cpu.h"
#include "video/idct.h"
#include "video/tables.h"

namespace vexo {
namespace {

using namespace video;

using test::PlainIdct;

// Checks 8x8 block reconstruction. Each inverse-DCT kernel set the processor supports must match
// the reference PlainIdct in its three stores: plain, doubled to 16x16, and added to a prediction.
// The stores must also stay inside their block at a given pitch. Residue bytes are added through
// the coefficient scan, spot values of the dequantisation tables are pinned, and the scan and run
// orders must be permutations. With DC 100 and factor 65536, both passes leave 3200 in every
// sample, and (3200 + 127) >> 8 gives 12; DC -100 gives (-3200 + 127) >> 8 = -13, stored as 243.
TEST(Idct, DcOnlyBlocks) {
  int16_t c[64] = {100};
  uint8_t out[8 * 8];
  IdctPut(out, 8, c, Quant().intra[0]);
  EXPECT_TRUE(std::all_of(out, out + 64, [](uint8_t s) { return s == 12; }));

  uint8_t work[64];
  std::fill(work, work + 64, 250);
  // IdctAdd takes its prediction from work, not from what out held, and inter[0][0] is also 65536,
  // so the same 12 is added to 250.
  IdctAdd(out, 8, c, Quant().inter[0], work);
  EXPECT_TRUE(std::all_of(out, out + 64, [](uint8_t s) { return s == 6; }));  // (250 + 12) mod 256

  c[0] = -100;
  IdctPut(out, 8, c, Quant().intra[0]);
  EXPECT_TRUE(std::all_of(out, out + 64, [](uint8_t s) { return s == 243; }));  // -13
}

// Every kernel set the processor runs against the plain transform as written: random blocks
// from DC only to dense, some with products that wrap, stored at an odd pitch behind canaries.
TEST(Idct, EveryKernelMatchesThePlainTransform) {
  // Mask 0 selects the plain kernels; the AVX2 set is tried only where CpuDetected reports it.
  for (uint32_t allowed : {0u, uint32_t{runtime::kCpuAvx2}}) {
    if (allowed & ~runtime::CpuDetected()) continue;
    const IdctKernels& k = IdctKernelsFor(allowed);
    // The same seed for every kernel set, so each set sees identical blocks.
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
      int16_t c[64] = {};
      // dense 0 keeps DC only, 1 fills about half of the first coefficient row, 2 about one
      // coefficient in six, and 3 all 64.
      const int dense = round % 4;
      for (int i = 0; i < 64; ++i) {
        if (i == 0 || (dense == 1 && i < 8 && rng() % 2) || (dense == 2 && rng() % 6 == 0) ||
            dense == 3) {
          // Every seventh round takes a full random word truncated to 16 bits, large enough that
          // Product wraps in 32 bits; otherwise values stay in -256..255.
          c[i] = static_cast<int16_t>(round % 7 == 0 ? rng()
                                                     : static_cast<int32_t>(rng() % 512) - 256);
        }
      }
      // Odd rounds use an intra table and even rounds an inter one, at a random quantiser 0..15.
      const uint32_t* table = round % 2 ? Quant().intra[rng() % 16] : Quant().inter[rng() % 16];
      uint8_t expected[64], work[64];
      for (uint8_t& w : work) w = static_cast<uint8_t>(rng());
      PlainIdct(c, table, expected);
      constexpr uint32_t kPitch = 37, kAt = 3 + kPitch;  // odd pitch, block away from the start
      // Each plane is 20 rows of 37 bytes of 0xA5, enough for the 16x16 scaled block at row 1,
      // column 3 with canaries on every side.
      std::vector<uint8_t> put(kPitch * 20, 0xA5), scaled(kPitch * 20, 0xA5),
          added(kPitch * 20, 0xA5);
      k.put(&put[kAt], kPitch, c, table);
      k.putScaled(&scaled[kAt], kPitch, c, table);
      k.add(&added[kAt], kPitch, c, table, work);
      for (uint32_t y = 0; y < 20; ++y) {
        for (uint32_t x = 0; x < kPitch; ++x) {
          // Position relative to the block origin at row 1, column 3; negative outside it.
          const int row = static_cast<int>(y) - 1, col = static_cast<int>(x) - 3;
          const bool in8 = row >= 0 && row < 8 && col >= 0 && col < 8,
                     in16 = row >= 0 && row < 16 && col >= 0 && col < 16;
          const size_t at = y * kPitch + x;
          ASSERT_EQ(put[at], in8 ? expected[row * 8 + col] : 0xA5)
              << "allowed " << allowed << " round " << round;
          ASSERT_EQ(
              added[at],
              in8 ? static_cast<uint8_t>(expected[row * 8 + col] + work[row * 8 + col]) : 0xA5);
          // The scaled store doubles each sample both ways: row 5, column 2 reads expected[2 * 8 +
          // 1].
          ASSERT_EQ(scaled[at], in16 ? expected[(row / 2) * 8 + col / 2] : 0xA5);
        }
      }
    }
  }
}

// The 16x16 store at x 8, y 4 and the 8x8 store at the origin must leave every other byte of the
// 40-pitch plane at 0xEE.
TEST(Idct, WritesOnlyItsBlockAtThePitch) {
  std::vector<uint8_t> plane(40 * 24, 0xEE);
  int16_t c[64] = {800, 30, -20};
  IdctPutScaled(&plane[4 * 40 + 8], 40, c, Quant().intra[2]);
  IdctPut(&plane[0], 40, c, Quant().intra[2]);
  for (int y = 0; y < 24; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool inside = (x < 8 && y < 8) || (x >= 8 && x < 24 && y >= 4 && y < 20);
      if (!inside) {
        ASSERT_EQ(plane[y * 40 + x], 0xEE) << x << "," << y;
      }
    }
  }
}

TEST(Residue, AddsDifferencesThroughTheScan) {
  int8_t residue[64];
  uint8_t work[64], out[8 * 8];
  for (int k = 0; k < 64; ++k) {
    // Residue k is k - 32 and work starts at 10 + k, so each output should differ from its
    // prediction by its scan index minus 32, modulo 256.
    residue[k] = static_cast<int8_t>(k - 32);
    work[k] = static_cast<uint8_t>(10 + k);
  }
  work[kCoefficientScan[0]] = 20;  // 20 - 32 wraps to 244
  AddResidue(out, 8, residue, work);
  for (int k = 0; k < 64; ++k) {
    // AddResidue places residue[k] at the sample kCoefficientScan[k], not at k.
    const uint8_t n = kCoefficientScan[k];
    EXPECT_EQ(out[n], static_cast<uint8_t>(work[n] + k - 32)) << k;
  }
  EXPECT_EQ(out[0], 244);
}

TEST(QuantTables, HoldTheFactorsOfTheRule) {
  const QuantTables& q = Quant();
  // The quantiser 0 DC factor is 65536 in both tables, the value the DC-only test relies on.
  const uint32_t intra0[8] = {65536, 90901, 85627, 91511, 65536, 61146, 48768, 24862};
  const uint32_t inter0[8] = {65536, 96582, 90979, 86695, 73728, 57928, 42118, 21472};
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(q.intra[0][k], intra0[k]) << k;
    EXPECT_EQ(q.inter[0][k], inter0[k]) << k;
  }
  EXPECT_EQ(q.intra[0][8], 124989u);
  EXPECT_EQ(q.intra[0][63], 25879u);
  EXPECT_EQ(q.intra[15][0], 2883584u);
  EXPECT_EQ(q.inter[0][63], 10289u);
  EXPECT_EQ(q.inter[1][1], 128776u);
}

TEST(Tables, OrdersAndScanArePermutations) {
  auto permutation = [](const std::array<uint8_t, 64>& a) {
    std::array<uint8_t, 64> s = a;
    std::sort(s.begin(), s.end());
    for (int i = 0; i < 64; ++i) {
      // After sorting, a permutation of 0..63 holds i at index i, so any duplicate or out-of-range
      // entry fails.
      if (s[i] != i) return false;
    }
    return true;
  };
  for (const auto& order : kRunPatterns) EXPECT_TRUE(permutation(order));
  EXPECT_TRUE(permutation(kCoefficientScan));
  // The scan walks positions in pairs: each even step is followed by the next position.
  for (int j = 0; j < 64; j += 2) EXPECT_EQ(kCoefficientScan[j] + 1, kCoefficientScan[j + 1]);
  // Order 7 walks row 1 from right to left.
  for (int i = 8; i < 16; ++i) EXPECT_EQ(kRunPatterns[7][i], 23 - i);
}

}  // namespace
}  // namespace vexo
