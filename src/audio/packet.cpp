// One frame's sound packet, block by block, as far as its count of PCM bytes goes.
#include "audio/packet.h"

#include <cstring>

namespace vexo::audio {

PacketBlocks::PacketBlocks(AudioDecoder* decoder, const uint8_t* packet, uint32_t length)
    : decoder_(decoder) {
  if (!packet || length < 4) return;
  std::memcpy(&left_, packet, 4);
  in_ = packet + 4;
  end_ = packet + length;
}

bool PacketBlocks::Next(const uint8_t** pcm, uint32_t* bytes) {
  *pcm = nullptr;
  *bytes = 0;
  if (left_ == 0) return false;
  int16_t* samples = nullptr;
  uint32_t produced = 0;
  if (!AudioDecodeBlock(decoder_, &samples, &produced, in_, end_, &in_)) {
    left_ = 0;
    return false;
  }
  const uint32_t take = produced < left_ ? produced : left_;
  left_ -= take;
  *pcm = reinterpret_cast<const uint8_t*>(samples);
  *bytes = take;
  return true;
}

}  // namespace vexo::audio
