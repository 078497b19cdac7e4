// Picture data of planes filled with one colour each (every block a Fill), for movies whose
// pictures only need to be whole and easy to tell apart, and with planes damaged on purpose for
// the tests of how damage is reported: a damaged plane is one word whose first code tree lists
// a symbol twice, so the decoder abandons it before writing anything (the plane keeps what its
// buffer held) and the next plane's data follows that word.
//
//   const uint8_t colors[4] = {10, 20, 30, 40};  // alpha, luma, first and second chroma
//   std::vector<uint8_t> picture = FilledPicture(32, 16, layout, colors, kVideoPlaneLuma);
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encode/bit_writer.h"
#include "encode/video_writer.h"
#include "vexo/video.h"

namespace vexo::test {

// The word a damaged plane consists of: tree shape 1, an explicit list of two symbols, 10 and 10.
inline std::vector<uint8_t> DamagedPlane() {
  encode::BitWriter w;
  w.Put(1, 4), w.PutBit(1), w.Put(1, 3), w.Put(10, 4), w.Put(10, 4);
  return w.Finish();
}

// colors: alpha, luma, first chroma, second chroma. damaged: kVideoPlane* bits. The layout's
// alpha, versionCompat and grayscale say which planes and size words the data holds. Empty
// when a plane cannot be written.
inline std::vector<uint8_t> FilledPicture(uint32_t width, uint32_t height,
                                          const encode::FrameLayout& layout,
                                          const uint8_t colors[4], uint32_t damaged) {
  encode::FrameChoice f = encode::MakeFrameChoice(width, height, layout.alpha);
  encode::PlaneChoice* planes[4] = {&f.alpha, &f.luma, &f.chroma[0], &f.chroma[1]};
  const uint32_t bits[4] = {kVideoPlaneAlpha, kVideoPlaneLuma, kVideoPlaneChroma1,
                            kVideoPlaneChroma2};
  std::vector<uint8_t> plane[4];
  for (int i = 0; i < 4; ++i) {
    if (damaged & bits[i]) {
      plane[i] = DamagedPlane();
      continue;
    }
    for (encode::BlockChoice& b : planes[i]->blocks) {
      b.type = video::kFill;
      b.colors[0] = colors[i];
    }
    encode::BitWriter w;
    encode::PlaneOptions options = layout.options;
    options.signMagnitudeColors = layout.versionCompat;
    std::string error;
    if (!encode::WritePlane(w, *planes[i], options, &error)) return {};
    plane[i] = w.Finish();
  }
  std::vector<uint8_t> out;
  auto sized = [&](const std::vector<uint8_t>& p) {
    const uint32_t size = static_cast<uint32_t>(4 + p.size());
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(&out[at], &size, 4);
    out.insert(out.end(), p.begin(), p.end());
  };
  if (layout.alpha) sized(plane[0]);
  if (layout.versionCompat) {
    out.insert(out.end(), plane[1].begin(), plane[1].end());
  } else {
    sized(plane[1]);
  }
  if (!layout.grayscale) {
    for (int i : {2, 3}) out.insert(out.end(), plane[i].begin(), plane[i].end());
  }
  return out;
}

}  // namespace vexo::test
