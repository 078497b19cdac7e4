// The player's display-mode numbers (/D): the one table of the resolutions and depth choices
// they name (the player's help text spells it out in words). Apart from the rest of the display
// so that the command line's parser links it alone.
#include <cstdint>

#include "vexo/display.h"

uint32_t DisplayModeFromNumber(uint32_t n, uint32_t* width, uint32_t* height,
                               uint32_t* depthChoice) {
  static constexpr uint16_t kSizes[13][2] = {
      {320, 200}, {320, 240}, {320, 400}, {400, 300},  {480, 360},  {512, 384},  {640, 400},
      {640, 480}, {800, 600}, {960, 720}, {1024, 768}, {1152, 864}, {1280, 1024}};
  static constexpr uint8_t kDepths[7] = {16, 24, 32, 8, 1, 2, 3};
  uint32_t size = n % 100, depth = n / 100;
  if (size < 1 || size > 13 || depth > 6) return 0;
  *width = kSizes[size - 1][0];
  *height = kSizes[size - 1][1];
  *depthChoice = kDepths[depth];
  return 1;
}
