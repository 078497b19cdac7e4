/*
 * Decodes a plane's nine value streams. BeginPlane binds each stream to a caller buffer with its
 * capacity and count width, clears it and reads the code trees; RefillRow, before each block row,
 * reads a chunk for every stream whose elements are used up, in kind order, each kind through its
 * own reader. Colour reads share lastHigh across a plane's chunks.
 */
#include "video/value_streams.h"

#include <algorithm>
#include <bit>

namespace vexo::video {

namespace {

// Elements per eight pixels of padded width, indexed by StreamKind.
constexpr uint32_t kMultiplier[kStreamKindCount] = {1, 1, 64, 8, 1, 1, 1, 1, 48};

void PutWord(uint8_t* buffer, uint32_t i, uint16_t v) {
  std::memcpy(buffer + 2 * i, &v, 2);
}

// BlockTypes, SubBlockTypes: a fill, or symbols 0-11 with 12-15 repeating the last one
// 4, 8, 12 or 32 times.
bool ReadTypeRuns(BitReader& r, const CodeTree& tree, uint8_t* out, uint32_t count) {
  // A set flag fills the chunk with one 4-bit value, stored as is even when it is 12-15.
  if (ReadBit(r)) {
    std::memset(out, static_cast<int>(ReadBits(r, 4)), count);
    return true;
  }
  static constexpr uint32_t kRun[4] = {4, 8, 12, 32};
  // A run before any symbol repeats 0; symbols 5 then 13 give a 5 and eight more 5s, leaving i =
  // 9.
  uint8_t last = 0;
  for (uint32_t i = 0; i < count;) {
    const uint32_t s = DecodeSymbol(r, tree);
    if (s < 12) {
      out[i++] = last = static_cast<uint8_t>(s);
      continue;
    }
    const uint32_t run = kRun[s - 12];
    if (run > count - i) return false;  // a run past the chunk's end: invalid
    std::memset(out + i, last, run);
    i += run;
  }
  return true;
}

uint8_t ReadColor(BitReader& r, PlaneStreams* p) {
  // The previous colour's high nibble picks the tree; the raw nibble is kept, before any
  // sign-magnitude mapping.
  const uint32_t high = DecodeSymbol(r, p->colorHigh[p->lastHigh]);
  p->lastHigh = high;
  const uint32_t v = high * 16 + DecodeSymbol(r, p->trees[kColors]);
  if (!p->signMagnitudeColors) return static_cast<uint8_t>(v);
  // Bit 7 signs the magnitude around 128: 0x85 gives 123, 0x05 gives 133, 0x80 gives 128.
  const uint32_t magnitude = v & 0x7F;
  return static_cast<uint8_t>(v >= 128 ? 128 - magnitude : 128 + magnitude);
}

void ReadColors(BitReader& r, PlaneStreams* p, uint8_t* out, uint32_t count) {
  // A fill decodes one colour, advancing lastHigh once.
  if (ReadBit(r)) {
    std::memset(out, ReadColor(r, p), count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = ReadColor(r, p);
}

void ReadNibblePairs(BitReader& r, const CodeTree& tree, uint8_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t low = DecodeSymbol(r, tree);
    // The first symbol is the low nibble: 3 then 10 give 0xA3.
    out[i] = static_cast<uint8_t>(low | (DecodeSymbol(r, tree) << 4));
  }
}

uint8_t Signed(BitReader& r, uint32_t magnitude) {
  // Zero reads no sign bit; a negative value is stored as its two's-complement byte, so 3 with the
  // bit set gives 253.
  return static_cast<uint8_t>(magnitude != 0 && ReadBit(r) ? 0u - magnitude : magnitude);
}

void ReadSignedSymbols(BitReader& r, const CodeTree& tree, uint8_t* out, uint32_t count) {
  if (ReadBit(r)) {
    std::memset(out, Signed(r, ReadBits(r, 4)), count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = Signed(r, DecodeSymbol(r, tree));
}

void ReadPlainSymbols(BitReader& r, const CodeTree& tree, uint8_t* out, uint32_t count) {
  if (ReadBit(r)) {
    std::memset(out, static_cast<int>(ReadBits(r, 4)), count);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(DecodeSymbol(r, tree));
}

void ReadDcDeltas(BitReader& r, bool intra, uint8_t* out, uint32_t count) {
  // After the first value, count - 1 deltas come in groups of up to eight, each led by a 4-bit
  // width, 0 meaning the value repeats with no bits read; sums wrap modulo 2^16, and count 10
  // reads groups of 8 and 1.
  uint16_t v;
  if (intra) {
    v = static_cast<uint16_t>(ReadBits(r, 11));
  } else {
    v = static_cast<uint16_t>(ReadBits(r, 10));
    if (v != 0 && ReadBit(r)) v = static_cast<uint16_t>(0u - v);
  }
  PutWord(out, 0, v);
  for (uint32_t i = 1; i < count;) {
    const uint32_t group = std::min(8u, count - i);
    const uint32_t bits = ReadBits(r, 4);
    for (uint32_t j = 0; j < group; ++j, ++i) {
      if (bits != 0) {
        const uint32_t d = ReadBits(r, bits);
        v = static_cast<uint16_t>(d != 0 && ReadBit(r) ? v - d : v + d);
      }
      PutWord(out, i, v);
    }
  }
}

}  // namespace

uint64_t StreamCapacity(uint32_t kind, uint32_t planeWidth) {
  // Example: kColors at width 100 pads to 104, so 512 + 13 x 64 = 1344 elements, and
  // StreamLengthBits gives bit_width(1343) = 11.
  uint64_t w = (uint64_t{planeWidth} + 7) & ~uint64_t{7};
  if (kind == kSubBlockTypes) w /= 2;
  return 512 + (w / 8) * kMultiplier[kind];
}

uint32_t StreamLengthBits(uint32_t kind, uint32_t planeWidth) {
  return std::min<uint32_t>(
      15, static_cast<uint32_t>(std::bit_width(StreamCapacity(kind, planeWidth) - 1)));
}

bool BeginPlane(BitReader& r, PlaneStreams* p, uint8_t* const buffers[kStreamKindCount],
                uint32_t planeWidth, bool signMagnitudeColors) {
  for (uint32_t k = 0; k < kStreamKindCount; ++k) {
    ValueStream& s = p->streams[k];
    // Clearing pos, end and finished makes the first RefillRow read a chunk for every stream.
    s = ValueStream{};
    s.buffer = buffers[k];
    // A count field of at most 15 bits never asks for more than 32767 elements.
    s.capacity = static_cast<uint32_t>(std::min<uint64_t>(StreamCapacity(k, planeWidth), 0x7FFF));
    s.lengthBits = StreamLengthBits(k, planeWidth);
  }
  p->signMagnitudeColors = signMagnitudeColors;
  p->lastHigh = 0;
  static constexpr StreamKind kTreeOrder[] = {kBlockTypes, kSubBlockTypes, kColors, kPatterns,
                                              kMotionX,    kMotionY,       kRuns};
  // The 16 colour high-nibble trees come just before the colours tree; the DC kinds read none.
  for (StreamKind k : kTreeOrder) {
    if (k == kColors) {
      for (CodeTree& t : p->colorHigh) {
        if (!ReadCodeTree(r, &t)) return false;
      }
    }
    if (!ReadCodeTree(r, &p->trees[k])) return false;
  }
  return true;
}

bool RefillRow(BitReader& r, PlaneStreams* p) {
  for (uint32_t k = 0; k < kStreamKindCount; ++k) {
    ValueStream& s = p->streams[k];
    // A chunk with elements left carries into the next row and reads no bits here.
    if (s.pos != s.end || s.finished) continue;
    const uint32_t count = ReadBits(r, s.lengthBits);
    if (count == 0) {
      s.finished = true;
      continue;
    }
    if (count > s.capacity) return false;  // more than the buffer holds: invalid
    s.pos = 0;
    s.end = count;
    const CodeTree& tree = p->trees[k];
    switch (k) {
      case kBlockTypes:
      case kSubBlockTypes:
        if (!ReadTypeRuns(r, tree, s.buffer, count)) return false;
        break;
      case kColors:
        ReadColors(r, p, s.buffer, count);
        break;
      case kPatterns:
        ReadNibblePairs(r, tree, s.buffer, count);
        break;
      case kMotionX:
      case kMotionY:
        ReadSignedSymbols(r, tree, s.buffer, count);
        break;
      case kDcIntra:
      case kDcInter:
        ReadDcDeltas(r, k == kDcIntra, s.buffer, count);
        break;
      case kRuns:
        ReadPlainSymbols(r, tree, s.buffer, count);
        break;
    }
  }
  return true;
}

}  // namespace vexo::video
