// The texts the player makes from a movie's statistics: the line of running figures drawn
// above the picture with /Q after every frame, and the summary of the last movie shown (and
// printed) at exit with /S. The main loop calls them; they only format.
#pragma once

#include <cstdint>
#include <string>

#include "vexo/movie.h"

namespace vexo::player {

// The line is measured on this sample, so that its room does not change with the figures.
inline constexpr char kStatisticsSample[] =
    "Fre: 2000, FPS: 100.0, Buf: 100%, Vid: 55%, Aud: 55%, Blit: 55%, Read: 55%, Back: 55%, Rate: "
    "1000000";
inline constexpr char kSummaryCaption[] = "Vexo Playback Summary";

// "%i.%01i" of value / 10 and value % 10: 153 gives "15.3".
std::string FormatTenths(uint32_t value);
// "1 millisecond", "1 second", "1 minute 1 second", "2 hours 0 minutes", ...
std::string FormatDuration(uint32_t ms);

std::string StatisticsLine(const RealtimeStats& stats);

// What the summary reports about the display buffer the last movie was shown in.
struct SummaryDisplay {
  const char* styleName;
  uint32_t screenWidth, screenHeight, screenBitsPerPixel;
};
// Empty when no frame was played (then no summary is shown).
std::string SummaryText(const PlaybackSummary& summary, const SummaryDisplay& display);

}  // namespace vexo::player
