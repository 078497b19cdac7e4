// The sound device under the sound backends (src/sound/): an SDL audio device opened in a
// channel's format and fed by its callback, either from a looping ring with a play cursor or from
// a queue of blocks that are marked done once played. The callback and every operation here take
// the device's own lock, so a backend needs none against the callback.
#pragma once

#include <cstdint>

namespace vexo::platform {

struct AudioFormat {
  uint32_t rate;      // Hz
  uint32_t bits;      // 8 (unsigned samples) or 16 (signed, little-endian)
  uint32_t channels;  // 1 or 2
};

// Rates outside this range are refused, so that no size derived from a rate in a movie can wrap.
inline constexpr uint32_t kAudioMaxRate = 768000;
inline bool AudioFormatSupported(const AudioFormat& f) {
  return (f.bits == 8 || f.bits == 16) && (f.channels == 1 || f.channels == 2) && f.rate >= 1 &&
         f.rate <= kAudioMaxRate;
}
inline uint32_t AudioBytesPerSecond(const AudioFormat& f) {
  return f.bits / 8 * f.channels * f.rate;
}
inline uint8_t AudioSilenceByte(uint32_t bits) {
  return bits == 8 ? 0x80 : 0;
}

// The audio system, counted: the first acquire starts it (false when there is no driver or no
// output device), the last release shuts it down. Opening a device needs a reference.
bool AudioSystemAcquire();
void AudioSystemRelease();
uint32_t AudioSystemReferences();

// Manual devices open without any sound system and produce output only when AudioDevicePull is
// called: for tests that must place the play position exactly. Set while no device is open.
void AudioSetManualDevices(bool manual);

struct AudioDevice;

// The callback's work, callable by hand: renders `bytes` bytes of output and moves on.
void AudioDevicePull(AudioDevice* device, uint8_t* out, uint32_t bytes);
// Stops the callback and frees the device; null is ignored.
void AudioDeviceClose(AudioDevice* device);

// ---- A looping ring. Output starts at the play cursor when played and wraps at the end; a
// stopped ring outputs silence and keeps its cursor.
AudioDevice* AudioRingOpen(const AudioFormat& format, uint32_t bytes);
struct AudioRegions {
  uint8_t* ptr1;
  uint32_t bytes1;
  uint8_t* ptr2;  // the part that wraps to the start of the ring; null when none
  uint32_t bytes2;
};
// Hands out `bytes` from `offset` for writing until the unlock; false for an empty or oversized
// range. Locked bytes the play cursor passes over are heard as silence.
bool AudioRingLock(AudioDevice* ring, uint32_t offset, uint32_t bytes, AudioRegions* out);
void AudioRingUnlock(AudioDevice* ring);
void AudioRingPlay(AudioDevice* ring);
void AudioRingStop(AudioDevice* ring);
void AudioRingSetPosition(AudioDevice* ring, uint32_t offset);
// The play cursor is what the callback has consumed; everything from it on is still unread, so
// the write cursor (the first byte that may safely change) is the same offset.
// With `played`, also the bytes the ring has played since it was opened, read together with the
// cursor: a count that never wraps, to tell how much of what was written is still to come.
void AudioRingGetPosition(AudioDevice* ring, uint32_t* play, uint32_t* write,
                          uint64_t* played = nullptr);
// Attenuations in hundredths of a decibel: volume 0 … −10000 (silent); pan < 0 attenuates the
// right channel by −pan, pan > 0 the left by pan. A mono ring takes the volume only.
void AudioRingSetLevels(AudioDevice* ring, int32_t volumeCb, int32_t panCb);

// ---- A queue of blocks, played in the order written. A block is owned by the caller; the device
// sets kAudioBlockDone when it has played the block's `length` bytes or dropped it in a reset.
struct AudioBlock {
  uint8_t* data;
  uint32_t length;
  uint32_t flags;  // read and changed only through the functions below
  AudioBlock* next;
  uint64_t reserved;
};
static_assert(sizeof(AudioBlock) == 32);
inline constexpr uint32_t kAudioBlockDone = 1;
inline constexpr uint32_t kAudioBlockQueued = 0x10;
bool AudioBlockIsDone(const AudioBlock& block);
void AudioBlockMarkDone(AudioBlock& block);  // only for a block that is not queued

AudioDevice* AudioQueueOpen(const AudioFormat& format);
// Clears the block's done flag and appends it; a block already queued is left where it is.
void AudioQueueWrite(AudioDevice* queue, AudioBlock* block);
void AudioQueuePause(AudioDevice* queue, bool paused);
// Drops every queued block, marking each done.
void AudioQueueReset(AudioDevice* queue);
// Low word left, high word right; 0x7FFF and above is full level, 0 silent.
void AudioQueueSetVolume(AudioDevice* queue, uint32_t rightLeft);

}  // namespace vexo::platform
