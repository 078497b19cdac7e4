// Fixtures of the frame tests: a generator of random block choices that meets every kind of
// block, buffers with guard bytes, and a decoder state with two pictures, two alpha planes,
// the mask and the stream buffers.
#pragma once

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "encode/video_writer.h"
#include "vexo/video.h"

namespace vexo::test {

using encode::BlockChoice;
using encode::PlaneChoice;
using namespace video;

// Every kind of block: types 0 and 2-11, and Scaled with each decoded sub-type and two that
// decode nothing.
struct Kind {
  // The block type to place; `sub` is read only when `type` is kScaled, and then it names the type
  // whose content the scaled block carries.
  uint8_t type;
  uint8_t sub = 0;
};
// Fill walks this array round-robin and records each entry's index in `used`, so a test can check
// that every index from 0 to kKindCount - 1 was placed; the filler in Fill draws from the first 11
// entries only, so those must stay the non-Scaled ones.
inline constexpr Kind kKinds[] = {{kSkip},
                                  {kMotion},
                                  {kRun},
                                  {kResidue},
                                  {kIntra},
                                  {kFill},
                                  {kInter},
                                  {kPattern},
                                  {kRaw},
                                  {10},
                                  {11},
                                  {kScaled, kRun},
                                  {kScaled, kIntra},
                                  {kScaled, kFill},
                                  {kScaled, kPattern},
                                  {kScaled, kRaw},
                                  {kScaled, kSkip},
                                  {kScaled, kInter}};
inline constexpr int kKindCount = sizeof kKinds / sizeof kKinds[0];

class Generator {
 public:
  Generator(uint32_t seed, bool signMagnitude) : rng_(seed), signMagnitude_(signMagnitude) {}

  // Random choices for a plane; kinds come round-robin (`next`), so that small planes meet
  // them all over a few frames. `used` collects the kinds placed.
  void Fill(PlaneChoice& plane, int* next, std::set<int>* used) {
    // Integer division drops a partial block at the right or bottom edge: a width of 20 gives 2
    // columns.
    const uint32_t columns = plane.width / 8, rows = plane.height / 8;
    // A Scaled block takes a 2x2 square of cells, so a plane narrower or shorter than two cells
    // can hold none.
    const bool scaledFits = columns >= 2 && rows >= 2;
    // Marks the three other cells of each placed Scaled square so the walk skips them; indexed r *
    // columns + c.
    std::vector<bool> covered(plane.blocks.size(), false);
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < columns; ++c) {
        if (covered[r * columns + c]) continue;
        while (!scaledFits && kKinds[*next % kKindCount].type == kScaled) ++*next;
        const int k = *next % kKindCount;
        // Squares start only on even rows with a right and a lower neighbour in the plane. Only
        // the right cell needs its own check: a lower cell can only be covered by a square that
        // also covers this one, which was skipped above.
        const bool here =
            r % 2 == 0 && c + 1 < columns && r + 1 < rows && !covered[r * columns + c + 1];
        BlockChoice& b = plane.At(c, r);
        // Resets the choice so nothing from an earlier frame carries over.
        b = BlockChoice{};
        if (kKinds[k].type == kScaled && !here) {
          // Not here: a filler, and the Scaled kind waits for a cell where it fits.
          Content(b, kKinds[rng_() % 11].type, plane, c, r);
          continue;
        }
        ++*next;
        used->insert(k);
        if (kKinds[k].type == kScaled) {
          // Content sets `type` to the sub-type, so kScaled must be written after it.
          Content(b, kKinds[k].sub, plane, c, r);
          b.subType = kKinds[k].sub;
          b.type = kScaled;
          for (uint32_t i : {r * columns + c + 1, (r + 1) * columns + c, (r + 1) * columns + c + 1})
            covered[i] = true;
        } else {
          Content(b, kKinds[k].type, plane, c, r);
        }
      }
    }
  }

  std::mt19937& rng() { return rng_; }

 private:
  // With sign-magnitude samples a colour is 1 to 255 and never 0; otherwise it is any byte.
  uint8_t Color() { return static_cast<uint8_t>(signMagnitude_ ? 1 + rng_() % 255 : rng_() % 256); }

  // Fills every field before the switch, so any type gets colours, motion and a quantiser whatever
  // it reads.
  void Content(BlockChoice& b, uint8_t type, const PlaneChoice& plane, uint32_t c, uint32_t r) {
    b.type = type;
    for (uint8_t& v : b.colors) v = Color();
    const int32_t x = static_cast<int32_t>(8 * c), y = static_cast<int32_t>(8 * r);
    const int32_t w = static_cast<int32_t>(plane.width), h = static_cast<int32_t>(plane.height);
    auto motion = [&](int32_t at, int32_t size) {
      // Keeps the displaced 8-sample block inside the plane and within -15..15: at x = 0 in a
      // width of 16, low is 0 and high is min(15, 8) = 8.
      const int32_t low = std::max(-15, -at), high = std::min(15, size - 8 - at);
      return static_cast<int8_t>(
          low + static_cast<int32_t>(rng_() % static_cast<uint32_t>(high - low + 1)));
    };
    b.motionX = motion(x, w);
    b.motionY = motion(y, h);
    b.quantiser = static_cast<uint8_t>(rng_() % 16);
    switch (type) {
      case kRun: {
        b.runOrder = static_cast<uint8_t>(rng_() % 16);
        for (int i = 1; i < 64; ++i) {
          // Each sample repeats the one before it two times in three, giving runs in row order.
          if (rng_() % 3 != 0)
            b.colors[i] = b.colors[i - 1];  // runs of equal samples, in row order
        }
        // Layouts 0 and 3 keep the runs of the reset choice.
        const uint32_t layout = rng_() % 4;
        if (layout == 1)
          b.runs = {{16, false}, {16, false}, {16, false}, {15, false}};  // 63, then one more
        if (layout == 2)
          b.runs = {{16, false}, {16, false}, {16, false}, {16, false}};  // exactly 64
        break;
      }
      case kIntra:
      case kInter:
        // An Intra DC is 0 to 2047 and an Inter DC is -1023 to 1023.
        b.coefficients[0] = static_cast<int16_t>(
            type == kIntra ? rng_() % 2048 : static_cast<int32_t>(rng_() % 2047) - 1023);
        // Up to five AC values in -60..60 at scan positions 1 to 63; a repeated position
        // overwrites the earlier value.
        for (int n = static_cast<int>(rng_() % 6); n > 0; --n) {
          b.coefficients[1 + rng_() % 63] =
              static_cast<int16_t>(static_cast<int32_t>(rng_() % 121) - 60);
        }
        break;
      case kResidue: {
        for (int n = static_cast<int>(rng_() % 10); n > 0; --n) {
          b.residue[rng_() % 64] = static_cast<int8_t>(static_cast<int32_t>(rng_() % 41) - 20);
        }
        const uint32_t updates = encode::ResidueUpdates(b.residue);
        // With 5 updates the limit is 4, 5 or 6; with none it is any value from 0 to 127.
        b.limit = static_cast<uint8_t>(updates ? updates - 1 + rng_() % 3 : rng_() % 128);
        break;
      }
      case kPattern:
        for (uint8_t& p : b.patterns) p = static_cast<uint8_t>(rng_());
        break;
      default:
        break;
    }
  }

  std::mt19937 rng_;
  bool signMagnitude_;
};

