/*
 * Decodes one plane of a frame. Run sets up the value streams, then walks 8-row block rows,
 * refilling each row's streams and reading one type byte per block. Block turns that type into
 * samples: a copy from the reference, a motion-displaced copy, a prediction plus residue or
 * transform, or a block that carries its own samples (Content), with Scaled covering a 16 x 16
 * area at half resolution. Stream takes and bit reads share one reader r_, so their order inside
 * each block is part of the format. The first failed take or out-of-plane source ends the plane
 * through Stop.
 */
#include "video/decode_plane.h"

#include <array>
#include <cstring>

#include "runtime/cpu.h"
#include "video/bit_reader.h"
#include "video/block_types.h"
#include "video/coefficients.h"
#include "video/idct.h"
#include "video/tables.h"

namespace vexo::video {

namespace {

// Byte j is 0xFF where bit j of the index is set: one pattern byte as a row mask.
constexpr std::array<uint64_t, 256> BuildRowMasks() {
  // Example: index 0x05 has bits 0 and 2 set, so its mask is 0x0000000000FF00FF.
  std::array<uint64_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    for (uint32_t j = 0; j < 8; ++j) {
      if (b & (1u << j)) t[b] |= uint64_t{0xFF} << (8 * j);
    }
  }
  return t;
}
constexpr std::array<uint64_t, 256> kRowMasks = BuildRowMasks();

// Multiplying a byte by this repeats it in all eight bytes; 0x3C gives 0x3C3C3C3C3C3C3C3C.
constexpr uint64_t kEveryByte = 0x0101010101010101ull;

// memcpy makes the 8-byte access valid at any alignment of p.
inline uint64_t Load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void Store8(uint8_t* p, uint64_t v) {
  std::memcpy(p, &v, 8);
}

// Rows are read just before they are written: with a single picture buffer the source may
// overlap the block being written.
inline void CopyBlock(uint8_t* dst, const uint8_t* src, size_t pitch) {
  for (int row = 0; row < 8; ++row) Store8(dst + row * pitch, Load8(src + row * pitch));
}

// Copies the prediction into a packed 8 x 8 buffer before dst is written, so Residue and Inter
// blocks still read the old samples when ref equals dst and the source overlaps the block.
inline void GatherBlock(uint8_t* work, const uint8_t* src, size_t pitch) {
  for (int row = 0; row < 8; ++row) std::memcpy(work + 8 * row, src + row * pitch, 8);
}

inline void PutBlock(uint8_t* dst, const uint8_t* block, size_t pitch) {
  for (int row = 0; row < 8; ++row) std::memcpy(dst + row * pitch, block + 8 * row, 8);
}

// Each sample of block becomes a 2 x 2 square.
inline void PutBlockScaled(uint8_t* dst, const uint8_t* block, size_t pitch) {
  // Each block row fills two picture rows of 16 bytes, so dst moves on by two pitches.
  for (int row = 0; row < 8; ++row, dst += 2 * pitch) {
    uint8_t wide[16];
    for (int j = 0; j < 8; ++j) wide[2 * j] = wide[2 * j + 1] = block[8 * row + j];
    std::memcpy(dst, wide, 16);
    std::memcpy(dst + pitch, wide, 16);
  }
}

// size is 8 for a plain Fill and 16 for a scaled one.
inline void FillArea(uint8_t* dst, uint8_t c, size_t pitch, uint32_t size) {
  for (uint32_t row = 0; row < size; ++row) std::memset(dst + row * pitch, c, size);
}

class PlaneDecoder {
 public:
  // The reader starts at data + start; the quantiser tables and the transform kernels are taken by
  // reference.
  PlaneDecoder(const PlaneTarget& t, const uint8_t* data, size_t length, size_t start)
      : t_(t),
        r_(BitReaderAt(data, length, start)),
        quant_(Quant()),
        idct_(IdctKernelsFor(runtime::CpuFlags())) {}

  PlaneEnd Run(uint8_t* const buffers[kStreamKindCount]) {
    if (!BeginPlane(r_, &st_, buffers, t_.width, t_.signMagnitudeColors)) return Stop();
    for (uint32_t y = 0; y < t_.height; y += 8) {
      if (!RefillRow(r_, &st_)) return Stop();
      // x moves by the advance Block reports: 8, or 16 after a Scaled area.
      for (uint32_t x = 0; x < t_.width;) {
        const uint8_t* type = Take(st_.streams[kBlockTypes], 1);
        if (!type) return Stop();
        uint32_t advance = 8;
        if (!Block(*type, x, y, &advance)) return Stop();
        x += advance;
      }
    }
    return {NextWord(r_), false};
  }

