// encode_quality: our encoder, side by side with libtheora's encoder and decoder when the build
// found them, on the same YUV4MPEG2 sequences at the same bitrates. Prints for each run the
// bitrate reached, PSNR (mean over frames of luma, and of all samples), encode frames per
// second and decode frames per second (of this thread's processor time). scripts/bench-encode
// makes the sequences and runs it.
//
//   encode_quality [--bitrates 1500000,4000000] [--speed N] [--keyint N] [--frames N] [--ours-only]
//                  [--half-size auto|on|width|off]
//                  SEQUENCE.y4m...
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encode/encoder.h"
#include "encode/input.h"
#include "encode/picture_decoder.h"
#include "vexo/container.h"
#include "vexo/video.h"

#ifdef VEXO_HAVE_THEORA
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#endif

namespace {

using vexo::encode::Picture;
// Both coders run on this thread; its processor time, unlike the wall clock, does not count
// what other processes on a busy machine take.
struct Clock {
  using time_point = double;
  // This thread's processor time in seconds: whole seconds plus nanoseconds scaled by 1e-9.
  static double now() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
  }
};

// Seconds of thread processor time since a value taken from Clock::now().
double Seconds(double since) {
  return Clock::now() - since;
}

// Sums per-frame PSNR values. Callers divide by `frames`, so the result is a mean of each frame's
// PSNR, not a PSNR of the pooled error.
struct Quality {
  double lumaSum = 0, allSum = 0;
  uint32_t frames = 0;

  // One decoded frame against its source; planes given with their pitches. With shiftX (and
  // shiftY) 1 the decoded planes are at half width (and height) and compared as the player shows
  // them, each sample doubled across (display option 3) or into a 2 x 2 square (option 4).
  void Add(const Picture& src, const uint8_t* y, size_t py, const uint8_t* cb, size_t pcb,
           const uint8_t* cr, size_t pcr, uint32_t shiftX = 0, uint32_t shiftY = 0) {
    // Sum of squared differences over the source's w x h samples. The decoded position is the
    // source position shifted right, so with shiftX 1 source columns 6 and 7 both read decoded
    // column 3.
    auto sse = [shiftX, shiftY](const uint8_t* a, size_t pa, const uint8_t* b, uint32_t w,
                                uint32_t h) {
      uint64_t s = 0;
      for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
          const int d = a[(r >> shiftY) * pa + (c >> shiftX)] - b[size_t{r} * w + c];
          s += static_cast<uint64_t>(d * d);
        }
      }
      return static_cast<double>(s);
    };
    // PSNR = 10 log10(255² n / e) for squared error e over n samples. An exact match returns 100
    // rather than dividing by zero.
    auto psnr = [](double e, double n) {
      return e == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 * n / e);
    };
    // Sample counts come from the source size, not the decoded pitch, so decoded padding beyond
    // the picture is never compared.
    const double ny = static_cast<double>(src.width) * src.height,
                 nc = static_cast<double>(src.chromaWidth()) * src.chromaHeight();
    const double ey = sse(y, py, src.y.data(), src.width, src.height);
    const double ec = sse(cb, pcb, src.cb.data(), src.chromaWidth(), src.chromaHeight()) +
                      sse(cr, pcr, src.cr.data(), src.chromaWidth(), src.chromaHeight());
    lumaSum += psnr(ey, ny);
    // The all-samples figure pools the luma error and both chroma errors over ny + 2 nc samples;
    // for 640x480 luma with 320x240 chroma planes that is 307200 + 153600 = 460800.
    allSum += psnr(ey + ec, ny + 2 * nc);
    ++frames;
  }
};

struct Result {
  // kbits is the reached rate in kbit/s. The two fps fields are frames per second of this thread's
  // processor time.
  double kbits = 0, psnrY = 0, psnrAll = 0, encodeFps = 0, decodeFps = 0;
  // Coded at half width and height ("x2") or half width ("w2"); PSNR of the picture doubled as
  // displayed.
  const char* half = "";
};

// The target is printed in kbit/s, and the coder label gets the half-size suffix, as in "vexo x2".
void Print(const std::string& name, uint64_t target, const char* coder, const Result& r) {
  const std::string label = std::string(coder) + r.half;
  std::printf("%-22s %7.0f  %-9s %9.1f %8.2f %8.2f %9.1f %9.1f\n", name.c_str(), target / 1000.0,
              label.c_str(), r.kbits, r.psnrY, r.psnrAll, r.encodeFps, r.decodeFps);
  std::fflush(stdout);
}

