/*
 * Turns chunks of stream values into bits and gathers the symbol counts that trees are chosen
 * from. The same StreamWriter code serves two passes: with no BitWriter, Bits writes nothing and
 * Symbol only counts, so a first pass yields SymbolCounts for BestTrees; with a BitWriter, the
 * same calls write count fields, flags, raw fields and code words. WriteChunk checks a chunk as a
 * whole, writes its count and dispatches by kind. Colours keep the previous high nibble across
 * calls, so both passes must see the same chunks in the same order for the counts to match the
 * trees.
 */
#include "encode/video_streams.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace vexo::encode {

using namespace video;

namespace {

bool AllEqual(std::span<const int32_t> values) {
  return std::all_of(values.begin(), values.end(), [&](int32_t v) { return v == values[0]; });
}

bool InRange(std::span<const int32_t> values, int32_t low, int32_t high) {
  return std::all_of(values.begin(), values.end(),
                     [&](int32_t v) { return v >= low && v <= high; });
}

// Order in which trees are sent; the 16 high-nibble colour trees go just before the kColors tree,
// and the DC kinds have no tree here.
constexpr StreamKind kTreeOrder[] = {kBlockTypes, kSubBlockTypes, kColors, kPatterns,
                                     kMotionX,    kMotionY,       kRuns};

}  // namespace

PlaneTrees BestTrees(const SymbolCounts& counts) {
  PlaneTrees trees;
  // Trees are built for every kind, DC kinds included, though only those in kTreeOrder are sent.
  for (uint32_t k = 0; k < kStreamKindCount; ++k) trees.streams[k] = BestTree(counts.streams[k]);
  for (uint32_t h = 0; h < 16; ++h) trees.colorHigh[h] = BestTree(counts.colorHigh[h]);
  return trees;
}

void WritePlaneTrees(BitWriter& w, const PlaneTrees& trees) {
  for (StreamKind k : kTreeOrder) {
    if (k == kColors) {
      for (const TreeCode& t : trees.colorHigh) WriteCodeTree(w, t);
    }
    WriteCodeTree(w, trees.streams[k]);
  }
}

void WritePlaneTrees(BitWriter& w, const PlaneTrees& trees, TreeForm form) {
  auto write = [&](const TreeCode& t) {
    // Falls back to the cheapest form where the requested one cannot carry this tree.
    if (!WriteCodeTree(w, t, form)) WriteCodeTree(w, t);
  };
  for (StreamKind k : kTreeOrder) {
    if (k == kColors) {
      for (const TreeCode& t : trees.colorHigh) write(t);
    }
    write(trees.streams[k]);
  }
}

StreamWriter::StreamWriter(BitWriter* w, const PlaneTrees& trees, uint32_t planeWidth,
                           bool signMagnitudeColors)
    : w_(w), trees_(trees), planeWidth_(planeWidth), signMagnitudeColors_(signMagnitudeColors) {}

bool StreamWriter::Fail(std::string message) {
  error_ = std::move(message);
  return false;
}

void StreamWriter::WriteEnd(uint32_t kind) {
  // A count of 0 in the kind's length field.
  Bits(0, StreamLengthBits(kind, planeWidth_));
}

bool StreamWriter::WriteChunk(uint32_t kind, std::span<const int32_t> values, ChunkForm form) {
  if (kind >= kStreamKindCount) return Fail("no such stream");
  if (values.empty()) return Fail("a chunk needs at least one value");
  // The count must fit both the buffer and its field (15 bits at most, and one less than the
  // capacity where that is a power of two).
  if (values.size() >
      std::min<uint64_t>(StreamCapacity(kind, planeWidth_),
                         (uint64_t{1} << StreamLengthBits(kind, planeWidth_)) - 1)) {
    return Fail("chunk larger than the stream's capacity");
  }
  const bool equal = AllEqual(values);
  if (form == ChunkForm::kFill &&
      (!equal || kind == kPatterns || kind == kDcIntra || kind == kDcInter)) {
    return Fail("this chunk cannot be a fill");
  }
  // With kAuto, {7, 7, 7} becomes a fill and {7, 8} is coded value by value.
  const bool fill = form == ChunkForm::kFill || (form == ChunkForm::kAuto && equal);
  Bits(static_cast<uint32_t>(values.size()), StreamLengthBits(kind, planeWidth_));
  switch (kind) {
    case kBlockTypes:
    case kSubBlockTypes:
    case kRuns:
      if (!InRange(values, 0, 15)) return Fail("type or run length out of range");
      // Fill flag, then the single value in 4 raw bits.
      Bits(fill, 1);
      if (fill) {
        Bits(static_cast<uint32_t>(values[0]), 4);
        return true;
      }
      // Block and sub-block types go through run symbols; run lengths take one symbol each.
      if (kind != kRuns) return TypeRuns(kind, values);
      for (int32_t v : values)
        Symbol(trees_.streams[kind], counts_.streams[kind], static_cast<uint32_t>(v));
      return true;
    case kColors:
      return Colors(values, fill);
    case kPatterns:
      if (!InRange(values, 0, 255)) return Fail("pattern byte out of range");
      // No fill flag: each byte is two symbols from the one tree, low nibble first.
      for (int32_t v : values) {
        Symbol(trees_.streams[kPatterns], counts_.streams[kPatterns], v & 15);
        Symbol(trees_.streams[kPatterns], counts_.streams[kPatterns], v >> 4);
      }
      return true;
    case kMotionX:
    case kMotionY:
      return SignedSymbols(kind, values, fill);
    // Every other kind is a DC kind; only kDcIntra takes the intra coding.
    default:
      return DcDeltas(kind == kDcIntra, values);
  }
}

