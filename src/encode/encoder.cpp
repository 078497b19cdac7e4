#include "encode/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

#include "encode/audio_encoder.h"
#include "encode/container_writer.h"
#include "encode/encoder_plane.h"
#include "encode/picture_decoder.h"
#include "encode/rate_control.h"
#include "encode/video_writer.h"
#include "vexo/container.h"
#include "vexo/video.h"

namespace vexo::encode {

namespace {

enum PlaneIndex { kAlphaPlane, kLumaPlane, kRedPlane, kBluePlane, kPlaneCount };

constexpr float kChromaLambda = 1.5f;

// A plane of the decoded-area size with its edges filled from the picture.
struct SourcePlane {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> data;

  void Fill(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight) {
    for (uint32_t r = 0; r < height; ++r) {
      const uint8_t* row = src + size_t{std::min(r, srcHeight - 1)} * srcWidth;
      uint8_t* out = data.data() + size_t{r} * width;
      std::memcpy(out, row, srcWidth);
      std::memset(out + srcWidth, row[srcWidth - 1], width - srcWidth);
    }
  }
  PlaneView View() const { return {data.data(), width, height, width}; }
};

PlaneEffort EffortFor(uint32_t speed) {
  PlaneEffort e;
  switch (std::min(speed, 3u)) {
    case 0:
      e.motion.exhaustive = true;
      e.motion.steps = 16;
      e.quantiserSpread = 1;
      e.alwaysIntra = true;
      break;
    case 1:
      e.motion.steps = 16;
      e.motion.range = 8;
      e.quantiserSpread = 1;
      e.alwaysIntra = true;
      break;
    case 2:
      e.motion.steps = 8;
      break;
    default:
      e.motion.steps = 4;
      e.patterns = false;
      e.residue = false;
      break;
  }
  return e;
}

// Mean squared error of a against b (w x h); with shiftX (shiftY) 1, a is at half width
// (height) and each of its samples stands for two of b side by side (one above the other), as
// the player doubles it.
double Mse(const uint8_t* a, size_t pitchA, const uint8_t* b, size_t pitchB, uint32_t w, uint32_t h,
           uint64_t* sse, uint32_t shiftX = 0, uint32_t shiftY = 0) {
  uint64_t sum = 0;
  for (uint32_t r = 0; r < h; ++r) {
    for (uint32_t c = 0; c < w; ++c) {
      const int32_t d = int32_t{a[(r >> shiftY) * pitchA + (c >> shiftX)]} - b[r * pitchB + c];
      sum += static_cast<uint64_t>(d * d);
    }
  }
  *sse = sum;
  return static_cast<double>(sum) / (static_cast<double>(w) * h);
}

// The w x h plane src halved into dst across (shiftX 1) and down (shiftY 1), its size rounded
// up: each sample the mean of the two or four it replaces, the last row or column repeated at
// an odd edge. Doubled again by repeating each sample, this is the closest picture to the
// source.
void Halve(const uint8_t* src, uint32_t w, uint32_t h, uint32_t shiftX, uint32_t shiftY,
           uint8_t* dst) {
  const uint32_t dw = (w + shiftX) >> shiftX, dh = (h + shiftY) >> shiftY;
  for (uint32_t r = 0; r < dh; ++r) {
    const uint8_t* a = src + size_t{r << shiftY} * w;
    const uint8_t* b = src + size_t{std::min((r << shiftY) + shiftY, h - 1)} * w;
    for (uint32_t c = 0; c < dw; ++c) {
      const uint32_t x = c << shiftX, y = std::min(x + shiftX, w - 1);
      const uint32_t sum = a[x] + a[y] + b[x] + b[y];  // each sample counted 1, 2 or 4 times
      dst[size_t{r} * dw + c] = static_cast<uint8_t>((sum + 2) / 4);
    }
  }
}

double Psnr(double mse) {
  return mse <= 0 ? 100.0 : std::min(100.0, 10 * std::log10(255.0 * 255.0 / mse));
}

}  // namespace

double LambdaForQuality(uint32_t quality) {
  // Lambda from about 310 down to 0.16 across the scale, following the square of a multiplier
  // 44 down to 1 (the block coder's quantiser is that multiplier over the root of 2).
  const double m = std::pow(44.0, (100.0 - std::min(quality, 100u)) / 100.0);
  return 0.16 * m * m;
}

struct MovieEncoder::State {
  EncoderSettings settings;
  std::string path;
  PictureSizes sizes{};
  uint32_t w8 = 0, h8 = 0;
  ContainerFileWriter writer;
  std::vector<std::vector<std::vector<uint8_t>>> packets;  // [frame][track]
  std::unique_ptr<RateControl> rate;
  PlaneEffort effort;
  std::unique_ptr<WorkerPool> pool;
  uint32_t keyInterval = 1;
  uint32_t sinceKey = 0;
  double averageFrameBits = 0;  // under rate control: the picture bits a frame may spend

