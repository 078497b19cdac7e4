/*
 * Builds the process-wide colour tables once, rebuilds the 16-bit packing and gray tables when the
 * format code changes, exchanges the chroma tables for red/blue swapping, and chooses the
 * time-stamp source. InitColourTables is the entry point. It probes the counter once, then on
 * first use runs BuildColour and a Build16 with the all-zero layout of code 0. BuildColour keeps
 * untouched copies in saved, so SetRedBlueSwap can exchange or restore the live tables any number
 * of times. All of this lives in file-scope globals, so conversions run one at a time.
 */
#include "convert/tables.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace vexo::convert {
namespace {

ColourTables g_tables;
bool g_built = false;

// Field sizes and positions of the 16-bit formats, with the computed-gray constants.
struct Layout16 {
  uint32_t bits[3], shift[3];
  uint16_t grayFactor, grayBias;
  uint32_t replication;
};

// Codes 7 to 12 name the 16-bit layouts. Any other code gives all-zero sizes, so Build16 then
// fills the pack and gray16 tables with zeros.
Layout16 LayoutFor(int32_t code) {
  switch (code) {
    case 7:
      return {{4, 4, 4}, {8, 4, 0}, 0x12A1, 0x7FF0, 0x01110111};
    case 8:
    case 9:
      return {{5, 5, 5}, {10, 5, 0}, 0x2542, 0x7FE0, 0x04210421};
    case 10:
      return {{5, 6, 5}, {11, 5, 0}, 0x2542, 0x7FE0, 0x08410841};
    case 11:
      return {{5, 5, 6}, {11, 6, 0}, 0x2542, 0x7FE0, 0x08420842};
    case 12:
      return {{4, 6, 6}, {12, 6, 0}, 0x12A1, 0x7FF0, 0x11041104};
    default:
      return {{0, 0, 0}, {0, 0, 0}, 0, 0, 0};
  }
}

// Gray level of the plain grayscale routines.
int GrayLevel(int i) {
  if (i <= 16) return 0;
  if (i >= 235) return 255;
  // Stretches 16..235 onto 0..255 with truncation: i = 100 gives 255 * 84 / 219 = 97.
  return 255 * (i - 16) / 219;
}

void BuildColour(ColourTables& t) {
  // The chroma products run as arithmetic sequences from i = 0 (c = -128).
  int32_t ub = -8460928, vg = 3409792, vr = -6694272, ug = 1643136;
  for (int i = 0; i < 256; ++i) {
    t.vToRed[i] = vr / 32768;  // C++ division truncates toward zero
    t.vToGreen[i] = vg / 32768;
    t.uToGreen[i] = ug / 32768;
    t.uToBlue[i] = ub / 32768;
    int clamped = std::clamp(i, 16, 235);
    // At i = 235, 219 * 38154 / 32768 truncates to 254, so luma tops out at 254 and every i above
    // 235 gives the same value.
    t.luma[i] = (clamped - 16) * 38154 / 32768;
    t.luma4[i] = t.luma[i] * 4;
    ub += 66101;
    vg -= 26639;
    vr += 52299;
    ug -= 12837;
  }
  for (int i = 0; i < kClampSize; ++i) {
    // Index j holds the clamp of the sum j - 288, so index 0 stands for -288 and the last index
    // for 511.
    t.clampStore[i] = ClampByte(i - kClampSlack - 256);
  }
  // clampAt[y] points at the entry for the sum luma[y], so clampAt[y][chroma] clamps luma plus
  // chroma in a single lookup.
  for (int i = 0; i < 256; ++i) t.clampAt[i] = t.clampStore + ClampIndex(t.luma[i]);
  int32_t* live[4] = {t.vToRed, t.vToGreen, t.uToGreen, t.uToBlue};
  uint32_t* pairs[4] = {t.vToRedPair, t.vToGreenPair, t.uToGreenPair, t.uToBluePair};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 256; ++i) {
      // Copies the low 16 bits into both halves: -258 becomes 0xFEFE, then 0xFEFEFEFE.
      pairs[k][i] = (static_cast<uint32_t>(live[k][i]) & 0xFFFF) * 0x10001u;
    }
    std::memcpy(t.saved[k], live[k], sizeof t.saved[k]);
    // saved[0..3] hold the plain tables and saved[4..7] the pair tables, which is the order
    // SetRedBlueSwap indexes.
    std::memcpy(t.saved[4 + k], pairs[k], sizeof t.saved[4 + k]);
  }
  t.swapped = false;
  t.format = -2;
}

