// The closing picture shown for 2250 ms after the last movie: a one-frame 224 x 252 movie made
// with the encoder (data/closing.qvk), held in the player's data and opened from memory.
#pragma once

#include <cstdint>
#include <span>

namespace vexo::player {

inline constexpr uint32_t kClosingWidth = 224, kClosingHeight = 252;
inline constexpr uint32_t kClosingMs = 2250;

std::span<const uint8_t> ClosingMovieData();

}  // namespace vexo::player
