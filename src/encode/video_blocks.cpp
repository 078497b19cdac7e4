/*
 * Turns a block's coefficients or residue differences into the yes/no answers of a bit-plane walk
 * and writes each answer as it is given, and lays out and checks the runs of Run blocks.
 * WriteCoefficients and WriteResidue load values by scan index into a decision object, whose
 * constructor records each magnitude's top bit. The shared walk (CoefficientPlanes or
 * ResiduePlanes) then calls the object's methods, and each method writes its bit before returning
 * it. The two decision types differ only in how they send the plane count.
 */
#include "encode/video_blocks.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "video/group_walk.h"

namespace vexo::encode {

using namespace video;

namespace {

// Each decision derived from the target values and written: the coefficient at scan index j
// becomes significant in the plane of its magnitude's top bit.
class WriteDecisions {
 public:
  WriteDecisions(BitWriter& w, const int32_t* values) : w_(w), values_(values) {
    // top_ holds bit_width - 1: -5 has width 3, so top 2; 0 gives -1, which no level reaches.
    for (int j = 0; j < 64; ++j)
      top_[j] = std::bit_width(static_cast<uint32_t>(std::abs(values[j]))) - 1;
  }
  // Writes a 0 for each leading entry whose group holds nothing at this level and stops at the
  // first that does, writing nothing for it; returns how many were quiet. Each entry packs the
  // group mode in its low two bits and the group's first scan index above them.
  uint32_t Quiet(const uint8_t* entries, uint32_t n, uint32_t level) {
    uint32_t quiet = 0;
    while (quiet < n && !Fires(entries[quiet] & 3u, entries[quiet] >> 2, level)) {
      w_.PutBit(0);
      ++quiet;
    }
    return quiet;
  }
  bool Group(uint32_t mode, uint32_t k, uint32_t level) { return Put(Fires(mode, k, level)); }
  // 1 when the coefficient's top bit lies below this level, so it is not yet significant.
  bool Defer(uint32_t j, uint32_t level) { return Put(top_[j] < static_cast<int32_t>(level)); }
  bool Negative(uint32_t j) { return Put(values_[j] < 0); }
  bool Refine(uint32_t j, uint32_t level) { return Put((std::abs(values_[j]) >> level) & 1); }
  // Like Quiet over already significant coefficients: a 0 for each whose bit at this level is
  // clear, stopping silently at the first set one.
  uint32_t Unrefined(const uint8_t* indices, uint32_t n, uint32_t level) {
    uint32_t taken = 0;
    while (taken < n && !((std::abs(values_[indices[taken]]) >> level) & 1)) {
      w_.PutBit(0);
      ++taken;
    }
    return taken;
  }
  // Level is the coefficient's top bit, so the leading 1 is implied and only the bits below it go
  // out: 13 at level 3 sends 13 - 8 = 5 in 3 bits.
  uint32_t Magnitude(uint32_t j, uint32_t level) {
    const uint32_t low = static_cast<uint32_t>(std::abs(values_[j])) - (1u << level);
    w_.Put(low, level);
    return low;
  }

 protected:
  // Whether a group holds a coefficient whose top bit is at this level or above.
  bool Fires(uint32_t mode, uint32_t k, uint32_t level) const {
    // Scan indices a group of each mode spans from k; k plus the span must stay within 64.
    static constexpr uint32_t kCovers[4] = {20, 16, 4, 1};
    const int32_t* first = top_ + k;
    return std::any_of(first, first + kCovers[mode],
                       [&](int32_t t) { return t >= static_cast<int32_t>(level); });
  }
  bool Put(bool bit) {
    w_.PutBit(bit);
    return bit;
  }
  int32_t Top() const { return *std::max_element(top_, top_ + 64); }

