#include "audio/fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "runtime/cpu.h"

namespace vexo::audio {
namespace {

constexpr double kPi = std::numbers::pi;

// The inverse by its definition, in double.
struct Circle {
  std::vector<double> cosine, sine;  // of 2 pi i / n
  explicit Circle(size_t n) : cosine(n), sine(n) {
    for (size_t i = 0; i < n; ++i) {
      cosine[i] = std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(n));
      sine[i] = std::sin(2 * kPi * static_cast<double>(i) / static_cast<double>(n));
    }
  }
};

std::vector<double> InverseSum(const std::vector<float>& a) {
  const size_t n = a.size();
  const Circle circle(n);
  std::vector<double> out(n);
  for (size_t j = 0; j < n; ++j) {
    double s = (a[0] + a[1] * (j % 2 ? -1.0 : 1.0)) / 2;
    for (size_t k = 1; k < n / 2; ++k) {
      s += a[2 * k] * circle.cosine[j * k % n] + a[2 * k + 1] * circle.sine[j * k % n];
    }
    out[j] = s;
  }
  return out;
}

// The forward transform by its definition, in the same layout.
std::vector<double> ForwardSum(const std::vector<float>& a) {
  const size_t n = a.size();
  const Circle circle(n);
  std::vector<double> out(n);
  for (size_t k = 0; k <= n / 2; ++k) {
    double re = 0, im = 0;
    for (size_t j = 0; j < n; ++j) {
      re += a[j] * circle.cosine[j * k % n];
      im += a[j] * circle.sine[j * k % n];
    }
    if (k == 0) {
      out[0] = re;
    } else if (k == n / 2) {
      out[1] = re;
    } else {
      out[2 * k] = re;
      out[2 * k + 1] = im;
    }
  }
  return out;
}

std::vector<float> RandomSignal(int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1, 1);
  std::vector<float> a(n);
  for (float& v : a) v = d(rng);
  return a;
}

// Largest difference, as a fraction of the largest expected magnitude.
double RelativeError(const std::vector<float>& got, const std::vector<double>& want) {
  double err = 0, peak = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, std::fabs(got[i] - want[i]));
    peak = std::max(peak, std::fabs(want[i]));
  }
  return err / peak;
}

class FftSize : public ::testing::TestWithParam<int> {};

// Single precision gives about 1e-7 of the largest output; a wrong twiddle or a misplaced
// butterfly is off by far more.
TEST_P(FftSize, BothDirectionsMatchTheirSumsOnRandomInput) {
  const int n = GetParam();
  FftTables t{};
  const std::vector<float> input = RandomSignal(n, 1000 + n);

  std::vector<float> a = input;
  RealFft(n, -1, a.data(), t.work, t.table);
  EXPECT_LT(RelativeError(a, InverseSum(input)), 4e-7);
  EXPECT_EQ(t.work[0], std::max(n / 4, 1));
  EXPECT_EQ(t.work[1], std::max(n / 4, 1));

  a = input;
  RealFft(n, 1, a.data(), t.work, t.table);
  EXPECT_LT(RelativeError(a, ForwardSum(input)), 4e-7);

  // Forward then inverse gives n/2 times the input.
  RealFft(n, -1, a.data(), t.work, t.table);
  for (int j = 0; j < n; ++j) ASSERT_NEAR(a[j] * 2 / n, input[j], 2e-6) << "j=" << j;
}

TEST_P(FftSize, SpecialSpectraGiveTheirWaves) {
  const int n = GetParam();
  struct Case {
    const char* name;
    int index;  // the one non-zero entry of the spectrum array
    float value;
    double (*wave)(int j, int n);
  };
  const Case cases[] = {
      {"zero", 0, 0.0f, [](int, int) { return 0.0; }},
      {"R[0] = 2", 0, 2.0f, [](int, int) { return 1.0; }},
      {"R[n/2] = 2", 1, 2.0f, [](int j, int) { return j % 2 ? -1.0 : 1.0; }},
      {"R[1] = 1", 2, 1.0f, [](int j, int n) { return std::cos(2 * kPi * j / n); }},
      {"I[1] = 1", 3, 1.0f, [](int j, int n) { return std::sin(2 * kPi * j / n); }},
  };
  FftTables t{};
  for (const Case& c : cases) {
    std::vector<float> a(n, 0.0f);
    a[c.index] = c.value;
    RealFft(n, -1, a.data(), t.work, t.table);
    for (int j = 0; j < n; ++j) ASSERT_NEAR(a[j], c.wave(j, n), 1e-6) << c.name << ", j=" << j;
  }
}

