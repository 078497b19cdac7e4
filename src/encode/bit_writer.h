// Writes bits the way the video decoder's bit reader takes them: from bit 0 of each 32-bit
// little-endian word upwards. Used by the video writers; tests build picture data with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexo::encode {

class BitWriter {
 public:
  // The low n bits of value (n = 0 to 32), bit 0 first.
  void Put(uint32_t value, uint32_t n);
  void PutBit(uint32_t bit) { Put(bit & 1, 1); }

  // Bits written so far.
  uint64_t BitCount() const { return uint64_t{bytes_.size()} * 8 + pending_; }

  // Pads with zero bits to the end of the current word: a plane's data is whole words.
  void AlignWord();

  // The words written; any partial word is padded first.
  const std::vector<uint8_t>& Finish();

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;      // pending bits, bit 0 first
  uint32_t pending_ = 0;  // 0 to 31
};

}  // namespace vexo::encode
