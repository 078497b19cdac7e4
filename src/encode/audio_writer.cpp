/*
 * Turns one coded audio block into the bit stream the audio decoder reads, and joins a frame's
 * blocks into a packet. PackAudioFloat packs the block's DC and Nyquist values. PlanAudioGroups
 * splits the coefficients from index 2 onward into 8-coefficient chunks and picks, by dynamic
 * programming, the grouping that costs the fewest bits. WriteAudioBlock writes the two packed
 * values, the quantisers and the groups, then aligns to a word. AudioPacket puts the output byte
 * count in front of the blocks.
 */
#include "encode/audio_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "audio/decoder.h"

namespace vexo::encode {
namespace {

using audio::kRunLengths;

// Mantissas have 23 bits, so they stay below this.
constexpr uint32_t kMantissaLimit = 1u << 23;
constexpr uint32_t kChunk = 8;  // coefficients per plain group

uint32_t Magnitude(int16_t c) {
  return static_cast<uint32_t>(c < 0 ? -int32_t{c} : int32_t{c});
}

}  // namespace

// Bits 0-4 hold the power, bits 5-27 the mantissa and bit 28 the sign, so the value is about
// mantissa * 2^(power - 23). For 3.0, power 0 gives 3 * 2^23 and power 1 gives 3 * 2^22, both too
// large, so power 2 gives mantissa 6291456. Magnitudes that still overflow at power 23 are clamped
// to the largest mantissa.
uint32_t PackAudioFloat(double value) {
  const double a = std::fabs(value);
  uint32_t power = 0;
  // Power p keeps a * 2^(23 - p) below 2^23 after rounding.
  while (power < 23 &&
         std::nearbyint(std::ldexp(a, 23 - static_cast<int>(power))) >= kMantissaLimit) {
    ++power;
  }
  const double scaled = std::nearbyint(std::ldexp(a, 23 - static_cast<int>(power)));
  const uint32_t mantissa = static_cast<uint32_t>(std::min<double>(scaled, kMantissaLimit - 1));
  // A value that rounds to a zero mantissa gets no sign bit, so there is no negative zero.
  const uint32_t sign = value < 0 && mantissa != 0 ? 1u : 0u;
  return power | mantissa << 5 | sign << 28;
}

// The bits a magnitude needs: 0 for 0, 1 for 1, 3 for 5.
uint32_t AudioWidth(uint32_t magnitude) {
  return static_cast<uint32_t>(std::bit_width(magnitude));
}

std::vector<AudioGroup> PlanAudioGroups(std::span<const int16_t> coefficients) {
  const uint32_t n = static_cast<uint32_t>(coefficients.size());
  // Coefficients 0 and 1 are never grouped, so a block of two or fewer coefficients has no groups.
  if (n <= 2) return {};
  const uint32_t chunks = (n - 2 + kChunk - 1) / kChunk;
  std::vector<uint32_t> width(chunks), count(chunks), nonzero(chunks);
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint32_t begin = 2 + i * kChunk, end = std::min(begin + kChunk, n);
    count[i] = end - begin;
    for (uint32_t c = begin; c < end; ++c) {
      const uint32_t m = Magnitude(coefficients[c]);
      width[i] = std::max(width[i], AudioWidth(m));
      nonzero[i] += m != 0;
    }
  }
  // cost[i]: fewest bits for chunks i .. end; choice[i]: the group that starts there.
  std::vector<uint64_t> cost(chunks + 1, 0);
  std::vector<AudioGroup> choice(chunks);
  // Each value costs w bits, and each nonzero value one more sign bit; a width-0 group writes no
  // values at all.
  auto body = [](uint32_t w, uint64_t values, uint64_t nonzeros) {
    return w == 0 ? 0 : w * values + nonzeros;
  };
  for (uint32_t i = chunks; i-- > 0;) {
    // A plain group's header is 5 bits (flag and width) and a run group's is 9 (flag, run index
    // and width), as WriteAudioBlock writes them.
    cost[i] = 5 + body(width[i], count[i], nonzero[i]) + cost[i + 1];
    choice[i] = {-1, width[i]};
    uint32_t w = 0, covered = 0;
    uint64_t values = 0, nonzeros = 0;
    // The width and counts grow as each run entry covers more chunks, clipped to the chunks that
    // are left. The loop stops once a run reaches the end of the block.
    for (int r = 0; r < 16 && covered < chunks - i; ++r) {
      const uint32_t end = std::min<uint32_t>(i + kRunLengths[r], chunks);
      for (; i + covered < end; ++covered) {
        w = std::max(w, width[i + covered]);
        values += count[i + covered];
        nonzeros += nonzero[i + covered];
      }
      const uint64_t c = 9 + body(w, values, nonzeros) + cost[end];
      if (c < cost[i]) {
        cost[i] = c;
        choice[i] = {r, w};
      }
    }
  }
  std::vector<AudioGroup> groups;
  // Walks the choices forward from chunk 0 to rebuild the cheapest plan.
  for (uint32_t i = 0; i < chunks;) {
    groups.push_back(choice[i]);
    i = choice[i].run < 0 ? i + 1 : std::min<uint32_t>(i + kRunLengths[choice[i].run], chunks);
  }
  return groups;
}

// When groups is empty, a plan is made here. Given groups must cover the coefficients from index 2
// in order, each 8 or 8 * kRunLengths[run] long.
void WriteAudioBlock(BitWriter& out, const AudioBlock& block, std::span<const AudioGroup> groups) {
  std::vector<AudioGroup> planned;
  if (groups.empty()) {
    planned = PlanAudioGroups(block.coefficients);
    groups = planned;
  }
  out.Put(block.dc, audio::kPackedFloatBits);
  out.Put(block.nyquist, audio::kPackedFloatBits);
  for (uint8_t q : block.quantisers) out.Put(q, audio::kQuantiserBits);
  const uint32_t n = static_cast<uint32_t>(block.coefficients.size());
  uint32_t c = 2;
  for (const AudioGroup& g : groups) {
    out.PutBit(g.run >= 0);
    if (g.run >= 0) out.Put(static_cast<uint32_t>(g.run), 4);
    out.Put(g.width, 4);
    const uint32_t length = g.run >= 0 ? kChunk * kRunLengths[g.run] : kChunk;
    const uint32_t end = std::min(c + length, n);
    if (g.width != 0) {
      for (uint32_t i = c; i < end; ++i) {
        const uint32_t m = Magnitude(block.coefficients[i]);
        out.Put(m, g.width);
        if (m != 0) out.PutBit(block.coefficients[i] < 0);
      }
    }
    c = end;
  }
  // Padding so that each block starts on a word boundary.
  out.AlignWord();
}

std::vector<uint8_t> AudioBlockBytes(const AudioBlock& block, std::span<const AudioGroup> groups) {
  BitWriter out;
  WriteAudioBlock(out, block, groups);
  return out.Finish();
}

std::vector<uint8_t> AudioPacket(uint32_t outputBytes,
                                 std::span<const std::vector<uint8_t>> blocks) {
  // The first 4 bytes are the output byte count, least significant byte first; the coded blocks
  // follow, joined end to end.
  std::vector<uint8_t> packet(4);
  for (int i = 0; i < 4; ++i) packet[i] = static_cast<uint8_t>(outputBytes >> (8 * i));
  for (const auto& b : blocks) packet.insert(packet.end(), b.begin(), b.end());
  return packet;
}

}  // namespace vexo::encode
