// The rate controller's lambda as the frames still to come need it.
#include "encode/rate_control.h"

#include <gtest/gtest.h>

namespace vexo::encode {
namespace {

// Two controllers see the same frames; one puts key frames every 10 frames, the other has
// none left to come. Their lambdas agree exactly when no key frame remains in the movie, and
// the first asks for a coarser one while one does.
TEST(RateControlTest, ReservesOnlyTheKeyFramesStillToCome) {
  struct Case {
    uint32_t frames;
    uint32_t coded;  // frames coded before the one asked about: a key frame every 10
    bool keyRemains;
  } cases[] = {
      {20, 11, false},  // the last interval: frame 20 would be the next key, past the end
      {20, 15, false}, {30, 11, true},  // frame 20 is still to come
      {30, 19, true},  {21, 11, true},  // frame 20 is the last frame
  };
  auto bits = [](uint32_t f) { return f % 10 == 0 ? 200000.0 : 40000.0; };
  for (const Case& c : cases) {
    // A budget that leaves the frames to come what the last ones took: lambda stays near 100
    // without a key frame to pay for.
    double budget = 40000.0 * (c.frames - c.coded);
    for (uint32_t f = 0; f < c.coded; ++f) budget += bits(f);
    RateControl keyed(budget, c.frames, 10), plain(budget, c.frames, 1000);
    for (uint32_t f = 0; f < c.coded; ++f) {
      keyed.Update(f % 10 == 0, 100, bits(f));
      plain.Update(f % 10 == 0, 100, bits(f));
    }
    const double a = keyed.Lambda(false), b = plain.Lambda(false);
    if (c.keyRemains) {
      EXPECT_GT(a, b * 1.001) << c.frames << " frames, " << c.coded << " coded";
    } else {
      EXPECT_DOUBLE_EQ(a, b) << c.frames << " frames, " << c.coded << " coded";
    }
  }
}

}  // namespace
}  // namespace vexo::encode
