// A sound backend for the movie core's tests: it takes whatever it is offered (up to a budget
// the test sets), keeps every byte and every call, and can be told to fail. The movie core
// serialises the calls with the sound-client lock; tests read the log under the same lock or
// after the movie is closed.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vexo/sound.h"

namespace vexo::test {

struct FakeSound {
  // Behaviour.
  bool failOpen = false;
  bool failOn = false;            // switching on after a switch-off fails
  uint32_t blockInputBytes = 1024;
  uint32_t clockSpeed = 0;
  uint32_t latencyMs = 0;
  uint32_t budget = 0xFFFFFFFF;   // bytes still accepted before the device reports no room

  // What it was given.
  std::vector<uint8_t> bytes;
  uint32_t rate = 0, bits = 0, channels = 0;
  uint32_t opens = 0, closes = 0;
  std::vector<uint32_t> onOffCalls;
  std::vector<uint32_t> pauseCalls;
  bool paused = false;

  static FakeSound*& Current() {
    static FakeSound* current = nullptr;
    return current;
  }
  // Installs this fake as the one the opener hands out.
  FakeSound() { Current() = this; }
  ~FakeSound() { Current() = nullptr; }
  FakeSound(const FakeSound&) = delete;
  FakeSound& operator=(const FakeSound&) = delete;

  static SoundChannelOpen Opener(uint32_t) { return &Open; }

 private:
  static FakeSound* Of(SoundChannel* ch) { return reinterpret_cast<FakeSound*>(ch->state[0]); }
  static uint8_t* Scratch(SoundChannel* ch) { return reinterpret_cast<uint8_t*>(ch->state[1]); }
  static constexpr uint32_t kScratch = 3000;  // not a multiple of any block: pieces vary

  static uint32_t Open(SoundChannel* ch, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t, struct Movie*) {
    std::memset(ch, 0, sizeof *ch);
    FakeSound* f = Current();
    if (!f || f->failOpen) return 0;
    ++f->opens;
    f->rate = rate;
    f->bits = bits;
    f->channels = channels;
    ch->state[0] = reinterpret_cast<uint64_t>(f);
    ch->state[1] = reinterpret_cast<uint64_t>(new uint8_t[kScratch]);
    ch->ready = [](SoundChannel* c) -> uint32_t { return c->active && !Of(c)->paused && Of(c)->budget > 0; };
    ch->getBuffer = [](SoundChannel* c, uint8_t** data, uint32_t* size) -> uint32_t {
      *data = Scratch(c);
      *size = Of(c)->budget < kScratch ? Of(c)->budget : kScratch;
      return 1;
    };
    ch->submit = [](SoundChannel* c, uint32_t n) -> uint32_t {
      FakeSound* s = Of(c);
      s->bytes.insert(s->bytes.end(), Scratch(c), Scratch(c) + n);
      if (s->budget != 0xFFFFFFFF) s->budget -= n;
      return 1;
    };
    ch->setVolume = [](SoundChannel*, uint32_t) {};
    ch->setPan = [](SoundChannel*, uint32_t) {};
    ch->pause = [](SoundChannel* c, uint32_t on) -> uint32_t {
      Of(c)->pauseCalls.push_back(on);
      Of(c)->paused = on != 0;
      return on != 0;
    };
    ch->onOff = [](SoundChannel* c, uint32_t on) -> uint32_t {
      FakeSound* s = Of(c);
      s->onOffCalls.push_back(on);
      c->active = on && !s->failOn;
      return c->active;
    };
    ch->close = [](SoundChannel* c) {
      ++Of(c)->closes;
      delete[] Scratch(c);
    };
    ch->blockInputBytes = f->blockInputBytes;
    ch->active = 1;
    ch->latencyMs = f->latencyMs;
    ch->clockSpeed = f->clockSpeed;
    ch->rate = rate;
    ch->bits = bits;
    ch->channels = channels;
    return 1;
  }
};

}  // namespace vexo::test
