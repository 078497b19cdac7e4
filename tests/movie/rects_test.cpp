// MovieGetRects: the rectangles to blit for a changed-block mask, scaled for the display option
// and clipped to the display, with the cases that blit nothing.
#include <random>
#include <set>

#include "movie/movie_internal.h"
#include "movie_fixture.h"

// Found by argument lookup: the record is a plain C struct in the global namespace.
static bool operator==(const MovieRect& a, const MovieRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
static void PrintTo(const MovieRect& r, std::ostream* os) {
  *os << "(" << r.x << "," << r.y << " " << r.width << "x" << r.height << ")";
}

namespace vexo::test {
namespace {

class RectsTest : public MovieTest {
 protected:
  // Opens a movie of the given picture size and marks the listed blocks as changed.
  MoviePtr WithMask(uint32_t width, uint32_t height, const std::set<uint32_t>& blocks,
                    uint32_t flags = 0) {
    MoviePtr m = OpenMemory(SimpleSpec(1, 15, 1, width, height), flags);
    EXPECT_TRUE(m);
    std::fill(m->changedBlockMask, m->changedBlockMask + m->blockCount, 0);
    for (uint32_t b : blocks) m->changedBlockMask[b] = 1;
    m->rectCount = kNone;
    return m;
  }
  static std::vector<MovieRect> Rects(const Movie* m, uint32_t count) {
    return std::vector<MovieRect>(m->rects, m->rects + count);
  }
};

TEST_F(RectsTest, Examples) {
  struct Case {
    const char* name;
    uint32_t width, height, option;
    std::set<uint32_t> blocks;
    std::vector<MovieRect> want;
  };
  // 64 x 64: four blocks across.
  const Case cases[] = {
      {"top-left block", 64, 64, 0, {0}, {{0, 0, 16, 16}}},
      {"top-left block, doubled both ways", 64, 64, 4, {0}, {{0, 0, 32, 32}}},
      {"top-left block, doubled across", 64, 64, 3, {0}, {{0, 0, 32, 16}}},
      {"top-left block, doubled down", 64, 64, 1, {0}, {{0, 0, 16, 32}}},
      {"nothing changed", 64, 64, 0, {}, {}},
      {"opposite corners", 64, 64, 0, {0, 15}, {{0, 0, 16, 16}, {48, 48, 16, 16}}},
      {"a full row", 64, 64, 0, {4, 5, 6, 7}, {{0, 16, 64, 16}}},
      // The bounding box is cut down the middle (the cut across saves no more), then the left
      // half again; the column and the two pieces of the bottom row are left.
      {"an L shape",
       64,
       64,
       0,
       {0, 4, 8, 12, 13, 14, 15},
       {{0, 0, 16, 64}, {16, 48, 16, 16}, {32, 48, 32, 16}}},
      // 100 x 50 is aligned to 112 x 64: the right column is cut to the picture.
      {"block past the picture's edge", 100, 50, 0, {6}, {{96, 0, 4, 16}}},
      {"bottom-right, doubled", 100, 50, 5, {27}, {{192, 96, 8, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoviePtr m = WithMask(c.width, c.height, c.blocks, c.option << 28);
    const uint32_t count = MovieGetRects(m.get(), 0);
    EXPECT_EQ(count, c.want.size());
    EXPECT_EQ(Rects(m.get(), count), c.want);
    EXPECT_EQ(m->rectCount, count);
  }
}

TEST_F(RectsTest, NothingToBlit) {
  MoviePtr m = WithMask(64, 64, {0, 5});
  EXPECT_EQ(MovieGetRects(m.get(), 0x4000000), 0u)
      << "the buffer shows the picture from its memory";
  m->lastCopySkipped = 1;
  EXPECT_EQ(MovieGetRects(m.get(), 0), 0u) << "the last copy was skipped";
  EXPECT_EQ(MovieGetRects(m.get(), kOpenNeverSkip), 2u) << "a buffer that never skips still blits";
  m->rectCount = kNone;
  m->flags |= kOpenNeverSkip;
  EXPECT_EQ(MovieGetRects(m.get(), 0), 2u) << "nor does a movie that never skips";
}

TEST_F(RectsTest, CountIsKeptUntilTheNextDecode) {
  MoviePtr m = WithMask(64, 64, {0});
  EXPECT_EQ(MovieGetRects(m.get(), 0), 1u);
  m->changedBlockMask[15] = 1;
  EXPECT_EQ(MovieGetRects(m.get(), 0), 1u);
  m->rectCount = kNone;
  EXPECT_EQ(MovieGetRects(m.get(), 0), 2u);
}

TEST_F(RectsTest, AStretchingBufferGetsOneRectangle) {
  MoviePtr m = WithMask(64, 64, {0, 15});
  ASSERT_EQ(MovieGetRects(m.get(), 0x8000000), 1u);
  EXPECT_EQ(m->rects[0], (MovieRect{0, 0, 64, 64}));
}

// Any mask: at most eight disjoint rectangles inside the display, in order of y then x, that
// cover every changed block.
TEST_F(RectsTest, RandomMasksAreCovered) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    const uint32_t width = 16 + rng() % 300, height = 16 + rng() % 200;
    const uint32_t option = rng() % 7;
    MoviePtr m = OpenMemory(SimpleSpec(1, 15, 1, width, height), option << 28);
    ASSERT_TRUE(m);
    const uint32_t density = rng() % 100;
    for (uint32_t b = 0; b < m->blockCount; ++b) m->changedBlockMask[b] = (rng() % 100) < density;
    m->rectCount = kNone;
    SCOPED_TRACE(testing::Message()
                 << width << "x" << height << " option " << option << " density " << density);

    const uint32_t count = MovieGetRects(m.get(), 0);
    ASSERT_LE(count, 8u);
    const uint32_t sx = (option >= 3 && option <= 5) ? 2 : 1;
    const uint32_t sy = (option == 1 || option == 2 || option == 4 || option == 5) ? 2 : 1;
    bool any = false;
    for (uint32_t b = 0; b < m->blockCount; ++b) {
      if (!m->changedBlockMask[b]) continue;
      any = true;
      const uint32_t x = (b % m->blocksAcross) * 16 * sx, y = (b / m->blocksAcross) * 16 * sy;
      if (x >= m->width || y >= m->height) continue;  // wholly outside the picture
      uint32_t covering = 0;
      for (uint32_t i = 0; i < count; ++i) {
        const MovieRect& r = m->rects[i];
        covering += x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
      }
      EXPECT_EQ(covering, 1u) << "block " << b;
    }
    EXPECT_EQ(count > 0, any);
    for (uint32_t i = 0; i < count; ++i) {
      const MovieRect& r = m->rects[i];
      EXPECT_GT(r.width, 0u);
      EXPECT_GT(r.height, 0u);
      EXPECT_LE(r.x + r.width, m->width);
      EXPECT_LE(r.y + r.height, m->height);
      if (i > 0) {
        const MovieRect& p = m->rects[i - 1];
        EXPECT_LT(uint64_t{p.y} * 65536 + p.x, uint64_t{r.y} * 65536 + r.x);
      }
    }
  }
}

}  // namespace
}  // namespace vexo::test
