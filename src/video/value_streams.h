// The nine value streams of a plane: per-block values decoded a chunk at a time, at the start
// of a block row, into flat buffers that the block loop then reads in order. Used by the plane
// decoder; the stream order and capacities are shared with the writers in src/encode.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "video/bit_reader.h"
#include "video/code_tree.h"

namespace vexo::video {

enum StreamKind : uint32_t {
  kBlockTypes,
  kSubBlockTypes,
  kColors,
  kPatterns,
  kMotionX,
  kMotionY,
  kDcIntra,
  kDcInter,
  kRuns,
  kStreamKindCount,
};

// Elements one chunk may hold, 512 + (w / 8) x m, where w is the plane width padded to 8
// (half of that for SubBlockTypes, whose blocks are 16 wide).
uint64_t StreamCapacity(uint32_t kind, uint32_t planeWidth);

// Bits of a chunk's count: enough to write capacity - 1, at most 15.
uint32_t StreamLengthBits(uint32_t kind, uint32_t planeWidth);

// Bytes per element: 2 for the two DC kinds, else 1.
inline constexpr uint32_t StreamElementBytes(uint32_t kind) {
  return kind == kDcIntra || kind == kDcInter ? 2 : 1;
}

struct ValueStream {
  uint8_t* buffer = nullptr;
  uint32_t pos = 0;       // next element a block takes
  uint32_t end = 0;       // one past the chunk's last element
  uint32_t capacity = 0;  // elements
  uint32_t lengthBits = 0;
  bool finished = false;  // a count of 0 ended it: it is never refilled in this plane
};

struct PlaneStreams {
  std::array<ValueStream, kStreamKindCount> streams;
  std::array<CodeTree, kStreamKindCount> trees;  // none for the DC kinds
  std::array<CodeTree, 16> colorHigh;            // by the previous colour's high nibble
  uint32_t lastHigh = 0;
  bool signMagnitudeColors = false;  // version flag 0x8000
};

// Sets the streams up on the caller's buffers (each at least StreamCapacity elements) and
// reads the plane's code trees. 0 when the plane is invalid.
bool BeginPlane(BitReader& r, PlaneStreams* p, uint8_t* const buffers[kStreamKindCount],
                uint32_t planeWidth, bool signMagnitudeColors);

// Before every block row: reads a new chunk for every stream whose chunk is used up. 0 when the
// data is invalid (a count above the capacity, a type run past the count, ...).
bool RefillRow(BitReader& r, PlaneStreams* p);

// The next n elements of a byte stream, or null when the chunk does not hold them (used up,
// finished, or never filled): the plane is then invalid.
inline const uint8_t* Take(ValueStream& s, uint32_t n) {
  if (s.end - s.pos < n) return nullptr;
  const uint8_t* v = s.buffer + s.pos;
  s.pos += n;
  return v;
}

inline bool TakeWord(ValueStream& s, uint16_t* out) {
  if (s.end == s.pos) return false;
  std::memcpy(out, s.buffer + 2 * s.pos, 2);
  ++s.pos;
  return true;
}

}  // namespace vexo::video