  SourcePlane source[kPlaneCount];
  PlaneEncoder coders[kPlaneCount];
  std::vector<uint8_t> recon[kPlaneCount];      // the frame being coded, as the player will have it
  std::vector<uint8_t> reference[kPlaneCount];  // the frame before it
  FrameChoice frame;
  std::vector<Motion> chromaHints;

  std::unique_ptr<PictureDecoder> decoder;  // the player's decoder, checking what was coded
  bool havePrevious = false;

  EncoderStats stats;
  double psnrLumaSum = 0, psnrAllSum = 0;  // written by the tail
  uint32_t mismatchedFrames = 0, measuredFrames = 0;

  // Under half size: the pictures' own size, and the picture halved across (and down).
  bool half = false;
  uint32_t shiftX = 0, shiftY = 0;
  uint32_t fullWidth = 0, fullHeight = 0;
  Picture halved;

  // The tail of a frame: decoding it with the player's decoder, measuring it and writing it to
  // the file. It runs on its own thread while the next frame is coded.
  std::thread tail;
  Picture tailPicture;
  std::vector<uint8_t> tailData;
  std::string tailError;

  ~State() { JoinTail(); }

  // Waits for the last frame's tail and takes its measures into the statistics; false when it
  // failed (error then says why).
  bool JoinTail(std::string* error = nullptr) {
    if (tail.joinable()) tail.join();
    stats.mismatchedFrames = mismatchedFrames;
    if (measuredFrames) {
      stats.psnrLuma = psnrLumaSum / measuredFrames;
      stats.psnrAll = psnrAllSum / measuredFrames;
    }
    if (tailError.empty()) return true;
    if (error) *error = tailError;
    return false;
  }

  void StartTail(const Picture& picture, std::vector<uint8_t>* data, bool key, uint32_t index) {
    tailPicture = picture;
    tailData.swap(*data);
    tail = std::thread([this, key, index] {
      decoder->Decode(tailData, key);
      Measure(tailPicture);
      if (!writer.WriteFrame(key, packets[index], tailData)) tailError = writer.error();
    });
  }

  uint32_t Planes(PlaneIndex* list) const {
    uint32_t n = 0;
    if (settings.alpha) list[n++] = kAlphaPlane;
    list[n++] = kLumaPlane;
    if (!settings.gray) {
      list[n++] = kRedPlane;
      list[n++] = kBluePlane;
    }
    return n;
  }

  // Plane p of the frame before the one being coded, as the player has it.
  PlaneView Reference(PlaneIndex p) const {
    return {reference[p].data(), source[p].width, source[p].height, source[p].width};
  }

