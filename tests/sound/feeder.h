// Drives a sound channel the way the movie core does: decoded 16-bit sound waits in a queue and
// goes to the channel under one lock (ready / getBuffer / submit), as high byte + 128 for an 8-bit
// channel; pause; switching off (dropping what waits) and on (with preroll silence); and
// resynchronisation when the channel fell behind (none once ending). Optionally a worker
// services it 20 times a second, like the movie's sound worker.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "vexo/sound.h"

namespace vexo::test {

class Feeder {
 public:
  explicit Feeder(SoundChannel* channel, uint32_t prerollBytes = 0)
      : ch_(channel), preroll_(prerollBytes) {}
  ~Feeder() { StopWorker(); }
  Feeder(const Feeder&) = delete;
  Feeder& operator=(const Feeder&) = delete;

  void Add(const std::vector<uint8_t>& pcm16) {
    std::lock_guard g(lock_);
    queue_.insert(queue_.end(), pcm16.begin(), pcm16.end());
  }
  // Past the last resynchronisation point: the last small remainder goes out too, and running
  // dry no longer restarts the channel.
  void SetEnding(bool ending) {
    std::lock_guard g(lock_);
    ending_ = ending;
  }

  void Service() {
    std::lock_guard g(lock_);
    if (!running_) return;
    const bool eightBit = ch_->bits == 8;
    while (ch_->ready(ch_)) {
      if (queue_.size() <= ch_->blockInputBytes && (!ending_ || queue_.empty())) break;
      uint8_t* area;
      uint32_t size;
      if (!ch_->getBuffer(ch_, &area, &size)) break;
      uint32_t n;
      if (eightBit) {
        n = static_cast<uint32_t>(std::min<size_t>(size, queue_.size() / 2));
        if (n == 0) break;
        for (uint32_t i = 0; i < n; ++i) {
          area[i] = static_cast<uint8_t>(queue_[2 * i + 1] + 128);
        }
        queue_.erase(queue_.begin(), queue_.begin() + 2 * n);
      } else {
        n = static_cast<uint32_t>(std::min<size_t>(size, queue_.size()));
        if (n == 0) break;
        std::copy(queue_.begin(), queue_.begin() + n, area);
        queue_.erase(queue_.begin(), queue_.begin() + n);
      }
      sent_.insert(sent_.end(), area, area + n);
      ch_->submit(ch_, n);
      if (queue_.empty()) drained_ = true;
    }
  }

  uint32_t Pause(uint32_t on) {
    std::lock_guard g(lock_);
    return ch_->pause(ch_, on);
  }

  uint32_t OnOff(uint32_t on) {
    std::lock_guard g(lock_);
    return OnOffLocked(on);
  }

  // The frame advance: a channel that fell behind is switched off and on, starting again with
  // fresh silence, except near the end, where what is left just drains. True when it restarted.
  bool Resync() {
    std::lock_guard g(lock_);
    if (!ch_->fellBehind) return false;
    ch_->fellBehind = 0;
    ++fellBehind_;
    if (!drained_) ++fellWhileFed_;
    if (ending_) return false;
    ++resyncs_;
    OnOffLocked(0);
    OnOffLocked(1);
    return true;
  }

  void StartWorker(uint32_t periodMs = 50) {
    stop_ = false;
    worker_ = std::thread([this, periodMs] {
      while (!stop_) {
        Service();
        Resync();
        std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
      }
    });
  }
  void StopWorker() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
  }

  std::vector<uint8_t> Sent() {
    std::lock_guard g(lock_);
    return sent_;
  }
  size_t Waiting() {
    std::lock_guard g(lock_);
    return queue_.size();
  }
  uint32_t Resyncs() {
    std::lock_guard g(lock_);
    return resyncs_;
  }
  uint32_t FellBehind() {
    std::lock_guard g(lock_);
    return fellBehind_;
  }
  // Falls behind while sound was still waiting: the ones steady playback must not have.
  uint32_t FellWhileFed() {
    std::lock_guard g(lock_);
    return fellWhileFed_;
  }

 private:
  uint32_t OnOffLocked(uint32_t on) {
    const uint32_t r = ch_->onOff(ch_, on);
    if (r == 0 && running_) {
      queue_.clear();
      running_ = false;
    } else if (r != 0 && !running_) {
      queue_.assign(preroll_, 0);
      running_ = true;
    }
    return r;
  }

  SoundChannel* ch_;
  uint32_t preroll_;
  std::mutex lock_;
  std::deque<uint8_t> queue_;
  std::vector<uint8_t> sent_;
  bool ending_ = false;
  bool running_ = true;
  bool drained_ = false;
  uint32_t resyncs_ = 0;
  uint32_t fellBehind_ = 0;
  uint32_t fellWhileFed_ = 0;
  std::thread worker_;
  std::atomic<bool> stop_{false};
};

// Interleaved 16-bit little-endian sine tones (left 440 Hz, right 660 Hz), with a first sample
// that is not silence in either format, so the start of output can be found.
inline std::vector<uint8_t> Tone16(uint32_t rate, uint32_t channels, uint32_t frames) {
  std::vector<uint8_t> pcm;
  pcm.reserve(size_t{frames} * channels * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      const double f = c == 0 ? 440.0 : 660.0;
      const int16_t s = i == 0 ? 0x4141
                               : static_cast<int16_t>(std::lround(
                                     12000 * std::sin(6.283185307179586 * f * i / rate)));
      pcm.push_back(static_cast<uint8_t>(s));
      pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
    }
  }
  return pcm;
}

// What the device must play for 16-bit input on a channel of `bits`.
inline std::vector<uint8_t> InDeviceFormat(const std::vector<uint8_t>& pcm16, uint32_t bits) {
  if (bits == 16) return pcm16;
  std::vector<uint8_t> out(pcm16.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(pcm16[2 * i + 1] + 128);
  return out;
}

// Bytes of silence before the first sound in `out`.
inline size_t LeadingSilence(const std::vector<uint8_t>& out, uint8_t silence) {
  size_t k = 0;
  while (k < out.size() && out[k] == silence) ++k;
  return k;
}

}  // namespace vexo::test
