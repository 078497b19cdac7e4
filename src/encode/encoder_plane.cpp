#include "encode/encoder_plane.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "encode/dct_forward.h"
#include "video/idct.h"
#include "video/tables.h"

namespace vexo::encode {

using namespace video;

namespace {

constexpr float kMultiplier[16] = {1, 4.0f / 3, 5.0f / 3, 2,  8.0f / 3, 3.5f, 4,  5,
                                   6, 8,        12,       17, 22,       28,   34, 44};
// Squared error per bit at which quantiser multiplier m is about right: lambda = kappa x m^2.
constexpr float kKappa = 0.32f;
constexpr float kIntraThreshold = 0.60f;  // rounding thresholds of the quantiser
constexpr float kInterThreshold = 0.70f;
// Motion is searched by absolute differences, where a bit weighs about the root of lambda.
constexpr float kSadScale = 0.5f;
// A block row whose horizontal (or vertical) displacements all agree sends them as one fill of
// that stream: each then costs a share of the chunk's count, fill bit and value, about 16 bits.
// In a row held to one value, any other costs its own code and spoils the fill, which is priced
// as nearly forbidden.
constexpr float kFillChunkBits = 16;
constexpr float kRowLeaveBits = 40;
// A row is weighed for holding when this share of the blocks sampled (every kRowStep-th) want
// the same value; the error holding adds counts this much against the bits.
constexpr float kRowAgreement = 0.4f;
constexpr float kRowWorse = 1.3f;
constexpr uint32_t kRowStep = 4;
constexpr int kNoTarget = 100;
constexpr float kInfinity = std::numeric_limits<float>::max();

uint32_t QuantiserFor(float lambda) {
  const float m = std::sqrt(lambda / kKappa);
  uint32_t best = 0;
  for (uint32_t q = 1; q < 16; ++q) {
    if (std::fabs(std::log(kMultiplier[q] / m)) < std::fabs(std::log(kMultiplier[best] / m)))
      best = q;
  }
  return best;
}

float BitsOf(uint32_t n, uint32_t total, float ceiling) {
  return std::clamp(-std::log2((n + 0.5f) / (total + 1.0f)), 0.05f, ceiling);
}

// Bits of a DC value sent as a delta from the previous one of its kind in the plane.
float DcBits(int32_t value, int32_t previous) {
  if (previous == std::numeric_limits<int32_t>::min()) return 8;
  const uint32_t d = static_cast<uint32_t>(std::abs(value - previous));
  return 0.5f + static_cast<float>(std::bit_width(d)) + (d != 0 ? 1.0f : 0.0f);
}

uint32_t SsePacked(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t d = int32_t{a[i]} - b[i];
    sum += static_cast<uint32_t>(d * d);
  }
  return sum;
}

void Gather(const uint8_t* p, size_t pitch, uint8_t* out, uint32_t size) {
  for (uint32_t r = 0; r < size; ++r) std::memcpy(out + r * size, p + r * pitch, size);
}

// Two colours and a pattern for samples: the split at the mean, refined twice.
struct TwoColors {
  uint8_t c0 = 0, c1 = 0;
  uint8_t patterns[8] = {};
  uint32_t sse = 0;
};

TwoColors SplitTwo(const uint8_t* s) {
  uint32_t sum = 0;
  for (int i = 0; i < 64; ++i) sum += s[i];
  uint32_t threshold = (sum + 32) / 64;
  TwoColors t;
  for (int round = 0; round < 3; ++round) {
    uint32_t lo = 0, hi = 0, nlo = 0, nhi = 0;
    for (int i = 0; i < 64; ++i) {
      if (s[i] > threshold) {
        hi += s[i];
        ++nhi;
      } else {
        lo += s[i];
        ++nlo;
      }
    }
    t.c0 = static_cast<uint8_t>(nlo ? (lo + nlo / 2) / nlo : threshold);
    t.c1 = static_cast<uint8_t>(nhi ? (hi + nhi / 2) / nhi : threshold);
    threshold = (uint32_t{t.c0} + t.c1) / 2;
  }
  t.sse = 0;
  for (int r = 0; r < 8; ++r) {
    uint8_t bits = 0;
    for (int j = 0; j < 8; ++j) {
      const uint8_t v = s[8 * r + j];
      const int32_t d0 = int32_t{v} - t.c0, d1 = int32_t{v} - t.c1;
      if (d1 * d1 < d0 * d0) {
        bits |= static_cast<uint8_t>(1u << j);
        t.sse += static_cast<uint32_t>(d1 * d1);
      } else {
        t.sse += static_cast<uint32_t>(d0 * d0);
      }
    }
    t.patterns[r] = bits;
  }
  return t;
}

// Makes a choice ready for a new type. Only the fields of its type are read (each mode fills
// those), so the sample and coefficient arrays are left as they are.
void Clear(BlockChoice& c) {
  c.type = kSkip;
  c.subType = kFill;
  c.motionX = c.motionY = 0;
  c.quantiser = 0;
  c.limit = 127;
  c.residuePlanes = 0;
  c.runOrder = 0;
  c.runs.clear();
}

// Samples doubled into a 16 x 16 area (pitch 16).
void Double(const uint8_t* block, uint8_t* area) {
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 16; ++c) area[16 * r + c] = block[8 * (r / 2) + c / 2];
  }
}

