// The recording backend: a sound device without hardware. It plays in real time by ClockMs (so a
// test clock drives it), starts once it holds 0.6 s, raises fellBehind when it runs dry like the
// device backends, and keeps every byte it was given.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/audio_device.h"  // formats only: this backend opens no device
#include "runtime/test_hooks.h"
#include "vexo/runtime.h"
#include "vexo/sound_backends.h"

namespace {

// Submit stops appending to given at this size while queued still counts every byte; it also keeps
// the WAV header's 36 + bytes within 32 bits.
constexpr uint32_t kMaxRecorded = 0xFFFFFF00;  // what a WAV file can hold

struct Recording {
  uint32_t bytesPerSecond;
  uint32_t frameBytes;
  uint32_t bufferBytes;  // the device's capacity; output starts when it is full
  uint32_t blockBytes;
  uint32_t paused = 0;
  uint32_t started = 0;
  // Set by RecordingSoundStarve: Consumed then reports every queued byte as played, so the next
  // Ready finds the device dry.
  bool starved = false;
  uint64_t queued = 0;    // bytes submitted since output last began to fill
  uint64_t playedMs = 0;  // playing time before the current run
  uint32_t runStart = 0;  // ClockMs when the current run began
  // Room reported by the last GetBuffer; Submit clamps to it and subtracts what it takes.
  uint32_t offered = 0;
  std::vector<uint8_t> region;
  std::vector<uint8_t> given;
  RecordingSoundInfo info{};
};

std::mutex g_lock;
uint32_t g_parameter = 0;
// Keeps the data and counts of the last closed channel for a null-channel query; each Close
// replaces it.
std::unique_ptr<Recording> g_lastClosed;

Recording* State(const SoundChannel* ch) {
  Recording* r;
  // The channel's state bytes hold the pointer OpenChannel stored; once Close zeroes them this
  // yields null.
  std::memcpy(&r, ch->state, sizeof r);
  return r;
}

uint64_t Consumed(const Recording& r) {
  if (!r.started) return 0;
  if (r.starved) return r.queued;
  // While paused only the banked playedMs counts, so the played count stands still.
  const uint64_t ms = r.playedMs + (r.paused ? 0 : ClockMs() - r.runStart);
  // Elapsed time in whole frames, capped at what was queued: at 176400 bytes a second with 4-byte
  // frames, 3 ms gives 529 bytes, rounded down to 528.
  const uint64_t bytes = ms * r.bytesPerSecond / 1000 / r.frameBytes * r.frameBytes;
  return bytes < r.queued ? bytes : r.queued;
}

uint32_t Room(const Recording& r) {
  // Held bytes stay within bufferBytes while submits keep to GetBuffer's offer, so this does not
  // wrap.
  return r.bufferBytes - static_cast<uint32_t>(r.queued - Consumed(r));
}

void Start(Recording& r) {
  r.started = 1;
  r.playedMs = 0;
  r.runStart = ClockMs();
  ++r.info.starts;
}

void Refill(Recording& r) {
  r.started = 0;
  r.starved = false;
  r.queued = 0;
}

uint32_t Ready(SoundChannel* ch) {
  Recording& r = *State(ch);
  if (r.paused || !ch->active) return 0;
  // Everything queued has been heard: the device ran dry, and Refill drops back to filling.
  if (r.started && Consumed(r) >= r.queued) {
    ch->fellBehind = 1;
    ++r.info.fellBehind;
    Refill(r);
  }
  const uint32_t room = Room(r);
  // While filling any room is worth a write; once playing, a whole block must fit.
  return r.started ? room >= r.blockBytes : room > 0;
}

uint32_t GetBuffer(SoundChannel* ch, uint8_t** data, uint32_t* size) {
  Recording& r = *State(ch);
  r.offered = Room(r);
  if (r.offered == 0) return 0;
  *data = r.region.data();
  *size = r.offered;
  return 1;
}

uint32_t Submit(SoundChannel* ch, uint32_t bytes) {
  Recording& r = *State(ch);
  if (bytes > r.offered) bytes = r.offered;
  r.offered -= bytes;
  // given never passes kMaxRecorded, so the subtraction cannot wrap; bytes past the cap are
  // dropped.
  const size_t keep = std::min<size_t>(bytes, kMaxRecorded - r.given.size());
  r.given.insert(r.given.end(), r.region.begin(), r.region.begin() + keep);
  r.queued += bytes;
  // No start while paused; resuming with a full device starts it in Pause instead.
  if (!r.started && !r.paused && r.queued >= r.bufferBytes) Start(r);
  return 1;
}

uint32_t Pending(SoundChannel* ch, uint32_t ending) {
  Recording& r = *State(ch);
  if (!ch->active) return 0;
  // No more sound follows: what is held plays though short of the start amount.
  if (ending && !r.started && !r.paused && r.queued > 0) Start(r);
  return static_cast<uint32_t>(r.queued - Consumed(r));
}

// Levels are ignored: the recording keeps the bytes as given.
void SetLevel(SoundChannel*, uint32_t) {}

uint32_t Pause(SoundChannel* ch, uint32_t on) {
  Recording& r = *State(ch);
  const uint32_t now = ClockMs();
  if (on && !r.paused) {
    // Banking the run's time freezes Consumed while paused.
    if (r.started) r.playedMs += now - r.runStart;
    ++r.info.pauses;
  } else if (!on && r.paused) {
    r.runStart = now;
    if (!r.started && r.queued >= r.bufferBytes) Start(r);
  }
  r.paused = on ? 1 : 0;
  return r.paused;
}

uint32_t OnOff(SoundChannel* ch, uint32_t on) {
  Recording& r = *State(ch);
  if (on && !ch->active) {
    std::lock_guard g(g_lock);
    // This parameter makes switching on fail, leaving the channel off.
    if (g_parameter & kRecordingFailOn) return 0;
    // Switching either way discards held sound, so playback must fill the device again.
    Refill(r);
    ch->active = 1;
  } else if (!on && ch->active) {
    Refill(r);
    ch->active = 0;
    ++r.info.switchedOff;
  }
  return ch->active;
}

void Close(SoundChannel* ch) {
  std::unique_ptr<Recording> r(State(ch));
  // Zeroing the state makes a second Close, and Find, see no recording.
  std::memset(ch->state, 0, sizeof ch->state);
  if (!r) return;
  // The scratch is freed; given and info stay for a null-channel query.
  r->region = {};
  std::lock_guard g(g_lock);
  g_lastClosed = std::move(r);
}

uint32_t OpenChannel(SoundChannel* ch, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                     Movie*) {
  // Zeroed first, so a failed open leaves the channel's operations unset.
  std::memset(ch, 0, sizeof *ch);
  {
    std::lock_guard g(g_lock);
    if (g_parameter & kRecordingFailOpen) return 0;
  }
  const vexo::platform::AudioFormat format{rate, bits, channels};
  if (!vexo::platform::AudioFormatSupported(format)) return 0;
  std::unique_ptr<Recording> r(new (std::nothrow) Recording);
  if (!r) return 0;
  r->frameBytes = bits / 8 * channels;
  r->bytesPerSecond = vexo::platform::AudioBytesPerSecond(format);
  // 0.6 s rounded up to 1024 bytes and 50 ms to 256: 176400 bytes a second gives 105840 → 106496
  // and 8820 → 8960.
  r->bufferBytes = (r->bytesPerSecond * 600 / 1000 + 1023) / 1024 * 1024;
  r->blockBytes = (r->bytesPerSecond * 50 / 1000 + 255) / 256 * 256;
  r->region.resize(r->bufferBytes);
  r->info.rate = ch->rate = rate;
  r->info.bits = ch->bits = bits;
  r->info.channels = ch->channels = channels;
  ch->blockInputBytes = bits == 8 ? 2 * r->blockBytes : r->blockBytes;
  ch->active = 1;
  Recording* raw = r.release();
  std::memcpy(ch->state, &raw, sizeof raw);
  ch->ready = Ready;
  ch->getBuffer = GetBuffer;
  ch->submit = Submit;
  ch->setVolume = SetLevel;
  ch->setPan = SetLevel;
  ch->pause = Pause;
  ch->onOff = OnOff;
  ch->close = Close;
  ch->pending = Pending;
  return 1;
}

const Recording* Find(const SoundChannel* ch) {
  // Only channels whose close is this Close are read as a Recording.
  if (!ch) return g_lastClosed.get();
  return ch->close == Close ? State(ch) : nullptr;
}

void PutU32(uint8_t* p, uint32_t v) {
  // Little-endian, as the WAV header needs.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" {

SoundChannelOpen RecordingSoundSystem(uint32_t parameter) {
  std::lock_guard g(g_lock);
  g_parameter = parameter;
  // g_parameter governs later opens and switch-ons.
  return parameter & kRecordingNoDevice ? nullptr : OpenChannel;
}

uint32_t RecordingSoundGet(const SoundChannel* channel, RecordingSoundInfo* info) {
  std::lock_guard g(g_lock);
  const Recording* r = Find(channel);
  if (!r) return 0;
  *info = r->info;
  // data points into given: it stays valid only until more bytes are submitted or the recording is
  // destroyed.
  info->data = r->given.data();
  info->bytes = static_cast<uint32_t>(r->given.size());
  return 1;
}

uint32_t RecordingSoundWriteWav(const SoundChannel* channel, const char* path) {
  RecordingSoundInfo info;
  if (!RecordingSoundGet(channel, &info)) return 0;
  const uint32_t blockAlign = info.bits / 8 * info.channels;
  // A 44-byte PCM header: RIFF, WAVE, a 16-byte fmt chunk of format 1; the remaining bytes start
  // zero and are filled at fixed offsets below.
  uint8_t header[44] = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                        'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
  // The RIFF size counts all after its own 8 bytes: 36 header bytes plus the data.
  PutU32(header + 4, 36 + info.bytes);
  header[22] = static_cast<uint8_t>(info.channels);
  PutU32(header + 24, info.rate);
  PutU32(header + 28, info.rate * blockAlign);
  header[32] = static_cast<uint8_t>(blockAlign);
  header[34] = static_cast<uint8_t>(info.bits);
  std::memcpy(header + 36, "data", 4);
  PutU32(header + 40, info.bytes);
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path, "wb"), std::fclose);
  if (!f) return 0;
  const bool ok = std::fwrite(header, 1, sizeof header, f.get()) == sizeof header &&
                  std::fwrite(info.data, 1, info.bytes, f.get()) == info.bytes;
  // fclose's result is checked since buffered writes can fail there; on earlier failure the
  // unique_ptr closes the file.
  return ok && std::fclose(f.release()) == 0;
}

void RecordingSoundStarve(SoundChannel* channel) {
  Recording* r = const_cast<Recording*>(Find(channel));
  // A null channel does nothing, though Find would return the last closed recording.
  if (r && channel) r->starved = true;
}

}  // extern "C"
