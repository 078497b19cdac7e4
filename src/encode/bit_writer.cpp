/*
 * Packs bits into a 64-bit accumulator, flushing each full 32-bit word as four little-endian
 * bytes.
 */
#include "encode/bit_writer.h"

namespace vexo::encode {

void BitWriter::Put(uint32_t value, uint32_t n) {
  if (n == 0) return;
  // Masked only below 32, since shifting by 32 is undefined; acc_ never exceeds 63 bits.
  if (n < 32) value &= (1u << n) - 1;
  acc_ |= uint64_t{value} << pending_;
  pending_ += n;
  while (pending_ >= 32) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(acc_ >> (8 * i)));
    acc_ >>= 32;
    pending_ -= 32;
  }
}

void BitWriter::AlignWord() {
  if (pending_ != 0) Put(0, 32 - pending_);
}

const std::vector<uint8_t>& BitWriter::Finish() {
  AlignWord();
  return bytes_;
}

}  // namespace vexo::encode
