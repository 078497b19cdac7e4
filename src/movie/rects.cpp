// MovieGetRects: turns the changed-block mask of the last decode into at most eight rectangles
// to blit. The bounding box of the changed blocks is cut in halves while a cut saves area, the
// most profitable cut first.
#include <algorithm>
#include <array>

#include "movie/movie_internal.h"
#include "vexo/convert.h"

namespace vexo::movie {
namespace {

// Rectangles in 16x16 blocks while they are worked on.
struct Box {
  uint32_t x, y, w, h;
  uint64_t Area() const { return uint64_t{w} * h; }
};

class Splitter {
 public:
  explicit Splitter(const Movie* m) : mask_(m->changedBlockMask), across_(m->blocksAcross) {}

  // Drops unmarked block rows at the top and bottom, then unmarked columns at the left and
  // right. An empty result has no area.
  Box Trim(Box b) const {
    while (b.h && !RowMarked(b, b.y)) ++b.y, --b.h;
    while (b.h && !RowMarked(b, b.y + b.h - 1)) --b.h;
    if (!b.h) return {b.x, b.y, 0, 0};
    while (b.w && !ColumnMarked(b, b.x)) ++b.x, --b.w;
    while (b.w && !ColumnMarked(b, b.x + b.w - 1)) --b.w;
    return b.w ? b : Box{b.x, b.y, 0, 0};
  }

  // The better of the two cuts at half the width or height (rounded up to whole blocks); the
  // horizontal one only when it saves strictly more. gain 0 means no cut is worth making.
  struct Cut {
    uint64_t gain = 0;
    Box first{}, second{};
  };
  Cut BestCut(const Box& b) const {
    Cut best;
    if (b.w >= 2) {
      const uint32_t left = (b.w + 1) / 2;
      Consider(b, Trim({b.x, b.y, left, b.h}), Trim({b.x + left, b.y, b.w - left, b.h}), best);
    }
    if (b.h >= 2) {
      const uint32_t top = (b.h + 1) / 2;
      Consider(b, Trim({b.x, b.y, b.w, top}), Trim({b.x, b.y + top, b.w, b.h - top}), best);
    }
    return best;
  }

 private:
  static void Consider(const Box& whole, const Box& a, const Box& b, Cut& best) {
    const uint64_t gain = whole.Area() - a.Area() - b.Area();
    if (gain > best.gain) best = {gain, a, b};
  }
  bool RowMarked(const Box& b, uint32_t row) const {
    const uint8_t* p = mask_ + uint64_t{row} * across_ + b.x;
    return std::any_of(p, p + b.w, [](uint8_t v) { return v != 0; });
  }
  bool ColumnMarked(const Box& b, uint32_t column) const {
    for (uint32_t row = b.y; row < b.y + b.h; ++row) {
      if (mask_[uint64_t{row} * across_ + column]) return true;
    }
    return false;
  }

  const uint8_t* mask_;
  uint32_t across_;
};

}  // namespace
}  // namespace vexo::movie

using namespace vexo::movie;

extern "C" uint32_t MovieGetRects(Movie* m, uint32_t blitFlags) {
  if (!m) return 0;
  // A buffer shown straight from its memory needs no blit.
  if (blitFlags & kCopyShownFromBuffer) return 0;
  if (!((blitFlags | m->flags) & kOpenNeverSkip) && m->lastCopySkipped) return 0;
  if (m->rectCount != kNone) return m->rectCount;

  const Splitter splitter(m);
  std::array<Box, 8> boxes;
  std::array<Splitter::Cut, 8> cuts;
  uint32_t count = 0;
  const Box whole = splitter.Trim({0, 0, m->alignedWidth / 16, m->alignedHeight / 16});
  if (whole.Area()) boxes[count++] = whole;
  // A buffer that stretches while it blits takes one rectangle.
  if (count && !(blitFlags & kCopyScaledSurface)) {
    cuts[0] = splitter.BestCut(boxes[0]);
    while (count < boxes.size()) {
      uint32_t best = count;
      for (uint32_t i = 0; i < count; ++i) {
        if (cuts[i].gain && (best == count || cuts[i].gain > cuts[best].gain)) best = i;
      }
      if (best == count) break;
      // The first half takes the place of the cut rectangle, the second joins the end.
      boxes[best] = cuts[best].first;
      boxes[count] = cuts[best].second;
      cuts[best] = splitter.BestCut(boxes[best]);
      cuts[count] = splitter.BestCut(boxes[count]);
      ++count;
    }
  }
  std::stable_sort(boxes.begin(), boxes.begin() + count, [](const Box& a, const Box& b) {
    return uint64_t{a.y} * 65536 + a.x < uint64_t{b.y} * 65536 + b.x;
  });

  const uint32_t sx = OptionScaleX(MovieOption(m)), sy = OptionScaleY(MovieOption(m));
  for (uint32_t i = 0; i < count; ++i) {
    const Box& b = boxes[i];
    MovieRect& r = m->rects[i];
    r.x = b.x * 16 * sx;
    r.y = b.y * 16 * sy;
    r.width = std::min(b.w * 16 * sx, m->width - std::min(r.x, m->width));
    r.height = std::min(b.h * 16 * sy, m->height - std::min(r.y, m->height));
  }
  m->rectCount = count;
  return count;
}