 private:
  // Reports the reader's position at the fault together with the fault flag.
  PlaneEnd Stop() const { return {NextWord(r_), true}; }

  uint8_t* At(uint32_t x, uint32_t y) const { return t_.dst + size_t{y} * t_.pitch + x; }

  void Mark(uint32_t x, uint32_t y) {
    // One mask entry stands for a 16 x 16 luma area, that is 8 x 8 in chroma. Example, luma block
    // at x = 24, y = 40: entry 2 * maskPitch + 1.
    const uint32_t size = 16 / t_.scale;
    t_.mask[size_t{y / size} * t_.maskPitch + x / size] = 1;
  }

  // The displaced block's top-left sample, or null when the block would leave the plane.
  const uint8_t* Source(uint32_t x, uint32_t y) {
    // Both motion bytes are taken before either is checked, and each is a signed offset from -128
    // to 127.
    const uint8_t* mx = Take(st_.streams[kMotionX], 1);
    const uint8_t* my = Take(st_.streams[kMotionY], 1);
    if (!mx || !my) return nullptr;
    // Formed in 64 bits so that negative sums are seen instead of wrapping.
    const int64_t sx = int64_t{x} + static_cast<int8_t>(*mx);
    const int64_t sy = int64_t{y} + static_cast<int8_t>(*my);
    if (sx < 0 || sy < 0 || sx + 8 > t_.width || sy + 8 > t_.height) return nullptr;
    return t_.ref + static_cast<size_t>(sy) * t_.pitch + static_cast<size_t>(sx);
  }

  bool Block(uint32_t type, uint32_t x, uint32_t y, uint32_t* advance) {
    uint8_t* dst = At(x, y);
    const size_t pitch = t_.pitch;
    uint8_t work[64];
    switch (type) {
      case kSkip:
        // Skip copies the reference block at the same position and returns before Mark.
        CopyBlock(dst, t_.ref + size_t{y} * pitch + x, pitch);
        return true;
      case kScaled:
        *advance = 16;
        return Scaled(x, y);
      case kMotion: {
        const uint8_t* src = Source(x, y);
        if (!src) return false;
        CopyBlock(dst, src, pitch);
        break;
      }
      case kResidue: {
        const uint8_t* src = Source(x, y);
        if (!src) return false;
        GatherBlock(work, src, pitch);
        int8_t residue[64];
        // Seven bits give the update limit (0 to 127) before the residue bits; the motion bytes
        // were taken first.
        ReadResidue(r_, ReadBits(r_, 7), residue);
        AddResidue(dst, t_.pitch, residue, work);
        break;
      }
      case kInter: {
        const uint8_t* src = Source(x, y);
        if (!src) return false;
        GatherBlock(work, src, pitch);
        int16_t coefficients[64];
        if (!TransformBlock(kDcInter, coefficients)) return false;
        // The 4-bit quantiser index is read after the coefficients, as TransformBlock ran first.
        idct_.add(dst, t_.pitch, coefficients, quant_.inter[ReadBits(r_, 4)], work);
        break;
      }
      case kRun:
      case kIntra:
      case kFill:
      case kPattern:
      case kRaw:
        if (!Content(type, dst, false)) return false;
        break;
      default:  // 10 to 15: the block keeps what the buffer held
        return true;
    }
    Mark(x, y);
    return true;
  }

  // A 16 x 16 area decoded at half resolution, in even block rows; odd rows only mark it.
  bool Scaled(uint32_t x, uint32_t y) {
    // The width is checked on every row of the area, the height only on its first row, where the
    // sub-type is taken and the whole 16 x 16 is written.
    if (x + 16 > t_.width) return false;
    if (y % 16 == 0) {
      if (y + 16 > t_.height) return false;
      const uint8_t* sub = Take(st_.streams[kSubBlockTypes], 1);
      if (!sub || !Content(*sub, At(x, y), true)) return false;
    }
    // Both 8-wide halves are marked; for luma they can fall in the same entry.
    Mark(x, y);
    Mark(x + 8, y);
    return true;
  }

