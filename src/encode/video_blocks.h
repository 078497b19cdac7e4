// Writers of the data that blocks read straight from the bit stream: the coefficients of
// transform blocks and the differences of residue blocks (the inverses of ReadCoefficients
// and ReadResidue, sharing their walk), and the run layout of Run blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "encode/bit_writer.h"

namespace vexo::encode {

// The AC coefficients of a block in natural order (coefficients[0], the DC, is not written).
// 0, with nothing written, when one of them is -32768, which has no code.
bool WriteCoefficients(BitWriter& w, const int16_t* coefficients);

// Updates a residue needs to arrive whole: one per non-zero difference plus one per further
// set bit of its magnitude. A limit of updates - 1 (at most 127) sends it whole.
uint32_t ResidueUpdates(const int8_t* residue);

// Differences by scan index, -127 to 127, in `planes` bit planes (1 to 7; 0: as few as the
// values need). Decoding ends after limit + 1 updates, and the writer stops where the reader
// stops; decoded (if given) receives what the reader will make of it. 0, with nothing written,
// when a difference does not fit the planes.
bool WriteResidue(BitWriter& w, const int8_t* residue, uint32_t limit, int8_t* decoded = nullptr,
                  uint32_t planes = 0);

// One run of a Run block: `length` (1 to 16) samples along the block's order, all of one
// colour (same) or each its own.
struct RunSegment {
  uint8_t length = 1;
  bool same = false;
};

// A layout of the 64 samples (in the order's sequence) into runs: a run of equal samples where
// two or more follow each other, else single colours, at most 16 a run.
std::vector<RunSegment> RunSegmentsFor(const uint8_t* samplesInOrder);

// Whether segments lay out a Run block: runs of 1 to 16 that reach sample 63 or 64 exactly
// with the last of them, and same-runs only over equal samples.
bool RunSegmentsValid(const std::vector<RunSegment>& segments, const uint8_t* samplesInOrder);

}  // namespace vexo::encode