// A plane is coded in bands of this many block rows (even, for the Scaled areas), each on its
// own: enough bands for every core at 1280x720 and above, few enough that the rows without a
// row above them to learn from cost nothing to speak of.
constexpr uint32_t kBandRows = 8;

// The bands of a plane being coded, and the next one to take.
struct Bands {
  std::atomic<uint32_t> next{0};
  uint32_t count = 0;
};

class BlockCoder {
 public:
  BlockCoder(const PlaneJob& job, const PlaneEffort& effort, const PlaneCosts& costs,
             PlaneChoice* choice, std::vector<uint8_t>* recon, std::vector<Motion>* motions,
             const std::vector<Motion>& previous)
      : job_(job),
        effort_(effort),
        costs_(costs),
        choice_(*choice),
        recon_(*recon),
        motions_(*motions),
        previous_(previous),
        quant_(Quant()),
        inter_(job.reference.data != nullptr),
        columns_(job.source.width / 8),
        rows_(job.source.height / 8) {
    const uint32_t q = QuantiserFor(job.lambda);
    for (int d = -effort.quantiserSpread; d <= effort.quantiserSpread; ++d) {
      const int t = static_cast<int>(q) + d;
      if (t >= 0 && t < 16) quantisers_[quantiserCount_++] = static_cast<uint8_t>(t);
    }
    search_ = effort.motion;
    search_.lambda = kSadScale * std::sqrt(job.lambda);
    for (int c = 0; c < 2; ++c) {
      for (int v = -15; v <= 15; ++v) baseBits_[c][v + 15] = costs.motion[c][std::abs(v)];
    }
    lastIntraDc_.assign(rows_, std::numeric_limits<int32_t>::min());
    lastInterDc_.assign(rows_, std::numeric_limits<int32_t>::min());
  }

  // Codes bands of block rows, taken in order from the plane's list, until none is left. A
  // band's blocks look at nothing coded in another band (the first row of a band has no row
  // above it for its displacement candidates), so the bands may be coded in any order on any
  // number of threads and the plane comes out the same.
  void Run(Bands* bands) {
    for (uint32_t k; (k = bands->next.fetch_add(1)) < bands->count;) {
      top_ = k * kBandRows;
      const uint32_t end = std::min(rows_, top_ + kBandRows);
      for (uint32_t by = top_; by < end; by += 2) {
        for (uint32_t dy = 0; dy < 2 && by + dy < end; ++dy) RowCosts(by + dy);
        for (uint32_t bx = 0; bx < columns_; bx += 2) Area(bx, by);
      }
    }
  }

