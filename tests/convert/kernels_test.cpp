// Vector block routines against their plain-code twins on random planes, over odd counts and
// start columns, with canaries around both rows; and the two timing votes, driven by a
// scripted time-stamp counter, with the bytes they write whichever way they decide.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "convert/converter.h"
#include "convert/tables.h"
#include "movie_fixture.h"
#include "runtime/cpu.h"
#include "vexo/convert.h"

namespace vexo::test {
namespace {

using namespace vexo::convert;
using namespace vexo::runtime;

// Routines are given up to kPairs row pairs at once.
constexpr uint32_t kPairs = 3;

// Bytes in front of each chroma plane: the blocks routines may read the 8 bytes before a
// block's chroma, which in a picture's plane block are always there (luma comes first).
constexpr uint32_t kChromaFront = 8;

struct Rows {
  // kPairs pairs of source rows of luma and alpha, a chroma row each, random or ramped.
  Rows(uint32_t width, uint32_t seed, bool ramp)
      : width(width),
        luma(2 * kPairs * width),
        alpha(2 * kPairs * width),
        v(kChromaFront + kPairs * (width / 2 + 1)),
        u(kChromaFront + kPairs * (width / 2 + 1)) {
    std::mt19937 rng(seed);
    for (auto& b : luma) b = static_cast<uint8_t>(rng());
    for (auto& b : alpha) b = static_cast<uint8_t>(rng());
    for (size_t i = 0; i < v.size(); ++i) {
      v[i] = static_cast<uint8_t>(ramp ? i : rng());
      u[i] = static_cast<uint8_t>(ramp ? 255 - i : rng());
    }
  }
  uint32_t width;
  std::vector<uint8_t> luma, alpha, v, u;
};

struct Span {
  uint32_t col0, col, count;
};
// Start columns odd and even, counts from a single pixel to several vector steps plus tails:
// whole and half steps of 32 and 16 pixels (a last 16 converted on both rows of a pair at
// once), and a span longer than the 2048 pixels whose chroma the widest routines keep for the
// second row.
constexpr uint32_t kWidth = 2200;
const Span kSpans[] = {{0, 0, 16},  {0, 0, 32}, {0, 1, 35},   {0, 3, 69},   {2, 2, 4},
                       {0, 5, 1},   {4, 7, 8},  {16, 16, 48}, {0, 0, 512},  {6, 9, 100},
                       {0, 2, 30},  {0, 1, 49}, {2, 3, 111},  {0, 0, 2128}, {8, 9, 2150},
                       {0, 30, 17}, {0, 0, 80}, {2, 3, 17},   {0, 16, 112}, {4, 4, 208}};

// Scattered 16-pixel blocks of a block row, as the changed-blocks walk hands them over: one,
// an odd count, neighbours and blocks far apart, more than a step's worth, and two blocks
// 48 pixels apart (a step of four filled up with the last one spans four blocks' width).
const std::vector<uint32_t> kBlockLists[] = {
    {0}, {16, 48}, {32, 48, 64, 112, 400}, {0, 16, 32, 48, 64, 80, 96, 128, 2048}, {2160}, {0, 48}};

// Runs `call` on a row pair over the canaried destination; returns the destination. Under
// `tall` the rows of a pair are two pitches apart, as the doubling options lay them out, with
// the rows the routine writes again in between.
template <typename Call>
std::vector<uint8_t> RunWith(const Rows& src, uint32_t col0, uint32_t seed, Call call,
                             bool tall = false) {
  const uint32_t pitch = 2 * kWidth * 4 + 64;
  const uint32_t rowPitch = tall ? 2 * pitch : pitch;
  // Odd canary bytes everywhere, the same pattern for both routines of a comparison.
  static const std::vector<uint8_t> canaries = [] {
    std::vector<uint8_t> c(4 * kPairs * pitch + 255);
    std::mt19937 rng(5);
    for (auto& b : c) b = static_cast<uint8_t>(rng() | 1);
    return c;
  }();
  std::vector<uint8_t> out(canaries.begin() + seed % 256,
                           canaries.begin() + seed % 256 + 2 * kPairs * rowPitch);
  RowPair p{};
  p.dst[0] = out.data() + 32 + 1;  // unaligned
  p.dst[1] = out.data() + rowPitch + 32 + 3;
  p.luma[0] = src.luma.data();
  p.luma[1] = src.luma.data() + src.width;
  p.alpha[0] = src.alpha.data();
  p.alpha[1] = src.alpha.data() + src.width;
  p.v = src.v.data() + kChromaFront;
  p.u = src.u.data() + kChromaFront;
  p.pitch = pitch;
  p.col0 = col0;
  p.lumaStride = 2 * static_cast<ptrdiff_t>(src.width);
  p.chromaStride = src.width / 2 + 1;
  p.dstStride = 2 * static_cast<ptrdiff_t>(rowPitch);
  call(p);
  return out;
}

std::vector<uint8_t> Run(RowFn fn, const Rows& src, const Span& s, uint32_t rows, uint32_t seed,
                         bool tall) {
  return RunWith(
      src, s.col0, seed, [&](const RowPair& p) { fn(p, s.col, s.count, rows); }, tall);
}

void CheckLevel(void (*init)(ConvertKernels*)) {
  ConvertKernels plain{}, vec{};
  convert_init_c(&plain);
  convert_init_c(&vec);
  init(&vec);
  Rows random(kWidth, 11, false), ramp(kWidth, 12, true);
  for (uint32_t f = 0; f < kFamilyCount; ++f) {
    for (int32_t format : {7, 8, 9, 10, 11, 12}) {
      if (format != 7 && f != kPacked16) continue;  // the 16-bit layouts matter to one family
      InitColourTables(format);
      for (bool swap : {false, true}) {
        SetRedBlueSwap(swap);
        for (uint32_t gray = 0; gray < 2; ++gray) {
          for (uint32_t wide = 0; wide < 2; ++wide) {
            // Rows written once, and written twice (the tall routines).
            for (bool tall : {false, true}) {
              RowFn a = gray ? (tall ? plain.grayTall : plain.gray)[f][wide]
                             : (tall ? plain.colourTall : plain.colour)[f][wide];
              RowFn b = gray ? (tall ? vec.grayTall : vec.gray)[f][wide]
                             : (tall ? vec.colourTall : vec.colour)[f][wide];
              for (const Span& s : kSpans) {
                for (const Rows* src : {&random, &ramp}) {
                  // One row (a picture's odd first or last row), a row pair, or several.
                  uint32_t rows =
                      std::array{1u, 2u, 2 * kPairs}[(&s - kSpans + (src == &ramp) + tall) % 3];
                  SCOPED_TRACE(testing::Message()
                               << "family " << f << " format " << format << (swap ? " swap" : "")
                               << (gray ? " gray" : "") << (wide ? " wide" : "")
                               << (tall ? " tall" : "") << " col0 " << s.col0 << " col " << s.col
                               << " count " << s.count << " rows " << rows);
                  ASSERT_EQ(Run(a, *src, s, rows, 5, tall), Run(b, *src, s, rows, 5, tall));
                }
              }
            }
            RowFn a = gray ? plain.gray[f][wide] : plain.colour[f][wide];
            if (gray || wide || !vec.blocks[f]) continue;
            // The blocks routine against the plain colour routine block by block.
            for (const auto& cols : kBlockLists) {
              for (uint32_t rows : {1u, 2u, 2 * kPairs}) {
                SCOPED_TRACE(testing::Message()
                             << "family " << f << " format " << format << (swap ? " swap" : "")
                             << " blocks from " << cols[0] << " rows " << rows);
                auto byBlock = [&](const RowPair& p) {
                  for (uint32_t c : cols) a(p, c, 16, rows);
                };
                auto together = [&](const RowPair& p) {
                  vec.blocks[f](p, cols.data(), static_cast<uint32_t>(cols.size()), rows);
                };
                ASSERT_EQ(RunWith(random, 0, 7, byBlock), RunWith(random, 0, 7, together));
              }
            }
          }
        }
      }
    }
  }
  SetRedBlueSwap(false);
}

TEST(Kernels, Sse2MatchesPlain) {
  InitColourTables(-1);
  if (!(CpuDetected() & kCpuSse2)) GTEST_SKIP() << "no SSE2";
  CheckLevel(convert_init_sse2);
}

TEST(Kernels, Avx2MatchesPlain) {
  InitColourTables(-1);
  if (!(CpuDetected() & kCpuAvx2)) GTEST_SKIP() << "no AVX2";
  CheckLevel([](ConvertKernels* k) {
    convert_init_sse2(k);
    convert_init_avx2(k);
  });
}

TEST(Kernels, Avx512MatchesPlain) {
  InitColourTables(-1);
  if (!(CpuDetected() & kCpuAvx2) || !(CpuDetected() & kCpuAvx512)) GTEST_SKIP() << "no AVX-512";
  CheckLevel([](ConvertKernels* k) {
    convert_init_sse2(k);
    convert_init_avx2(k);
    convert_init_avx512(k);
  });
}

// --- timing votes ---------------------------------------------------------------------

// Each measurement is two readings; measurements alternate between the first and second
// way, taking `first` and `second` counts.
struct ScriptedCounter {
  static inline uint64_t reads, first, second;
  static uint64_t Read() {
    uint64_t n = reads++;
    uint64_t m = n / 2;
    return 1000 * m + ((n & 1) ? (m % 2 == 0 ? first : second) : 0);
  }
  static void Install(uint64_t a, uint64_t b) {
    reads = 0, first = a, second = b;
    SetTimestampSource(Read);
  }
};

class VoteTest : public testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t f = 0; f < kFamilyCount; ++f) {
      ConverterDescriptor& d = Descriptor(static_cast<Family>(f));
      for (uint32_t& s : d.headState) s = 0;
      for (uint32_t& s : d.doublingState) s = 0;
    }
  }
  void TearDown() override {
    SetUp();
    ResetTimestampSource();
  }
  static std::vector<uint8_t> Convert(TestMovie& m, uint32_t x, uint32_t flags) {
    std::vector<uint8_t> out(4 * (x + 2 * m.movie()->pictureWidth) * 2 * m.movie()->pictureHeight,
                             0xEE);
    CopyToBuffer(m.movie(), out.data(), static_cast<int32_t>(4 * (x + 2 * m.movie()->pictureWidth)),
                 2 * m.movie()->pictureHeight, x, 0, flags | kCopyWholeFrame);
    return out;
  }
};

