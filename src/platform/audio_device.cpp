/*
 * Plays sound through SDL audio devices in one of two ways: a ring that the caller writes into
 * through locked ranges while a play cursor loops over it, or a queue of caller-owned blocks
 * played in order and flagged done once used up. SDL's callback, or the caller itself when manual
 * devices are set, calls AudioDevicePull, which renders ring or queue bytes under the device's
 * mutex, pads with silence and scales by 16.16 gains. A reference count under a global mutex
 * starts SDL's audio subsystem on the first acquire and stops it on the last release. Open reads
 * the manual flag once, so changing it affects only later opens.
 */
#include "platform/audio_device.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace vexo::platform {
namespace {

constexpr uint32_t kUnity = 0x10000;  // gains are 16.16

enum class Kind { kRing, kQueue };

std::mutex g_systemLock;
uint32_t g_references = 0;
bool g_sdlStarted = false;
bool g_manual = false;

// Callback chunks of about 10-20 ms keep the play cursor moving in small steps.
uint16_t ChunkFrames(uint32_t rate) {
  uint32_t frames = 64;
  while (frames < 4096 && frames * 2 <= rate / 50) frames *= 2;
  return static_cast<uint16_t>(frames);
}

// Turns centibels into a 16.16 amplitude factor, 10^(cb / 2000), never above unity: -600 gives
// about 0.501, or 32846.
uint32_t CbToGain(int32_t cb) {
  if (cb >= 0) return kUnity;
  if (cb <= -10000) return 0;
  return static_cast<uint32_t>(std::lround(kUnity * std::pow(10.0, cb / 2000.0)));
}

// The flags word is shared with threads that poll blocks without the device lock, so every access
// goes through an atomic_ref.
std::atomic_ref<uint32_t> Flags(const AudioBlock& block) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(block.flags));
}

// The release store means a thread that sees done through AudioBlockIsDone also sees that the
// device has stopped reading the block's data.
void Finish(AudioBlock* block) {
  Flags(*block).store(
      (Flags(*block).load(std::memory_order_relaxed) & ~kAudioBlockQueued) | kAudioBlockDone,
      std::memory_order_release);
}

}  // namespace

// The mutex guards every field after it; the ring fields are used only by kRing devices, the queue
// fields only by kQueue devices.
struct AudioDevice {
  Kind kind;
  AudioFormat format;
  uint8_t silence;
  std::mutex lock;
  SDL_AudioDeviceID id = 0;
  uint32_t gain[2] = {kUnity, kUnity};  // left (or mono), right

  // Ring.
  std::unique_ptr<uint8_t[]> ring;
  uint32_t ringBytes = 0;
  // play is the byte offset rendered next; played counts every ring byte rendered since open and
  // never wraps in practice.
  uint32_t play = 0;
  uint64_t played = 0;
  bool playing = false;
  uint32_t lockOffset = 0, lockBytes = 0;  // the range handed out for writing; 0 bytes: none

  // Queue.
  AudioBlock* head = nullptr;
  AudioBlock* tail = nullptr;
  // Bytes of the head block already rendered.
  uint32_t headPlayed = 0;
  bool paused = false;
};

