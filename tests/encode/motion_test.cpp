// Block differences and the motion search.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "encode/motion_search.h"

namespace vexo::encode {
namespace {

TEST(BlockDifferenceTest, MatchPlainSums) {
  std::mt19937 rng(3);
  std::vector<uint8_t> a(40 * 20), b(33 * 20);
  for (auto& v : a) v = static_cast<uint8_t>(rng());
  for (auto& v : b) v = static_cast<uint8_t>(rng());
  for (size_t offA : {0u, 1u, 7u, 13u}) {
    for (size_t offB : {0u, 3u, 9u}) {
      uint32_t sad = 0, sse = 0;
      for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
          const int d = a[offA + r * 40 + c] - b[offB + r * 33 + c];
          sad += static_cast<uint32_t>(std::abs(d));
          sse += static_cast<uint32_t>(d * d);
        }
      }
      EXPECT_EQ(Sad8x8(&a[offA], 40, &b[offB], 33), sad);
      EXPECT_EQ(Sse8x8(&a[offA], 40, &b[offB], 33), sse);
    }
  }
}

class MotionSearchTest : public ::testing::Test {
 protected:
  // A textured reference and a source that is the reference moved by (mx, my).
  void Make(int mx, int my) {
    std::mt19937 rng(9);
    ref.assign(W * H, 0);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x)
        ref[y * W + x] = static_cast<uint8_t>((x * 7 + y * 13) % 64 + rng() % 128);
    }
    src.assign(W * H, 0);
    for (uint32_t y = 0; y < H; ++y) {
      for (uint32_t x = 0; x < W; ++x) {
        const int sx = std::clamp(static_cast<int>(x) + mx, 0, static_cast<int>(W) - 1);
        const int sy = std::clamp(static_cast<int>(y) + my, 0, static_cast<int>(H) - 1);
        src[y * W + x] = ref[static_cast<size_t>(sy) * W + static_cast<size_t>(sx)];
      }
    }
  }
  static constexpr uint32_t W = 64, H = 48;
  std::vector<uint8_t> ref, src;
};

TEST_F(MotionSearchTest, FindsTheShiftFromAnywhere) {
  for (auto [mx, my] : {std::pair{3, -5}, std::pair{-15, 15}, std::pair{0, 0}, std::pair{11, 2}}) {
    Make(mx, my);
    const PlaneView view{ref.data(), W, H, W};
    MotionSearch how;
    how.exhaustive = true;
    uint32_t sad = 1;
    // Block (24, 16): every displacement of the range stays inside the plane.
    const Motion m = SearchMotion(&src[16 * W + 24], W, view, 24, 16, {}, how, &sad);
    EXPECT_EQ(m, (Motion{static_cast<int8_t>(mx), static_cast<int8_t>(my)}));
    EXPECT_EQ(sad, 0u);
    // The candidate-led search gets there from a guess one step away.
    const Motion guess{static_cast<int8_t>(mx > -15 ? mx - 1 : mx + 1), static_cast<int8_t>(my)};
    const Motion near =
        SearchMotion(&src[16 * W + 24], W, view, 24, 16, {&guess, 1}, MotionSearch{}, &sad);
    EXPECT_EQ(near, (Motion{static_cast<int8_t>(mx), static_cast<int8_t>(my)}));
  }
}

// Per-value code costs weigh against the SAD: a displacement priced out is passed over for the
// best of those left, with or without the exhaustive search.
TEST_F(MotionSearchTest, CodeCostsSteerTheChoice) {
  constexpr int kAny = 99;
  Make(3, -5);
  const PlaneView view{ref.data(), W, H, W};
  auto priced = [](int free) {
    std::vector<float> bits(31, 1e5f);  // beyond any 8 x 8 SAD
    bits[free + 15] = 0;
    return bits;
  };
  const std::vector<float> onlyMinus4 = priced(-4), onlyZero = priced(0);
  std::vector<float> notMinus5(31, 0.0f);
  notMinus5[-5 + 15] = 1e5f;
  struct Case {
    const float* xBits;
    const float* yBits;
    int x, y;  // expected; kAny: not checked
    int notY;  // a vertical displacement that must not win, or kAny
  } cases[] = {
      {nullptr, nullptr, 3, -5, kAny},
      {nullptr, onlyMinus4.data(), kAny, -4, kAny},
      {onlyZero.data(), nullptr, 0, kAny, kAny},
      {nullptr, notMinus5.data(), kAny, kAny, -5},
  };
  for (const Case& c : cases) {
    for (bool exhaustive : {false, true}) {
      MotionSearch how;
      how.exhaustive = exhaustive;
      how.lambda = 1;
      how.xBits = c.xBits;
      how.yBits = c.yBits;
      const Motion guess{3, -5};
      uint32_t sad = 0;
      const Motion m = SearchMotion(&src[16 * W + 24], W, view, 24, 16, {&guess, 1}, how, &sad);
      if (c.x != kAny) {
        EXPECT_EQ(m.x, c.x) << exhaustive;
      }
      if (c.y != kAny) {
        EXPECT_EQ(m.y, c.y) << exhaustive;
      }
      if (c.notY != kAny) {
        EXPECT_NE(m.y, c.notY) << exhaustive;
      }
    }
  }
}

TEST_F(MotionSearchTest, NeverLeavesThePlane) {
  Make(-9, -9);
  const PlaneView view{ref.data(), W, H, W};
  const Motion wild[] = {{-15, -15}, {15, 15}, {-3, 0}};
  for (auto [x, y] : {std::pair{0u, 0u}, std::pair{56u, 40u}, std::pair{0u, 40u}}) {
    for (bool exhaustive : {false, true}) {
      MotionSearch how;
      how.exhaustive = exhaustive;
      uint32_t sad;
      const Motion m = SearchMotion(&src[y * W + x], W, view, x, y, wild, how, &sad);
      EXPECT_TRUE(MotionInside(view, x, y, m))
          << x << "," << y << " -> " << int{m.x} << "," << int{m.y};
    }
  }
}

}  // namespace
}  // namespace vexo::encode
