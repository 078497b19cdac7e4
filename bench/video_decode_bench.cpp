// Video decoding speed: a 30-frame pan over a textured picture (smooth areas, edges, fine
// detail, noise), laid out by the frame writer with a mix of block types a simple encoder
// would choose: Fill and Scaled areas where flat, Pattern on two-level blocks, Intra on the
// key frame, Motion, Skip, Inter and Residue on the others, a sprinkle of Run and Raw. Frames
// decode in order through two alternating buffers; "fps" is frames decoded per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <random>
#include <vector>

#include "encode/video_writer.h"
#include "vexo/video.h"
#include "video/tables.h"

namespace {

using vexo::encode::BlockChoice;
using vexo::encode::PlaneChoice;
namespace video = vexo::video;

// Thirty frames: one key frame, then 29 predicted from the frame before.
constexpr int kFrames = 30;

// The source: a wide procedural picture sampled through a window that pans by (4, 2) a frame,
// with a patch whose texture turns from frame to frame (what motion cannot predict).
double Scene(double x, double y, int plane, int frame) {
  // Sum of four layers. A smooth wave, and diagonal stripes with period 160 along x + 0.7y (±30 on
  // luma, ±12 on chroma). Fine ripples only where x > 600 and y > 200. A turning texture inside a
  // circle of radius 150.
  const double smooth = 110 + 60 * std::sin(x / 97.0 + plane) * std::cos(y / 71.0);
  const double edge = (std::fmod(x + 0.7 * y, 160.0) < 80 ? 30 : -30) * (plane == 0 ? 1 : 0.4);
  const double detail = (x > 600 && y > 200) ? 25 * std::sin(x * 1.3) * std::sin(y * 1.1) : 0;
  // Source adds (4f, 2f) to x and y, so px reduces to x·scale − 300. The turning patch therefore
  // stays fixed in the window while everything else pans, and motion search finds no match for it.
  const double px = x - 4 * frame - 300, py = y - 2 * frame - 150;
  const double turning =
      px * px + py * py < 150 * 150
          ? 40 * std::sin(px / 9.0 * std::cos(frame / 5.0) + py / 7.0 * std::sin(frame / 5.0))
          : 0;
  return smooth + edge + detail + turning;
}

// Samples are row-major, width per row; At does no bounds check.
struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> samples;
  uint8_t At(uint32_t x, uint32_t y) const { return samples[size_t{y} * width + x]; }
};

// Chroma planes are half size, so they sample the scene at every second point. Values get unit
// Gaussian noise and are clamped to 1..255, so 0 never occurs; the cast truncates.
Picture Source(uint32_t width, uint32_t height, int plane, int frame, std::mt19937& rng) {
  std::normal_distribution<double> noise(0, 1.0);
  const double scale = plane == 0 ? 1 : 2;
  Picture p{width, height, std::vector<uint8_t>(size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const double v =
          Scene(x * scale + 4 * frame, y * scale + 2 * frame, plane, frame) + noise(rng);
      p.samples[size_t{y} * width + x] = static_cast<uint8_t>(std::clamp(v, 1.0, 255.0));
    }
  }
  return p;
}

// Sample responses of the transform to a unit coefficient, for projecting blocks onto it.
struct Basis {
  // shape[k][i]: what sample i (row-major, 8 per row) becomes when coefficient k is 1.
  double shape[64][64];
  // Sum of squares of shape[k], the divisor that turns a dot product into a coefficient.
  double norm[64];
};