  // Bits of each displacement (horizontal, then vertical) in block row by. A quick search of
  // some of the row's blocks finds the value of each component that most of them want. When
  // holding all the row's blocks to it adds less error than the codes it saves are worth, the
  // row keeps to it and that component's values go as one fill.
  void RowCosts(uint32_t by) {
    float(&bits)[2][31] = bits_[by & 1];
    int(&target)[2] = target_[by & 1];
    for (int c = 0; c < 2; ++c) {
      std::copy(std::begin(baseBits_[c]), std::end(baseBits_[c]), bits[c]);
      target[c] = kNoTarget;
    }
    if (!inter_) return;
    MotionSearch quick = search_;
    quick.xBits = bits[0];
    quick.yBits = bits[1];
    quick.exhaustive = false;
    quick.range = 0;
    quick.steps = std::min(quick.steps, 4u);
    uint32_t counts[2][31] = {}, n = 0;
    Motion last{};
    const PlaneView& src = job_.source;
    Motion found[512];
    uint32_t sads[512];
    for (uint32_t bx = 0; bx < columns_ && n < 512; bx += kRowStep, ++n) {
      const size_t at = size_t{by} * columns_ + bx;
      Motion candidates[3];
      uint32_t count = 0;
      candidates[count++] = last;
      if (at < previous_.size()) candidates[count++] = previous_[at];
      if (job_.hints) candidates[count++] = job_.hints[at];
      last = SearchMotion(src.At(8 * bx, 8 * by), src.pitch, job_.reference, 8 * bx, 8 * by,
                          {candidates, count}, quick, &sads[n]);
      found[n] = last;
      ++counts[0][last.x + 15];
      ++counts[1][last.y + 15];
    }
    if (n < 4) return;
    int wanted[2];
    bool hold[2] = {false, false};
    for (int c = 0; c < 2; ++c) {
      const uint32_t mode =
          static_cast<uint32_t>(std::max_element(counts[c], counts[c] + 31) - counts[c]);
      wanted[c] = static_cast<int>(mode) - 15;
      if (counts[c][mode] < kRowAgreement * n) continue;
      float held[31];
      for (int v = -15; v <= 15; ++v) held[v + 15] = v == wanted[c] ? 0.0f : 1e5f;
      MotionSearch kept = quick;
      (c == 0 ? kept.xBits : kept.yBits) = held;
      float worse = 0, saved = 0;
      for (uint32_t i = 0; i < n; ++i) {
        const int value = c == 0 ? found[i].x : found[i].y;
        saved += bits[c][value + 15];
        if (value == wanted[c]) continue;
        const uint32_t bx = i * kRowStep;
        const Motion start = c == 0 ? Motion{static_cast<int8_t>(wanted[c]), found[i].y}
                                    : Motion{found[i].x, static_cast<int8_t>(wanted[c])};
        uint32_t sad = 0;
        SearchMotion(src.At(8 * bx, 8 * by), src.pitch, job_.reference, 8 * bx, 8 * by, {&start, 1},
                     kept, &sad);
        worse += static_cast<float>(sad) - static_cast<float>(sads[i]);
      }
      // In SAD units: what holding the row adds against what the sampled blocks' codes would
      // have cost, less the fill's count field.
      hold[c] = worse * kRowWorse <= search_.lambda * (saved - kFillChunkBits / kRowStep);
    }
    const float share = kFillChunkBits / static_cast<float>(columns_);
    for (int c = 0; c < 2; ++c) {
      if (counts[c][wanted[c] + 15] < kRowAgreement * n || !hold[c]) continue;
      target[c] = wanted[c];
      for (int v = -15; v <= 15; ++v)
        bits[c][v + 15] = v == wanted[c] ? share : bits[c][v + 15] + kRowLeaveBits;
    }
  }

 private:
  struct Trial {
    BlockChoice choice;
    uint8_t recon[64];
    float cost = kInfinity;
  };

  // A 16 x 16 area: its (up to four) blocks one by one, or one Scaled block for all of it.
  void Area(uint32_t bx, uint32_t by) {
    Trial blocks[4];
    float separate = 0;
    uint32_t n = 0;
    for (uint32_t dy = 0; dy < 2 && by + dy < rows_; ++dy) {
      for (uint32_t dx = 0; dx < 2 && bx + dx < columns_; ++dx, ++n) {
        Block(bx + dx, by + dy, &blocks[n]);
        separate += blocks[n].cost;
        Commit(bx + dx, by + dy, blocks[n]);
      }
    }
    if (effort_.scaled && n == 4) Scaled(bx, by, separate);
  }

  // Keeps a block's choice: reconstruction, values, and the running estimates.
  void Commit(uint32_t bx, uint32_t by, const Trial& t) {
    BlockChoice& c = choice_.At(bx, by);
    c = t.choice;
    const size_t pitch = job_.source.width;
    for (int r = 0; r < 8; ++r)
      std::memcpy(&recon_[(8 * by + r) * pitch + 8 * bx], t.recon + 8 * r, 8);
    motions_[by * columns_ + bx] = HasMotion(c.type) ? Motion{c.motionX, c.motionY} : Motion{};
    if (c.type == kIntra) lastIntraDc_[by] = c.coefficients[0];
    if (c.type == kInter) lastInterDc_[by] = c.coefficients[0];
  }

  // Bits of each type for the block at (bx, by), given the type sent just before it in the row.
  const std::array<float, 10>& TypeBits(uint32_t bx, uint32_t by) const {
    return bx == 0 ? costs_.type : costs_.typeAfter[choice_.At(bx - 1, by).type];
  }

  static bool HasMotion(uint8_t type) {
    return type == kMotion || type == kResidue || type == kInter;
  }

  float MotionBits(Motion m, uint32_t by) const {
    return bits_[by & 1][0][m.x + 15] + bits_[by & 1][1][m.y + 15];
  }

  void Consider(Trial* best, const Trial& t) {
    if (t.cost < best->cost) *best = t;
  }

