// Writes audio the way the audio decoder reads it: 29-bit packed floats, coded blocks (two
// packed floats, one quantiser index per band, coefficient groups) and packets (output byte
// count, then blocks). The audio encoder builds on these; tests craft blocks with them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "encode/bit_writer.h"

namespace vexo::encode {

// The packed float nearest to value: the smallest power that keeps the mantissa in 23 bits.
// Magnitudes past the largest mantissa at power 23 saturate there.
uint32_t PackAudioFloat(double value);

// One block's content. coefficients has the block length N entries; entries 0 and 1 are not
// coded (their values travel as dc and nyquist), 2 .. N-1 are the quantised coefficients, at
// most 32767 in magnitude.
struct AudioBlock {
  uint32_t dc = 0;                  // packed float of coefficient 0
  uint32_t nyquist = 0;             // packed float of coefficient 1
  std::vector<uint8_t> quantisers;  // one index per band
  std::vector<int16_t> coefficients;
};

// A coefficient group: run -1 is a plain group of 8; 0-15 a long run of 8 x (run length r);
// both are cut at the block's end. width 0 codes the whole group as zeros.
struct AudioGroup {
  int run = -1;
  uint32_t width = 0;
};

// The grouping of coefficients 2 .. N-1 that takes the fewest bits.
std::vector<AudioGroup> PlanAudioGroups(std::span<const int16_t> coefficients);

// Bits a magnitude needs (0 for 0).
uint32_t AudioWidth(uint32_t magnitude);

// Appends one block and pads it to a whole word. Without groups, PlanAudioGroups chooses
// them; given groups are written as they are (magnitudes must fit their width).
void WriteAudioBlock(BitWriter& out, const AudioBlock& block,
                     std::span<const AudioGroup> groups = {});
std::vector<uint8_t> AudioBlockBytes(const AudioBlock& block,
                                     std::span<const AudioGroup> groups = {});

// A packet's L bytes: the output byte count, then the blocks (each whole words).
std::vector<uint8_t> AudioPacket(uint32_t outputBytes,
                                 std::span<const std::vector<uint8_t>> blocks);

}  // namespace vexo::encode