// For each coefficient k (row v = k / 8, column u = k % 8), one input is set to table[k] / 2048.
// Columns go through the 8-point butterfly first, then rows. Dividing by 256 gives the response to
// a coefficient of 1 at that quantiser.
Basis MakeBasis(const uint32_t* table) {
  auto transform = [](const double* x, double* out) {
    const double tmp10 = x[0] + x[4], tmp11 = x[0] - x[4], tmp13 = x[2] + x[6];
    const double tmp12 = (x[2] - x[6]) * 2896 / 2048 - tmp13;
    const double e0 = tmp10 + tmp13, e3 = tmp10 - tmp13, e1 = tmp11 + tmp12, e2 = tmp11 - tmp12;
    const double z13 = x[5] + x[3], z10 = x[5] - x[3], z11 = x[1] + x[7], z12 = x[1] - x[7];
    const double o0 = z11 + z13, z5 = (z10 + z12) * 3784 / 2048;
    const double o1 = z10 * -5352 / 2048 - o0 + z5, o2 = (z11 - z13) * 2896 / 2048 - o1;
    const double o3 = z12 * 2217 / 2048 - z5 + o2;
    const double r[8] = {e0 + o0, e1 + o1, e2 + o2, e3 - o3, e3 + o3, e2 - o2, e1 - o1, e0 - o0};
    std::copy(r, r + 8, out);
  };
  Basis b{};
  for (int k = 0; k < 64; ++k) {
    double temp[64] = {}, col[8], out[8];
    for (int u = 0; u < 8; ++u) {
      double x[8] = {};
      for (int v = 0; v < 8; ++v) x[v] = (8 * v + u == k) ? table[k] / 2048.0 : 0;
      transform(x, col);
      for (int v = 0; v < 8; ++v) temp[8 * v + u] = col[v];
    }
    for (int v = 0; v < 8; ++v) {
      transform(temp + 8 * v, out);
      for (int u = 0; u < 8; ++u) b.shape[k][8 * v + u] = out[u] / 256;
    }
    for (double s : b.shape[k]) b.norm[k] += s * s;
  }
  return b;
}

// Coefficients whose transform comes near `block` (64 values, may be signed differences).
void Project(const Basis& basis, const double* block, int16_t* coefficients, int lowest,
             int highest) {
  // Each coefficient is fitted on its own (dot over norm), not jointly.
  for (int k = 0; k < 64; ++k) {
    double dot = 0;
    for (int i = 0; i < 64; ++i) dot += block[i] * basis.shape[k][i];
    // A dead zone, as encoders use, drops what is mostly noise.
    const double c = dot / basis.norm[k];
    // Rounding with 0.25 instead of 0.5 widens the zero zone. For example, 0.7 becomes floor(0.95)
    // = 0, and −1.8 becomes −2.
    const long rounded = static_cast<long>(std::copysign(std::floor(std::abs(c) + 0.25), c));
    coefficients[k] = static_cast<int16_t>(std::clamp(rounded, long{lowest}, long{highest}));
  }
}

class PlaneEncoder {
 public:
  // Both bases use the quantisation table row at kQuantiser, so coefficients match what Choose
  // writes into b.quantiser.
  PlaneEncoder()
      : intra_(MakeBasis(video::Quant().intra[kQuantiser])),
        inter_(MakeBasis(video::Quant().inter[kQuantiser])) {}

