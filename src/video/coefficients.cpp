#include "video/coefficients.h"

#include <cstring>

#include "video/tables.h"

namespace vexo::video {

namespace {

enum : uint8_t { kTwenty = 0, kSixteen = 1, kFour = 2, kSingle = 3 };

constexpr uint8_t Entry(uint32_t mode, uint32_t index) { return static_cast<uint8_t>((index << 2) | mode); }

// The group list: one byte per entry (mode in bits 0-1, scan index above; 0 is an empty entry,
// as twenty-groups never start at 0). It grows in both directions from the middle: at most 64
// entries are ever inserted in front (one per coefficient) and 9 appended (three splits of a
// sixteen-group), so no data can make it leave its array.
class GroupList {
 public:
  void Append(uint8_t e) { entries_[back_++] = e; }

  // One plane: every entry present when the walk starts, and those appended during it, reads
  // its bit. value(j) gives coefficient j its value and returns 0 to end decoding at once.
  template <class Value>
  bool Walk(BitReader& r, Value&& value) {
    auto announce = [&](uint32_t k) {
      for (uint32_t j = k; j < k + 4; ++j) {
        if (ReadBit(r)) {
          entries_[--front_] = Entry(kSingle, j);
        } else if (!value(j)) {
          return false;
        }
      }
      return true;
    };
    for (int i = front_; i < back_;) {
      const uint8_t e = entries_[i];
      if (e == 0 || !ReadBit(r)) {
        ++i;
        continue;
      }
      const uint32_t k = e >> 2;
      switch (e & 3) {
        case kTwenty:  // its first four look for themselves, and it reads again as a sixteen
          entries_[i] = Entry(kSixteen, k + 4);
          if (!announce(k)) return false;
          break;
        case kSixteen:  // splits into four fours; reads again as the first of them
          entries_[i] = Entry(kFour, k);
          Append(Entry(kFour, k + 4));
          Append(Entry(kFour, k + 8));
          Append(Entry(kFour, k + 12));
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
  uint8_t entries_[128] = {};
  int front_ = 64;
  int back_ = 64;
};

}  // namespace

void ReadCoefficients(BitReader& r, int16_t* coefficients) {
  for (int j = 1; j < 64; ++j) coefficients[kCoefficientScan[j]] = 0;
  const uint32_t planes = ReadBits(r, 4);
  if (planes == 0) return;
  GroupList list;
  for (uint8_t e : {Entry(kTwenty, 4), Entry(kTwenty, 24), Entry(kTwenty, 44), Entry(kSingle, 1),
                    Entry(kSingle, 2), Entry(kSingle, 3)}) {
    list.Append(e);
  }
  for (uint32_t b = planes; b-- > 0;) {
    list.Walk(r, [&](uint32_t j) {
      // b is at most 14, so the magnitude fits 15 bits.
      const uint32_t v = (1u << b) + ReadBits(r, b);
      coefficients[kCoefficientScan[j]] = static_cast<int16_t>(ReadBit(r) ? -static_cast<int32_t>(v) : v);
      return true;
    });
  }
}

void ReadResidue(BitReader& r, uint32_t limit, int8_t* residue) {
  std::memset(residue, 0, 64);
  uint8_t nonZero[64];
  uint32_t nonZeroCount = 0;
  uint32_t updates = 0;
  // True while decoding goes on after this update.
  auto update = [&]() {
    if (updates == limit) return false;
    ++updates;
    return true;
  };
  const uint32_t planes = ReadBits(r, 3) + 1;
  int8_t step = static_cast<int8_t>(static_cast<uint8_t>(1u << (planes - 1)));  // 8 planes: -128
  GroupList list;
  for (uint8_t e : {Entry(kTwenty, 4), Entry(kTwenty, 24), Entry(kTwenty, 44), Entry(kFour, 0)}) list.Append(e);
  for (uint32_t plane = 0; plane < planes; ++plane) {
    for (uint32_t i = 0; i < nonZeroCount; ++i) {
      // Only a refinement that moves the difference is an update; a 0 bit costs no update.
      if (!ReadBit(r)) continue;
      int8_t& v = residue[nonZero[i]];
      v = static_cast<int8_t>(v >= 0 ? v + step : v - step);
      if (!update()) return;
    }
    const bool more = list.Walk(r, [&](uint32_t j) {
      nonZero[nonZeroCount++] = static_cast<uint8_t>(j);
      residue[j] = static_cast<int8_t>(ReadBit(r) ? -step : step);
      return update();
    });
    if (!more) return;
    step = static_cast<int8_t>(step >> 1);
  }
}

}  // namespace vexo::video
