// The bit reader of one plane's picture data: 32-bit little-endian words, loaded lazily, read
// from bit 0 upwards. Used by the value streams, code trees and coefficient readers.
// Bits past the end of the data read as zero, so no input makes it read outside its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexo::video {

struct BitReader {
  const uint8_t* data = nullptr;  // the frame's picture data
  size_t length = 0;              // bytes of it that exist
  size_t next = 0;                // offset of the next word not yet loaded (may pass length)
  uint32_t cache = 0;             // unread bits, right-aligned; bits above count are zero
  uint32_t count = 0;             // valid bits in cache, 0 to 31
};

inline BitReader BitReaderAt(const uint8_t* data, size_t length, size_t start) {
  BitReader r;
  r.data = data;
  r.length = length;
  r.next = start;
  return r;
}

// The word at `next`, zero-filled where it runs past the data.
inline uint32_t PeekWord(const BitReader& r) {
  uint32_t w;
  if (r.next < r.length && r.length - r.next >= 4) {
    std::memcpy(&w, r.data + r.next, 4);
    return w;  // the engine targets little-endian machines
  }
  if (r.next >= r.length) return 0;
  uint8_t tail[4] = {};
  std::memcpy(tail, r.data + r.next, r.length - r.next);
  std::memcpy(&w, tail, 4);
  return w;
}

inline constexpr uint32_t LowMask(uint32_t n) { return (1u << n) - 1; }

// n = 0 to 31 (the format uses at most 15).
inline uint32_t ReadBits(BitReader& r, uint32_t n) {
  if (r.count >= n) {
    uint32_t v = r.cache & LowMask(n);
    r.cache >>= n;
    r.count -= n;
    return v;
  }
  uint32_t w = PeekWord(r);
  r.next += 4;
  uint32_t v = ((w << r.count) | r.cache) & LowMask(n);
  r.cache = w >> (n - r.count);
  r.count = r.count + 32 - n;
  return v;
}

inline uint32_t ReadBit(BitReader& r) { return ReadBits(r, 1); }

// The next 7 bits without consuming them; the word behind the cache is looked at, not loaded.
inline uint32_t Peek7(const BitReader& r) {
  if (r.count >= 7) return r.cache & 0x7F;
  return ((PeekWord(r) << r.count) | r.cache) & 0x7F;
}

// Consumes n (1 to 7) bits that were peeked.
inline void Skip(BitReader& r, uint32_t n) {
  if (r.count >= n) {
    r.cache >>= n;
    r.count -= n;
    return;
  }
  uint32_t w = PeekWord(r);
  r.next += 4;
  r.cache = w >> (n - r.count);
  r.count = r.count + 32 - n;
}

}  // namespace vexo::video
