// Chooses every block of one plane of one frame: for each 8 x 8 block (and each 16 x 16 area
// that a Scaled block could cover) the type, motion, quantiser and values with the lowest
// distortion plus lambda times bits, and reconstructs the choice exactly as the decoder will.
// Called by the movie encoder for the alpha, luma and chroma planes in turn.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "encode/motion_search.h"
#include "encode/video_writer.h"
#include "encode/worker_pool.h"

namespace vexo::encode {

// How hard the block choice works; the movie encoder fills it from the speed preset.
struct PlaneEffort {
  MotionSearch motion;       // lambda and costs are set per plane
  int quantiserSpread = 0;   // quantisers tried on each side of the one lambda suggests
  bool alwaysIntra = false;  // try Intra even where prediction is good
  bool scaled = true;        // Scaled areas
  bool patterns = true;      // Pattern, and the lossless Raw and Run
  bool residue = true;       // Residue
};

// Estimated bits of the values that blocks send through the value streams, refreshed from the
// choices of the previous frame's same plane.
struct PlaneCosts {
  std::array<float, 10> type{};
  // A type after the block before it in the row: repeats ride in the stream's runs and cost
  // little, changes pay the new type's code. [previous][type].
  std::array<std::array<float, 10>, 10> typeAfter{};
  std::array<float, 10> subType{};
  // A horizontal [0] or vertical [1] motion component of this magnitude, sign included.
  std::array<std::array<float, 16>, 2> motion{};
  float color = 6;
  float patternByte = 7;
  float runSymbol = 3;

  PlaneCosts();
};

// What a plane's choices were, for the next frame's cost estimates and for statistics.
struct PlaneTally {
  std::array<uint32_t, 10> types{};
  std::array<std::array<uint32_t, 10>, 10>
      typeAfter{};  // types as sent, after the one before in the row
  std::array<uint32_t, 10> subTypes{};
  std::array<std::array<uint32_t, 16>, 2> motion{};  // [horizontal, vertical][magnitude]
  std::array<uint32_t, 16> colorHigh{}, colorLow{};
  uint32_t colors = 0;
};

struct PlaneJob {
  PlaneView source;               // the decoded area's size, edges filled
  PlaneView reference;            // the previous decoded picture's plane; null data for a key frame
  float lambda = 1;               // squared error per bit
  const Motion* hints = nullptr;  // a suggested displacement per block (chroma from luma), or null
};

class PlaneEncoder {
 public:
  // The plane's blocks go into choice (already sized to the plane), its reconstruction into
  // recon (decoded-area size, pitch = width), the displacements used into motions. With a pool,
  // its workers code bands of block rows side by side; the choices are the same for any number
  // of workers.
  void Encode(const PlaneJob& job, const PlaneEffort& effort, PlaneChoice* choice,
              std::vector<uint8_t>* recon, WorkerPool* pool = nullptr);

  // Chosen displacement of each block of the last plane (0 where none), row by row.
  const std::vector<Motion>& motions() const { return motions_; }
  const PlaneTally& tally() const { return tally_; }
  // Takes the last plane's statistics into the estimates for the next frame.
  void Learn();

 private:
  void Tally(const PlaneChoice& choice);

  PlaneCosts costs_;
  PlaneTally tally_;
  std::vector<Motion> motions_;
  std::vector<Motion> previousMotions_;
};

}  // namespace vexo::encode
