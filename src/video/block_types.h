// The ten block types of a plane (the values of the BlockTypes stream), shared by the plane
// decoder and the plane writer. Scaled areas use the same numbers as their sub-types.
#pragma once

#include <cstdint>

namespace vexo::video {

enum BlockType : uint8_t {
  kSkip = 0,     // the co-located block of the previous picture
  kScaled = 1,   // a 16 x 16 area decoded at half resolution (sub-types 3, 5, 6, 8, 9)
  kMotion = 2,   // the previous picture's block displaced by a motion vector
  kRun = 3,      // colours along one of 16 orders, in runs
  kResidue = 4,  // displaced block plus differences
  kIntra = 5,    // inverse DCT
  kFill = 6,     // one colour
  kInter = 7,    // displaced block plus inverse DCT
  kPattern = 8,  // two colours chosen per sample
  kRaw = 9,      // 64 colours
  // 10 to 15: nothing is read or written
};

}  // namespace vexo::video