  // Choices for one plane of frame `frame`; `previous` is the source one frame before.
  void Choose(PlaneChoice& plane, const Picture& now, const Picture* previous, int dx, int dy,
              std::mt19937& rng) {
    // Whole 8×8 blocks only; Choose reads now at block positions, so now must cover columns × 8 by
    // rows × 8.
    const uint32_t columns = plane.width / 8, rows = plane.height / 8;
    std::vector<bool> covered(plane.blocks.size(), false);  // by a Scaled area
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t c = 0; c < columns; ++c) {
        if (covered[r * columns + c]) continue;
        BlockChoice& b = plane.At(c, r);
        double block[64];
        for (int i = 0; i < 64; ++i) block[i] = now.At(8 * c + i % 8, 8 * r + i / 8);
        const double mean = std::accumulate(block, block + 64, 0.0) / 64;
        double spread = 0;
        for (double v : block) spread = std::max(spread, std::abs(v - mean));
        // A 16×16 area starts on even rows and needs a block to the right and below. The three
        // blocks it absorbs are marked covered and skipped later.
        const bool areaFits = r % 2 == 0 && c + 1 < columns && r + 1 < rows;
        // Drawn for every uncovered block, even flat ones, so the random sequence depends only on
        // the block count.
        const uint32_t dice = rng() % 100;
        // Order of choice: Scaled Fill area, single Fill, then the dice gives Raw at 1%, Run at 2%
        // and Pattern at 2%. The rest become Intra on the key frame or are predicted.
        if (spread < 6 && areaFits && Flat(now, 8 * c, 8 * r, 16, mean)) {
          b.type = video::kScaled;
          b.subType = video::kFill;
          b.colors[0] = static_cast<uint8_t>(mean);
          for (uint32_t i : {r * columns + c + 1, (r + 1) * columns + c, (r + 1) * columns + c + 1})
            covered[i] = true;
        } else if (spread < 4) {
          b.type = video::kFill;
          b.colors[0] = static_cast<uint8_t>(mean);
        } else if (dice < 1) {
          Samples(b, block);
          b.type = video::kRaw;
        } else if (dice < 3) {
          Samples(b, block);
          // Each sample is compared with the already merged one before it. For example, 100, 105,
          // 110 becomes 100, 100, 110, which forms runs.
          for (int i = 1; i < 64; ++i) {
            if (std::abs(b.colors[i] - b.colors[i - 1]) < 8) b.colors[i] = b.colors[i - 1];
          }
          b.type = video::kRun;
        } else if (dice < 5) {
          // Two levels, half the spread either side of the mean. The low level is kept at 1 or
          // more, like Source's samples.
          b.type = video::kPattern;
          b.colors[0] = static_cast<uint8_t>(std::max(1.0, mean - spread / 2));
          b.colors[1] = static_cast<uint8_t>(std::min(255.0, mean + spread / 2));
          // Bit i % 8 of row i / 8 is set where the sample is above the mean. The |= relies on
          // patterns starting at zero.
          for (int i = 0; i < 64; ++i)
            b.patterns[i / 8] |= static_cast<uint8_t>((block[i] > mean) << (i % 8));
        } else if (!previous) {
          b.type = video::kIntra;
          b.quantiser = kQuantiser;
          Project(intra_, block, b.coefficients, -2000, 2000);
          // The DC coefficient is limited to 0..2047; the other coefficients to ±2000.
          b.coefficients[0] = static_cast<int16_t>(std::clamp<int>(b.coefficients[0], 0, 2047));
        } else {
          Predict(b, block, *previous, 8 * c, 8 * r, dx, dy, dice);
        }
      }
    }
  }

 private:
  static constexpr uint8_t kQuantiser = 6;

  // True when every sample of the size × size square at (x, y) lies within 6 of mean.
  static bool Flat(const Picture& p, uint32_t x, uint32_t y, uint32_t size, double mean) {
    for (uint32_t j = 0; j < size; ++j) {
      for (uint32_t i = 0; i < size; ++i) {
        if (std::abs(p.At(x + i, y + j) - mean) >= 6) return false;
      }
    }
    return true;
  }

  static void Samples(BlockChoice& b, const double* block) {
    for (int i = 0; i < 64; ++i) b.colors[i] = static_cast<uint8_t>(block[i]);
  }

  void Predict(BlockChoice& b, const double* block, const Picture& previous, uint32_t x, uint32_t y,
               int dx, int dy, uint32_t dice) {
    // The block is predicted from (x + dx, y + dy) in the previous source picture. If that square
    // leaves the picture, the block falls back to Intra.
    const int sx = static_cast<int>(x) + dx, sy = static_cast<int>(y) + dy;
    const bool inside = sx >= 0 && sy >= 0 && sx + 8 <= static_cast<int>(previous.width) &&
                        sy + 8 <= static_cast<int>(previous.height);
    double diff[64], error = 0;
    for (int i = 0; i < 64; ++i) {
      diff[i] = inside ? block[i] - previous.At(static_cast<uint32_t>(sx + i % 8),
                                                static_cast<uint32_t>(sy + i / 8))
                       : 255;
      // Mean absolute difference per sample, compared against 2.5 below.
      error += std::abs(diff[i]) / 64;
    }
    if (!inside) {
      b.type = video::kIntra;
      b.quantiser = kQuantiser;
      Project(intra_, block, b.coefficients, -2000, 2000);
      b.coefficients[0] = static_cast<int16_t>(std::clamp<int>(b.coefficients[0], 0, 2047));
      return;
    }
    b.motionX = static_cast<int8_t>(dx);
    b.motionY = static_cast<int8_t>(dy);
    if (error < 2.5) {
      // Skip needs a zero vector, which MakeMovie never passes, so still blocks become Motion.
      b.type = dx == 0 && dy == 0 ? video::kSkip : video::kMotion;
    } else if (dice < 20) {
      b.type = video::kResidue;
      for (int k = 0; k < 64; ++k) {
        // Residue entries are stored in coefficient scan order. Differences under 4 become 0, the
        // rest are clamped to ±127.
        const double d = diff[video::kCoefficientScan[k]];
        b.residue[k] =
            static_cast<int8_t>(std::abs(d) < 4 ? 0 : std::clamp(std::lround(d), -127l, 127l));
      }
      b.limit =
          static_cast<uint8_t>(std::min<uint32_t>(127, vexo::encode::ResidueUpdates(b.residue)));
    } else {
      b.type = video::kInter;
      b.quantiser = kQuantiser;
      // Inter codes the difference from the motion source, with the inter basis and ±1000 limits.
      Project(inter_, diff, b.coefficients, -1000, 1000);
    }
  }

  Basis intra_, inter_;
};

