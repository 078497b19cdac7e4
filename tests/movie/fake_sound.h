// A sound backend for the movie core's tests: each channel takes whatever it is offered (up to
// a budget the test sets), keeps every byte and every call, and can be told to fail. The movie
// core serialises a channel's calls with its sound-client lock; tests read a channel's log
// under the same lock or once the movie is closed.
#pragma once

#include <cstdint>
#include <cstring>
#include <list>
#include <vector>

#include "vexo/movie.h"
#include "vexo/sound.h"

namespace vexo::test {

class FakeSound {
 public:
  // What one channel was given.
  struct Channel {
    FakeSound* owner = nullptr;
    uint32_t budget = 0xFFFFFFFF;  // bytes still accepted before the device reports no room
    bool paused = false;
    bool closed = false;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> onOffCalls;
    std::vector<uint32_t> pauseCalls;
    uint8_t scratch[3000];  // not a multiple of any block, so pieces vary
  };

  // Behaviour of the channels opened from now on.
  bool failOpen = false;
  bool failOn = false;  // switching on after a switch-off fails
  uint32_t blockInputBytes = 1024;
  uint32_t clockSpeed = 0;
  uint32_t latencyMs = 0;

  // The format of the last channel opened, and the count of opens.
  uint32_t rate = 0, bits = 0, channels = 0;
  uint32_t opens = 0;

  // Installs this fake as the one the opener hands out.
  FakeSound() { Current() = this; }
  ~FakeSound() { Current() = nullptr; }
  FakeSound(const FakeSound&) = delete;
  FakeSound& operator=(const FakeSound&) = delete;

  static SoundChannelOpen Opener(uint32_t) { return &Open; }
  // The log of a movie's channel (the movie must have opened one).
  static Channel& Of(const Movie* m) { return *reinterpret_cast<Channel*>(m->channel.state[0]); }

 private:
  static FakeSound*& Current() {
    static FakeSound* current = nullptr;
    return current;
  }
  static Channel& Of(SoundChannel* ch) { return *reinterpret_cast<Channel*>(ch->state[0]); }

  static uint32_t Open(SoundChannel* ch, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                       struct Movie*) {
    std::memset(ch, 0, sizeof *ch);
    FakeSound* f = Current();
    if (!f || f->failOpen) return 0;
    ++f->opens;
    f->rate = rate;
    f->bits = bits;
    f->channels = channels;
    Channel& log = f->logs_.emplace_back();
    log.owner = f;
    ch->state[0] = reinterpret_cast<uint64_t>(&log);
    ch->ready = [](SoundChannel* c) -> uint32_t {
      return c->active && !Of(c).paused && Of(c).budget > 0;
    };
    ch->getBuffer = [](SoundChannel* c, uint8_t** data, uint32_t* size) -> uint32_t {
      *data = Of(c).scratch;
      *size = Of(c).budget < sizeof Of(c).scratch ? Of(c).budget : sizeof Of(c).scratch;
      return 1;
    };
    ch->submit = [](SoundChannel* c, uint32_t n) -> uint32_t {
      Channel& s = Of(c);
      s.bytes.insert(s.bytes.end(), s.scratch, s.scratch + n);
      if (s.budget != 0xFFFFFFFF) s.budget -= n;
      return 1;
    };
    ch->setVolume = [](SoundChannel*, uint32_t) {};
    ch->setPan = [](SoundChannel*, uint32_t) {};
    ch->pause = [](SoundChannel* c, uint32_t on) -> uint32_t {
      Of(c).pauseCalls.push_back(on);
      Of(c).paused = on != 0;
      return on != 0;
    };
    ch->onOff = [](SoundChannel* c, uint32_t on) -> uint32_t {
      Channel& s = Of(c);
      s.onOffCalls.push_back(on);
      c->active = on && !s.owner->failOn;
      return c->active;
    };
    ch->close = [](SoundChannel* c) { Of(c).closed = true; };
    ch->blockInputBytes = f->blockInputBytes;
    ch->active = 1;
    ch->latencyMs = f->latencyMs;
    ch->clockSpeed = f->clockSpeed;
    ch->rate = rate;
    ch->bits = bits;
    ch->channels = channels;
    return 1;
  }

  std::list<Channel> logs_;  // stable addresses; kept until the fake goes
};

}  // namespace vexo::test