uint32_t Le32(const uint8_t* p) {
  // Reads a little-endian 32-bit value. The top byte is widened to uint32_t before shifting by 24,
  // so the shift does not pass through signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

bool RunOurs(const std::vector<Picture>& pictures, uint32_t num, uint32_t den, uint64_t bitrate,
             uint32_t speed, uint32_t keyInterval, vexo::encode::HalfSize half, Result* out) {
  const std::string path = (std::filesystem::temp_directory_path() / "encode_quality.qvk").string();
  vexo::encode::EncoderSettings settings;
  settings.width = pictures[0].width;
  settings.height = pictures[0].height;
  settings.rateNumerator = num;
  settings.rateDenominator = den;
  settings.frameCount = static_cast<uint32_t>(pictures.size());
  settings.bitrate = bitrate;
  settings.speed = speed;
  settings.keyInterval = keyInterval;
  settings.halfSize = half;
  settings.threads = 1;  // timed by this thread's processor time, like libtheora's one thread
  vexo::encode::MovieEncoder encoder;
  std::string error;
  const auto start = Clock::now();
  bool ok = encoder.Open(path, settings, {}, &error);
  for (size_t i = 0; ok && i < pictures.size(); ++i) ok = encoder.AddFrame(pictures[i], &error);
  ok = ok && encoder.Finish(&error);
  if (!ok) {
    std::fprintf(stderr, "our encoder: %s\n", error.c_str());
    return false;
  }
  // The encode rate covers everything from Open to Finish, including writing the file.
  out->encodeFps = pictures.size() / Seconds(start);

  // Decode every picture as the player does, timed, then compare.
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> movie((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  // Rate from the whole file's size over the duration frames × den / num. For example, 300 frames
  // at 30/1 last 10 s, so 1,250,000 bytes give 1000 kbit/s.
  out->kbits = 8.0 * movie.size() / (pictures.size() * static_cast<double>(den) / num) / 1000;
  MovieHeader header;
  MovieHeaderParse(movie.data(), static_cast<uint32_t>(movie.size()), &header);
  vexo::encode::PictureDecoder decoder(header.width, header.height, header.videoFlags,
                                       header.magic[3]);
  if (!decoder.Allocate()) return false;
  const PictureSizes& z = decoder.sizes();
  const size_t lumaBytes = size_t{z.alignedWidth} * z.alignedHeight,
               chromaBytes = size_t{z.chromaWidth} * z.chromaHeight;
  // A movie coded at half size is shown with its width and height doubled.
  const uint32_t option = (header.videoFlags & kVideoFlagOptionMask) >> 28;
  // Option 3 doubles the width only and option 4 doubles both dimensions; any other option is
  // compared sample for sample.
  const uint32_t shiftX = option == 3 || option == 4 ? 1 : 0, shiftY = option == 4 ? 1 : 0;
  out->half = shiftY ? " x2" : shiftX ? " w2" : "";
  // The frame index starts at byte 44. Entries f and f + 1 bound frame f, so the index holds
  // frameCount + 1 entries.
  const uint8_t* index = movie.data() + 44;
  Quality q;
  double decodeTime = 0;
  for (uint32_t f = 0; f < header.frameCount; ++f) {
    // The low bit of an entry is a flag handed to Decode. It is cleared here to leave the byte
    // offset.
    const uint32_t begin = Le32(index + 4 * f) & ~1u, end = Le32(index + 4 * f + 4) & ~1u;
    const auto t = Clock::now();
    decoder.Decode({movie.data() + begin, end - begin}, Le32(index + 4 * f) & 1);
    decodeTime += Seconds(t);
    // The decoded picture holds luma at the aligned pitch, then the first chroma plane, then the
    // second. The second is passed as cb and the first as cr.
    const uint8_t* cur = decoder.Picture();
    q.Add(pictures[f], cur, z.alignedWidth, cur + lumaBytes + chromaBytes, z.chromaWidth,
          cur + lumaBytes, z.chromaWidth, shiftX, shiftY);
  }
  out->decodeFps = header.frameCount / decodeTime;
  out->psnrY = q.lumaSum / q.frames;
  out->psnrAll = q.allSum / q.frames;
  return true;
}

#ifdef VEXO_HAVE_THEORA
bool RunTheora(const std::vector<Picture>& pictures, uint32_t num, uint32_t den, uint64_t bitrate,
               Result* out) {
  const Picture& first = pictures[0];
  th_info info;
  th_info_init(&info);
  // Theora frame sizes are rounded up to multiples of 16, so 1080 rows become 1088. The picture
  // region keeps the true size at the top-left corner.
  info.frame_width = (first.width + 15) & ~15u;
  info.frame_height = (first.height + 15) & ~15u;
  info.pic_width = first.width;
  info.pic_height = first.height;
  info.pic_x = info.pic_y = 0;
  info.fps_numerator = num;
  info.fps_denominator = den;
  info.aspect_numerator = info.aspect_denominator = 1;
  info.colorspace = TH_CS_UNSPECIFIED;
  info.pixel_fmt = TH_PF_420;
  info.target_bitrate = static_cast<int>(bitrate);
  info.quality = 0;
  th_enc_ctx* enc = th_encode_alloc(&info);
  if (!enc) return false;
  std::vector<std::vector<uint8_t>> headers, packets;
  th_comment comment;
  th_comment_init(&comment);
  ogg_packet op;
  const auto start = Clock::now();
  // Header creation falls inside the timed span, just as our Open does.
  while (th_encode_flushheader(enc, &comment, &op) > 0)
    headers.emplace_back(op.packet, op.packet + op.bytes);
  // Planes of the padded frame size, the picture in the top-left corner.
  std::vector<uint8_t> y(size_t{info.frame_width} * info.frame_height), cb(y.size() / 4),
      cr(y.size() / 4);
  uint64_t bytes = 0;
  for (size_t f = 0; f < pictures.size(); ++f) {
    const Picture& p = pictures[f];
    // Only the picture rows and columns are copied. The padding keeps its initial zeros, since
    // nothing else writes it.
    for (uint32_t r = 0; r < p.height; ++r)
      std::memcpy(&y[r * info.frame_width], &p.y[size_t{r} * p.width], p.width);
    for (uint32_t r = 0; r < p.chromaHeight(); ++r) {
      std::memcpy(&cb[r * info.frame_width / 2], &p.cb[size_t{r} * p.chromaWidth()],
                  p.chromaWidth());
      std::memcpy(&cr[r * info.frame_width / 2], &p.cr[size_t{r} * p.chromaWidth()],
                  p.chromaWidth());
    }
    th_ycbcr_buffer buffer;
    buffer[0] = {static_cast<int>(info.frame_width), static_cast<int>(info.frame_height),
                 static_cast<int>(info.frame_width), y.data()};
    buffer[1] = {static_cast<int>(info.frame_width / 2), static_cast<int>(info.frame_height / 2),
                 static_cast<int>(info.frame_width / 2), cb.data()};
    buffer[2] = {static_cast<int>(info.frame_width / 2), static_cast<int>(info.frame_height / 2),
                 static_cast<int>(info.frame_width / 2), cr.data()};
    th_encode_ycbcr_in(enc, buffer);
    // The last frame's call passes 1 so the encoder flushes its final packets.
    while (th_encode_packetout(enc, f + 1 == pictures.size(), &op) > 0) {
      packets.emplace_back(op.packet, op.packet + op.bytes);
      bytes += op.bytes;
    }
  }
  out->encodeFps = pictures.size() / Seconds(start);
  th_encode_free(enc);
  // `bytes` counts only frame packets, not headers, whereas our rate uses the whole file size.
  out->kbits = 8.0 * bytes / (pictures.size() * static_cast<double>(den) / num) / 1000;

  th_info dinfo;
  th_info_init(&dinfo);
  th_setup_info* setup = nullptr;
  for (std::vector<uint8_t>& h : headers) {
    ogg_packet hp{};
    hp.packet = h.data();
    hp.bytes = static_cast<long>(h.size());
    // The first header is marked as the beginning of the stream.
    hp.b_o_s = &h == &headers.front();
    th_decode_headerin(&dinfo, &comment, &setup, &hp);
  }
  th_dec_ctx* dec = th_decode_alloc(&dinfo, setup);
  th_setup_free(setup);
  Quality q;
  double decodeTime = 0;
  for (size_t f = 0; f < packets.size() && f < pictures.size(); ++f) {
    ogg_packet dp{};
    dp.packet = packets[f].data();
    dp.bytes = static_cast<long>(packets[f].size());
    // Frame packet numbers continue after the header packets, starting at 3.
    dp.packetno = static_cast<ogg_int64_t>(f + 3);
    const auto t = Clock::now();
    th_decode_packetin(dec, &dp, nullptr);
    th_ycbcr_buffer ycbcr;
    th_decode_ycbcr_out(dec, ycbcr);
    decodeTime += Seconds(t);
    q.Add(pictures[f], ycbcr[0].data, ycbcr[0].stride, ycbcr[1].data, ycbcr[1].stride,
          ycbcr[2].data, ycbcr[2].stride);
  }
  th_decode_free(dec);
  th_comment_clear(&comment);
  // Divides by the frames actually compared, which can be fewer than the pictures if fewer packets
  // came out.
  out->decodeFps = q.frames / decodeTime;
  out->psnrY = q.lumaSum / q.frames;
  out->psnrAll = q.allSum / q.frames;
  return true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> bitrates = {1500000, 4000000};
  std::vector<std::string> files;
  uint32_t speed = 2, frameLimit = 0, keyInterval = 0;
  vexo::encode::HalfSize half = vexo::encode::HalfSize::kAuto;
  [[maybe_unused]] bool oursOnly = false;  // skips libtheora while trying out changes of our own
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bitrates" && i + 1 < argc) {
      bitrates.clear();
      // A comma-separated list read with strtoull, which advances p past each number;
      // "1500000,4000000" gives two rates.
      for (char* p = argv[++i]; *p;) {
        bitrates.push_back(std::strtoull(p, &p, 10));
        if (*p == ',') ++p;
      }
    } else if (a == "--speed" && i + 1 < argc) {
      speed = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (a == "--keyint" && i + 1 < argc) {
      keyInterval = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (a == "--frames" && i + 1 < argc) {
      frameLimit = static_cast<uint32_t>(std::atoi(argv[++i]));
    } else if (a == "--half-size" && i + 1 < argc) {
      const std::string v = argv[++i];
      // Any value not recognised falls back to kAuto.
      half = v == "on"      ? vexo::encode::HalfSize::kOn
             : v == "width" ? vexo::encode::HalfSize::kWidth
             : v == "off"   ? vexo::encode::HalfSize::kOff
                            : vexo::encode::HalfSize::kAuto;
    } else if (a == "--ours-only") {
      oursOnly = true;
    } else {
      // Any other argument, including an unknown flag, is taken as a sequence file.
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: encode_quality [--bitrates B1,B2] [--speed N] [--keyint N] [--frames N] "
                 "[--ours-only] [--half-size auto|on|width|off] "
                 "SEQUENCE.y4m...\n");
    return 2;
  }
#ifndef VEXO_HAVE_THEORA
  std::fprintf(stderr, "encode_quality: built without libtheora; only our encoder runs\n");
#endif
  std::printf(
      "(vexo x2: coded at half width and height with display option 4; vexo w2: at half width "
      "with display option 3; their PSNR is of the "
      "picture doubled as the player shows it, against the full-size source)\n");
  std::printf("%-22s %7s  %-9s %9s %8s %8s %9s %9s\n", "sequence", "target", "encoder", "kbit/s",
              "PSNR Y", "PSNR all", "enc fps", "dec fps");
  for (const std::string& file : files) {
    std::string error;
    auto input = vexo::encode::OpenY4m(file, &error);
    if (!input) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::vector<Picture> pictures;
    Picture p;
    // Reads until the input ends or the --frames limit is reached; a limit of 0 means no limit.
    while ((!frameLimit || pictures.size() < frameLimit) && input->Read(&p, &error))
      pictures.push_back(p);
    const uint32_t num = input->info().rateNumerator, den = input->info().rateDenominator;
    const std::string name = std::filesystem::path(file).stem().string();
    // Each bitrate is run through our encoder and, when built in and not skipped, through
    // libtheora, so their rows sit next to each other.
    for (uint64_t bitrate : bitrates) {
      Result ours;
      if (RunOurs(pictures, num, den, bitrate, speed, keyInterval, half, &ours))
        Print(name, bitrate, "vexo", ours);
#ifdef VEXO_HAVE_THEORA
      Result theirs;
      if (!oursOnly && RunTheora(pictures, num, den, bitrate, &theirs))
        Print(name, bitrate, "libtheora", theirs);
#endif
    }
  }
  return 0;
}
