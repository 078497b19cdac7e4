// Stretching the picture to the /W and /H targets: the target size of each side, the stretch
// bits of the BlitBuffer flags, and the automatic doubling that lets conversion enlarge the
// picture instead. The main loop asks for a plan after each movie opens.
#pragma once

#include <cstdint>

#include "player/command_line.h"

namespace vexo::player {

// One side: numerator/denominator from /W or /H (0/0: the movie's size; -1/1: the screen's;
// other negatives: a scale of the movie's size; positives: pixels). ORs `unit` x 8 (a whole
// multiple), x 2 (a whole fraction), x 4 (larger) or x 1 (smaller) into `blitFlags`.
uint32_t StretchTarget(int32_t numerator, uint32_t denominator, uint32_t movieSize,
                       uint32_t* blitFlags, uint32_t unit, uint32_t screenSize);

struct StretchPlan {
  uint32_t targetWidth, targetHeight;    // for BlitBufferSetScale
  uint32_t blitFlags;                    // the options' flags with the stretch bits
  uint32_t displayOption;                // 0, or 1, 3 or 4: the option the movie now converts with
  uint32_t displayWidth, displayHeight;  // the movie's display size, doubled by that option
};

// `movieFlags` are the open movie's flags: when they carry a display option of their own, no
// option is chosen here.
StretchPlan PlanStretch(const PlayerOptions& options, uint32_t movieWidth, uint32_t movieHeight,
                        uint32_t movieFlags);

}  // namespace vexo::player
