// Helpers of the video tests: bit strings in reading order, bits consumed by a reader, and
// the plain plane header (every tree shape 0) that hand-made planes start with.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/bit_writer.h"
#include "encode/video_streams.h"
#include "video/bit_reader.h"

namespace vexo::test {

// "0100 1" -> the bits 0, 1, 0, 0, 1 in reading order (spaces ignored), padded to a word.
inline std::vector<uint8_t> FromBits(const char* bits) {
  encode::BitWriter w;
  for (const char* p = bits; *p; ++p) {
    if (*p == '0' || *p == '1') w.PutBit(*p == '1');
  }
  return w.Finish();
}

using video::BitsConsumed;

// The 23 code trees of a plane, all plain: 92 zero bits.
inline void PlainTrees(encode::BitWriter& w) {
  encode::WritePlaneTrees(w, encode::PlaneTrees{});
}

}  // namespace vexo::test