namespace {

// Blanks the bytes of [pos, pos + n) that lie in the locked range, which may wrap.
void BlankLocked(const AudioDevice& d, uint32_t pos, uint32_t n, uint8_t* out) {
  // The locked range splits into a part from lockOffset to the ring end and a wrapped part from 0:
  // with a 1000-byte ring, offset 900 and 200 bytes, the spans are [900,1000) and [0,100). Bytes
  // still being written play as silence.
  if (d.lockBytes == 0) return;
  const uint32_t first = std::min(d.lockBytes, d.ringBytes - d.lockOffset);
  const uint32_t spans[2][2] = {{d.lockOffset, d.lockOffset + first}, {0, d.lockBytes - first}};
  for (const auto& s : spans) {
    const uint32_t lo = std::max(pos, s[0]), hi = std::min(pos + n, s[1]);
    if (lo < hi) std::memset(out + (lo - pos), d.silence, hi - lo);
  }
}

void RenderRing(AudioDevice& d, uint8_t* out, uint32_t bytes) {
  // A stopped ring renders silence and leaves its cursor where it is.
  if (!d.playing) {
    std::memset(out, d.silence, bytes);
    return;
  }
  // Copies in pieces that end at the ring end, so BlankLocked never gets a wrapping range.
  while (bytes > 0) {
    const uint32_t n = std::min(bytes, d.ringBytes - d.play);
    std::memcpy(out, d.ring.get() + d.play, n);
    BlankLocked(d, d.play, n, out);
    d.play = (d.play + n) % d.ringBytes;
    d.played += n;
    out += n;
    bytes -= n;
  }
}

void RenderQueue(AudioDevice& d, uint8_t* out, uint32_t bytes) {
  // A paused queue keeps its head and position; each block used up is unlinked and marked done,
  // and whatever the blocks cannot fill becomes silence.
  while (!d.paused && d.head && bytes > 0) {
    AudioBlock* b = d.head;
    const uint32_t n = std::min(bytes, b->length - d.headPlayed);
    std::memcpy(out, b->data + d.headPlayed, n);
    d.headPlayed += n;
    out += n;
    bytes -= n;
    if (d.headPlayed == b->length) {
      d.head = b->next;
      if (!d.head) d.tail = nullptr;
      d.headPlayed = 0;
      Finish(b);
    }
  }
  std::memset(out, d.silence, bytes);
}

void ApplyGains(const AudioDevice& d, uint8_t* out, uint32_t bytes) {
  const uint32_t channels = d.format.channels;
  // Gains never exceed unity, so scaled samples stay in range without clamping. Samples are
  // interleaved, so the gain index follows the channel.
  if (d.gain[0] == kUnity && (channels == 1 || d.gain[1] == kUnity)) return;
  if (d.format.bits == 8) {
    for (uint32_t i = 0; i < bytes; ++i) {
      const int32_t s = out[i] - 128;
      out[i] = static_cast<uint8_t>(
          ((s * static_cast<int32_t>(d.gain[i % channels]) + 0x8000) >> 16) + 128);
    }
    return;
  }
  // A trailing odd byte is left unscaled.
  for (uint32_t i = 0; i + 1 < bytes; i += 2) {
    const int32_t s = static_cast<int16_t>(out[i] | out[i + 1] << 8);
    const int32_t v = (s * static_cast<int32_t>(d.gain[(i / 2) % channels]) + 0x8000) >> 16;
    out[i] = static_cast<uint8_t>(v);
    out[i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

void SDLCALL Callback(void* user, Uint8* out, int len) {
  AudioDevicePull(static_cast<AudioDevice*>(user), out, static_cast<uint32_t>(len));
}

AudioDevice* Open(Kind kind, const AudioFormat& format, uint32_t ringBytes) {
  if (!AudioFormatSupported(format)) return nullptr;
  std::unique_ptr<AudioDevice> d(new (std::nothrow) AudioDevice);
  if (!d) return nullptr;
  d->kind = kind;
  d->format = format;
  d->silence = AudioSilenceByte(format.bits);
  if (kind == Kind::kRing) {
    if (ringBytes == 0) return nullptr;
    d->ring.reset(new (std::nothrow) uint8_t[ringBytes]);
    if (!d->ring) return nullptr;
    // Filling the ring with silence keeps a play before any write quiet.
    std::memset(d->ring.get(), d->silence, ringBytes);
    d->ringBytes = ringBytes;
  }
  bool manual;
  {
    std::lock_guard g(g_systemLock);
    manual = g_manual;
  }
  // In manual mode no SDL device exists, and the caller must call AudioDevicePull itself.
  if (!manual) {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(format.rate);
    want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.channels);
    want.samples = ChunkFrames(format.rate);
    want.callback = Callback;
    want.userdata = d.get();
    // No allowed changes: SDL converts our format to whatever the hardware takes.
    d->id = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (d->id == 0) return nullptr;
    // Unpaused at once: a ring stays silent until AudioRingPlay, and an empty queue renders
    // silence.
    SDL_PauseAudioDevice(d->id, 0);
  }
  return d.release();
}

}  // namespace

bool AudioSystemAcquire() {
  std::lock_guard g(g_systemLock);
  // Only the first reference starts SDL; on failure the count stays unchanged.
  if (g_references == 0 && !g_manual) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    // -1 means the driver cannot tell; only a definite 0 means no output device.
    if (SDL_GetNumAudioDevices(0) == 0) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      return false;
    }
    g_sdlStarted = true;
  }
  ++g_references;
  return true;
}

void AudioSystemRelease() {
  std::lock_guard g(g_systemLock);
  // A release with no references is ignored; SDL is stopped only if this code started it.
  if (g_references == 0 || --g_references > 0) return;
  if (g_sdlStarted) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_sdlStarted = false;
}

uint32_t AudioSystemReferences() {
  std::lock_guard g(g_systemLock);
  return g_references;
}

void AudioSetManualDevices(bool manual) {
  std::lock_guard g(g_systemLock);
  g_manual = manual;
}

void AudioDevicePull(AudioDevice* d, uint8_t* out, uint32_t bytes) {
  std::lock_guard g(d->lock);
  if (d->kind == Kind::kRing) {
    RenderRing(*d, out, bytes);
  } else {
    RenderQueue(*d, out, bytes);
  }
  ApplyGains(*d, out, bytes);
}

