// The bit reader of one plane's picture data: the bits of 32-bit little-endian words, each
// from bit 0 upwards. Used by the value streams, code trees and coefficient readers.
// Bits past the end of the data read as zero, so no input makes it read outside its bytes.
//
// The format loads a word only when one of its bits is used, so a plane's data ends after the
// last word it touched (NextWord). The reader itself keeps up to 64 bits ahead in its cache;
// NextWord works the lazy position out from the bits consumed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexo::video {

struct BitReader {
  const uint8_t* data = nullptr;  // the frame's picture data
  size_t length = 0;              // bytes of it that exist
  size_t start = 0;               // where this plane's bits begin
  size_t pos = 0;                 // offset of the next byte not yet in the cache (may pass length)
  uint64_t cache = 0;             // unread bits, bit 0 next (above count: the bits after, or 0)
  uint32_t count = 0;             // valid bits in cache
};

inline BitReader BitReaderAt(const uint8_t* data, size_t length, size_t start) {
  BitReader r;
  r.data = data;
  r.length = length;
  r.start = r.pos = start;
  return r;
}

// Tops the cache up to at least 56 bits, a whole byte at a time.
inline void Refill(BitReader& r) {
  uint64_t bytes;
  if (r.pos < r.length && r.length - r.pos >= 8) {
    std::memcpy(&bytes, r.data + r.pos, 8);  // the engine targets little-endian machines
  } else {
    uint8_t tail[8] = {};
    if (r.pos < r.length) std::memcpy(tail, r.data + r.pos, r.length - r.pos);
    std::memcpy(&bytes, tail, 8);
  }
  r.cache |= bytes << r.count;
  r.pos += (63 - r.count) >> 3;
  r.count |= 56;
}

inline constexpr uint32_t LowMask(uint32_t n) {
  return (1u << n) - 1;
}

// n = 0 to 31 (the format uses at most 15).
inline uint32_t ReadBits(BitReader& r, uint32_t n) {
  if (r.count < n) Refill(r);
  const uint32_t v = static_cast<uint32_t>(r.cache) & LowMask(n);
  r.cache >>= n;
  r.count -= n;
  return v;
}

inline uint32_t ReadBit(BitReader& r) {
  if (r.count == 0) Refill(r);
  const uint32_t v = static_cast<uint32_t>(r.cache) & 1;
  r.cache >>= 1;
  r.count -= 1;
  return v;
}

// The next 7 bits without consuming them.
inline uint32_t Peek7(BitReader& r) {
  if (r.count < 7) Refill(r);
  return static_cast<uint32_t>(r.cache) & 0x7F;
}

// Consumes n bits that are in the cache (up to 7 after a peek).
inline void Skip(BitReader& r, uint32_t n) {
  r.cache >>= n;
  r.count -= n;
}

// Bits consumed since the plane's start.
inline uint64_t BitsConsumed(const BitReader& r) {
  return uint64_t{r.pos - r.start} * 8 - r.count;
}

// The offset of the first word none of whose bits were used: where a following plane begins.
inline size_t NextWord(const BitReader& r) {
  return r.start + static_cast<size_t>((BitsConsumed(r) + 31) / 32 * 4);
}

}  // namespace vexo::video