  // Where plane p of the newest decoded picture lies.
  PlaneView Decoded(PlaneIndex p) const {
    const uint32_t aw = sizes.alignedWidth, cw = sizes.chromaWidth, ch = sizes.chromaHeight;
    const size_t luma = size_t{aw} * sizes.alignedHeight, chroma = size_t{cw} * ch;
    switch (p) {
      case kAlphaPlane:
        return {decoder->Alpha(), w8, h8, aw};
      case kLumaPlane:
        return {decoder->Picture(), w8, h8, aw};
      case kRedPlane:
        return {decoder->Picture() + luma, cw, ch, cw};
      default:
        return {decoder->Picture() + luma + chroma, cw, ch, cw};
    }
  }

  // Picture data of one frame at lambda; the chosen blocks are reconstructed into recon.
  bool CodePicture(bool key, double lambda, std::vector<uint8_t>* data, std::string* error) {
    PlaneChoice* choices[kPlaneCount] = {&frame.alpha, &frame.luma, &frame.chroma[0],
                                         &frame.chroma[1]};
    PlaneIndex list[kPlaneCount];
    const uint32_t n = Planes(list);
    for (uint32_t i = 0; i < n; ++i) {
      const PlaneIndex p = list[i];
      PlaneJob job;
      job.source = source[p].View();
      if (!key && havePrevious) job.reference = Reference(p);
      // The eye forgives chroma error more readily: its bits are weighed a little dearer.
      job.lambda =
          static_cast<float>(lambda) * (p == kRedPlane || p == kBluePlane ? kChromaLambda : 1.0f);
      if (p == kRedPlane && job.reference.data) MakeChromaHints();
      if ((p == kRedPlane || p == kBluePlane) && job.reference.data) job.hints = chromaHints.data();
      coders[p].Encode(job, effort, choices[p], &recon[p], pool.get());
    }
    FrameLayout layout;
    layout.alpha = settings.alpha;
    layout.grayscale = settings.gray;
    return WriteFramePicture(frame, layout, data, error);
  }

  // Each chroma block's suggestion: half the mean displacement of the luma blocks it covers.
  void MakeChromaHints() {
    const uint32_t cc = sizes.chromaWidth / 8, cr = sizes.chromaHeight / 8, lc = w8 / 8,
                   lr = h8 / 8;
    const std::vector<Motion>& luma = coders[kLumaPlane].motions();
    chromaHints.assign(size_t{cc} * cr, Motion{});
    for (uint32_t r = 0; r < cr; ++r) {
      for (uint32_t c = 0; c < cc; ++c) {
        int sx = 0, sy = 0, count = 0;
        for (uint32_t dy = 0; dy < 2; ++dy) {
          for (uint32_t dx = 0; dx < 2; ++dx) {
            const uint32_t x = 2 * c + dx, y = 2 * r + dy;
            if (x >= lc || y >= lr) continue;
            const Motion m = luma[size_t{y} * lc + x];
            sx += m.x;
            sy += m.y;
            ++count;
          }
        }
        if (count == 0) continue;
        auto half = [&](int s) {
          return static_cast<int8_t>(
              std::clamp(static_cast<int>(std::lround(s / (2.0 * count))), -15, 15));
        };
        chromaHints[size_t{r} * cc + c] = Motion{half(sx), half(sy)};
      }
    }
  }

  void Measure(const Picture& picture) {
    PlaneIndex list[kPlaneCount];
    const uint32_t n = Planes(list);
    bool mismatch = false;
    uint64_t sseAll = 0, samplesAll = 0;
    double mseLuma = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const PlaneIndex p = list[i];
      const PlaneView d = Decoded(p);
      for (uint32_t r = 0; r < d.height && !mismatch; ++r) {
        mismatch = std::memcmp(d.At(0, r), reference[p].data() + size_t{r} * d.width, d.width) != 0;
      }
      if (p == kAlphaPlane) continue;
      const bool luma = p == kLumaPlane;
      const uint32_t w = luma ? picture.width : picture.chromaWidth(),
                     h = luma ? picture.height : picture.chromaHeight();
      const std::vector<uint8_t>& src = luma ? picture.y : p == kRedPlane ? picture.cr : picture.cb;
      uint64_t sse = 0;
      const double mse = Mse(d.data, d.pitch, src.data(), w, w, h, &sse, shiftX, shiftY);
      if (luma) mseLuma = mse;
      sseAll += sse;
      samplesAll += uint64_t{w} * h;
    }
    mismatchedFrames += mismatch;
    ++measuredFrames;
    psnrLumaSum += Psnr(mseLuma);
    psnrAllSum += Psnr(static_cast<double>(sseAll) / static_cast<double>(samplesAll));
  }
};

