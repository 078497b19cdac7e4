// The colour tables behind every pixel the conversion writes: luma and chroma contributions,
// the three-part clamp, the per-format 16-bit packing and gray tables. Built by
// InitColourTables, which CopyToBuffer calls before each copy; read by the row routines.
#pragma once

#include <cstdint>

namespace vexo::convert {

// Clamp tables cover sums from -kClampSlack - 256 to 511. U-to-blue at U = 0 is -258, so
// a luma of 0 or 1 lands in front of the -256..-1 zeros: the slack holds more zeros.
inline constexpr int kClampSlack = 32;
inline constexpr int kClampSize = kClampSlack + 3 * 256;

struct ColourTables {
  int32_t luma[256];   // trunc((clamp(i, 16, 235) - 16) * 38154 / 32768)
  int32_t luma4[256];  // luma * 4
  // Live chroma tables; red/blue exchange swaps V-to-red with U-to-blue and V-to-green with
  // U-to-green, since the chroma planes are exchanged at the same time.
  int32_t vToRed[256], vToGreen[256], uToGreen[256], uToBlue[256];
  uint32_t vToRedPair[256], vToGreenPair[256], uToGreenPair[256], uToBluePair[256];
  int32_t saved[8][256];  // the eight chroma tables as first built
  bool swapped;           // the live tables hold the exchanged set

  uint8_t clampStore[kClampSize];
  const uint8_t* clampAt[256];  // clamp middle + luma(i): one lookup per channel

  // 16-bit packing for the current format: field sizes and positions (0 for codes other than
  // 7 to 12) and tables indexed by a channel sum, zero below, the field mask above.
  int32_t format;
  uint32_t bits[3], shift[3];  // top (red), middle (green), low (blue)
  uint16_t pack[3][kClampSize];
  uint32_t packPair[3][kClampSize];
  uint16_t gray16[256];
  uint32_t gray16Pair[256];
  uint32_t gray32[256];
  uint16_t grayFactor, grayBias;  // computed 16-bit gray: (Y - 16) * factor >> 16, clamp bias
  uint32_t replication;
};

// The process-wide tables (one conversion at a time).
ColourTables& Tables();

inline int ClampIndex(int sum) {
  return sum + kClampSlack + 256;
}
inline uint8_t Clamp(const ColourTables& t, int sum) {
  return t.clampStore[ClampIndex(sum)];
}
inline uint16_t Pack16(const ColourTables& t, int r, int g, int b) {
  return static_cast<uint16_t>(t.pack[0][ClampIndex(r)] | t.pack[1][ClampIndex(g)] |
                               t.pack[2][ClampIndex(b)]);
}

// Luma of the vector routines: (4 * max(Y - 16, 0) * 19077) >> 16, no upper clamp at 235.
inline int VectorLuma(int y) {
  return ((y > 16 ? y - 16 : 0) * 4 * 19077) >> 16;
}
inline uint8_t ClampByte(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Exchanges the live chroma tables when `swap` differs from their state.
void SetRedBlueSwap(bool swap);

// The time-stamp counter as the timing votes see it; 0 when none works.
uint64_t ReadTimestamp();
bool TimestampWorks();
// Tests replace the counter; null means "no working counter". Restore with ResetTimestamp.
void SetTimestampSource(uint64_t (*source)());
void ResetTimestampSource();

}  // namespace vexo::convert

// Builds the tables on the first call and the 16-bit tables whenever the format code changes
// (-1: leave them).
extern "C" void InitColourTables(int32_t formatCode);