// The vector kernels against the plain ones, bit for bit: both directions, tables built for
// this size and for the largest (the real step then strides through the cosines), on noise,
// on values of every magnitude from 2^-40 to 2^40 and on runs of signed zeros.
TEST_P(FftSize, VectorKernelsGiveThePlainBits) {
  const int n = GetParam();
  const FftKernels& plain = FftKernelsFor(0);
  const FftKernels& vector = FftKernelsFor(runtime::kCpuAll);
  ASSERT_NE(plain.evenStage, vector.evenStage);
  for (int tableSize : {n, kFftMaxPoints}) {
    for (int direction : {-1, 1}) {
      for (uint32_t signal = 0; signal < 3; ++signal) {
        std::vector<float> input = RandomSignal(n, 77 * n + signal);
        for (int i = 0; i < n; ++i) {
          if (signal == 1) input[i] = std::ldexp(input[i], i % 81 - 40);
          if (signal == 2 && i % 3 != 0) input[i] = i % 2 ? -0.0f : 0.0f;
        }
        FftTables tp{}, tv{};
        std::vector<float> scratch(tableSize, 0.0f);
        RealFft(plain, tableSize, -1, scratch.data(), tp.work, tp.table);
        RealFft(vector, tableSize, -1, scratch.data(), tv.work, tv.table);
        std::vector<float> expected = input, got = input;
        RealFft(plain, n, direction, expected.data(), tp.work, tp.table);
        RealFft(vector, n, direction, got.data(), tv.work, tv.table);
        ASSERT_EQ(std::memcmp(expected.data(), got.data(), n * sizeof(float)), 0)
            << "direction " << direction << ", tables for " << tableSize << ", signal " << signal;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSize,
                         ::testing::Values(4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096));

// The tables are built once: a second call of the same size must use them as they are, so
// spoiling them after the first call shows in the second result.
TEST(FftTables, SecondCallOfTheSameSizeKeepsTheTables) {
  FftTables t{};
  std::vector<float> a = RandomSignal(1024, 7);
  RealFft(1024, -1, a.data(), t.work, t.table);
  ASSERT_EQ(t.work[0], 256);
  ASSERT_EQ(t.work[1], 256);
  std::fill(std::begin(t.table), std::end(t.table), std::numeric_limits<float>::quiet_NaN());
  a = RandomSignal(1024, 7);
  RealFft(1024, -1, a.data(), t.work, t.table);
  EXPECT_EQ(t.work[0], 256);
  EXPECT_EQ(t.work[1], 256);
  EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](float v) { return std::isnan(v); }));
}

// Smaller transforms reuse larger tables, which are laid out from their ends; a larger one
// rebuilds both (the cosines move behind the longer twiddle table).
TEST(FftTables, SmallerSizesReuseAndLargerSizesRebuild) {
  FftTables t{};
  for (int n : {4096, 512, 64, 4096}) {
    const std::vector<float> input = RandomSignal(n, n);
    std::vector<float> a = input;
    RealFft(n, -1, a.data(), t.work, t.table);
    EXPECT_EQ(t.work[0], 1024) << n;
    EXPECT_EQ(t.work[1], 1024) << n;
    EXPECT_LT(RelativeError(a, InverseSum(input)), 4e-7) << n;
  }
  FftTables grow{};
  for (int n : {64, 4096}) {
    const std::vector<float> input = RandomSignal(n, n + 1);
    std::vector<float> a = input;
    RealFft(n, -1, a.data(), grow.work, grow.table);
    EXPECT_EQ(grow.work[0], n / 4);
    EXPECT_EQ(grow.work[1], n / 4);
    EXPECT_LT(RelativeError(a, InverseSum(input)), 4e-7) << n;
  }
}

}  // namespace
}  // namespace vexo::audio