void AudioDeviceClose(AudioDevice* d) {
  if (!d) return;
  // Without our lock: closing waits for a callback that may be waiting for it.
  if (d->id != 0) SDL_CloseAudioDevice(d->id);
  // Runs after SDL is closed, so no callback can touch the blocks, and each block still queued is
  // marked done for its owner.
  if (d->kind == Kind::kQueue) AudioQueueReset(d);
  delete d;
}

AudioDevice* AudioRingOpen(const AudioFormat& format, uint32_t bytes) {
  return Open(Kind::kRing, format, bytes);
}

bool AudioRingLock(AudioDevice* d, uint32_t offset, uint32_t bytes, AudioRegions* out) {
  std::lock_guard g(d->lock);
  // Only one locked range is tracked; a second lock replaces the first.
  if (bytes == 0 || bytes > d->ringBytes || offset >= d->ringBytes) return false;
  const uint32_t first = std::min(bytes, d->ringBytes - offset);
  *out = {d->ring.get() + offset, first, first < bytes ? d->ring.get() : nullptr, bytes - first};
  d->lockOffset = offset;
  d->lockBytes = bytes;
  return true;
}

void AudioRingUnlock(AudioDevice* d) {
  std::lock_guard g(d->lock);
  d->lockBytes = 0;
}

void AudioRingPlay(AudioDevice* d) {
  std::lock_guard g(d->lock);
  d->playing = true;
}

void AudioRingStop(AudioDevice* d) {
  std::lock_guard g(d->lock);
  d->playing = false;
}

void AudioRingSetPosition(AudioDevice* d, uint32_t offset) {
  std::lock_guard g(d->lock);
  d->play = offset % d->ringBytes;
}

void AudioRingGetPosition(AudioDevice* d, uint32_t* play, uint32_t* write, uint64_t* played) {
  std::lock_guard g(d->lock);
  *play = *write = d->play;
  if (played) *played = d->played;
}

void AudioRingSetLevels(AudioDevice* d, int32_t volumeCb, int32_t panCb) {
  const uint64_t volume = CbToGain(volumeCb);
  // Pan attenuates the opposite side: pan 600 leaves right at unity and scales left by
  // CbToGain(-600), about 0.501. Mono ignores pan.
  const uint64_t left = d->format.channels == 1 ? kUnity : CbToGain(-panCb);
  const uint64_t right = d->format.channels == 1 ? kUnity : CbToGain(panCb);
  std::lock_guard g(d->lock);
  // The 16.16 product is rounded by adding half a unit before the shift.
  d->gain[0] = static_cast<uint32_t>((volume * left + kUnity / 2) >> 16);
  d->gain[1] = static_cast<uint32_t>((volume * right + kUnity / 2) >> 16);
}

bool AudioBlockIsDone(const AudioBlock& block) {
  return (Flags(block).load(std::memory_order_acquire) & kAudioBlockDone) != 0;
}

void AudioBlockMarkDone(AudioBlock& block) {
  Flags(block).fetch_or(kAudioBlockDone, std::memory_order_release);
}

AudioDevice* AudioQueueOpen(const AudioFormat& format) {
  return Open(Kind::kQueue, format, 0);
}

void AudioQueueWrite(AudioDevice* d, AudioBlock* block) {
  std::lock_guard g(d->lock);
  const uint32_t flags = Flags(*block).load(std::memory_order_relaxed);
  // A block already in the queue is not linked twice; queuing clears its done flag.
  if (flags & kAudioBlockQueued) return;
  Flags(*block).store((flags & ~kAudioBlockDone) | kAudioBlockQueued, std::memory_order_relaxed);
  block->next = nullptr;
  if (d->tail) {
    d->tail->next = block;
  } else {
    d->head = block;
  }
  d->tail = block;
}

void AudioQueuePause(AudioDevice* d, bool paused) {
  std::lock_guard g(d->lock);
  d->paused = paused;
}

void AudioQueueReset(AudioDevice* d) {
  std::lock_guard g(d->lock);
  for (AudioBlock* b = d->head; b;) {
    AudioBlock* next = b->next;
    Finish(b);
    b = next;
  }
  d->head = d->tail = nullptr;
  d->headPlayed = 0;
}

void AudioQueueSetVolume(AudioDevice* d, uint32_t rightLeft) {
  // The low 16 bits set left and the high 16 set right, each clamped to 0x7FFF and mapped onto
  // 0..unity: 0x4000 gives 32769.
  auto gain = [](uint32_t level) { return std::min<uint32_t>(level, 0x7FFF) * kUnity / 0x7FFF; };
  std::lock_guard g(d->lock);
  d->gain[0] = gain(rightLeft & 0xFFFF);
  d->gain[1] = gain(rightLeft >> 16);
}

}  // namespace vexo::platform