  // The best coding of the 8 x 8 block at block column bx, row by.
  void Block(uint32_t bx, uint32_t by, Trial* best) {
    const uint32_t x = 8 * bx, y = 8 * by;
    const PlaneView& src = job_.source;
    uint8_t s[64];
    Gather(src.At(x, y), src.pitch, s, 8);
    uint32_t sum = 0;
    for (uint8_t v : s) sum += v;
    const float lambda = job_.lambda;
    Trial& t = scratch_[0];
    const std::array<float, 10>& typeBits = TypeBits(bx, by);

    // Fill: one colour.
    Clear(t.choice);
    t.choice.type = kFill;
    t.choice.colors[0] = static_cast<uint8_t>((sum + 32) / 64);
    std::memset(t.recon, t.choice.colors[0], 64);
    const uint32_t fillSse = SsePacked(s, t.recon, 64);
    t.cost = static_cast<float>(fillSse) + lambda * (typeBits[kFill] + costs_.color);
    Consider(best, t);

    uint32_t predictionSse = 0xFFFFFFFF;
    if (inter_) {
      const PlaneView& ref = job_.reference;
      // Skip: the block where it was.
      Clear(t.choice);
      t.choice.type = kSkip;
      Gather(ref.At(x, y), ref.pitch, t.recon, 8);
      predictionSse = SsePacked(s, t.recon, 64);
      t.cost = static_cast<float>(predictionSse) + lambda * typeBits[kSkip];
      Consider(best, t);

      // Motion: the best displacement found.
      Motion candidates[6];
      uint32_t count = 0;
      const size_t at = size_t{by} * columns_ + bx;
      if (bx > 0) candidates[count++] = motions_[at - 1];
      if (by > top_) candidates[count++] = motions_[at - columns_];
      if (by > top_ && bx + 1 < columns_) candidates[count++] = motions_[at - columns_ + 1];
      if (at < previous_.size()) candidates[count++] = previous_[at];
      if (job_.hints) candidates[count++] = job_.hints[at];
      const int* target = target_[by & 1];
      if ((target[0] != kNoTarget || target[1] != kNoTarget) && count > 0) {
        candidates[count++] =
            Motion{static_cast<int8_t>(target[0] != kNoTarget ? target[0] : candidates[0].x),
                   static_cast<int8_t>(target[1] != kNoTarget ? target[1] : candidates[0].y)};
      }
      search_.xBits = bits_[by & 1][0];
      search_.yBits = bits_[by & 1][1];
      uint32_t sad = 0;
      const Motion m =
          SearchMotion(src.At(x, y), src.pitch, ref, x, y, {candidates, count}, search_, &sad);
      uint8_t pred[64];
      Gather(ref.At(x + m.x, y + m.y), ref.pitch, pred, 8);
      const float motionBits = MotionBits(m, by);
      if (!(m == Motion{})) {
        Clear(t.choice);
        t.choice.type = kMotion;
        t.choice.motionX = m.x;
        t.choice.motionY = m.y;
        std::memcpy(t.recon, pred, 64);
        const uint32_t sse = SsePacked(s, pred, 64);
        predictionSse = std::min(predictionSse, sse);
        t.cost = static_cast<float>(sse) + lambda * (typeBits[kMotion] + motionBits);
        Consider(best, t);
      }

      // Inter: the displaced block plus a transform of the difference.
      const float interFloor = lambda * (typeBits[kInter] + motionBits + 9);
      if (best->cost > interFloor) {
        int16_t d[64];
        for (int i = 0; i < 64; ++i) d[i] = static_cast<int16_t>(s[i] - pred[i]);
        float terms[64];
        ForwardDct(d, terms);
        Transform(terms, false, pred, s, 64, typeBits[kInter] + motionBits, lastInterDc_[by], best);
        SetMotion(best, kInter, m);
      }

      // Residue: small differences sent exactly, or by their signs; where the prediction is
      // poor a transform does better, so only near misses are tried unless effort allows.
      const bool nearMiss = predictionSse <= 64 || effort_.alwaysIntra;
      if (effort_.residue && nearMiss &&
          best->cost > lambda * (typeBits[kResidue] + motionBits + 12)) {
        Residue(s, pred, m, motionBits, typeBits[kResidue], best);
      }
    }

    // Intra: a transform of the block itself.
    const float intraFloor = lambda * (typeBits[kIntra] + 9);
    if (best->cost > intraFloor &&
        (!inter_ || effort_.alwaysIntra || fillSse < 2 * predictionSse)) {
      int16_t v[64];
      for (int i = 0; i < 64; ++i) v[i] = s[i];
      float terms[64];
      ForwardDct(v, terms);
      Transform(terms, true, nullptr, s, 64, typeBits[kIntra], lastIntraDc_[by], best);
    }

    if (effort_.patterns && best->cost > 0)
      Lossless(s, fillSse, !inter_ || effort_.alwaysIntra, typeBits, best);
  }

