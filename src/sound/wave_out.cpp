// The alternative sound backend: a ring of 16 blocks of about 1/16 s per channel, handed to the
// audio device's queue. It has no thread of its own: whether a block is free is read from its done
// flag whenever the feeder asks. Output starts once half a second is queued, and again after the
// device has run dry.
#include "sound/wave_out.h"

#include <cstring>
#include <new>

#include "vexo/runtime.h"
#include "vexo/sound_backends.h"

namespace vexo::sound {
namespace {

using platform::AudioBlock;

uint32_t RoundUp(uint32_t value, uint32_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

void ApplyLevels(const WaveOutChannel& s) {
  if (s.device) platform::AudioQueueSetVolume(s.device, WaveOutLevels(s.volume, s.pan));
}

void QueueBlock(WaveOutChannel& s, int i, uint32_t length) {
  if (!s.device) return;
  s.headers[i]->length = length;
  platform::AudioQueueWrite(s.device, s.headers[i]);  // clears the done flag
}

void CloseDevice(WaveOutChannel& s) {
  if (s.device) {
    platform::AudioQueueReset(s.device);  // every queued block comes back done
    for (int i = 0; i < kWaveOutBlocks; ++i) s.headers[i]->length = s.blockBytes;
    platform::AudioDeviceClose(s.device);
    s.device = nullptr;
    platform::AudioSystemRelease();
  }
  MemFree(s.memory);
  s.memory = nullptr;
  s.headers = nullptr;
  s.fillIndex = s.lastIndex = -1;
}

uint32_t OpenDevice(SoundChannel* ch, WaveOutChannel& s) {
  const platform::AudioFormat format{ch->rate, ch->bits, ch->channels};
  const uint32_t bytesPerSecond = platform::AudioBytesPerSecond(format);
  s.blockBytes = RoundUp(bytesPerSecond * 1000 / 16000, 32);
  s.startBytes = RoundUp(bytesPerSecond * 1000 / 2000, 32);
  s.started = 0;
  s.queuedBytes = 0;
  s.lastIndex = s.fillIndex = -1;
  s.memory = static_cast<uint8_t*>(MemAlloc(WaveOutMemoryBytes(s.blockBytes)));
  if (!s.memory) return 0;
  uint8_t* const blocks = s.memory;
  s.headers = reinterpret_cast<AudioBlock**>(blocks + kWaveOutBlocks * s.blockBytes);
  auto* const records = reinterpret_cast<AudioBlock*>(s.headers + kWaveOutBlocks);
  for (int i = 0; i < kWaveOutBlocks; ++i) {
    s.headers[i] = new (&records[i]) AudioBlock{};
    s.headers[i]->data = blocks + i * s.blockBytes;
  }
  std::memset(blocks, platform::AudioSilenceByte(ch->bits), kWaveOutBlocks * s.blockBytes);
  if (!platform::AudioSystemAcquire()) {
    CloseDevice(s);
    return 0;
  }
  s.device = platform::AudioQueueOpen(format);
  if (!s.device) {
    platform::AudioSystemRelease();
    CloseDevice(s);
    return 0;
  }
  for (int i = 0; i < kWaveOutBlocks; ++i) {
    s.headers[i]->length = s.blockBytes;
    platform::AudioBlockMarkDone(*s.headers[i]);  // every block starts free
  }
  // A fresh device keeps the channel's levels, as the system's one device would.
  ApplyLevels(s);
  return 1;
}

// Hands the blocks submitted while filling to the device, each with the length it was given (a
// short block played in full would sound its older contents).
void StartQueue(WaveOutChannel& s) {
  s.started = 1;
  for (int i = 0; i <= s.lastIndex; ++i) QueueBlock(s, i, s.headers[i]->length);
}

bool Done(const WaveOutChannel& s, int i) {
  return platform::AudioBlockIsDone(*s.headers[i]);
}

uint32_t Ready(SoundChannel* ch) {
  WaveOutChannel& s = WaveOutState(ch);
  if (s.paused || !ch->active || !s.memory) return 0;
  if (s.started) {
    bool allDone = true;
    for (int i = 0; i < kWaveOutBlocks && allDone; ++i) allDone = Done(s, i);
    if (allDone) {  // the device played everything it was given
      ch->fellBehind = 1;
      s.started = 0;
      s.queuedBytes = 0;
      s.lastIndex = s.fillIndex = -1;
    }
  }
  const int next = (s.lastIndex + 1) % kWaveOutBlocks;
  if (Done(s, next)) {
    s.fillIndex = next;
    return 1;
  }
  for (int i = 0; i < kWaveOutBlocks; ++i) {
    if (Done(s, i)) {
      s.fillIndex = i;
      return 1;
    }
  }
  return 0;
}

uint32_t Pending(SoundChannel* ch, uint32_t ending) {
  WaveOutChannel& s = WaveOutState(ch);
  if (!ch->active || !s.memory) return 0;
  if (!s.started) {
    if (!ending || s.lastIndex < 0) return s.queuedBytes;
    StartQueue(s);  // no more sound follows: what is queued plays though short of the start
  }
  uint32_t left = 0;
  for (int i = 0; i < kWaveOutBlocks; ++i) {
    if (!Done(s, i)) left += s.headers[i]->length;
  }
  return left;
}

uint32_t GetBuffer(SoundChannel* ch, uint8_t** data, uint32_t* size) {
  WaveOutChannel& s = WaveOutState(ch);
  if (s.fillIndex < 0 || !s.memory) return 0;
  *data = s.headers[s.fillIndex]->data;
  *size = s.blockBytes;
  return 1;
}

uint32_t Submit(SoundChannel* ch, uint32_t bytes) {
  WaveOutChannel& s = WaveOutState(ch);
  if (s.fillIndex < 0 || !s.memory) return 0;
  if (bytes > s.blockBytes) bytes = s.blockBytes;  // the device must not read past the block
  s.lastIndex = s.fillIndex;
  s.queuedBytes += bytes;
  s.fillIndex = -1;
  s.headers[s.lastIndex]->length = bytes;
  if (s.started) {
    QueueBlock(s, s.lastIndex, bytes);
  } else if (s.queuedBytes >= s.startBytes || s.lastIndex == kWaveOutBlocks - 1) {
    // Short pieces can fill every block before the start amount: the next one would overwrite
    // the first.
    StartQueue(s);
  }
  return 1;
}

void SetVolume(SoundChannel* ch, uint32_t volume) {
  WaveOutChannel& s = WaveOutState(ch);
  if (volume > 0xFFFF) volume = 0xFFFF;
  s.volume = (volume + 1) * 32767 / 65536;
  ApplyLevels(s);
}

void SetPan(SoundChannel* ch, uint32_t pan) {
  WaveOutChannel& s = WaveOutState(ch);
  s.pan = pan > 0x10000 ? 0x10000 : pan;
  ApplyLevels(s);
}

uint32_t Pause(SoundChannel* ch, uint32_t on) {
  WaveOutChannel& s = WaveOutState(ch);
  if (s.device) platform::AudioQueuePause(s.device, on != 0);
  s.paused = on ? 1 : 0;
  return s.paused;
}

uint32_t OnOff(SoundChannel* ch, uint32_t on) {
  WaveOutChannel& s = WaveOutState(ch);
  if (on == 1 && !ch->active) {
    if (OpenDevice(ch, s)) ch->active = 1;
  } else if (on == 0 && ch->active) {
    CloseDevice(s);
    ch->active = 0;
  }
  return ch->active;
}

void Close(SoundChannel* ch) {
  CloseDevice(WaveOutState(ch));
}

uint32_t OpenChannel(SoundChannel* ch, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                     Movie*) {
  std::memset(ch, 0, sizeof *ch);
  if (!platform::AudioFormatSupported({rate, bits, channels})) return 0;
  WaveOutChannel& s = *new (ch->state) WaveOutChannel{};
  ch->rate = rate;
  ch->bits = bits;
  ch->channels = channels;
  s.volume = s.pan = 32767;
  ch->fellBehind = 0;
  ch->active = 1;
  s.paused = 0;
  // The operations go in only once the device is open: a failed channel keeps an empty ready
  // slot, which the movie core reads as no channel.
  if (!OpenDevice(ch, s)) return 0;
  ch->blockInputBytes = bits == 16 ? s.blockBytes : 2 * s.blockBytes;
  ch->latencyMs = 0;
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

}  // namespace

WaveOutChannel& WaveOutState(SoundChannel* ch) {
  return *std::launder(reinterpret_cast<WaveOutChannel*>(ch->state));
}

uint32_t WaveOutMemoryBytes(uint32_t blockBytes) {
  return kWaveOutBlocks * (blockBytes + sizeof(AudioBlock*) + sizeof(AudioBlock));
}

uint32_t WaveOutLevels(uint32_t volume, uint32_t pan) {
  const uint32_t left = pan > 32767 ? volume * (65536 - pan) / 32769 : volume;
  const uint32_t right = pan <= 32767 ? volume * pan / 32767 : volume;
  return right << 16 | left;
}

}  // namespace vexo::sound

extern "C" SoundChannelOpen WaveOutSoundSystem(uint32_t) {
  return vexo::sound::OpenChannel;
}
