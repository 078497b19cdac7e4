// Inside the default sound backend (direct_sound.cpp): the state each channel keeps in its
// record, and the level tables. Only the backend, its tests and the player's volume steps
// include this.
#pragma once

#include <array>
#include <cstdint>

#include "platform/audio_device.h"
#include "vexo/sound.h"

namespace vexo::sound {

// Attenuations in hundredths of a decibel: entry 0 is silence, entry i is 2000 log10(i / 127).
extern const std::array<int16_t, 128> VolumeDbTable;
// Volume 0 … 32767 and pan 0 … 0x10000 as the device's attenuations.
int32_t DirectSoundVolumeDb(uint32_t volume);
int32_t DirectSoundPanDb(uint32_t pan);

struct DirectSoundChannel {
  platform::AudioDevice* buffer;  // the looping ring
  uint32_t bufferBytes;
  uint32_t blockBytes;  // the nominal block, 50 ms
  uint32_t rate, bits, channels;
  uint32_t volume;  // 0 … 32767
  uint32_t pan;     // 0 … 0x10000
  uint32_t playing;
  uint32_t paused;
  uint32_t writePos;
  uint32_t writable;
  uint32_t lastWriteCursor, lastPlayCursor;
  uint32_t refillThreshold;
  uint32_t lastCheckTime;
  uint32_t maxCheckGap;
  uint32_t lockBytes1;
  uint8_t* lockPtr1;
  uint32_t lockBytes2;
  uint8_t* lockPtr2;
  // Places in the ring's played count (which never wraps): where writePos will be reached, and
  // where the last submitted byte ends. What lies between the play count and soundEnd is sound
  // still to be heard.
  uint64_t writeAt;
  uint64_t soundEnd;
};
static_assert(sizeof(DirectSoundChannel) <= sizeof(SoundChannel::state));

DirectSoundChannel& DirectSoundState(SoundChannel* channel);

}  // namespace vexo::sound