void Build16(ColourTables& t, int32_t code) {
  Layout16 l = LayoutFor(code);
  t.format = code;
  t.grayFactor = l.grayFactor;
  t.grayBias = l.grayBias;
  t.replication = l.replication;
  for (int f = 0; f < 3; ++f) {
    t.bits[f] = l.bits[f];
    t.shift[f] = l.shift[f];
    uint32_t bits = l.bits[f];
    for (int j = 0; j < kClampSize; ++j) {
      // Keeps the top bits of the clamped sum and moves them into the field. With code 10, green
      // (6 bits at shift 5) and a sum of 200 give 200 >> 2 = 50, then 50 << 5 = 1600. Sums below 0
      // give 0, and sums above 255 give the full field mask.
      uint32_t v = bits ? (static_cast<uint32_t>(ClampByte(j - kClampSlack - 256)) >> (8 - bits))
                              << l.shift[f]
                        : 0;
      t.pack[f][j] = static_cast<uint16_t>(v);
      t.packPair[f][j] = v * 0x10001u;
    }
  }
  for (int i = 0; i < 256; ++i) {
    uint32_t g = static_cast<uint32_t>(GrayLevel(i));
    uint32_t p = 0;
    for (int f = 0; f < 3; ++f) {
      if (l.bits[f]) p |= (g >> (8 - l.bits[f])) << l.shift[f];
    }
    t.gray16[i] = static_cast<uint16_t>(p);
    t.gray16Pair[i] = p * 0x10001u;
    // Puts the same gray byte in the three low bytes of a 32-bit pixel.
    t.gray32[i] = g << 16 | g << 8 | g;
  }
}

// --- time-stamp counter ---------------------------------------------------------------

uint64_t RealTimestamp() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return 0;
#endif
}

// The counter works unless the process has asked for a fault on reading it.
bool ProbeTimestamp() {
#if defined(__x86_64__) || defined(__i386__)
  int mode = 0;
  // Only a process set to fault on reading the counter turns it off. A failing prctl call still
  // counts as working.
  if (prctl(PR_GET_TSC, &mode, 0, 0, 0) == 0 && mode == PR_TSC_SIGSEGV) return false;
  return true;
#else
  return false;
#endif
}

bool g_probed = false;
uint64_t (*g_timestamp)() = nullptr;

}  // namespace

ColourTables& Tables() {
  return g_tables;
}

void SetRedBlueSwap(bool swap) {
  ColourTables& t = g_tables;
  // When the state already matches, nothing is copied, so the exchange is never applied twice.
  if (t.swapped == swap) return;
  t.swapped = swap;
  const int32_t(*s)[256] = t.saved;
  // Unswapped: each table from its own saved copy; swapped: red with blue, green with green.
  std::memcpy(t.vToRed, s[swap ? 3 : 0], sizeof t.vToRed);
  std::memcpy(t.vToGreen, s[swap ? 2 : 1], sizeof t.vToGreen);
  std::memcpy(t.uToGreen, s[swap ? 1 : 2], sizeof t.uToGreen);
  std::memcpy(t.uToBlue, s[swap ? 0 : 3], sizeof t.uToBlue);
  std::memcpy(t.vToRedPair, s[swap ? 7 : 4], sizeof t.vToRedPair);
  std::memcpy(t.vToGreenPair, s[swap ? 6 : 5], sizeof t.vToGreenPair);
  std::memcpy(t.uToGreenPair, s[swap ? 5 : 6], sizeof t.uToGreenPair);
  std::memcpy(t.uToBluePair, s[swap ? 4 : 7], sizeof t.uToBluePair);
}

uint64_t ReadTimestamp() {
  return g_timestamp ? g_timestamp() : 0;
}
bool TimestampWorks() {
  return g_timestamp != nullptr;
}
void SetTimestampSource(uint64_t (*source)()) {
  g_probed = true;
  g_timestamp = source;
}
void ResetTimestampSource() {
  g_probed = true;
  g_timestamp = ProbeTimestamp() ? RealTimestamp : nullptr;
}

}  // namespace vexo::convert

extern "C" void InitColourTables(int32_t formatCode) {
  using namespace vexo::convert;
  // Probes only once, so a source set by SetTimestampSource before the first call is kept.
  if (!g_probed) ResetTimestampSource();
  if (!g_built) {
    BuildColour(g_tables);
    Build16(g_tables, 0);
    g_built = true;
  }
  // -1 keeps the current 16-bit tables, and an unchanged code skips the rebuild.
  if (formatCode != -1 && formatCode != g_tables.format) Build16(g_tables, formatCode);
}