MovieEncoder::MovieEncoder() : state_(std::make_unique<State>()) {}
MovieEncoder::~MovieEncoder() = default;

const EncoderStats& MovieEncoder::stats() const {
  return state_->stats;
}

bool MovieEncoder::Open(const std::string& path, const EncoderSettings& settings,
                        const std::vector<SoundTrack>& tracks, std::string* error) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.settings = settings;
  s.path = path;
  if (settings.width == 0 || settings.height == 0 || settings.width > 16384 ||
      settings.height > 16384) {
    *error = "picture size " + std::to_string(settings.width) + " x " +
             std::to_string(settings.height) + " (1 to 16384 each way)";
    return false;
  }
  if (settings.rateNumerator == 0 || settings.rateDenominator == 0) {
    *error = "frame rate " + std::to_string(settings.rateNumerator) + "/" +
             std::to_string(settings.rateDenominator);
    return false;
  }
  if (settings.frameCount == 0) {
    *error = "no frames to code";
    return false;
  }
  if (settings.displayOption > 6) {
    *error = "display option " + std::to_string(settings.displayOption) + " (0 to 6)";
    return false;
  }
  {
    const double fps = static_cast<double>(settings.rateNumerator) / settings.rateDenominator;
    const double pixels = static_cast<double>(settings.width) * settings.height;
    const double bitsPerPixel = settings.bitrate
                                    ? static_cast<double>(settings.bitrate) / fps / pixels
                                    : settings.bitsPerPixel;
    HalfSize mode = settings.halfSize;
    if (mode == HalfSize::kAuto) {
      mode = HalfSize::kOff;
      if (bitsPerPixel > 0 && settings.displayOption == 0 && settings.width >= 64 &&
          settings.height >= 64) {
        if (bitsPerPixel < kHalfSizeBitsPerPixel) {
          mode = HalfSize::kOn;
        } else if (bitsPerPixel < kHalfWidthBitsPerPixel) {
          mode = HalfSize::kWidth;
        }
      }
    }
    s.shiftX = mode == HalfSize::kOn || mode == HalfSize::kWidth ? 1 : 0;
    s.shiftY = mode == HalfSize::kOn ? 1 : 0;
    s.half = s.shiftX != 0;
  }
  s.fullWidth = settings.width;
  s.fullHeight = settings.height;
  if (s.half) {
    s.settings.width = (settings.width + s.shiftX) >> s.shiftX;
    s.settings.height = (settings.height + s.shiftY) >> s.shiftY;
    // Width and height doubled by the player, or the width alone.
    s.settings.displayOption = s.shiftY ? 4 : 3;
    s.halved.Allocate(s.settings.width, s.settings.height, settings.alpha);
  }
  s.stats.halfSize = s.half;
  s.stats.codedWidth = s.settings.width;
  s.stats.codedHeight = s.settings.height;
  s.stats.displayOption = s.settings.displayOption;
  PictureSizesCompute(s.settings.width, s.settings.height, &s.sizes);
  s.w8 = (s.settings.width + 7) & ~7u;
  s.h8 = (s.settings.height + 7) & ~7u;
  const double fps = static_cast<double>(settings.rateNumerator) / settings.rateDenominator;
  s.keyInterval = settings.keyInterval ? settings.keyInterval
                                       : std::max<uint32_t>(1, static_cast<uint32_t>(2 * fps));
  s.effort = EffortFor(settings.speed);
  s.pool = std::make_unique<WorkerPool>(settings.threads ? settings.threads : WorkerPool::Cores());

  ContainerHeader header;
  header.width = s.settings.width;
  header.height = s.settings.height;
  header.rateNumerator = settings.rateNumerator;
  header.rateDenominator = settings.rateDenominator;
  header.videoFlags = (settings.gray ? kVideoFlagGray : 0) |
                      (settings.alpha ? kVideoFlagAlpha : 0) | (s.settings.displayOption << 28);
  s.packets.assign(settings.frameCount, {});
  for (const SoundTrack& t : tracks) {
    const Sound& sound = t.sound;
    if ((sound.channels != 1 && sound.channels != 2) || sound.sampleRate == 0 ||
        sound.sampleRate > 65535) {
      *error = "sound of " + std::to_string(sound.channels) + " channels at " +
               std::to_string(sound.sampleRate) + " Hz";
      return false;
    }
    EncodedAudioTrack coded =
        EncodeAudioTrack(sound.samples, sound.sampleRate, sound.channels, settings.rateNumerator,
                         settings.rateDenominator, settings.frameCount);
    header.tracks.push_back({coded.column1, coded.column2, t.id});
    for (uint32_t f = 0; f < settings.frameCount; ++f) {
      s.stats.soundBytes += 4 + coded.packets[f].size();
      s.packets[f].push_back(std::move(coded.packets[f]));
    }
  }

  // Planes at the decoded-area sizes, the decoder's pictures at the aligned ones.
  const PictureSizes& z = s.sizes;
  s.source[kAlphaPlane] = {s.w8, s.h8, std::vector<uint8_t>(size_t{s.w8} * s.h8)};
  s.source[kLumaPlane] = s.source[kAlphaPlane];
  s.source[kRedPlane] = {z.chromaWidth, z.chromaHeight,
                         std::vector<uint8_t>(size_t{z.chromaWidth} * z.chromaHeight)};
  s.source[kBluePlane] = s.source[kRedPlane];
  s.decoder = std::make_unique<PictureDecoder>(s.settings.width, s.settings.height,
                                               header.videoFlags, header.version);
  if (!s.decoder->Allocate()) {
    *error = "Out of memory.";
    return false;
  }
  s.frame = MakeFrameChoice(s.settings.width, s.settings.height, settings.alpha);

  if (!settings.bitrate && settings.bitsPerPixel > 0) {
    // Picture bits only: the sound comes on top.
    s.averageFrameBits = settings.bitsPerPixel * s.fullWidth * s.fullHeight;
    s.rate = std::make_unique<RateControl>(s.averageFrameBits * settings.frameCount,
                                           settings.frameCount, s.keyInterval);
  } else if (settings.bitrate) {
    const double seconds = settings.frameCount / fps;
    const double overhead = 8.0 * (44 + 12.0 * tracks.size() + 4.0 * (settings.frameCount + 1) +
                                   settings.frameCount * 0.5);
    const double budget = std::max(settings.bitrate * seconds - overhead - 8.0 * s.stats.soundBytes,
                                   64.0 * settings.frameCount);
    s.averageFrameBits = budget / settings.frameCount;
    s.rate = std::make_unique<RateControl>(budget, settings.frameCount, s.keyInterval);
  }
  if (!s.writer.Open(path, header, settings.frameCount)) {
    *error = s.writer.error();
    return false;
  }
  return true;
}

