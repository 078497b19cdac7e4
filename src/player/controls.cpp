/*
 * Geometry, volume and text helpers for the player's keys and mouse, none of which keeps state
 * between calls. FitPicture scales a picture into an area by cross-multiplying sizes in 64-bit
 * integers, and FitWithin uses it only to shrink. Every volume function reads the decibel table
 * through VolumeLevelDb, which clamps the level to kFullVolume first, so no level can index past
 * the table. The text helpers build the on-screen position and volume lines and the file names of
 * saved pictures.
 */
#include "player/controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sound/direct_sound.h"

namespace vexo::player {

Area FitPicture(uint32_t pictureWidth, uint32_t pictureHeight, const Area& area) {
  // Zero sizes are raised to 1, so neither division below can divide by zero and every result is
  // at least 1 x 1.
  const int64_t aw = std::max(area.w, 1), ah = std::max(area.h, 1);
  const int64_t pw = std::max<uint32_t>(pictureWidth, 1), ph = std::max<uint32_t>(pictureHeight, 1);
  int64_t w = aw, h = ah;
  // Compares the two aspects without dividing. For example, 640 x 480 into 800 x 800 gives 640*800
  // > 480*800, so the width is 800 and the height is (480*800+320)/640 = 600, centred at y + 100.
  if (pw * ah > ph * aw) {
    h = std::max<int64_t>((ph * aw + pw / 2) / pw, 1);  // as wide as the area
  } else {
    w = std::max<int64_t>((pw * ah + ph / 2) / ph, 1);  // as tall as the area
  }
  // Halving the spare room puts an odd leftover pixel on the right or bottom side.
  return {area.x + int32_t((aw - w) / 2), area.y + int32_t((ah - h) / 2), int32_t(w), int32_t(h)};
}

void FitWithin(uint32_t* width, uint32_t* height, uint32_t limitWidth, uint32_t limitHeight) {
  // A picture that already fits is left alone, so this never enlarges.
  if (*width <= limitWidth && *height <= limitHeight) return;
  const Area fitted = FitPicture(*width, *height,
                                 {0, 0, int32_t(std::min<uint32_t>(limitWidth, INT32_MAX)),
                                  int32_t(std::min<uint32_t>(limitHeight, INT32_MAX))});
  *width = uint32_t(fitted.w);
  *height = uint32_t(fitted.h);
}

int32_t VolumeLevelDb(uint32_t level) {
  return sound::VolumeDbTable[std::min(level, kFullVolume)];
}

uint32_t VolumeStepDown(uint32_t level) {
  level = std::min(level, kFullVolume);
  // Levels 1 and 0 both step down to silence.
  if (level <= 1) return 0;
  const int32_t target = VolumeLevelDb(level) - kVolumeStepDb;
  uint32_t next = level - 1;
  while (next > 1 && VolumeLevelDb(next) > target) --next;
  return next;
}

uint32_t VolumeStepUp(uint32_t level) {
  if (level >= kFullVolume) return kFullVolume;
  // From silence, one step reaches the quietest audible level.
  if (level == 0) return 1;
  const int32_t target = VolumeLevelDb(level) + kVolumeStepDb;
  uint32_t next = level + 1;
  while (next < kFullVolume && VolumeLevelDb(next) < target) ++next;
  return next;
}

bool ParseVolume(const char* text, uint32_t* level) {
  if (!text) return false;
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  // Hundredths of a decibel; further digits are dropped.
  int64_t hundredths = 0;
  int digits = 0, decimals = -1;
  for (; *p; ++p) {
    if (*p == '.' && decimals < 0) {
      decimals = 0;
      continue;
    }
    // Rejects a second '.', any other character, or an eleventh digit. Digits after the second
    // decimal are counted but not added.
    if (*p < '0' || *p > '9' || digits > 9) return false;
    ++digits;
    if (decimals < 0 || ++decimals <= 2) hundredths = hundredths * 10 + (*p - '0');
  }
  if (digits == 0) return false;
  // Scales to hundredths: "-6" becomes 6 and then 600, and "-2.5" becomes 25 and then 250.
  for (int d = std::clamp(decimals, 0, 2); d < 2; ++d) hundredths *= 10;
  // Only zero may be written without a minus sign, so "0" and "0.0" pass while "3" fails.
  if (!negative && hundredths != 0) return false;
  const int64_t db = -hundredths;
  uint32_t best = 0;
  // The '<=' gives ties to the louder level, so level 0 wins only when it is strictly nearer than
  // every audible level.
  for (uint32_t l = 1; l <= kFullVolume; ++l) {
    if (std::llabs(VolumeLevelDb(l) - db) <= std::llabs(VolumeLevelDb(best) - db)) best = l;
  }
  *level = best;
  return true;
}

uint32_t ChannelVolume(uint32_t level, bool queueBackend) {
  level = std::min(level, kFullVolume);
  // A linear map rounded up: level 127 gives 32767 and level 1 gives (32767+126)/127 = 259.
  if (!queueBackend) return (level * 32767 + kFullVolume - 1) / kFullVolume;
  if (level == 0) return 0;
  // Converts hundredths of a decibel to a linear gain, 10^(dB/20). For example, -600 gives about
  // 0.501, which is 32845.
  return uint32_t(std::lround(65535.0 * std::pow(10.0, VolumeLevelDb(level) / 2000.0)));
}

std::string VolumeText(uint32_t level, bool muted) {
  if (muted) return "Volume: muted";
  if (level == 0) return "Volume: silent";
  const int32_t db = VolumeLevelDb(level);
  // One decimal, rounded half away from zero.
  const int32_t tenths = (std::abs(db) + 5) / 10;
  char text[48];
  std::snprintf(text, sizeof text, "Volume: %s%d.%d dB", tenths ? "-" : "", tenths / 10,
                tenths % 10);
  return text;
}

namespace {

std::string Clock(uint64_t ms, bool hours) {
  const uint64_t s = ms / 1000;
  char text[40];
  if (hours) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                  unsigned(s / 60 % 60), unsigned(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%02llu:%02u", static_cast<unsigned long long>(s / 60),
                  unsigned(s % 60));
  }
  return text;
}

}  // namespace

std::string PositionText(uint64_t positionMs, uint64_t durationMs) {
  // Both clocks switch to hours when either reaches an hour, so the two halves keep the same form.
  const bool hours = std::max(positionMs, durationMs) >= 3600000;
  return Clock(positionMs, hours) + " / " + Clock(durationMs, hours);
}

std::string SnapshotName(const std::string& movieFile, uint32_t frame) {
  // Cuts at the first bar, then removes folders up to the last '/', then the extension. A leading
  // dot is kept, so ".clip" stays whole. For example, "dir/a.qvk|1024" with frame 123 gives
  // "a-000123.png".
  std::string name = movieFile.substr(0, movieFile.find('|'));
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  // A ":OFFSET" name has no file name of its own.
  if (name.empty() || name[0] == ':') name = "vexo";
  char number[16];
  std::snprintf(number, sizeof number, "-%06u.png", frame);
  return name + number;
}

}  // namespace vexo::player