// One encoded picture per frame, plus the sizes the decoder needs for buffers.
struct Movie {
  PictureSizes sizes;
  uint32_t width, height;
  std::vector<std::vector<uint8_t>> frames;
};

Movie MakeMovie(uint32_t width, uint32_t height) {
  Movie m;
  m.width = width;
  m.height = height;
  PictureSizesCompute(width, height, &m.sizes);
  // Seeded with the width, so each size gets the same movie in every run.
  std::mt19937 rng(width);
  PlaneEncoder encoder;
  std::vector<Picture> previous;
  for (int f = 0; f < kFrames; ++f) {
    vexo::encode::FrameChoice choice = vexo::encode::MakeFrameChoice(width, height, false);
    PlaneChoice* planes[3] = {&choice.luma, &choice.chroma[0], &choice.chroma[1]};
    std::vector<Picture> now;
    for (int p = 0; p < 3; ++p) {
      now.push_back(Source(planes[p]->width, planes[p]->height, p, f, rng));
      // The scene moves left and up: the block's source sits that far right and down.
      const int dx = p == 0 ? 4 : 2, dy = p == 0 ? 2 : 1;
      // Frame 0 has no previous picture, which makes every predicted block Intra.
      encoder.Choose(*planes[p], now[p], f == 0 ? nullptr : &previous[p], dx, dy, rng);
    }
    // Swapped only after all three planes, so each plane predicts from the same plane one frame
    // earlier.
    previous = std::move(now);
    std::vector<uint8_t> data;
    std::string error;
    if (!vexo::encode::WriteFramePicture(choice, vexo::encode::FrameLayout{}, &data, &error)) {
      std::fprintf(stderr, "frame %d: %s\n", f, error.c_str());
      std::abort();
    }
    m.frames.push_back(std::move(data));
  }
  return m;
}

void DecodeFrames(benchmark::State& state) {
  const uint32_t width = static_cast<uint32_t>(state.range(0)),
                 height = static_cast<uint32_t>(state.range(1));
  // The movie is made before the timed loop, so encoding is not measured.
  const Movie movie = MakeMovie(width, height);
  const PictureSizes& s = movie.sizes;
  // Luma plus two quarter-size chroma planes, at the aligned size.
  const size_t picture = size_t{s.alignedWidth} * s.alignedHeight * 3 / 2;
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(picture), std::vector<uint8_t>(picture)};
  std::vector<uint8_t> mask(s.blockCount + 1), streams[kVideoStreamCount];
  uint8_t* pointers[kVideoStreamCount];
  for (uint32_t k = 0; k < kVideoStreamCount; ++k) {
    streams[k].resize(VideoStreamBufferSize(k, s.alignedWidth));
    pointers[k] = streams[k].data();
  }
  size_t bytes = 0;
  for (const auto& f : movie.frames) bytes += f.size();
  int64_t decoded = 0;
  for (auto _ : state) {
    for (size_t f = 0; f < movie.frames.size(); ++f) {
      // The mask is cleared before every frame.
      std::fill(mask.begin(), mask.end(), 0);
      // Frame f is written into buffers[f % 2] and predicts from the other buffer, which holds
      // frame f − 1. Only frame 0 is flagged as a key frame, so each iteration replays the whole
      // sequence in order.
      DecodeFrameVideo(buffers[f % 2].data(), buffers[1 - f % 2].data(), nullptr, nullptr,
                       mask.data(), width, height, s.alignedWidth, s.alignedHeight,
                       movie.frames[f].data(), static_cast<uint32_t>(movie.frames[f].size()),
                       f == 0, pointers, 0, 0);
      benchmark::DoNotOptimize(buffers[f % 2].data());
      ++decoded;
    }
  }
  // kIsRate divides the frame count by elapsed time, giving frames per second.
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(decoded), benchmark::Counter::kIsRate);
  // The average encoded frame size, in KiB.
  state.counters["kbytes_per_frame"] = static_cast<double>(bytes) / movie.frames.size() / 1024;
}

// 640×480 and 1280×720, widths and heights as range(0) and range(1).
BENCHMARK(DecodeFrames)->Args({640, 480})->Args({1280, 720})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
