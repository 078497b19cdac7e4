// The forward transform against the decoder's inverse, and the coefficient bit count against
// the coefficient writer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "encode/bit_writer.h"
#include "encode/dct_forward.h"
#include "encode/video_blocks.h"
#include "video/idct.h"
#include "video/tables.h"

namespace vexo::encode {
namespace {

// Smooth and sharp blocks alike come back within the finest quantisers' steps. (Samples stay
// inside 16..239: the inverse keeps only the low 8 bits, so an overshoot past 0 or 255 wraps.)
TEST(ForwardDctTest, InverseOfTheDecodersTransform) {
  std::mt19937 rng(5);
  for (int kind = 0; kind < 3; ++kind) {
    for (int trial = 0; trial < 50; ++trial) {
      int16_t block[64];
      for (int i = 0; i < 64; ++i) {
        const int x = i % 8, y = i / 8;
        const int v = kind == 0   ? 40 + 20 * x + 3 * y                  // ramp
                      : kind == 1 ? ((x + y) % 2 ? 220 : 30)             // checkerboard
                                  : 16 + static_cast<int>(rng() % 224);  // noise
        block[i] = static_cast<int16_t>(v);
      }
      float terms[64];
      ForwardDct(block, terms);
      for (bool intra : {true, false}) {
        int16_t c[64];
        Quantise(terms, intra, 0, 0.5f, c);
        uint8_t out[64], zero[64] = {};
        const uint32_t* table = intra ? video::Quant().intra[0] : video::Quant().inter[0];
        if (intra) {
          video::IdctPut(out, 8, c, table);
        } else {
          video::IdctAdd(out, 8, c, table, zero);
        }
        int worst = 0, sse = 0;
        for (int i = 0; i < 64; ++i) {
          const int d = out[i] - block[i];
          worst = std::max(worst, std::abs(d));
          sse += d * d;
        }
        EXPECT_LE(worst, 4) << "kind " << kind << (intra ? " intra" : " inter");
        EXPECT_LE(sse, 96) << "kind " << kind << (intra ? " intra" : " inter");
      }
    }
  }
}

TEST(ForwardDctTest, QuantiserThresholdLeavesZeros) {
  int16_t block[64];
  for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(128 + ((i * 37) % 11) - 5);
  float terms[64];
  ForwardDct(block, terms);
  int16_t nearest[64], sparse[64];
  const uint32_t a = Quantise(terms, true, 8, 0.5f, nearest);
  const uint32_t b = Quantise(terms, true, 8, 0.9f, sparse);
  EXPECT_LE(b, a);
  EXPECT_EQ(nearest[0], sparse[0]);  // the DC always rounds to nearest
}

// The count is exact: it equals what the writer puts down, for empty, sparse, dense and
// extreme blocks.
TEST(CoefficientBitsTest, EqualsTheWriter) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 400; ++trial) {
    int16_t c[64] = {};
    const int density = trial % 5;  // 0: none, up to every coefficient
    const int span = trial % 3 == 0 ? 3 : trial % 3 == 1 ? 60 : 32767;
    for (int k = 1; k < 64; ++k) {
      if (static_cast<int>(rng() % 4) < density)
        c[k] = static_cast<int16_t>(static_cast<int>(rng() % (2 * span + 1)) - span);
    }
    BitWriter w;
    ASSERT_TRUE(WriteCoefficients(w, c));
    EXPECT_EQ(CoefficientBits(c), w.BitCount()) << "trial " << trial;
  }
}

}  // namespace
}  // namespace vexo::encode
