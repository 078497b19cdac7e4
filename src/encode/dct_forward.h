// The forward transform of the encoder, matched to the decoder's scaled inverse DCT: its basis
// is what the inverse makes of a single coefficient, so projecting a block onto it and
// dividing by a quantiser's factors gives the coefficients the inverse turns back into the
// block. Also the exact bit cost of a block's coefficients. Used by the block coder.
#pragma once

#include <cstdint>

namespace vexo::encode {

// Transform of an 8 x 8 block of values (row by row) into 64 frequency terms in natural order
// (8 x vertical + horizontal), in the units the quantisers divide.
void ForwardDct(const int16_t* samples, float* terms);

// Quantises terms for table `intra ? IntraQuant[q] : InterQuant[q]`: an AC magnitude rounds up
// once its fraction reaches `threshold` (0.5 rounds to nearest; more leaves more zeros), the DC
// rounds to nearest. Coefficients stay within +-32767; returns how many AC ones are not zero.
uint32_t Quantise(const float* terms, bool intra, uint32_t q, float threshold,
                  int16_t* coefficients);

// The bits WriteCoefficients spends on the AC coefficients (natural order; [0] not counted).
uint32_t CoefficientBits(const int16_t* coefficients);

}  // namespace vexo::encode
