// One frame's sound packet of the played track, decoded block by block: the packet opens with
// the count of PCM bytes it yields, then its coded blocks follow. Blocks are decoded while the
// count lasts, and each hands over only the part of its output that the count still allows
// (the rest of the last block, its tail included, only moves the decoder on). The movie core,
// the tool's track decoder and the web engine all take a packet this way.
#pragma once

#include <cstdint>

#include "vexo/audio.h"

namespace vexo::audio {

class PacketBlocks {
 public:
  // packet and length as FrameSplit gives them (from the count on); a null or shorter than
  // 4-byte packet yields nothing.
  PacketBlocks(AudioDecoder* decoder, const uint8_t* packet, uint32_t length);

  // The PCM bytes the count still asks for.
  uint32_t left() const { return left_; }

  // Decodes the next block: *pcm is its PCM (the decoder's output, valid until its next call)
  // and *bytes the part of it the count allows. False, with nothing produced, when the count is
  // met or the packet holds no further block; the rest of the count is then given up (left()
  // is 0).
  bool Next(const uint8_t** pcm, uint32_t* bytes);

 private:
  AudioDecoder* decoder_;
  const uint8_t* in_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint32_t left_ = 0;
};

}  // namespace vexo::audio
