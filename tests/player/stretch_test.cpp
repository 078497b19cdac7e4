#include "player/stretch.h"

#include <gtest/gtest.h>

namespace vexo::player {
namespace {

TEST(StretchTarget, SizesAndStretchBits) {
  struct Case {
    int32_t numerator;
    uint32_t denominator;
    uint32_t target;
    uint32_t times;  // multiple of the unit set in the flags, 0 for none
  } const cases[] = {
      {0, 0, 320, 0},     // no switch: the movie's size
      {640, 0, 320, 0},   // a zero part also keeps it
      {320, 1, 320, 0},   // the same size
      {640, 1, 640, 8},   // a whole multiple
      {160, 1, 160, 2},   // a whole fraction
      {500, 1, 500, 4},   // larger
      {200, 1, 200, 1},   // smaller
      {1000, 3, 333, 4},  // pixels as a fraction, truncated
      {-1, 1, 1024, 4},   // the screen
      {-2, 1, 640, 8},    // scale x2
      {-1, 2, 160, 2},    // scale x0.5
      {-3, 2, 480, 4},    // scale x1.5
      {-1, 3, 106, 1},    // scale x1/3, truncated
  };
  for (const uint32_t unit : {kStretchWidthUnit, kStretchHeightUnit}) {
    for (const Case& c : cases) {
      uint32_t flags = 0x5;
      EXPECT_EQ(StretchTarget(c.numerator, c.denominator, 320, &flags, unit, 1024), c.target)
          << c.numerator << "/" << c.denominator;
      EXPECT_EQ(flags, 0x5 | unit * c.times) << c.numerator << "/" << c.denominator;
    }
  }
}

TEST(StretchTarget, LargeScaleUsesWideProduct) {
  uint32_t flags = 0;
  EXPECT_EQ(StretchTarget(-1000000, 1000, 640000, &flags, kStretchWidthUnit, 1024), 640000000u);
}

PlayerOptions Stretch(int32_t wn, uint32_t wd, int32_t hn, uint32_t hd) {
  PlayerOptions o;
  o.widthNumerator = wn;
  o.widthDenominator = wd;
  o.heightNumerator = hn;
  o.heightDenominator = hd;
  o.screenWidth = 1280;
  o.screenHeight = 1024;
  o.blitFlags = 0x800002;
  return o;
}

TEST(PlanStretch, ExactDoublingTurnsIntoADisplayOption) {
  struct Case {
    PlayerOptions options;
    uint32_t movieFlags;
    uint32_t option, displayWidth, displayHeight, blitFlags;
  } const cases[] = {
      {Stretch(0, 0, -2, 1), 0, 1, 320, 480, 0x800002},
      {Stretch(-2, 1, 0, 0), 0, 3, 640, 240, 0x800002},
      {Stretch(640, 1, 480, 1), 0, 4, 640, 480, 0x800002},
      // The movie's own option (here 7, "none") keeps the stretching with the blitter.
      {Stretch(-2, 1, -2, 1), 0x70000000, 0, 320, 240, 0x800002 | 0x80000000 | 0x08000000},
      // Not an exact doubling on both sides.
      {Stretch(-2, 1, -3, 1), 0, 0, 320, 240, 0x800002 | 0x80000000 | 0x08000000},
      {Stretch(-1, 1, -1, 1), 0, 0, 320, 240, 0x800002 | 0x80000000 | 0x04000000},
      {Stretch(0, 0, 0, 0), 0, 0, 320, 240, 0x800002},
  };
  for (const Case& c : cases) {
    StretchPlan plan = PlanStretch(c.options, 320, 240, c.movieFlags);
    EXPECT_EQ(plan.displayOption, c.option);
    EXPECT_EQ(plan.displayWidth, c.displayWidth);
    EXPECT_EQ(plan.displayHeight, c.displayHeight);
    EXPECT_EQ(plan.blitFlags, c.blitFlags);
  }
  StretchPlan full = PlanStretch(Stretch(-1, 1, -1, 1), 320, 240, 0);
  EXPECT_EQ(full.targetWidth, 1280u);
  EXPECT_EQ(full.targetHeight, 1024u);
}

}  // namespace
}  // namespace vexo::player