  static void SetMotion(Trial* best, uint8_t type, Motion m) {
    if (best->choice.type == type) {
      best->choice.motionX = m.x;
      best->choice.motionY = m.y;
    }
  }

  // Intra (pred null) or Inter coding of terms at each quantiser tried; area 64 codes a block,
  // 256 a Scaled area (an intra block doubled).
  void Transform(const float* terms, bool intra, const uint8_t* pred, const uint8_t* s,
                 uint32_t area, float baseBits, int32_t previousDc, Trial* best) {
    const auto& tables = intra ? quant_.intra : quant_.inter;
    for (uint32_t i = 0; i < quantiserCount_; ++i) {
      const uint32_t q = quantisers_[i];
      Trial& t = scratch_[1];
      Clear(t.choice);
      t.choice.type = intra ? kIntra : kInter;
      t.choice.quantiser = static_cast<uint8_t>(q);
      int16_t* c = t.choice.coefficients;
      Quantise(terms, intra, q, intra ? kIntraThreshold : kInterThreshold, c);
      // The first DC of a chunk has 11 bits (intra) or 10 and a sign (inter).
      c[0] = static_cast<int16_t>(intra ? std::clamp<int32_t>(c[0], 0, 2047)
                                        : std::clamp<int32_t>(c[0], -1023, 1023));
      uint8_t out[256];
      float bits = baseBits + 4 + DcBits(c[0], previousDc) + static_cast<float>(CoefficientBits(c));
      uint32_t sse;
      if (area == 256) {
        IdctPutScaled(out, 16, c, tables[q]);
        sse = SsePacked(s, out, 256);
        t.cost = static_cast<float>(sse) + job_.lambda * bits;
        if (t.cost < best->cost) {
          best->choice = t.choice;
          best->cost = t.cost;
          std::memcpy(scaledRecon_, out, 256);
        }
        continue;
      }
      if (intra) {
        IdctPut(out, 8, c, tables[q]);
      } else {
        IdctAdd(out, 8, c, tables[q], pred);
      }
      sse = SsePacked(s, out, 64);
      t.cost = static_cast<float>(sse) + job_.lambda * bits;
      std::memcpy(t.recon, out, 64);
      Consider(best, t);
    }
  }

  void Residue(const uint8_t* s, const uint8_t* pred, Motion m, float motionBits, float typeCost,
               Trial* best) {
    int8_t exact[64], signs[64];
    uint32_t widest = 0, nonZero = 0, signSse = 0;
    for (int j = 0; j < 64; ++j) {
      const uint8_t n = kCoefficientScan[j];
      const int32_t d = int32_t{s[n]} - pred[n];
      const uint32_t a = static_cast<uint32_t>(std::abs(d));
      widest = std::max(widest, a);
      nonZero += a != 0;
      signSse += a ? (a - 1) * (a - 1) : 0;
      exact[j] = static_cast<int8_t>(std::clamp(d, -127, 127));
      signs[j] = static_cast<int8_t>((d > 0) - (d < 0));
    }
    if (widest == 0) return;
    // Every non-zero difference costs at least its flag and its sign.
    const float floorBits = typeCost + motionBits + 7 + 3 + 2.0f * nonZero;
    auto attempt = [&](const int8_t* residue, uint32_t planes, uint32_t sse) {
      if (static_cast<float>(sse) + job_.lambda * floorBits >= best->cost) return;
      BitWriter w;
      int8_t decoded[64];
      if (!WriteResidue(w, residue, 127, decoded, planes)) return;
      Trial& t = scratch_[2];
      Clear(t.choice);
      t.choice.type = kResidue;
      t.choice.motionX = m.x;
      t.choice.motionY = m.y;
      t.choice.limit = 127;
      t.choice.residuePlanes = static_cast<uint8_t>(planes);
      std::memcpy(t.choice.residue, residue, 64);
      AddResidue(t.recon, 8, decoded, pred);
      const float bits = typeCost + motionBits + 7 + static_cast<float>(w.BitCount());
      t.cost = static_cast<float>(SsePacked(s, t.recon, 64)) + job_.lambda * bits;
      Consider(best, t);
    };
    if (widest <= 7 && ResidueUpdates(exact) <= 128) attempt(exact, 0, 0);
    attempt(signs, 1, signSse);
  }

