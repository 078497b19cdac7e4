/*
 * Works out the stretched size of each side and the matching blit flags. StretchTarget runs for
 * the width and then the height, ORing both into one flags word. PlanStretch then checks whether
 * one or both sides exactly double while the movie has no display option of its own. If so, it
 * picks a conversion option that does the doubling and removes the stretch bits.
 */
#include "player/stretch.h"

#include "vexo/movie.h"

namespace vexo::player {

uint32_t StretchTarget(int32_t numerator, uint32_t denominator, uint32_t movieSize,
                       uint32_t* blitFlags, uint32_t unit, uint32_t screenSize) {
  uint32_t target;
  if (numerator >= 0) {
    if (numerator == 0 || denominator == 0) return movieSize;
    // Signed division as the switch wrote it; a denominator past 2^31 reads as negative.
    const int32_t signedDenominator = static_cast<int32_t>(denominator);
    // For example, /W 640/1 gives 640 pixels.
    target = static_cast<uint32_t>(numerator / signedDenominator);
  } else if (numerator == -1 && denominator == 1) {
    target = screenSize;
  } else {
    // The sign is dropped in 64 bits. For example, -3/2 on a side of 320 gives a scale of 3 and a
    // target of 320 × 3 / 2 = 480.
    const uint64_t scale = 0ull - static_cast<uint64_t>(static_cast<int64_t>(numerator));
    target = static_cast<uint32_t>(uint64_t{movieSize} * scale / denominator);
  }
  // A movie of size 0 never opens; without this guard the multiple tests would divide by it.
  if (movieSize == 0) return target;
  // For example, 480 against 320: 480 % 320 = 160 and 320 % 480 = 320, and 480 is larger, so
  // `unit` × 4 is set.
  if (target != movieSize && target % movieSize == 0) {
    *blitFlags |= unit * 8;
  } else if (target == movieSize) {
  } else if (movieSize % target == 0) {
    *blitFlags |= unit * 2;
  } else if (target > movieSize) {
    *blitFlags |= unit * 4;
  } else {
    *blitFlags |= unit;
  }
  return target;
}

StretchPlan PlanStretch(const PlayerOptions& options, uint32_t movieWidth, uint32_t movieHeight,
                        uint32_t movieFlags) {
  StretchPlan plan{};
  plan.blitFlags = options.blitFlags;
  plan.targetWidth = StretchTarget(options.widthNumerator, options.widthDenominator, movieWidth,
                                   &plan.blitFlags, kStretchWidthUnit, options.screenWidth);
  plan.targetHeight = StretchTarget(options.heightNumerator, options.heightDenominator, movieHeight,
                                    &plan.blitFlags, kStretchHeightUnit, options.screenHeight);
  plan.displayWidth = movieWidth;
  plan.displayHeight = movieHeight;
  // A movie with its own option keeps the computed targets and flags.
  if ((movieFlags & kOpenOptionMask) != 0) return plan;

  const bool sameWidth = plan.targetWidth == movieWidth;
  const bool sameHeight = plan.targetHeight == movieHeight;
  const bool doubleWidth = uint64_t{plan.targetWidth} == 2 * uint64_t{movieWidth};
  const bool doubleHeight = uint64_t{plan.targetHeight} == 2 * uint64_t{movieHeight};
  if (sameWidth && doubleHeight) {
    plan.displayOption = 1;
  } else if (doubleWidth && sameHeight) {
    plan.displayOption = 3;
  } else if (doubleWidth && doubleHeight) {
    plan.displayOption = 4;
  } else {
    return plan;
  }
  // The conversion now does the doubling, so the blitter must not stretch as well.
  plan.blitFlags &= ~kStretchBits;
  // For example, 320 × 240 aimed at 640 × 480 chooses option 4 and a display size of 640 × 480.
  if (doubleWidth) plan.displayWidth = plan.targetWidth;
  if (doubleHeight) plan.displayHeight = plan.targetHeight;
  return plan;
}

}  // namespace vexo::player