// A buffer with guard bytes on both sides.
class Guarded {
 public:
  // The body holds i * 7 + seed so that buffers made with different seeds hold different bytes,
  // and both 64-byte guards hold the canary.
  explicit Guarded(size_t size, uint8_t seed) : bytes_(size + 2 * kGuard, kCanary) {
    uint8_t* p = data();
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + seed);
  }
  uint8_t* data() { return bytes_.data() + kGuard; }
  size_t size() const { return bytes_.size() - 2 * kGuard; }
  // Reports false when any byte in either guard no longer holds the canary, that is, after a write
  // just outside the body.
  bool GuardsIntact() const {
    return std::all_of(bytes_.begin(), bytes_.begin() + kGuard,
                       [](uint8_t b) { return b == kCanary; }) &&
           std::all_of(bytes_.end() - kGuard, bytes_.end(), [](uint8_t b) { return b == kCanary; });
  }

 private:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kCanary = 0xA5;
  std::vector<uint8_t> bytes_;
};

// A movie's decoding state: two pictures, two alpha planes, the mask and the stream buffers.
struct Decoder {
  // A picture is the aligned luma plane followed by two chroma planes; each alpha plane is
  // luma-sized, and the seeds differ so no two buffers start out equal.
  Decoder(uint32_t width, uint32_t height) : w(width), h(height) {
    PictureSizesCompute(width, height, &sizes);
    const size_t luma = size_t{sizes.alignedWidth} * sizes.alignedHeight;
    const size_t picture = luma + 2 * size_t{sizes.chromaWidth} * sizes.chromaHeight;
    for (uint8_t i = 0; i < 2; ++i) {
      pictures.emplace_back(picture, static_cast<uint8_t>(i * 100));
      alphas.emplace_back(luma, static_cast<uint8_t>(50 + i * 100));
    }
    mask = std::make_unique<Guarded>(sizes.blockCount + 1, 0);
    for (uint32_t k = 0; k < kVideoStreamCount; ++k) {
      // Moving a std::vector keeps its heap buffer, so these pointers stay valid when `streams`
      // reallocates.
      streams.emplace_back(VideoStreamBufferSize(k, sizes.alignedWidth), 0);
      streamPointers[k] = streams.back().data();
    }
  }

  // Decodes into picture `into`, predicting from the other one; returns the planes abandoned.
  uint32_t Decode(const std::vector<uint8_t>& data, int into, uint32_t flags, uint32_t headerFlags,
                  uint32_t key = 1) {
    // The mask is cleared before each decode, so it never holds a previous frame's result.
    std::fill(mask->data(), mask->data() + mask->size(), 0);
    // `into` must be 0 or 1; the other picture and alpha plane are the references.
    const int from = 1 - into;
    return DecodeFrameVideoChecked(
        pictures[into].data(), pictures[from].data(), alphas[into].data(), alphas[from].data(),
        mask->data(), w, h, sizes.alignedWidth, sizes.alignedHeight, data.data(),
        static_cast<uint32_t>(data.size()), key, streamPointers, flags, headerFlags);
  }

  bool GuardsIntact() const {
    bool ok = mask->GuardsIntact();
    for (const Guarded& g : pictures) ok = ok && g.GuardsIntact();
    for (const Guarded& g : alphas) ok = ok && g.GuardsIntact();
    for (const Guarded& g : streams) ok = ok && g.GuardsIntact();
    return ok;
  }

  uint32_t w, h;
  PictureSizes sizes;
  std::vector<Guarded> pictures, alphas, streams;
  std::unique_ptr<Guarded> mask;
  uint8_t* streamPointers[kVideoStreamCount];
};

}  // namespace vexo::test
