// Lays out a frame's picture data from an encoder's decisions: for every 8x8 block its type
// and values. The plane writer walks the blocks as the decoder will, gathers each value
// stream's values row by row, cuts them into chunks that end on row boundaries, chooses the
// code trees from the symbol counts and writes it all; the frame writer puts the planes
// together with their size words. An encoder only chooses block types and values.
//
//   FrameChoice frame = MakeFrameChoice(100, 50, false);
//   frame.luma.At(0, 0).type = video::kFill;
//   frame.luma.At(0, 0).colors[0] = 200;
//   std::vector<uint8_t> picture;
//   std::string error;
//   if (!WriteFramePicture(frame, FrameLayout{}, &picture, &error)) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "encode/bit_writer.h"
#include "encode/video_blocks.h"
#include "encode/video_codes.h"
#include "encode/video_streams.h"
#include "video/block_types.h"

namespace vexo::encode {

// One 8x8 block, or the 16x16 area of a Scaled block whose top-left cell it is (its other
// three cells are not read; the cell below is sent as Scaled again). Only the fields of its
// type (or, for Scaled, its sub-type, whose contents are described at 8x8 and doubled) are read.
struct BlockChoice {
  uint8_t type = video::kSkip;
  uint8_t subType =
      video::kFill;    // Scaled: Run, Intra, Fill, Pattern or Raw; others leave the area
  int8_t motionX = 0;  // Motion, Residue, Inter: -15 to 15, source inside the plane
  int8_t motionY = 0;
  uint8_t quantiser = 0;         // Intra, Inter: 0 to 15
  uint8_t limit = 127;           // Residue: decoding stops after limit + 1 updates
  uint8_t residuePlanes = 0;     // Residue: 1 to 7, 0 for as few as the values need
  uint8_t runOrder = 0;          // Run: which of the 16 orders
  std::vector<RunSegment> runs;  // Run: empty for RunSegmentsFor the samples
  uint8_t colors[64] = {};   // Fill: [0]; Pattern: [0] and [1]; Raw and Run: samples in row order
  uint8_t patterns[8] = {};  // Pattern: a byte per row, bit j set = colors[1] in column j
  int16_t coefficients[64] = {};  // Intra, Inter: natural order, [0] the DC
  int8_t residue[64] = {};        // Residue: differences by scan index
};

struct PlaneChoice {
  uint32_t width = 0;  // decoded area in samples, multiples of 8
  uint32_t height = 0;
  std::vector<BlockChoice> blocks;  // (width / 8) x (height / 8), row by row

  BlockChoice& At(uint32_t column, uint32_t row) {
    return blocks[size_t{row} * (width / 8) + column];
  }
  const BlockChoice& At(uint32_t column, uint32_t row) const {
    return blocks[size_t{row} * (width / 8) + column];
  }
};

PlaneChoice MakePlaneChoice(uint32_t width, uint32_t height);

struct PlaneOptions {
  bool signMagnitudeColors = false;   // version flag 0x8000
  uint32_t maxChunkRows = 0;          // block rows with values per chunk; 0: as many as fit
  std::optional<TreeForm> treeForm;   // send trees in this form where it can carry them
  const PlaneTrees* trees = nullptr;  // these trees instead of the best for the plane's symbols
};

// Writes the plane and pads it to whole words. 0, with error set, when the choices cannot be
// sent (see StreamWriter::WriteChunk, a Scaled area past the plane's edge, bad run layouts, a
// row whose values overflow a stream, ...).
bool WritePlane(BitWriter& w, const PlaneChoice& plane, const PlaneOptions& options,
                std::string* error);

// A frame's planes: luma W8 x H8, chroma (aligned size / 2) each, alpha as luma.
struct FrameChoice {
  PlaneChoice alpha;  // written when the layout has alpha
  PlaneChoice luma;
  PlaneChoice chroma[2];  // the first drives red, the second blue
};

FrameChoice MakeFrameChoice(uint32_t width, uint32_t height, bool alpha);

struct FrameLayout {
  bool alpha = false;          // the header's 0x100000: an alpha section leads
  bool versionCompat = false;  // 0x8000: no luma size word, sign-magnitude colours
  bool grayscale = false;      // 0x20000: no chroma planes
  uint32_t lumaSlack = 0;      // zero bytes after the luma stream, covered by its size word
  PlaneOptions options;        // for every plane (sign-magnitude colours follow versionCompat)
};

bool WriteFramePicture(const FrameChoice& frame, const FrameLayout& layout,
                       std::vector<uint8_t>* out, std::string* error);

}  // namespace vexo::encode
