// The bit-plane walk shared by the coefficient readers and their writers: a list of coefficient
// groups visited plane by plane from the top magnitude bit, groups splitting as they become
// significant. The walk is the same for both sides; a bit policy either reads each decision
// from a BitReader (video/coefficients.cpp) or derives it from target values and writes it
// (encode/video_writer.cpp), so the writer follows the reader step for step.
//
// A bit policy provides, for the current magnitude level (the plane's bit):
//   uint32_t Planes();                        the plane count n at the start of a block
//   uint32_t Quiet(const uint8_t* entries, uint32_t n, uint32_t level);  (optional) takes the
//                                             0 bits of the leading entries that stay quiet
//   bool Group(uint32_t mode, uint32_t k, uint32_t level);  an entry's bit
//   bool Defer(uint32_t j, uint32_t level);   an announced coefficient's bit (1 = later)
//   uint32_t Magnitude(uint32_t j, uint32_t level);  the level low bits (coefficients only)
//   bool Negative(uint32_t j);                a sign bit
//   bool Refine(uint32_t j, uint32_t level);  a refinement bit (residue only)
//   uint32_t Unrefined(const uint8_t* indices, uint32_t n, uint32_t level);  (optional) takes
//                                             the 0 bits of the leading refinements
#pragma once

#include <cstdint>
#include <cstring>

#include "video/tables.h"

namespace vexo::video {

enum GroupMode : uint8_t { kTwenty = 0, kSixteen = 1, kFour = 2, kSingle = 3 };

constexpr uint8_t GroupEntry(uint32_t mode, uint32_t index) {
  return static_cast<uint8_t>((index << 2) | mode);
}

// One byte per entry (mode in bits 0-1, scan index above; 0 is an empty entry, as twenty-groups
// never start at 0). It grows in both directions from the middle: at most 64 entries are ever
// inserted in front (one per coefficient) and 9 appended (three splits of a sixteen-group), so
// no data can make it leave its array. Each walk first closes the gaps that removals left;
// during a walk, entries are removed only at the cursor and added only behind it (in front)
// or at the end, so the entries ahead of the cursor are never empty and their run of 0 bits
// can be taken at once.
class GroupList {
 public:
  void Append(uint8_t e) { entries_[back_++] = e; }

  // One plane: every entry present when the walk starts, and those appended during it, takes
  // its bit. value(j) gives coefficient j its value and returns 0 to end decoding at once.
  template <class Bits, class Value>
  bool Walk(Bits& bits, uint32_t level, Value&& value) {
    auto announce = [&](uint32_t k) {
      for (uint32_t j = k; j < k + 4; ++j) {
        if (bits.Defer(j, level)) {
          entries_[--front_] = GroupEntry(kSingle, j);
        } else if (!value(j)) {
          return false;
        }
      }
      return true;
    };
    Compact();
    for (int i = front_; i < back_;) {
      if constexpr (requires { bits.Quiet(entries_, 0u, level); }) {
        i += static_cast<int>(bits.Quiet(&entries_[i], static_cast<uint32_t>(back_ - i), level));
        if (i >= back_) break;
      }
      const uint8_t e = entries_[i];
      const uint32_t k = e >> 2;
      if (!bits.Group(e & 3u, k, level)) {
        ++i;
        continue;
      }
      switch (e & 3) {
        case kTwenty:  // its first four look after themselves; it takes its bit again as a sixteen
          entries_[i] = GroupEntry(kSixteen, k + 4);
          if (!announce(k)) return false;
          break;
        case kSixteen:  // splits into four fours; takes its bit again as the first of them
          entries_[i] = GroupEntry(kFour, k);
          Append(GroupEntry(kFour, k + 4));
          Append(GroupEntry(kFour, k + 8));
          Append(GroupEntry(kFour, k + 12));
          break;
        case kFour:
          entries_[i++] = 0;
          if (!announce(k)) return false;
          break;
        case kSingle:
          entries_[i++] = 0;
          if (!value(k)) return false;
          break;
      }
    }
    return true;
  }

 private:
  void Compact() {
    int to = front_;
    for (int i = front_; i < back_; ++i) {
      entries_[to] = entries_[i];
      to += entries_[i] != 0;
    }
    back_ = to;
  }

  uint8_t entries_[128] = {};
  int front_ = 64;
  int back_ = 64;
};

// The AC coefficients of a transform block, at natural positions through the scan; the DC,
// coefficients[0], is left alone.
template <class Bits>
void CoefficientPlanes(Bits& bits, int16_t* coefficients) {
  for (int j = 1; j < 64; ++j) coefficients[kCoefficientScan[j]] = 0;
  const uint32_t planes = bits.Planes();
  if (planes == 0) return;
  GroupList list;
  for (uint8_t e : {GroupEntry(kTwenty, 4), GroupEntry(kTwenty, 24), GroupEntry(kTwenty, 44),
                    GroupEntry(kSingle, 1), GroupEntry(kSingle, 2), GroupEntry(kSingle, 3)}) {
    list.Append(e);
  }
  for (uint32_t level = planes; level-- > 0;) {
    list.Walk(bits, level, [&](uint32_t j) {
      // level is at most 14, so the magnitude fits 15 bits.
      const int32_t v = static_cast<int32_t>((1u << level) + bits.Magnitude(j, level));
      coefficients[kCoefficientScan[j]] = static_cast<int16_t>(bits.Negative(j) ? -v : v);
      return true;
    });
  }
}

// The 64 differences of a residue block, by scan index. Every difference that becomes
// non-zero and every refinement that moves one is an update; decoding ends right after update
// number limit + 1.
template <class Bits>
void ResiduePlanes(Bits& bits, uint32_t limit, int8_t* residue) {
  std::memset(residue, 0, 64);
  uint8_t nonZero[64];
  uint32_t nonZeroCount = 0;
  uint32_t updates = 0;
  auto update = [&]() {  // true while decoding goes on after this update
    if (updates == limit) return false;
    ++updates;
    return true;
  };
  const uint32_t planes = bits.Planes();
  int8_t step = static_cast<int8_t>(static_cast<uint8_t>(1u << (planes - 1)));  // 8 planes: -128
  GroupList list;
  for (uint8_t e : {GroupEntry(kTwenty, 4), GroupEntry(kTwenty, 24), GroupEntry(kTwenty, 44),
                    GroupEntry(kFour, 0)}) {
    list.Append(e);
  }
  for (uint32_t level = planes; level-- > 0;) {
    for (uint32_t i = 0; i < nonZeroCount; ++i) {
      // A 0 bit leaves the difference as it is and is no update.
      if constexpr (requires { bits.Unrefined(nonZero, 0u, level); }) {
        i += bits.Unrefined(&nonZero[i], nonZeroCount - i, level);
        if (i >= nonZeroCount) break;
      }
      if (!bits.Refine(nonZero[i], level)) continue;
      int8_t& v = residue[nonZero[i]];
      v = static_cast<int8_t>(v >= 0 ? v + step : v - step);
      if (!update()) return;
    }
    const bool more = list.Walk(bits, level, [&](uint32_t j) {
      nonZero[nonZeroCount++] = static_cast<uint8_t>(j);
      residue[j] = static_cast<int8_t>(bits.Negative(j) ? -step : step);
      return update();
    });
    if (!more) return;
    step = static_cast<int8_t>(step >> 1);
  }
}

}  // namespace vexo::video
