// The conversion core under CopyToBuffer: pixel families, their converter descriptors, the
// row routines (plain, and vector kernels chosen by processor), and ConvertFrame /
// ConvertChangedBlocks, which walk the picture in row pairs. Called by copy_to_buffer.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexo::convert {

enum Family : uint32_t {
  kBgr0,        // 32-bit B, G, R, 0
  kRgb0,        // 32-bit R, G, B, 0
  kBgra,        // 32-bit B, G, R, alpha
  kRgba,        // 32-bit R, G, B, alpha
  kBgr24,       // B, G, R
  kRgb24,       // R, G, B
  kPacked16,    // 16-bit, fields from the current format's tables
  kPacked16A4,  // as kPacked16, alpha >> 4 in bits 12-15
  kPacked16A1,  // as kPacked16, the top bit of alpha in bit 15
  kYuy2,        // Y0 U Y1 V
  kUyvy,        // U Y0 V Y1
  kFamilyCount
};

// One row pair being converted (the second row is absent for single rows). Destination
// pointers address the pixel of source column col0; luma, alpha and chroma rows start at
// column 0. Routines index by absolute source column, so they need no running pointers.
struct RowPair {
  uint8_t* dst[2];
  const uint8_t* luma[2];
  const uint8_t* alpha[2];  // null without an alpha plane
  const uint8_t* v;         // chroma driving red (exchanged under red/blue exchange)
  const uint8_t* u;         // chroma driving blue
  ptrdiff_t pitch;          // the caller's pitch: height-doubled routines also write dst + pitch
  uint32_t col0;
  // A call for more than two rows converts rows / 2 row pairs, each this far after the one
  // before it: luma and alpha, chroma, destination.
  ptrdiff_t lumaStride, chromaStride, dstStride;
};

// Converts `count` pixels from source column `col` on `rows` rows: 1, 2, or an even number
// for as many row pairs.
using RowFn = void (*)(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows);

// Runs a two-row routine on each row pair of a call for more than two rows. One copy of the
// pairs' pointers moves on from pair to pair (a fresh copy per pair, loaded whole from fields
// stored one by one, would stall on store forwarding every time).
inline void EachPair(const RowPair& p, uint32_t col, uint32_t count, uint32_t rows, RowFn fn) {
  RowPair q = p;
  for (uint32_t j = 0; j < rows / 2; ++j) {
    fn(q, col, count, 2);
    for (int k = 0; k < 2; ++k) {
      q.dst[k] += q.dstStride;
      q.luma[k] += q.lumaStride;
      if (q.alpha[k]) q.alpha[k] += q.lumaStride;
    }
    q.v += q.chromaStride;
    q.u += q.chromaStride;
  }
}

// Converts 16 pixels from each of the `n` (1 to kMaxBlocks) even source columns `cols` (in
// increasing order, 16 or more apart) on `rows` rows as for RowFn: colour at normal width.
// The 8 bytes before each block's chroma are read too: in a picture's plane block they always
// exist, the luma plane coming before both chroma planes.
constexpr uint32_t kMaxBlocks = 64;
using BlocksFn = void (*)(const RowPair& p, const uint32_t* cols, uint32_t n, uint32_t rows);

// The vector block routines: [family][width doubled]. Filled by convert_init_c with plain
// code computing exactly the vector routines' bytes, then overridden per instruction set
// (SSE2, AVX2, then AVX-512 F and BW where they pay). The `tall` routines also write each row
// again one caller pitch further on (options 1 and 4), from the same registers; below AVX2
// they stay plain code, slower than converting twice with the SSE2 routines. `blocks` converts
// scattered 16-pixel blocks, as the colour routine would block by block; null where only that
// would do.
struct ConvertKernels {
  RowFn colour[kFamilyCount][2];
  RowFn gray[kFamilyCount][2];
  RowFn colourTall[kFamilyCount][2];
  RowFn grayTall[kFamilyCount][2];
  BlocksFn blocks[kFamilyCount];
};
void convert_init_c(ConvertKernels* k);
void convert_init_sse2(ConvertKernels* k);
void convert_init_avx2(ConvertKernels* k);
void convert_init_avx512(ConvertKernels* k);
// The kernels for the current processor flags and mask.
const ConvertKernels& Kernels();

struct ConverterDescriptor {
  uint32_t bytesPerPixel;
  Family family;
  const ConverterDescriptor* twin;  // alpha families: grayscale and width-doubled routines
  uint32_t doublingState[8];        // [option 4][gray][vector]
  uint32_t headState[8];            // [width doubled][gray][vector]
  RowFn edge[16];                   // (one row, two rows) x the eight uses of the edge table
  RowFn block[4];                   // plain: colour, gray, colour width-doubled, gray width-doubled
};
ConverterDescriptor& Descriptor(Family f);

// Pixels per step of the block routines in use (the middle of a row pair is whole steps).
uint32_t BlockStep(Family f, bool vector, bool gray);

struct FrameArgs {
  uint8_t* dest;
  uint32_t x, y;
  ptrdiff_t pitch;
  const uint8_t* planes;
  uint32_t width, height, planeWidth, planeHeight;
  uint32_t flags;
  const uint8_t* alpha;
};

// Converts the rectangle (srcX, srcY, width, height) of the picture to the destination whose
// rectangle corner is at (x, y).
void ConvertFrame(const FrameArgs& a, uint32_t srcX, uint32_t srcY, ConverterDescriptor& d);
// The same for the 16x16 blocks whose mask byte is non-zero; the strips right of and below
// the whole blocks are converted completely.
void ConvertChangedBlocks(const FrameArgs& a, const uint8_t* mask, uint32_t maskStride,
                          ConverterDescriptor& d);

}  // namespace vexo::convert
