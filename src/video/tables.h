// Constant tables of the block decoder: the 16 run orders of Run blocks, the coefficient scan,
// and the dequantisation factors of intra and inter blocks. Shared with the writers and tests.
#pragma once

#include <array>
#include <cstdint>

namespace vexo::video {

// Entry i of order p is the position (8 x row + column) that the i-th sample of a Run block fills.
extern const std::array<std::array<uint8_t, 64>, 16> kRunPatterns;

// Natural position of each scan index; even and odd neighbours are horizontally adjacent.
extern const std::array<uint8_t, 64> kCoefficientScan;

// 16 tables (one per 4-bit quantiser) of 64 factors in natural order, in 11-bit fixed point
// with the transform's output scaling folded in.
struct QuantTables {
  uint32_t intra[16][64];
  uint32_t inter[16][64];
};

// Built on first use; the result lives for the whole process.
const QuantTables& Quant();

}  // namespace vexo::video