  // The blocks that carry their own samples (Run, Intra, Fill, Pattern, Raw): 8 x 8 at dst, or
  // each sample doubled into a 16 x 16 area. Other types, as Scaled sub-types, leave the area.
  bool Content(uint32_t type, uint8_t* dst, bool scaled) {
    uint8_t block[64];
    const uint8_t* samples = block;
    switch (type) {
      case kRun:
        if (!RunBlock(block)) return false;
        break;
      case kPattern:
        if (!PatternBlock(block)) return false;
        break;
      case kRaw:
        samples = Take(st_.streams[kColors], 64);
        if (!samples) return false;
        break;
      case kFill: {
        const uint8_t* c = Take(st_.streams[kColors], 1);
        if (!c) return false;
        FillArea(dst, *c, t_.pitch, scaled ? 16 : 8);
        return true;
      }
      case kIntra: {
        int16_t coefficients[64];
        if (!TransformBlock(kDcIntra, coefficients)) return false;
        (scaled ? idct_.putScaled : idct_.put)(dst, t_.pitch, coefficients,
                                               quant_.intra[ReadBits(r_, 4)]);
        return true;
      }
      default:
        return true;
    }
    (scaled ? PutBlockScaled : PutBlock)(dst, samples, t_.pitch);
    return true;
  }

  // DC from its stream, the AC coefficients from the bits; the quantiser follows in the bits.
  bool TransformBlock(StreamKind dcKind, int16_t* coefficients) {
    uint16_t dc;
    if (!TakeWord(st_.streams[dcKind], &dc)) return false;
    // The 16-bit DC word is taken as a signed value.
    coefficients[0] = static_cast<int16_t>(dc);
    ReadCoefficients(r_, coefficients);
    return true;
  }

  bool RunBlock(uint8_t* block) {
    ValueStream& colors = st_.streams[kColors];
    ValueStream& runs = st_.streams[kRuns];
    // The 4-bit index picks one of 16 sample orders.
    const auto& order = kRunPatterns[ReadBits(r_, 4)];
    uint32_t i = 0;
    while (i < 63) {
      // Each run is a same-colour bit, then a length byte n - 1, then one colour, or n colours
      // when the bit is 0.
      const bool same = ReadBit(r_);
      const uint8_t* run = Take(runs, 1);
      if (!run) return false;
      const uint32_t n = *run + 1u;
      if (i + n > 64) return false;  // runs past the block's 64 samples: invalid
      const uint8_t* c = Take(colors, same ? 1 : n);
      if (!c) return false;
      for (uint32_t j = 0; j < n; ++j) block[order[i + j]] = c[same ? 0 : j];
      i += n;
    }
    // A block that ends on 63 takes its last sample as a single colour without a run. A first run
    // byte of 63 (n = 64) fills the whole block and skips this.
    if (i == 63) {
      const uint8_t* c = Take(colors, 1);
      if (!c) return false;
      block[order[63]] = *c;
    }
    return true;
  }

  bool PatternBlock(uint8_t* block) {
    const uint8_t* c = Take(st_.streams[kColors], 2);
    const uint8_t* rows = Take(st_.streams[kPatterns], 8);
    if (!c || !rows) return false;
    // A set bit in a pattern byte picks c[1] for that sample, a clear bit c[0].
    const uint64_t c0 = c[0] * kEveryByte, c1 = c[1] * kEveryByte;
    for (int row = 0; row < 8; ++row) {
      const uint64_t m = kRowMasks[rows[row]];
      Store8(block + 8 * row, (c0 & ~m) | (c1 & m));
    }
    return true;
  }

  // A copy of the target; quant_ and idct_ refer to tables that outlive the decoder.
  PlaneTarget t_;
  BitReader r_;
  const QuantTables& quant_;
  const IdctKernels& idct_;
  // Stream state, filled by BeginPlane and refilled per block row.
  PlaneStreams st_;
};

}  // namespace

PlaneEnd DecodePlane(const PlaneTarget& target, const uint8_t* data, size_t length, size_t start,
                     uint8_t* const buffers[kStreamKindCount]) {
  // Each call builds a new decoder, so no state carries over between planes.
  PlaneDecoder decoder(target, data, length, start);
  return decoder.Run(buffers);
}

}  // namespace vexo::video
