// Whole conversions through CopyToBuffer against the per-pixel model: every format (with and
// without alpha) x display option x plain/vector x whole/changed-block path x colour/gray, on
// odd sizes at unaligned destinations, with canaries around everything written.
#include "vexo/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "convert/converter.h"
#include "convert/tables.h"
#include "model.h"
#include "movie_fixture.h"
#include "runtime/cpu.h"

namespace vexo::test {
namespace {

using model::Head;
using model::Options;

// A destination whose first byte sits `misalign` bytes past a multiple of 32, with canary
// bytes everywhere; the model writes into an identical twin.
struct Canvas {
  Canvas(size_t rows, ptrdiff_t pitch, uint32_t misalign, uint32_t seed)
      : pitch(pitch), size(rows * static_cast<size_t>(pitch)), storage(size + 2 * kMargin + 32) {
    size_t start =
        (32 - reinterpret_cast<uintptr_t>(storage.data()) % 32) % 32 + kMargin + misalign;
    dest = storage.data() + start;
    std::mt19937 rng(seed);
    for (uint8_t* p = dest - kMargin; p < dest + size + kMargin; ++p)
      *p = static_cast<uint8_t>(rng() | 1);
  }
  // The written area and a margin on each side.
  std::vector<uint8_t> Bytes() const {
    return std::vector<uint8_t>(dest - kMargin, dest + size + kMargin);
  }

  static constexpr size_t kMargin = 32;
  ptrdiff_t pitch;
  size_t size;
  std::vector<uint8_t> storage;
  uint8_t* dest;
};

struct FormatCase {
  uint32_t format;
  bool alpha;
};

std::string Name(const testing::TestParamInfo<FormatCase>& info) {
  return "format" + std::to_string(info.param.format) + (info.param.alpha ? "alpha" : "");
}

struct Geometry {
  uint32_t width, height, x, y, misalign;
  bool changedOnly = false;  // only the changed-blocks path is of interest
};
// Odd sizes, odd positions, destinations 1 to 3 bytes off a word boundary, a picture wide
// enough for block rows of more than four changed blocks, and one of 69 blocks across, more
// than the walk hands over at once (a run of changed blocks crosses that limit).
const Geometry kGeometries[] = {{37, 21, 3, 2, 1},
                                {100, 50, 5, 1, 2},
                                {70, 35, 2, 3, 3},
                                {200, 34, 4, 1, 0},
                                {1110, 17, 1, 0, 1, true}};

class ConvertModelTest : public testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override {
    convert::SetTimestampSource(
        nullptr);  // no counter: destination-aligned heads, doubling through scratch
    runtime::SetCpuMask(runtime::kCpuAll);
  }
  void TearDown() override { convert::ResetTimestampSource(); }

  // Converts with CopyToBuffer and with the model; returns whether every byte agrees.
  static void Check(TestMovie& m, const Options& o, const Geometry& g, bool changed,
                    uint32_t seed) {
    uint32_t bpp = model::BytesPerPixel(o.format);
    ptrdiff_t pitch = static_cast<ptrdiff_t>((g.x + 2 * g.width) * bpp + 5);
    size_t rows = g.y + 2 * g.height + 2;
    // Planar: two chroma planes at half the (odd) pitch follow the destination's rows of luma.
    size_t canvasRows = o.format == 15 ? rows + rows / 2 + 1 : rows;
    Canvas real(canvasRows, pitch, g.misalign, seed), expected(canvasRows, pitch, g.misalign, seed);
    uint32_t flags = o.format | (o.option << 28) | (o.vector ? 0 : kCopyNoSimd) |
                     (o.gray ? kCopyGrayscale : 0) | (o.swap ? kCopySwapRedBlue : 0) |
                     (changed ? 0 : kCopyWholeFrame);
    ASSERT_EQ(CopyToBuffer(m.movie(), real.dest, static_cast<int32_t>(pitch),
                           static_cast<uint32_t>(rows), g.x, g.y, flags),
              0);
    model::Writer(m, o, expected.dest, pitch, static_cast<uint32_t>(rows)).Copy(g.x, g.y, changed);
    std::vector<uint8_t> got = real.Bytes(), want = expected.Bytes();
    if (got == want) return;
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] != want[i]) {
        ptrdiff_t at = static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(Canvas::kMargin);
        FAIL() << "first difference at row " << at / pitch << " byte " << at % pitch << ": got "
               << int(got[i]) << " expected " << int(want[i]);
      }
    }
  }
};

TEST_P(ConvertModelTest, EveryOptionPathAndRoutineMatchesTheModel) {
  const FormatCase fc = GetParam();
  uint32_t seed = 7;
  for (const Geometry& g : kGeometries) {
    TestMovie m(g.width, g.height, fc.alpha, seed);
    // Short runs of changed blocks, then (changed-blocks path only) long runs and singles.
    for (bool longRuns : {false, true}) {
      if (longRuns) {
        m.MarkLongRuns();
      } else {
        m.MarkSomeBlocks();
      }
      for (uint32_t option = 0; option < 8; ++option) {
        for (int variant = longRuns || g.changedOnly ? 4 : 0; variant < 8; ++variant) {
          Options o;
          o.format = fc.format;
          o.option = option;
          o.vector = variant & 1;
          o.gray = variant & 2;
          bool changed = variant & 4;
          o.swap = ((option + variant) & 3) == 1;
          SCOPED_TRACE(testing::Message()
                       << g.width << "x" << g.height << " at " << g.x << "," << g.y << "+"
                       << g.misalign << " option " << option << (o.vector ? " vector" : " plain")
                       << (o.gray ? " gray" : "") << (o.swap ? " swap" : "")
                       << (changed ? (longRuns ? " long runs" : " changed blocks") : " whole"));
          Check(m, o, g, changed, ++seed);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// A decided vote for the source-aligned head moves the vector middle; the model follows.
TEST_P(ConvertModelTest, SourceAlignedHeadsMatchTheModel) {
  const FormatCase fc = GetParam();
  const Geometry g{45, 19, 2, 1, 0};
  TestMovie m(g.width, g.height, fc.alpha, 3);
  // A counter must work for a decided vote to count.
  convert::SetTimestampSource([]() -> uint64_t { return 0; });
  for (uint32_t f = 0; f < convert::kFamilyCount; ++f) {
    for (uint32_t& s : convert::Descriptor(static_cast<convert::Family>(f)).headState) s = 3;
  }
  for (uint32_t option : {0u, 3u, 4u}) {
    Options o;
    o.format = fc.format;
    o.option = option;
    o.vector = true;
    o.head = Head::kSourceAligned;
    SCOPED_TRACE(testing::Message() << "option " << option);
    Check(m, o, g, false, option);
  }
  for (uint32_t f = 0; f < convert::kFamilyCount; ++f) {
    for (uint32_t& s : convert::Descriptor(static_cast<convert::Family>(f)).headState) s = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ConvertModelTest,
    testing::Values(FormatCase{1, false}, FormatCase{2, false}, FormatCase{3, false},
                    FormatCase{4, false}, FormatCase{5, false}, FormatCase{5, true},
                    FormatCase{6, false}, FormatCase{6, true}, FormatCase{7, false},
                    FormatCase{7, true}, FormatCase{8, false}, FormatCase{8, true},
                    FormatCase{9, false}, FormatCase{10, false}, FormatCase{11, false},
                    FormatCase{12, false}, FormatCase{13, false}, FormatCase{14, false},
                    FormatCase{15, false}, FormatCase{15, true}),
    Name);

}  // namespace
}  // namespace vexo::test
