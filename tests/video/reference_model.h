// What a plane's block choices should decode to, worked out block by block from their
// contents with plain code (the transform without fast paths), independently of the decoder.
// Used by the frame tests to check the decoder against the writers' input.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "encode/video_writer.h"
#include "video/tables.h"

namespace vexo::test {

// (a x c) >> 11 with the product wrapping in 32 bits.
inline int32_t Product(int64_t a, int64_t c) {
  return static_cast<int32_t>(static_cast<uint32_t>(a * c)) >> 11;
}

inline void PlainTransform(const int32_t* x, int32_t* out) {
  const int32_t tmp10 = x[0] + x[4], tmp11 = x[0] - x[4], tmp13 = x[2] + x[6];
  const int32_t tmp12 = Product(x[2] - x[6], 2896) - tmp13;
  const int32_t e[4] = {tmp10 + tmp13, tmp11 + tmp12, tmp11 - tmp12, tmp10 - tmp13};
  const int32_t z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  const int32_t o0 = z11 + z13, z5 = Product(z10 + z12, 3784);
  const int32_t o1 = Product(z10, -5352) - o0 + z5;
  const int32_t o2 = Product(z11 - z13, 2896) - o1;
  const int32_t o3 = Product(z12, 2217) - z5 + o2;
  out[0] = e[0] + o0, out[7] = e[0] - o0, out[1] = e[1] + o1, out[6] = e[1] - o1;
  out[2] = e[2] + o2, out[5] = e[2] - o2, out[4] = e[3] + o3, out[3] = e[3] - o3;
}

// 64 samples (low 8 bits) of the inverse transform, row by row.
inline void PlainIdct(const int16_t* c, const uint32_t* q, uint8_t* samples) {
  int32_t temp[64];
  for (int u = 0; u < 8; ++u) {
    int32_t x[8], out[8];
    for (int v = 0; v < 8; ++v) x[v] = Product(c[8 * v + u], q[8 * v + u]);
    PlainTransform(x, out);
    for (int v = 0; v < 8; ++v) temp[8 * v + u] = out[v];
  }
  for (int v = 0; v < 8; ++v) {
    int32_t out[8];
    PlainTransform(temp + 8 * v, out);
    for (int u = 0; u < 8; ++u) samples[8 * v + u] = static_cast<uint8_t>((out[u] + 127) >> 8);
  }
}

struct ModelPlane {
  uint8_t* dst;        // holds the buffer's old bytes; receives the expected plane
  const uint8_t* ref;  // the previous picture's plane
  uint32_t pitch;
  uint8_t* mask;  // expected changed-block mask
  uint32_t maskPitch;
  uint32_t scale;  // 1 luma and alpha, 2 chroma
};

// The 8x8 result of a block of this kind, or false for kinds that keep the destination.
inline bool ModelSamples(const encode::BlockChoice& b, uint8_t kind, const uint8_t* displaced,
                         uint32_t pitch, uint8_t* out) {
  const video::QuantTables& q = video::Quant();
  switch (kind) {
    case video::kRun:
    case video::kRaw:
      std::memcpy(out, b.colors, 64);
      return true;
    case video::kFill:
      std::memset(out, b.colors[0], 64);
      return true;
    case video::kPattern:
      for (int i = 0; i < 64; ++i)
        out[i] = (b.patterns[i / 8] >> (i % 8)) & 1 ? b.colors[1] : b.colors[0];
      return true;
    case video::kIntra:
      PlainIdct(b.coefficients, q.intra[b.quantiser], out);
      return true;
    case video::kMotion:
    case video::kInter:
    case video::kResidue: {
      uint8_t idct[64] = {};
      if (kind == video::kInter) PlainIdct(b.coefficients, q.inter[b.quantiser], idct);
      for (int i = 0; i < 64; ++i) {
        int32_t v = displaced[(i / 8) * pitch + i % 8] + idct[i];
        if (kind == video::kResidue) {
          for (int k = 0; k < 64; ++k) {
            if (video::kCoefficientScan[k] == i) v += b.residue[k];
          }
        }
        out[i] = static_cast<uint8_t>(v);
      }
      return true;
    }
    default:
      return false;
  }
}

// Walks the blocks as the decoder does and writes what each should produce. Residue blocks
// must carry a limit that lets their differences arrive whole.
inline void ModelDecodePlane(const encode::PlaneChoice& plane, const ModelPlane& m) {
  const uint32_t columns = plane.width / 8, rows = plane.height / 8;
  std::vector<uint8_t> areaAbove(columns, 0);
  const uint32_t cellsPerEntry = 2 / m.scale;  // 8x8 cells per mask entry, each way
  auto mark = [&](uint32_t column, uint32_t row) {
    m.mask[(row / cellsPerEntry) * m.maskPitch + column / cellsPerEntry] = 1;
  };
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns;) {
      const encode::BlockChoice& b = plane.At(c, r);
      uint8_t* dst = m.dst + size_t{8 * r} * m.pitch + 8 * c;
      if ((r % 2 == 1 && areaAbove[c]) || b.type == video::kScaled) {
        uint8_t small[64];
        if (r % 2 == 0 &&
            ModelSamples(b,
                         b.subType == video::kRun || b.subType == video::kIntra ||
                                 b.subType == video::kFill || b.subType == video::kPattern ||
                                 b.subType == video::kRaw
                             ? b.subType
                             : uint8_t{0},
                         nullptr, 0, small)) {
          for (int i = 0; i < 256; ++i)
            dst[(i / 16) * m.pitch + i % 16] = small[(i / 32) * 8 + (i % 16) / 2];
        }
        areaAbove[c] = r % 2 == 0;
        mark(c, r);
        mark(c + 1, r);
        c += 2;
        continue;
      }
      const bool moves =
          b.type == video::kMotion || b.type == video::kResidue || b.type == video::kInter;
      const int32_t mx = moves ? b.motionX : 0, my = moves ? b.motionY : 0;
      const uint8_t* displaced = m.ref + static_cast<int64_t>(8 * r + my) * m.pitch + 8 * c + mx;
      uint8_t out[64];
      if (b.type == video::kSkip) {
        for (int i = 0; i < 64; ++i)
          dst[(i / 8) * m.pitch + i % 8] = displaced[(i / 8) * m.pitch + i % 8];
      } else if (ModelSamples(b, b.type, displaced, m.pitch, out)) {
        for (int i = 0; i < 64; ++i) dst[(i / 8) * m.pitch + i % 8] = out[i];
        mark(c, r);
      }
      ++c;
    }
  }
}

}  // namespace vexo::test
