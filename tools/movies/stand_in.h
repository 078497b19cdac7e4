// Quick movies made from drawn pictures without the encoder: a demo movie with a sound track, a
// stand-in for the one-frame closing movie, and the plain movies of one colour per frame that
// the player's tests play.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "movies/canvas.h"

namespace vexo::movies {

// 224 x 252, one frame at 10 frames per second, no sound.
std::vector<uint8_t> ClosingMovie();

// 640 x 480 at 20 frames per second with a 22,050 Hz stereo track.
std::vector<uint8_t> DemoMovie(uint32_t seconds);

// Frame k (0-based) is one colour all over; silent. Empty if a picture could not be coded.
std::vector<uint8_t> SolidMovie(uint32_t width, uint32_t height, uint32_t rateNumerator,
                                uint32_t rateDenominator, uint32_t frames,
                                const std::function<Yuv(uint32_t frame)>& colour);

}  // namespace vexo::movies