// Symbols 0 to 11, with 12 to 15 repeating the last one 4, 8, 12 or 32 times.
bool StreamWriter::TypeRuns(uint32_t kind, std::span<const int32_t> values) {
  static constexpr uint32_t kRun[4] = {4, 8, 12, 32};
  const TreeCode& tree = trees_.streams[kind];
  // last starts at 0, so a chunk opening with four or more 0s begins with a run symbol.
  int32_t last = 0;
  for (size_t i = 0; i < values.size();) {
    size_t repeat = 0;
    while (i + repeat < values.size() && values[i + repeat] == last) ++repeat;
    if (repeat >= 4) {
      uint32_t r = 3;
      while (kRun[r] > repeat) --r;
      Symbol(tree, counts_.streams[kind], 12 + r);
      i += kRun[r];
      continue;
    }
    // Symbols 12 to 15 mean runs here, so such types cannot be sent one by one.
    if (values[i] >= 12) return Fail("types 12 to 15 can only be sent as a fill");
    last = values[i++];
    Symbol(tree, counts_.streams[kind], static_cast<uint32_t>(last));
  }
  return true;
}

bool StreamWriter::Color(int32_t value) {
  if (value < 0 || value > 255) return Fail("colour out of range");
  uint32_t v = static_cast<uint32_t>(value);
  if (signMagnitudeColors_) {
    // Stored colours are 128 plus a signed magnitude of at most 127: 0 has no code.
    const int32_t s = value - 128;
    if (s == -128) return Fail("colour 0 cannot be sent as sign and magnitude");
    // 100 gives s = -28, sent as 0x80 | 28 = 0x9C: high nibble 9, low nibble 12.
    v = s >= 0 ? static_cast<uint32_t>(s) : 0x80u | static_cast<uint32_t>(-s);
  }
  // The high nibble's tree is chosen by the previous colour's high nibble, which starts at 0 and
  // carries across chunks.
  Symbol(trees_.colorHigh[lastHigh_], counts_.colorHigh[lastHigh_], v >> 4);
  lastHigh_ = v >> 4;
  Symbol(trees_.streams[kColors], counts_.streams[kColors], v & 15);
  return true;
}

bool StreamWriter::Colors(std::span<const int32_t> values, bool fill) {
  Bits(fill, 1);
  if (fill) return Color(values[0]);
  for (int32_t v : values) {
    if (!Color(v)) return false;
  }
  return true;
}

bool StreamWriter::SignedSymbols(uint32_t kind, std::span<const int32_t> values, bool fill) {
  if (!InRange(values, -15, 15)) return Fail("motion out of range");
  Bits(fill, 1);
  // A fill sends only the first value, its magnitude in 4 raw bits.
  for (int32_t v : fill ? values.first(1) : values) {
    const uint32_t m = static_cast<uint32_t>(std::abs(v));
    if (fill) {
      Bits(m, 4);
    } else {
      Symbol(trees_.streams[kind], counts_.streams[kind], m);
    }
    // A sign bit (1 for negative) follows only non-zero magnitudes.
    if (m != 0) Bits(v < 0, 1);
  }
  return true;
}

bool StreamWriter::DcDeltas(bool intra, std::span<const int32_t> values) {
  // DC values are taken modulo 2^16.
  auto word = [](int32_t v) { return static_cast<uint16_t>(v); };
  uint16_t previous = word(values[0]);
  if (intra) {
    // Read as unsigned: 0 to 2047 fit the 11-bit field.
    if (previous >= 2048) return Fail("the first intra DC of a chunk must fit 11 bits");
    Bits(previous, 11);
  } else {
    // Inter DC is read as signed: magnitude in 10 bits, then a sign when non-zero.
    const int32_t first = static_cast<int16_t>(previous);
    if (first < -1023 || first > 1023)
      return Fail("the first inter DC of a chunk must fit 10 bits and a sign");
    Bits(static_cast<uint32_t>(std::abs(first)), 10);
    if (first != 0) Bits(first < 0, 1);
  }
  for (size_t i = 1; i < values.size();) {
    // Deltas go in groups of up to 8 sharing one width.
    const size_t group = std::min<size_t>(8, values.size() - i);
    int32_t deltas[8];
    uint32_t widest = 0;
    for (size_t j = 0; j < group; ++j) {
      const uint16_t v = word(values[i + j]);
      // Deltas wrap modulo 2^16: after 65535, a value of 0 is a delta of +1.
      deltas[j] = static_cast<int16_t>(static_cast<uint16_t>(v - previous));
      // A magnitude of 32768 needs 16 bits, more than the 4-bit width field holds.
      if (deltas[j] == -32768) return Fail("neighbouring DC values 0x8000 apart");
      widest = std::max<uint32_t>(
          widest,
          static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(std::abs(deltas[j])))));
      previous = v;
    }
    // A width of 0 means every value in the group equals the one before it, so nothing more is
    // sent.
    Bits(widest, 4);
    if (widest != 0) {
      for (size_t j = 0; j < group; ++j) {
        // From 100 to 103 then 99: deltas 3 and -4, width 3, so 011 and 100 with sign 1.
        Bits(static_cast<uint32_t>(std::abs(deltas[j])), widest);
        if (deltas[j] != 0) Bits(deltas[j] < 0, 1);
      }
    }
    i += group;
  }
  return true;
}

}  // namespace vexo::encode
