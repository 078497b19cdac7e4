// The bit-plane coefficient readers of transform and residue blocks: a list of coefficient
// groups, walked plane by plane from the top magnitude bit, whose groups split as they become
// significant. Called by the plane decoder in the middle of the block loop.
#pragma once

#include <cstdint>

#include "video/bit_reader.h"

namespace vexo::video {

// Fills the 63 AC positions (natural order, through the coefficient scan) of coefficients;
// coefficients[0], the DC, is left as the caller set it.
void ReadCoefficients(BitReader& r, int16_t* coefficients);

// 64 differences by scan index. Decoding stops right after update number limit + 1.
void ReadResidue(BitReader& r, uint32_t limit, int8_t* residue);

}  // namespace vexo::video