  // Pattern (two colours), Raw (every sample) and Run (runs of colours along an order).
  void Lossless(const uint8_t* s, uint32_t fillSse, bool thorough,
                const std::array<float, 10>& typeBits, Trial* best) {
    const float lambda = job_.lambda;
    const float patternBits = typeBits[kPattern] + 2 * costs_.color + 8 * costs_.patternByte;
    // Two colours pay where a block has little besides an edge: well predicted blocks are left.
    if (fillSse > 0 && lambda * patternBits < best->cost &&
        (thorough || best->cost > 2 * lambda * patternBits)) {
      const TwoColors two = SplitTwo(s);
      Trial& t = scratch_[2];
      Clear(t.choice);
      t.choice.type = kPattern;
      t.choice.colors[0] = two.c0;
      t.choice.colors[1] = two.c1;
      std::memcpy(t.choice.patterns, two.patterns, 8);
      for (int r = 0; r < 8; ++r) {
        for (int j = 0; j < 8; ++j)
          t.recon[8 * r + j] = (two.patterns[r] >> j) & 1 ? two.c1 : two.c0;
      }
      t.cost = static_cast<float>(two.sse) + lambda * patternBits;
      Consider(best, t);
    }
    const float rawCost = lambda * (typeBits[kRaw] + 64 * costs_.color);
    if (rawCost < best->cost) {
      Trial& t = scratch_[2];
      Clear(t.choice);
      t.choice.type = kRaw;
      std::memcpy(t.choice.colors, s, 64);
      std::memcpy(t.recon, s, 64);
      t.cost = rawCost;
      Consider(best, t);
    }
    // Runs pay off only where few colours repeat along some order.
    uint64_t seen[4] = {};
    uint32_t distinct = 0;
    for (int i = 0; i < 64 && distinct <= 8; ++i) {
      uint64_t& w = seen[s[i] >> 6];
      const uint64_t bit = uint64_t{1} << (s[i] & 63);
      distinct += (w & bit) == 0;
      w |= bit;
    }
    if (distinct > 8 || lambda * (typeBits[kRun] + 4 + distinct * costs_.color) >= best->cost)
      return;
    for (uint8_t order = 0; order < 16; ++order) {
      uint8_t seq[64];
      uint32_t changes = 0;
      for (int i = 0; i < 64; ++i) {
        seq[i] = s[kRunPatterns[order][i]];
        changes += i > 0 && seq[i] != seq[i - 1];
      }
      // Each stretch of one colour takes at least one colour.
      if (lambda * (typeBits[kRun] + 4 + (changes + 1) * costs_.color) >= best->cost) continue;
      const std::vector<RunSegment> runs = RunSegmentsFor(seq);
      uint32_t colors = 0, at = 0;
      for (const RunSegment& r : runs) {
        colors += r.same ? 1 : r.length;
        at += r.length;
      }
      colors += at == 63;
      const float bits = typeBits[kRun] + 4 +
                         static_cast<float>(runs.size()) * (1 + costs_.runSymbol) +
                         static_cast<float>(colors) * costs_.color;
      if (lambda * bits < best->cost) {
        Clear(best->choice);
        best->choice.type = kRun;
        best->choice.runOrder = order;
        std::memcpy(best->choice.colors, s, 64);
        std::memcpy(best->recon, s, 64);
        best->cost = lambda * bits;
      }
    }
  }