// The vote runs where the block routines cannot write the doubled rows themselves: the plain
// code, and vector code below AVX2.
TEST_F(VoteTest, DoublingDecidesEitherWayAndWritesTheSameBytes) {
  TestMovie m(64, 160, false);  // 80 row pairs: enough for the counter to run from 32 to 0
  for (uint32_t option : {1u, 4u}) {
    SCOPED_TRACE(option);
    uint32_t flags = 3 | (option << 28) | kCopyNoSimd;
    SetTimestampSource(nullptr);
    std::vector<uint8_t> reference = Convert(m, 0, flags);  // no counter: through the scratch rows
    uint32_t& state = Descriptor(kBgr0).doublingState[option == 4 ? 4 : 0];
    struct Way {
      uint64_t a, b;
      uint32_t decided;
    };
    for (Way way : {Way{10, 5, 3u}, Way{10, 10, 1u}}) {  // B faster: B; B as slow: A
      state = 0;
      ScriptedCounter::Install(way.a, way.b);
      EXPECT_EQ(Convert(m, 0, flags), reference);
      EXPECT_EQ(state, way.decided);
      EXPECT_EQ(Convert(m, 0, flags), reference);  // the decided way
      EXPECT_EQ(state, way.decided + 4 * 160);
    }
  }
}

TEST_F(VoteTest, HeadVoteDecidesAndIsRevisitedAfterAboutTwoThousandRows) {
  TestMovie m(40, 64, false);                        // 32 row pairs
  uint32_t& state = Descriptor(kBgr0).headState[0];  // colour, plain routines
  ScriptedCounter::Install(10, 5);                   // the source-aligned head is faster
  Convert(m, 1, 3 | kCopyNoSimd);
  EXPECT_EQ(state, 3u);
  ScriptedCounter::Install(10, 10);  // equal times: the destination-aligned head wins
  uint32_t calls = 0;
  for (; state != 1 && calls < 100; ++calls) Convert(m, 1, 3 | kCopyNoSimd);
  EXPECT_EQ(calls,
            33u);  // 32 calls grow the decided state by 4 x 64 past 8192, the 33rd votes anew
  // Equal heads need no vote.
  uint32_t reads = static_cast<uint32_t>(ScriptedCounter::reads);
  state = 0;
  Convert(m, 0, 3 | kCopyNoSimd);
  EXPECT_EQ(ScriptedCounter::reads, reads);
  EXPECT_EQ(state, 128u);
}

}  // namespace
}  // namespace vexo::test
