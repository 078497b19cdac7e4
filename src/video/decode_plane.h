// Decodes one plane (luma, a chroma plane or alpha) of a frame's picture data: block rows of
// 8x8 blocks, each of one of ten block types, predicted from the reference plane. Called by
// DecodeFrameVideo, once per plane.
//
// Invalid data: the plane stops at the first fault, and what it had written stays. A fault is
// a code tree whose explicit list repeats a symbol, a chunk count above the stream's capacity,
// a type run past its chunk's count, a block taking a value its stream's chunk does not hold
// (used up, finished or never filled), a motion source not wholly inside the plane, a Run
// block whose runs pass its 64 samples, or a Scaled area that would reach past the plane's
// right or bottom edge. The block at fault writes nothing and marks nothing. Bits past the
// end of the data read as zero. So no data makes the decoder touch memory outside its buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/value_streams.h"

namespace vexo::video {

struct PlaneTarget {
  uint8_t* dst = nullptr;          // the new plane
  const uint8_t* ref = nullptr;    // the previous picture's plane (may equal dst)
  uint32_t width = 0, height = 0;  // decoded area, multiples of 8
  uint32_t pitch = 0;
  uint8_t* mask = nullptr;  // changed-block mask
  uint32_t maskPitch = 0;   // mask entries per row: aligned luma width / 16
  uint32_t scale = 1;       // 1 for luma and alpha, 2 for chroma
  bool signMagnitudeColors = false;
};

// Where a plane's decoding ended: the offset of the first word it did not use (where the next
// plane starts when no size word says otherwise; on a fault, the offset reached at the fault),
// and whether it stopped at a fault rather than after its last block row.
struct PlaneEnd {
  size_t next = 0;
  bool abandoned = false;
};

// Decodes the plane whose bits start at data + start.
PlaneEnd DecodePlane(const PlaneTarget& target, const uint8_t* data, size_t length, size_t start,
                     uint8_t* const buffers[kStreamKindCount]);

}  // namespace vexo::video