  BitWriter& w_;
  const int32_t* values_;  // by scan index
  int32_t top_[64];        // top bit of each magnitude, -1 for 0
};

struct WriteCoefficientDecisions : WriteDecisions {
  using WriteDecisions::WriteDecisions;
  uint32_t Planes() {
    // Highest top bit plus 1, 0 when every AC value is 0; with -32768 refused, magnitudes stay
    // within 15 bits, so the count fits 4 bits.
    const uint32_t n = static_cast<uint32_t>(Top() + 1);
    w_.Put(n, 4);
    return n;
  }
};

struct WriteResidueDecisions : WriteDecisions {
  WriteResidueDecisions(BitWriter& w, const int32_t* values, uint32_t planes)
      : WriteDecisions(w, values), planes(planes) {}
  uint32_t Planes() {
    // planes - 1 in 3 bits carries 1 to 8 planes.
    w_.Put(planes - 1, 3);
    return planes;
  }
  uint32_t planes;
};

}  // namespace

bool WriteCoefficients(BitWriter& w, const int16_t* coefficients) {
  int32_t values[64];
  for (int j = 0; j < 64; ++j) {
    // The DC is zeroed so that no plane depends on it; the others are read in scan order.
    values[j] = j == 0 ? 0 : coefficients[kCoefficientScan[j]];
    // Its magnitude 32768 needs 16 planes, more than the 4-bit plane count holds.
    if (values[j] == -32768) return false;
  }
  WriteCoefficientDecisions bits(w, values);
  // The walk's own decoding of the block is not needed here and is dropped.
  int16_t decoded[64] = {};
  CoefficientPlanes(bits, decoded);
  return true;
}

uint32_t ResidueUpdates(const int8_t* residue) {
  uint32_t n = 0;
  for (int j = 0; j < 64; ++j)
    n += static_cast<uint32_t>(std::popcount(static_cast<uint32_t>(std::abs(residue[j]))));
  return n;
}

bool WriteResidue(BitWriter& w, const int8_t* residue, uint32_t limit, int8_t* decoded,
                  uint32_t planes) {
  int32_t values[64];
  uint32_t needed = 1;
  for (int j = 0; j < 64; ++j) {
    values[j] = residue[j];
    // needed starts at 1, so an all-zero residue still takes one plane; 100 has width 7, needing
    // 7.
    needed = std::max<uint32_t>(
        needed, static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(std::abs(values[j])))));
  }
  if (planes == 0) planes = needed;
  // Eight planes start from a step of -128, which no magnitude below 128 comes back from.
  if (needed > planes || planes > 7) return false;
  WriteResidueDecisions bits(w, values, planes);
  int8_t out[64];
  ResiduePlanes(bits, limit, decoded ? decoded : out);
  return true;
}

std::vector<RunSegment> RunSegmentsFor(const uint8_t* s) {
  std::vector<RunSegment> segments;
  uint32_t i = 0;
  auto repeats = [&](uint32_t at) { return at + 1 < 64 && s[at] == s[at + 1]; };
  // Segments start only before index 63: if a same-run of samples 60 to 62 stops at 63, sample 63
  // gets no segment and the caller sends its colour on its own.
  while (i < 63) {
    RunSegment seg;
    if (repeats(i)) {
      seg.same = true;
      seg.length = 1;
      while (seg.length < 16 && i + seg.length < 64 && s[i + seg.length] == s[i]) ++seg.length;
    } else {
      seg.length = 1;
      while (seg.length < 16 && i + seg.length < 64 && !repeats(i + seg.length)) ++seg.length;
    }
    segments.push_back(seg);
    i += seg.length;
  }
  return segments;
}

bool RunSegmentsValid(const std::vector<RunSegment>& segments, const uint8_t* s) {
  uint32_t i = 0;
  for (const RunSegment& seg : segments) {
    // Each run must start before sample 63, have a length of 1 to 16 and stay within 64; an empty
    // list fails at the end check.
    if (i >= 63 || seg.length < 1 || seg.length > 16 || i + seg.length > 64) return false;
    if (seg.same && !std::all_of(s + i, s + i + seg.length, [&](uint8_t v) { return v == s[i]; }))
      return false;
    i += seg.length;
  }
  return i >= 63;
}

}  // namespace vexo::encode
