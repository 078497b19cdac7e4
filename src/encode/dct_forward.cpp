/*
 * Builds, once, an analysis basis from the decoder's inverse and per-quantiser reciprocals.
 * ForwardDct projects a block onto that basis, rows first, then columns. Quantise scales the terms
 * by the reciprocals and truncates after a threshold offset. CoefficientBits reduces magnitudes to
 * highest bit planes and runs video::CoefficientPlanes with CountDecisions, which answers each
 * decision from those planes and adds its cost.
 */
#include "encode/dct_forward.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "video/group_walk.h"
#include "video/tables.h"

namespace vexo::encode {

namespace {

// The decoder's one-dimensional inverse with its 11-bit factors taken as real numbers.
void InverseRow(const double* x, double* out) {
  auto m = [](double a, double c) { return a * c / 2048; };
  const double tmp10 = x[0] + x[4], tmp11 = x[0] - x[4], tmp13 = x[2] + x[6];
  const double tmp12 = m(x[2] - x[6], 2896) - tmp13;
  const double e0 = tmp10 + tmp13, e3 = tmp10 - tmp13, e1 = tmp11 + tmp12, e2 = tmp11 - tmp12;
  const double z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
  const double o0 = z11 + z13, z5 = m(z10 + z12, 3784);
  const double o1 = m(z10, -5352) - o0 + z5;
  const double o2 = m(z11 - z13, 2896) - o1;
  const double o3 = m(z12, 2217) - z5 + o2;
  out[0] = e0 + o0;
  out[7] = e0 - o0;
  out[1] = e1 + o1;
  out[6] = e1 - o1;
  out[2] = e2 + o2;
  out[5] = e2 - o2;
  out[4] = e3 + o3;
  out[3] = e3 - o3;
}

struct Basis {
  // analysis[i][j]: the inverse's output j for input i alone, over its squared length, so that
  // a row's projection onto it is that input's value. The inverse's outputs are orthogonal.
  alignas(32) float analysisT[8][8];  // [j][i]
  // Per table and quantiser: 2048 x 256 / factor, the step from the projection to a coefficient.
  float reciprocal[2][16][64];
};

Basis BuildBasis() {
  Basis b{};
  for (int i = 0; i < 8; ++i) {
    double x[8] = {}, g[8];
    x[i] = 1;
    InverseRow(x, g);
    double norm = 0;
    for (double v : g) norm += v * v;
    // Dividing by the squared length makes the dot product of g with its own analysis row exactly
    // 1.
    for (int j = 0; j < 8; ++j) b.analysisT[j][i] = static_cast<float>(g[j] / norm);
  }
  const video::QuantTables& q = video::Quant();
  for (int t = 0; t < 16; ++t) {
    for (int k = 0; k < 64; ++k) {
      // 524288 is 2048 x 256; a factor of 16 gives a reciprocal of 32768.
      b.reciprocal[1][t][k] = static_cast<float>(524288.0 / q.intra[t][k]);
      b.reciprocal[0][t][k] = static_cast<float>(524288.0 / q.inter[t][k]);
    }
  }
  return b;
}

const Basis& TheBasis() {
  static const Basis basis = BuildBasis();
  return basis;
}

// Counts the bits of the coefficient walk instead of writing them. Groups start on multiples
// of four, so the highest bit plane of each four answers every group's question.
class CountDecisions {
 public:
  explicit CountDecisions(const int32_t* top) : top_(top) {
    for (int i = 0; i < 16; ++i)
      four_[i] = std::max({top[4 * i], top[4 * i + 1], top[4 * i + 2], top[4 * i + 3]});
  }
  uint32_t Planes() {
    bits += 4;
    // The result is one more than the highest plane of any coefficient.
    return static_cast<uint32_t>(*std::max_element(four_, four_ + 16) + 1);
  }
  uint32_t Quiet(const uint8_t* entries, uint32_t n, uint32_t level) {
    uint32_t quiet = 0;
    while (quiet < n && !Fires(entries[quiet] & 3u, entries[quiet] >> 2, level)) ++quiet;
    bits += quiet;
    return quiet;
  }
  bool Group(uint32_t mode, uint32_t k, uint32_t level) {
    ++bits;
    return Fires(mode, k, level);
  }
  bool Defer(uint32_t j, uint32_t level) {
    ++bits;
    // One bit; a coefficient is deferred while its highest plane is still below level.
    return top_[j] < static_cast<int32_t>(level);
  }
  bool Negative(uint32_t) {
    ++bits;
    // The sign costs one bit whatever its value, so false serves for every coefficient.
    return false;
  }
  bool Refine(uint32_t, uint32_t) { return false; }
  uint32_t Magnitude(uint32_t, uint32_t level) {
    bits += level;
    return 0;
  }
  uint32_t bits = 0;