  // One Scaled block for the 16 x 16 area at block (bx, by) replaces the four blocks just
  // committed when it costs less than they do together.
  void Scaled(uint32_t bx, uint32_t by, float separate) {
    const PlaneView& src = job_.source;
    uint8_t s[256], half[64];
    Gather(src.At(8 * bx, 8 * by), src.pitch, s, 16);
    uint32_t sum = 0;
    for (int r = 0; r < 8; ++r) {
      for (int c = 0; c < 8; ++c) {
        const uint32_t v = s[32 * r + 2 * c] + s[32 * r + 2 * c + 1] + s[32 * r + 16 + 2 * c] +
                           s[32 * r + 17 + 2 * c];
        half[8 * r + c] = static_cast<uint8_t>((v + 2) / 4);
        sum += v;
      }
    }
    const float lambda = job_.lambda;
    const float typeBits = TypeBits(bx, by)[kScaled] + TypeBits(bx, by + 1)[kScaled];
    Trial best;
    best.cost = separate;
    bool chosen = false;

    // Fill.
    const uint8_t mean = static_cast<uint8_t>((sum + 128) / 256);
    uint8_t area[256];
    std::memset(area, mean, 256);
    float cost = static_cast<float>(SsePacked(s, area, 256)) +
                 lambda * (typeBits + costs_.subType[kFill] + costs_.color);
    if (cost < best.cost) {
      best.cost = cost;
      Clear(best.choice);
      best.choice.subType = kFill;
      best.choice.colors[0] = mean;
      std::memcpy(scaledRecon_, area, 256);
      chosen = true;
    }
    // Intra at half resolution.
    if (best.cost > lambda * (typeBits + costs_.subType[kIntra] + 9)) {
      int16_t v[64];
      for (int i = 0; i < 64; ++i) v[i] = half[i];
      float terms[64];
      ForwardDct(v, terms);
      Trial& t = scratch_[2];
      t.cost = best.cost;
      Transform(terms, true, nullptr, s, 256, typeBits + costs_.subType[kIntra], lastIntraDc_[by],
                &t);
      if (t.cost < best.cost) {
        best.cost = t.cost;
        best.choice = t.choice;
        best.choice.subType = kIntra;
        chosen = true;
      }
    }
    // Two colours at half resolution.
    if (effort_.patterns) {
      const TwoColors two = SplitTwo(half);
      uint8_t block[64];
      for (int r = 0; r < 8; ++r) {
        for (int j = 0; j < 8; ++j) block[8 * r + j] = (two.patterns[r] >> j) & 1 ? two.c1 : two.c0;
      }
      Double(block, area);
      cost = static_cast<float>(SsePacked(s, area, 256)) +
             lambda *
                 (typeBits + costs_.subType[kPattern] + 2 * costs_.color + 8 * costs_.patternByte);
      if (cost < best.cost) {
        best.cost = cost;
        Clear(best.choice);
        best.choice.subType = kPattern;
        best.choice.colors[0] = two.c0;
        best.choice.colors[1] = two.c1;
        std::memcpy(best.choice.patterns, two.patterns, 8);
        std::memcpy(scaledRecon_, area, 256);
        chosen = true;
      }
    }
    if (!chosen) return;
    best.choice.type = kScaled;
    for (uint32_t dy = 0; dy < 2; ++dy) {
      for (uint32_t dx = 0; dx < 2; ++dx) {
        BlockChoice& c = choice_.At(bx + dx, by + dy);
        if (dx == 0 && dy == 0) {
          c = best.choice;
        } else {
          Clear(c);
          c.type = kScaled;
        }
        motions_[(by + dy) * columns_ + bx + dx] = Motion{};
      }
    }
    const size_t pitch = src.width;
    for (int r = 0; r < 16; ++r)
      std::memcpy(&recon_[(8 * by + r) * pitch + 8 * bx], scaledRecon_ + 16 * r, 16);
    if (best.choice.subType == kIntra) lastIntraDc_[by] = best.choice.coefficients[0];
  }

  const PlaneJob& job_;
  const PlaneEffort& effort_;
  const PlaneCosts& costs_;
  PlaneChoice& choice_;
  std::vector<uint8_t>& recon_;
  std::vector<Motion>& motions_;
  const std::vector<Motion>& previous_;
  float baseBits_[2][31] =
      {};  // bits of each component's code (horizontal, vertical), by value + 15
  // The same in the even and odd block row of the areas being coded, for each component, and
  // the value each row's component is held to.
  float bits_[2][2][31] = {};
  int target_[2][2] = {{kNoTarget, kNoTarget}, {kNoTarget, kNoTarget}};
  const QuantTables& quant_;
  const bool inter_;
  const uint32_t columns_, rows_;
  uint32_t top_ = 0;  // the first block row of the band being coded
  MotionSearch search_;
  uint8_t quantisers_[16] = {};
  uint32_t quantiserCount_ = 0;
  std::vector<int32_t> lastIntraDc_, lastInterDc_;  // per block row
  uint8_t scaledRecon_[256] = {};
  Trial
      scratch_[3];  // trials of the block being chosen (0), of its transform (1), of a residue (2)
};

}  // namespace

PlaneCosts::PlaneCosts() {
  type.fill(4);
  for (auto& row : typeAfter) row.fill(4);
  subType.fill(3);
  for (uint32_t m = 0; m < 16; ++m) {
    motion[0][m] = motion[1][m] = static_cast<float>(m == 0 ? 1 : 2 + 2 * std::bit_width(m));
  }
}

void PlaneEncoder::Encode(const PlaneJob& job, const PlaneEffort& effort, PlaneChoice* choice,
                          std::vector<uint8_t>* recon, WorkerPool* pool) {
  const uint32_t columns = job.source.width / 8, rows = job.source.height / 8;
  previousMotions_.swap(motions_);
  motions_.assign(size_t{columns} * rows, Motion{});
  if (previousMotions_.size() != motions_.size())
    previousMotions_.assign(motions_.size(), Motion{});
  recon->resize(size_t{job.source.width} * job.source.height);
  Bands bands;
  bands.count = (rows + kBandRows - 1) / kBandRows;
  auto code = [&](uint32_t) {
    BlockCoder coder(job, effort, costs_, choice, recon, &motions_, previousMotions_);
    coder.Run(&bands);
  };
  if (pool && pool->size() > 1 && bands.count > 1) {
    pool->Run(code);
  } else {
    code(0);
  }
  Tally(*choice);
}

