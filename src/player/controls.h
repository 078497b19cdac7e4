// What the player's own keys and mouse work with, apart from the window: the picture fitted
// into a window of any size, the volume steps, the texts of the on-screen line, and the names of
// saved pictures.
#pragma once

#include <cstdint>
#include <string>

namespace vexo::player {

struct Area {
  int32_t x, y, w, h;
};
// The largest rectangle of the picture's aspect inside `area`, centred in it (at least 1 x 1).
Area FitPicture(uint32_t pictureWidth, uint32_t pictureHeight, const Area& area);
// The picture's size shrunk, aspect kept, to fit within limitWidth x limitHeight; as it is when
// it fits already.
void FitWithin(uint32_t* width, uint32_t* height, uint32_t limitWidth, uint32_t limitHeight);

// The volume is a level of the sound system's volume table: 0 silent, kFullVolume no
// attenuation. A step moves to the next level at least kVolumeStepDb hundredths of a decibel
// away (the table's levels crowd together near full volume), and from the quietest audible
// level down to silence.
inline constexpr uint32_t kFullVolume = 127;
inline constexpr int32_t kVolumeStepDb = 200;
uint32_t VolumeStepDown(uint32_t level);
uint32_t VolumeStepUp(uint32_t level);
// The level's attenuation in hundredths of a decibel (-10000 for silence).
int32_t VolumeLevelDb(uint32_t level);
// "--volume DB": "-6", "-2.5", "0" (no sign needed for 0). The level nearest to it; false for
// anything but a decimal number of decibels at or below 0.
bool ParseVolume(const char* text, uint32_t* level);
// The value the backend's volume operation takes for that level: the ring backend's 0 … 32767
// indexes the table itself, the queue backend's 0 … 65535 is a linear gain.
uint32_t ChannelVolume(uint32_t level, bool queueBackend);

// "Volume: -6.0 dB", "Volume: 0.0 dB", "Volume: muted", "Volume: silent".
std::string VolumeText(uint32_t level, bool muted);
// Position and duration as "mm:ss / mm:ss", or "h:mm:ss / h:mm:ss" for a movie of an hour or
// more. Times are truncated to whole seconds.
std::string PositionText(uint64_t positionMs, uint64_t durationMs);

// NAME-000123.png: NAME is the movie file's name without folders, the offset of the bar form
// and the extension ("vexo" when nothing is left).
std::string SnapshotName(const std::string& movieFile, uint32_t frame);

}  // namespace vexo::player
