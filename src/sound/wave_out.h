// Inside the block-queue sound backend (wave_out.cpp): the state each channel keeps in its record.
// Only the backend and its tests include this.
#pragma once

#include <cstdint>

#include "platform/audio_device.h"
#include "vexo/sound.h"

namespace vexo::sound {

inline constexpr int kWaveOutBlocks = 16;

struct WaveOutChannel {
  uint32_t volume;  // 0 … 32767
  uint32_t pan;     // 0 … 0x10000
  uint32_t started;
  uint32_t paused;
  int32_t fillIndex;  // block offered by the last successful ready; −1 none
  int32_t lastIndex;  // block submitted last; −1 none
  uint32_t queuedBytes;
  uint32_t startBytes;
  uint32_t blockBytes;
  platform::AudioDevice* device;   // null while switched off
  platform::AudioBlock** headers;  // the 16 block headers
  uint8_t* memory;                 // blocks, header table and headers in one allocation
};
static_assert(sizeof(WaveOutChannel) <= sizeof(SoundChannel::state));

WaveOutChannel& WaveOutState(SoundChannel* channel);
// Bytes of the one allocation: the blocks, the table of header pointers, the headers.
uint32_t WaveOutMemoryBytes(uint32_t blockBytes);
// The device's left and right levels for a volume and a pan, as right << 16 | left.
uint32_t WaveOutLevels(uint32_t volume, uint32_t pan);

}  // namespace vexo::sound