 private:
  bool Fires(uint32_t mode, uint32_t k, uint32_t level) const {
    static constexpr uint32_t kFours[4] = {5, 4, 1, 0};
    // A single coefficient fires once its highest plane reaches level; other modes check
    // kFours[mode] consecutive fours starting at k / 4.
    if (mode == video::kSingle) return top_[k] >= static_cast<int32_t>(level);
    const int32_t* first = four_ + k / 4;
    return *std::max_element(first, first + kFours[mode]) >= static_cast<int32_t>(level);
  }

  const int32_t* top_;
  int32_t four_[16];
};

}  // namespace

void ForwardDct(const int16_t* s, float* terms) {
  const Basis& b = TheBasis();
  float rows[8][8];
  for (int y = 0; y < 8; ++y) {
    float acc[8] = {};
    for (int x = 0; x < 8; ++x) {
      const float v = s[8 * y + x];
      // Row pass: acc[u] is row y projected onto basis vector u.
      for (int u = 0; u < 8; ++u) acc[u] += v * b.analysisT[x][u];
    }
    std::copy_n(acc, 8, rows[y]);
  }
  for (int v = 0; v < 8; ++v) {
    float acc[8] = {};
    for (int y = 0; y < 8; ++y) {
      // Column pass over the row results, so terms[8v + u] holds vertical frequency v and
      // horizontal u.
      const float a = b.analysisT[y][v];
      for (int u = 0; u < 8; ++u) acc[u] += a * rows[y][u];
    }
    std::copy_n(acc, 8, terms + 8 * v);
  }
}

uint32_t Quantise(const float* terms, bool intra, uint32_t q, float threshold, int16_t* c) {
  const float* r = TheBasis().reciprocal[intra ? 1 : 0][q & 15];
  c[0] = static_cast<int16_t>(std::clamp(std::lround(terms[0] * r[0]), -32767L, 32767L));
  uint32_t nonZero = 0;
  for (int k = 1; k < 64; ++k) {
    const float v = terms[k] * r[k];
    // Adding 1 - threshold before truncating rounds up at the threshold: with 0.7, 2.6 becomes 2.9
    // and stays 2, while 2.7 reaches 3. The cap applies before the int cast.
    const float m = std::min(std::fabs(v) + (1.0f - threshold), 32767.0f);
    const int32_t level = static_cast<int32_t>(m);
    // The sign is restored after truncating the magnitude, so rounding is symmetric about zero.
    c[k] = static_cast<int16_t>(v < 0 ? -level : level);
    nonZero += level != 0;
  }
  return nonZero;
}

uint32_t CoefficientBits(const int16_t* coefficients) {
  int32_t top[64];
  bool any = false;
  // top[0] is -1, so the DC never fires in the walk.
  top[0] = -1;
  for (int j = 1; j < 64; ++j) {
    const uint32_t m = static_cast<uint32_t>(std::abs(coefficients[video::kCoefficientScan[j]]));
    // bit_width minus 1 is the highest set plane: 5 gives 2, 0 gives -1.
    top[j] = std::bit_width(m) - 1;
    any = any || m != 0;
  }
  // An all-zero block costs the same 4 bits that Planes charges, without running the walk.
  if (!any) return 4;
  CountDecisions count(top);
  int16_t decoded[64];
  video::CoefficientPlanes(count, decoded);
  return count.bits;
}

}  // namespace vexo::encode
