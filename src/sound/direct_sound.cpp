// The default sound backend: each channel streams into one looping ring of 0.6 s on the audio
// device. The feeder writes behind the play cursor; the backend watches the cursor to decide how
// much may be written, whether the feeder fell behind, and when to start.
#include "sound/direct_sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vexo/runtime.h"
#include "vexo/sound_backends.h"

namespace vexo::sound {
namespace {

using platform::AudioDevice;

constexpr uint32_t kGuardBytes = 1024;  // never written in front of the play cursor

// Process-wide: the audio system is held while any channel (or the opener's probe) needs it.
struct {
  uint32_t ownsObject = 0;  // 1: the backend starts and stops the audio system itself
  uint32_t refCount = 0;
  bool holdsSystem = false;
} g;

uint32_t AddRef() {
  if (++g.refCount > 1) return 1;
  if (g.ownsObject) {
    if (!platform::AudioSystemAcquire()) {
      --g.refCount;
      return 0;
    }
    g.holdsSystem = true;
  }
  return 1;
}

void ReleaseRef() {
  if (g.refCount == 0 || --g.refCount > 0) return;
  if (g.holdsSystem) platform::AudioSystemRelease();
  g.holdsSystem = false;
}

uint32_t RoundUp(uint32_t value, uint32_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

uint32_t Distance(uint32_t from, uint32_t to, uint32_t size) {
  return to >= from ? to - from : to + size - from;
}

void SilenceFill(DirectSoundChannel& s, uint32_t offset, uint32_t bytes) {
  platform::AudioRegions r;
  if (!platform::AudioRingLock(s.buffer, offset, bytes, &r)) return;
  const uint8_t silence = platform::AudioSilenceByte(s.bits);
  const platform::AudioRegions regions = r;  // read before the ring is written
  std::memset(regions.ptr1, silence, regions.bytes1);
  if (regions.ptr2) std::memset(regions.ptr2, silence, regions.bytes2);
  platform::AudioRingUnlock(s.buffer);
}

void ApplyLevels(DirectSoundChannel& s) {
  platform::AudioRingSetLevels(s.buffer, DirectSoundVolumeDb(s.volume), DirectSoundPanDb(s.pan));
}

void Start(DirectSoundChannel& s) {
  s.playing = 1;
  platform::AudioRingPlay(s.buffer);
  s.paused = 0;
  platform::AudioRingGetPosition(s.buffer, &s.lastPlayCursor, &s.lastWriteCursor);
  s.lastCheckTime = ClockMs();
}

void InternalStop(DirectSoundChannel& s) {
  platform::AudioRingStop(s.buffer);
  s.paused = 1;
}

uint32_t Ready(SoundChannel* ch) {
  DirectSoundChannel& s = DirectSoundState(ch);
  if (s.paused || !ch->active) return 0;
  if (!s.playing) return 1;  // the first fill
  uint32_t play, write;
  uint64_t played;
  platform::AudioRingGetPosition(s.buffer, &play, &write, &played);
  const int64_t dPlay = Distance(s.lastPlayCursor, play, s.bufferBytes);
  const int64_t dWrite = Distance(s.lastWriteCursor, write, s.bufferBytes);
  if (std::llabs(dWrite - dPlay) > s.bufferBytes / 2) return 0;  // a reading not to be trusted
  s.lastPlayCursor = play;
  s.lastWriteCursor = write;
  const uint32_t now = ClockMs();
  const uint32_t gap = now - s.lastCheckTime;
  s.lastCheckTime = now;
  const bool wasEmpty = s.writable == 0;
  const bool lateCheck = gap >= s.maxCheckGap;
  bool fell = lateCheck;
  // At most one fall behind per check: the half buffer of silence it writes leaves the play
  // cursor half a buffer from writePos, so a second one would not change anything.
  for (int pass = 0; pass < 2; ++pass) {
    if (fell) {
      ch->fellBehind = 1;
      const uint32_t half = s.bufferBytes / 2;
      const uint64_t unplayed = s.writeAt > played ? s.writeAt - played : 0;
      if (!lateCheck && unplayed > 0 && unplayed < half) {
        // The end of what was written has not been played yet: it stays, and the silence
        // follows it. (Silence from the cursor on would cut the last sound of a movie.)
        SilenceFill(s, s.writePos, static_cast<uint32_t>(half - unplayed));
      } else {
        SilenceFill(s, write, half);
      }
      s.writePos = (write + half) % s.bufferBytes;
      s.writeAt = played + half;
    }
    const uint32_t ahead = Distance(s.writePos, play, s.bufferBytes);
    s.writable = ahead >= kGuardBytes ? (ahead - kGuardBytes) & ~3u : 0;
    if (s.writable < s.blockBytes && (s.writable == 0 || wasEmpty)) return 0;
    // Fallen behind when less than a tenth of the buffer of written sound is left in front of
    // the play cursor: measured without the guard, which would shrink that window below the
    // sound worker's 50 ms (and close it for buffers of 10 KB or less), so that the cursor could
    // lap what was written unnoticed and loop stale sound.
    if (ahead < s.refillThreshold || fell) return 1;
    fell = true;
  }
  return 1;
}

uint32_t GetBuffer(SoundChannel* ch, uint8_t** data, uint32_t* size) {
  DirectSoundChannel& s = DirectSoundState(ch);
  platform::AudioRegions r;
  // Nothing writable, or a ring that refuses the range: the feeder gets no region at all.
  if (!platform::AudioRingLock(s.buffer, s.writePos, s.writable, &r)) return 0;
  s.lockPtr1 = r.ptr1;
  s.lockBytes1 = r.bytes1;
  s.lockPtr2 = r.ptr2;
  s.lockBytes2 = r.bytes2;
  // The part that wraps to the start is written by the next call.
  *data = s.lockPtr1;
  *size = s.lockBytes1;
  return 1;
}

uint32_t Submit(SoundChannel* ch, uint32_t bytes) {
  DirectSoundChannel& s = DirectSoundState(ch);
  s.writePos = (s.writePos + bytes) % s.bufferBytes;
  s.writable -= bytes;
  s.writeAt += bytes;
  s.soundEnd = s.writeAt;
  platform::AudioRingUnlock(s.buffer);
  s.lockPtr1 = nullptr;
  // Playback starts when exactly the whole buffer has been written.
  if (!s.playing && s.writable == 0 && !s.paused) Start(s);
  return 1;
}

void SetVolume(SoundChannel* ch, uint32_t volume) {
  DirectSoundChannel& s = DirectSoundState(ch);
  s.volume = volume > 32767 ? 32767 : volume;
  ApplyLevels(s);
}

void SetPan(SoundChannel* ch, uint32_t pan) {
  DirectSoundChannel& s = DirectSoundState(ch);
  s.pan = pan > 0x10000 ? 0x10000 : pan;
  ApplyLevels(s);
}

uint32_t Pause(SoundChannel* ch, uint32_t on) {
  DirectSoundChannel& s = DirectSoundState(ch);
  if (on) {
    if (s.playing) InternalStop(s);
    s.paused = 1;
    return 1;
  }
  // A channel still in its first fill is only marked not paused.
  if (s.playing || s.writable == 0) Start(s);
  s.paused = 0;
  return 0;
}

// Anchors the next write, at ring offset 0 with the cursor there, in the ring's played count.
void Rewound(DirectSoundChannel& s) {
  uint32_t play, write;
  uint64_t played;
  platform::AudioRingGetPosition(s.buffer, &play, &write, &played);
  s.writeAt = s.soundEnd = played;
}

uint32_t OnOff(SoundChannel* ch, uint32_t on) {
  DirectSoundChannel& s = DirectSoundState(ch);
  if (on) {
    if (!ch->active) {
      s.playing = 0;
      s.writePos = 0;
      s.writable = s.bufferBytes;
      Rewound(s);
      ch->active = 1;
    }
    return ch->active;
  }
  if (ch->active) {
    platform::AudioRingStop(s.buffer);
    platform::AudioRingSetPosition(s.buffer, 0);
    SilenceFill(s, 0, s.bufferBytes);
    Rewound(s);
    ch->active = 0;
  }
  return ch->active;
}

uint32_t Pending(SoundChannel* ch, uint32_t ending) {
  DirectSoundChannel& s = DirectSoundState(ch);
  if (!ch->active) return 0;
  uint32_t play, write;
  uint64_t played;
  platform::AudioRingGetPosition(s.buffer, &play, &write, &played);
  const uint64_t unplayed = s.soundEnd > played ? s.soundEnd - played : 0;
  if (ending && !s.lockPtr1) {
    // Silence from the end of the sound all the way round to the cursor, so that nothing stale
    // follows it; a first fill that never completed starts as it is.
    if (unplayed < s.bufferBytes) {
      const uint32_t end = static_cast<uint32_t>((play + unplayed) % s.bufferBytes);
      SilenceFill(s, end, static_cast<uint32_t>(s.bufferBytes - unplayed));
    }
    if (unplayed > 0 && !s.playing && !s.paused) Start(s);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(unplayed, 0xFFFFFFFFu));
}

void Close(SoundChannel* ch) {
  DirectSoundChannel& s = DirectSoundState(ch);
  if (!s.buffer) return;
  InternalStop(s);
  platform::AudioDeviceClose(s.buffer);
  s.buffer = nullptr;
  ReleaseRef();
}

uint32_t OpenChannel(SoundChannel* ch, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                     Movie*) {
  std::memset(ch, 0, sizeof *ch);
  const platform::AudioFormat format{rate, bits, channels};
  if (!platform::AudioFormatSupported(format)) return 0;
  if (!AddRef()) return 0;
  DirectSoundChannel& s = *new (ch->state) DirectSoundChannel{};
  ch->rate = s.rate = rate;
  ch->bits = s.bits = bits;
  ch->channels = s.channels = channels;
  ch->fellBehind = 0;
  const uint32_t bytesPerSecond = platform::AudioBytesPerSecond(format);
  s.bufferBytes = RoundUp(bytesPerSecond * 600 / 1000, 1024);
  s.blockBytes = RoundUp(bytesPerSecond * 50 / 1000, 256);
  s.refillThreshold = s.bufferBytes * 90 / 100;
  s.maxCheckGap = 540;
  ch->latencyMs = 0;
  s.buffer = platform::AudioRingOpen(format, s.bufferBytes);
  if (!s.buffer) {
    ReleaseRef();
    return 0;
  }
  ch->blockInputBytes = bits == 8 ? 2 * s.blockBytes : s.blockBytes;
  s.volume = s.pan = 32767;
  ApplyLevels(s);
  SilenceFill(s, 0, s.bufferBytes);
  s.playing = s.paused = 0;
  s.writePos = 0;
  s.writable = s.bufferBytes;
  Rewound(s);
  ch->active = 1;
  ch->ready = Ready;
  ch->getBuffer = GetBuffer;
  ch->submit = Submit;
  ch->setVolume = SetVolume;
  ch->setPan = SetPan;
  ch->pause = Pause;
  ch->onOff = OnOff;
  ch->close = Close;
  ch->pending = Pending;
  return 1;
}

std::array<int16_t, 128> MakeVolumeDbTable() {
  std::array<int16_t, 128> t{};
  t[0] = -10000;
  for (int i = 1; i < 128; ++i)
    t[i] = static_cast<int16_t>(std::lround(2000.0 * std::log10(i / 127.0)));
  return t;
}

}  // namespace

const std::array<int16_t, 128> VolumeDbTable = MakeVolumeDbTable();

int32_t DirectSoundVolumeDb(uint32_t volume) {
  return VolumeDbTable[volume * 127 / 32767];
}

int32_t DirectSoundPanDb(uint32_t pan) {
  const uint32_t t = (pan * 127 + 32768) / 65536;
  int32_t db = 0;
  if (t < 64) db = VolumeDbTable[2 * t];  // right channel attenuated
  if (t > 64) db = -VolumeDbTable[254 - 2 * t];
  return db > -25 && db < 25 ? 0 : db;
}

DirectSoundChannel& DirectSoundState(SoundChannel* ch) {
  return *std::launder(reinterpret_cast<DirectSoundChannel*>(ch->state));
}

}  // namespace vexo::sound

extern "C" SoundChannelOpen DirectSoundSoundSystem(uint32_t parameter) {
  using namespace vexo::sound;
  g.ownsObject = parameter == 0;
  // Probe: the audio system must start (and is stopped again until a channel opens).
  if (!AddRef()) return nullptr;
  ReleaseRef();
  return OpenChannel;
}