bool MovieEncoder::AddFrame(const Picture& picture, std::string* error) {
  State& s = *state_;
  const EncoderSettings& settings = s.settings;
  if (s.stats.frames >= settings.frameCount) {
    *error = "more frames than announced";
    return false;
  }
  if (picture.width != s.fullWidth || picture.height != s.fullHeight ||
      (settings.alpha && picture.alpha.size() != picture.y.size())) {
    *error = "picture " + std::to_string(s.stats.frames + 1) + " differs in size from the first";
    return false;
  }
  const Picture* coded = &picture;
  if (s.half) {
    Picture& h = s.halved;
    const uint32_t x = s.shiftX, y = s.shiftY;
    Halve(picture.y.data(), picture.width, picture.height, x, y, h.y.data());
    Halve(picture.cb.data(), picture.chromaWidth(), picture.chromaHeight(), x, y, h.cb.data());
    Halve(picture.cr.data(), picture.chromaWidth(), picture.chromaHeight(), x, y, h.cr.data());
    if (settings.alpha)
      Halve(picture.alpha.data(), picture.width, picture.height, x, y, h.alpha.data());
    coded = &h;
  }
  const Picture& p = *coded;
  s.source[kLumaPlane].Fill(p.y.data(), p.width, p.height);
  s.source[kRedPlane].Fill(p.cr.data(), p.chromaWidth(), p.chromaHeight());
  s.source[kBluePlane].Fill(p.cb.data(), p.chromaWidth(), p.chromaHeight());
  if (settings.alpha) s.source[kAlphaPlane].Fill(p.alpha.data(), p.width, p.height);

  const bool key = s.stats.frames == 0 || s.sinceKey + 1 >= s.keyInterval;
  std::vector<uint8_t> data;
  double lambda;
  if (!s.rate) {
    lambda = LambdaForQuality(settings.quality);
    if (!s.CodePicture(key, lambda, &data, error)) return false;
  } else if (s.stats.frames == 0) {
    // No frame to learn from yet: aim the first one at its share, a few tries at most. As the
    // frames after it are mostly copied from it, its share is large.
    const double samples = static_cast<double>(s.w8) * s.h8 * (settings.gray ? 1.0 : 1.5);
    const double average = s.averageFrameBits;
    const double target =
        std::max(average * std::min<double>(6, std::min(s.keyInterval, settings.frameCount)), 64.0);
    lambda = RateControl::Guess(target / samples);
    for (int attempt = 0;; ++attempt) {
      if (!s.CodePicture(key, lambda, &data, error)) return false;
      const double ratio = 8.0 * data.size() / target;
      if (attempt == 3 || std::fabs(ratio - 1) < 0.1) break;
      lambda *= std::clamp(std::pow(ratio, 1 / 0.6), 1 / 16.0, 16.0);
    }
  } else {
    lambda = s.rate->Lambda(key);
    if (!s.CodePicture(key, lambda, &data, error)) return false;
  }
  if (s.rate) s.rate->Update(key, lambda, 8.0 * data.size());
  for (PlaneEncoder& c : s.coders) c.Learn();
  for (uint32_t t = 0; t < 10; ++t) s.stats.blockTypes[t] += s.coders[kLumaPlane].tally().types[t];

  // The frame just coded is the next one's reference. The previous frame's tail still reads
  // the buffers that the next frame will be coded into.
  if (!s.JoinTail(error)) return false;
  for (std::vector<uint8_t>& r : s.recon) {
    const size_t i = static_cast<size_t>(&r - s.recon);
    r.swap(s.reference[i]);
  }
  s.havePrevious = true;
  s.StartTail(picture, &data, key, s.stats.frames);
  s.sinceKey = key ? 0 : s.sinceKey + 1;
  s.stats.keyFrames += key;
  ++s.stats.frames;
  s.stats.pictureBytes += s.tailData.size();
  return true;
}

bool MovieEncoder::Finish(std::string* error) {
  State& s = *state_;
  if (!s.JoinTail(error)) return false;
  if (s.stats.frames != s.settings.frameCount) {
    *error = "only " + std::to_string(s.stats.frames) + " of " +
             std::to_string(s.settings.frameCount) + " frames given";
    return false;
  }
  if (!s.writer.Finish()) {
    *error = s.writer.error();
    return false;
  }
  std::error_code ec;
  s.stats.fileBytes = std::filesystem::file_size(s.path, ec);
  return true;
}

}  // namespace vexo::encode