void PlaneEncoder::Tally(const PlaneChoice& choice) {
  tally_ = PlaneTally{};
  auto colors = [&](const uint8_t* c, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
      ++tally_.colorHigh[c[i] >> 4];
      ++tally_.colorLow[c[i] & 15];
    }
    tally_.colors += n;
  };
  for (uint32_t r = 0; r < choice.height / 8; ++r) {
    // A component whose values all agree along the row (12 or more of them: the plane writer
    // sends those as a fill) takes no codes, so it says nothing of the codes' lengths.
    bool coded[2] = {false, false};
    int first[2] = {kNoTarget, kNoTarget};
    uint32_t moving = 0;
    for (uint32_t c = 0; c < choice.width / 8; ++c) {
      const BlockChoice& b = choice.At(c, r);
      if (!(b.type == kMotion || b.type == kResidue || b.type == kInter)) continue;
      const int v[2] = {b.motionX, b.motionY};
      for (int k = 0; k < 2; ++k) {
        if (moving == 0) first[k] = v[k];
        coded[k] = coded[k] || v[k] != first[k];
      }
      ++moving;
    }
    if (moving < 12) coded[0] = coded[1] = true;
    for (uint32_t c = 0; c < choice.width / 8; ++c) {
      const BlockChoice& b = choice.At(c, r);
      ++tally_.types[b.type];
      // A Scaled area is sent once per row, at its left column.
      const bool sent = b.type != kScaled || c % 2 == 0;
      if (c > 0 && sent) ++tally_.typeAfter[choice.At(c - 1, r).type][b.type];
      uint8_t content = b.type;
      if (b.type == kScaled) {
        // The encoder starts areas on even columns and rows only.
        if (r % 2 != 0 || c % 2 != 0) continue;
        ++tally_.subTypes[b.subType];
        content = b.subType;
      }
      if (b.type == kMotion || b.type == kResidue || b.type == kInter) {
        if (coded[0]) ++tally_.motion[0][std::abs(b.motionX)];
        if (coded[1]) ++tally_.motion[1][std::abs(b.motionY)];
      }
      if (content == kFill) colors(b.colors, 1);
      if (content == kPattern) colors(b.colors, 2);
      if (content == kRaw || content == kRun) colors(b.colors, 64);
    }
  }
}

void PlaneEncoder::Learn() {
  auto sum = [](const auto& a) { return std::accumulate(a.begin(), a.end(), 0u); };
  const uint32_t types = sum(tally_.types), subTypes = sum(tally_.subTypes);
  for (uint32_t t = 0; t < 10; ++t) {
    // No code of a tree is longer than 7 bits.
    costs_.type[t] = BitsOf(tally_.types[t], types, 7);
    costs_.subType[t] = BitsOf(tally_.subTypes[t], subTypes, 8);
  }
  for (uint32_t p = 0; p < 10; ++p) {
    const uint32_t after = sum(tally_.typeAfter[p]);
    const uint32_t same = tally_.typeAfter[p][p];
    for (uint32_t t = 0; t < 10; ++t) {
      // Leaving a run costs the change itself and the new type's code.
      costs_.typeAfter[p][t] =
          t == p ? BitsOf(same, after, 7)
                 : std::min(8.0f, BitsOf(after - same, after, 7) + costs_.type[t]);
    }
  }
  // Each component has its own stream and code tree.
  for (int c = 0; c < 2; ++c) {
    const std::array<uint32_t, 16>& t = tally_.motion[c];
    const uint32_t motion = sum(t);
    for (uint32_t m = 0; m < 16; ++m) {
      const float bits = BitsOf(t[m], motion, 7) + (m != 0 ? 1.0f : 0.0f);
      costs_.motion[c][m] = std::max(bits, 1.0f);  // no code is shorter than a bit
    }
  }
  if (tally_.colors >= 16) {
    auto entropy = [&](const std::array<uint32_t, 16>& h) {
      float e = 0;
      for (uint32_t n : h) {
        if (n) e -= n * std::log2(static_cast<float>(n) / tally_.colors);
      }
      return e / tally_.colors;
    };
    costs_.color = std::clamp(entropy(tally_.colorHigh) + entropy(tally_.colorLow), 2.0f, 8.0f);
  }
}

}  // namespace vexo::encode
