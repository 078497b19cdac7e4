// Writes the value-stream chunks of a plane as the decoder's RefillRow reads them: a count and
// the values in the kind's chunk coding (fills, type runs, colours, nibble pairs, signed and
// plain symbols, DC deltas), plus the plane's code trees. Used by the plane writer; a counting
// pass gathers the symbol statistics from which the trees are chosen.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "encode/bit_writer.h"
#include "encode/video_codes.h"
#include "video/value_streams.h"

namespace vexo::encode {

// kFill: one value for the whole chunk (all values must be equal); kCoded: value by value;
// kAuto: a fill when the values allow it. Patterns and the DC kinds have no fill.
enum class ChunkForm : uint8_t { kAuto, kFill, kCoded };

// A plane's trees: one per kind that has one (the DC kinds have none), and the 16 trees of a
// colour's high nibble, chosen by the previous colour's high nibble.
struct PlaneTrees {
  std::array<TreeCode, video::kStreamKindCount> streams;
  std::array<TreeCode, 16> colorHigh;
};

struct SymbolCounts {
  std::array<std::array<uint32_t, 16>, video::kStreamKindCount> streams{};
  std::array<std::array<uint32_t, 16>, 16> colorHigh{};
};

PlaneTrees BestTrees(const SymbolCounts& counts);

// The trees in the order BeginPlane reads them, each in its cheapest form (or in `form` where
// that form can carry it).
void WritePlaneTrees(BitWriter& w, const PlaneTrees& trees);
void WritePlaneTrees(BitWriter& w, const PlaneTrees& trees, TreeForm form);

class StreamWriter {
 public:
  // Writes into w; with w null it only counts the symbols the chunks use.
  StreamWriter(BitWriter* w, const PlaneTrees& trees, uint32_t planeWidth,
               bool signMagnitudeColors);

  // One chunk of a stream: its count, then its values. Values by kind: types and runs 0-15,
  // colours and pattern bytes 0-255, motion -15 to 15, DC values taken modulo 2^16 (DcInter as
  // signed). 0, with error() saying why, when the values cannot be coded: none or more than the
  // capacity, out of range, a fill of unequal values, a type of 12-15 in a coded chunk, colour
  // 0 under sign-magnitude colours, a DC chunk whose first value does not fit its field or two
  // neighbours 0x8000 apart.
  bool WriteChunk(uint32_t kind, std::span<const int32_t> values,
                  ChunkForm form = ChunkForm::kAuto);

  // A count of 0: the stream is finished for the rest of the plane.
  void WriteEnd(uint32_t kind);

  const SymbolCounts& counts() const { return counts_; }
  const std::string& error() const { return error_; }

 private:
  bool Fail(std::string message);
  void Bits(uint32_t value, uint32_t n) {
    if (w_) w_->Put(value, n);
  }
  void Symbol(const TreeCode& tree, std::array<uint32_t, 16>& counts, uint32_t symbol) {
    if (w_) {
      WriteSymbol(*w_, tree, symbol);
    } else {
      ++counts[symbol & 15];
    }
  }
  bool TypeRuns(uint32_t kind, std::span<const int32_t> values);
  bool Colors(std::span<const int32_t> values, bool fill);
  bool Color(int32_t value);
  bool SignedSymbols(uint32_t kind, std::span<const int32_t> values, bool fill);
  bool DcDeltas(bool intra, std::span<const int32_t> values);

  BitWriter* w_;
  const PlaneTrees& trees_;
  uint32_t planeWidth_;
  bool signMagnitudeColors_;
  uint32_t lastHigh_ = 0;
  SymbolCounts counts_;
  std::string error_;
};

}  // namespace vexo::encode
