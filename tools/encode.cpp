// vexo encode: makes a movie from a YUV4MPEG2 file or a numbered PNG sequence, with any number
// of WAV sound tracks. The movie is written under a temporary name beside OUT and renamed once
// complete, so a failure or a signal leaves nothing behind.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "encode/encoder.h"
#include "encode/input.h"
#include "output_file.h"

namespace vexo::tool {

namespace {

// Printed on stdout for --help or -h, and the command then exits 0.
constexpr const char* kHelp =
    "usage: vexo encode INPUT -o OUT.qvk [options]\n"
    "\n"
    "INPUT is a YUV4MPEG2 file (4:2:0), - for YUV4MPEG2 on standard input, or a numbered PNG\n"
    "sequence such as frames/%04d.png (numbered from 0 or 1 on, or from --start-number).\n"
    "\n"
    "  -o OUT.qvk            the movie to write\n"
    "  --rate N/D            frames per second (default: the input's; 30/1 for PNGs)\n"
    "  --bitrate B           bits per second of the whole movie (k and M suffixes allowed)\n"
    "  --quality Q           constant quality, 0 (smallest) to 100 (finest)\n"
    "                        without either: about 0.15 bits per pixel of picture\n"
    "                        (4.1 Mbit/s at 1280x720, 9.3 Mbit/s at 1920x1080, 30 frames/s)\n"
    "  --keyint N            a key frame at least every N frames (default: every 2 seconds)\n"
    "  --speed N             0 (slowest, best) to 3 (fastest); default 2\n"
    "  --threads N           threads that code pictures (default: one per core); the movie is\n"
    "                        the same for any number\n"
    "  --gray                luma only\n"
    "  --alpha               take the PNGs' alpha channel as the movie's alpha plane\n"
    "  --start-number N      the number of the first PNG of the sequence\n"
    "  --display-option N    the player's default display option, 0 to 6\n"
    "  --half-size WHEN      auto, on, width or off: code the pictures at half width and height\n"
    "                        (on) or at half width (width) for the player to show doubled\n"
    "                        (display option 4 or 3); without a display option, auto halves\n"
    "                        both below 0.045 bits per pixel of picture and the width below\n"
    "                        0.08 (1.2 and 2.2 Mbit/s at 1280x720, 30 frames/s)\n"
    "  --audio FILE          a sound track: WAV (8 to 32-bit integer or floating samples), FLAC,\n"
    "                        AIFF and the other kinds libsndfile reads; more than two channels\n"
    "                        are mixed down to stereo; may be given several times\n"
    "  --track-id ID         the ID of the sound track named just before (default: its position)\n"
    "  --audio-rate HZ       resample every sound track to HZ (8000 to 48000); without it only\n"
    "                        rates outside 8000 to 48000 Hz are resampled, to the nearest one\n";

// Accepts a decimal or exponent number with an optional k/K or M/m suffix and nothing after it,
// rounded to the nearest bit per second. "1.5M" gives 1500000 and "2500k" gives 2500000; "0.4" and
// "1e13" fall outside 1 to 1e12, and NaN fails the v > 0 test.
bool ParseBitrate(const char* text, uint64_t* out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || errno || !(v > 0)) return false;
  double scale = 1;
  if (*end == 'k' || *end == 'K') {
    scale = 1e3;
    ++end;
  } else if (*end == 'M' || *end == 'm') {
    scale = 1e6;
    ++end;
  }
  if (*end || v * scale < 1 || v * scale > 1e12) return false;
  *out = static_cast<uint64_t>(v * scale + 0.5);
  return true;
}

// "30" gives 30/1 and "30000/1001" stays as it is; a zero numerator or denominator is refused.
bool ParseRate(const std::string& text, uint32_t* num, uint32_t* den) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) {
    *den = 1;
    return ParseU32(text.c_str(), num) && *num > 0;
  }
  return ParseU32(text.substr(0, slash).c_str(), num) &&
         ParseU32(text.substr(slash + 1).c_str(), den) && *num > 0 && *den > 0;
}

// Formats whole seconds as minutes:seconds after clamping negatives to 0; minutes do not roll over
// into hours. 125.6 rounds to 126 and gives "2:06", and 3700 gives "61:40".
std::string Clock(double seconds) {
  const long s = std::lround(std::max(seconds, 0.0));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// Sound beyond the last picture is left out of the movie: say so, with both lengths.
void WarnLongSound(const std::string& path, const encode::Sound& sound,
                   const encode::EncoderSettings& settings) {
  // Returns early when any of the divisors used below is zero.
  if (sound.channels == 0 || sound.sampleRate == 0 || settings.rateNumerator == 0) return;
  // Counts sample frames, that is the interleaved samples divided by the channel count.
  const double frames = static_cast<double>(sound.samples.size() / sound.channels);
  const double pictureSeconds =
      static_cast<double>(settings.frameCount) * settings.rateDenominator / settings.rateNumerator;
  // Allows half a sample of slack. With 300 pictures at 30/1, which is 10 s, at 48000 Hz, up to
  // 480000 sample frames pass, and 480001 warns.
  if (frames <= pictureSeconds * sound.sampleRate + 0.5) return;
  std::fprintf(stderr,
               "vexo encode: warning: %s: %.3f s of sound is longer than the %.3f s of pictures; "
               "the sound after %.3f s is left out\n",
               path.c_str(), frames / sound.sampleRate, pictureSeconds, pictureSeconds);
}

}  // namespace

// Parses the options, checks the ones that conflict, opens the picture input, reads the sound
// tracks, creates the output, feeds every picture to the encoder with a progress line, then
// finishes, commits and prints the summary.
int CommandEncode(int argc, char** argv) {
  std::string input, output;
  encode::EncoderSettings settings;
  bool haveRate = false, haveBitrate = false, haveQuality = false;
  uint32_t audioRate = 0;
  // kAnyStart stays unless --start-number gives the first PNG's number.
  int64_t startNumber = encode::kAnyStart;
  std::vector<std::string> audioPaths;
  std::vector<uint32_t> trackIds;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // Builds "bad value for --rate: x", or just "bad value for --rate" when the value is missing.
    auto bad = [&](const char* v) {
      return Fail("encode", "bad value for " + a + (v ? std::string(": ") + v : ""));
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "-o") {
      const char* v = value();
      if (!v) return bad(v);
      output = v;
    } else if (a == "--rate") {
      const char* v = value();
      if (!v || !ParseRate(v, &settings.rateNumerator, &settings.rateDenominator)) return bad(v);
      haveRate = true;
    } else if (a == "--bitrate") {
      const char* v = value();
      if (!v || !ParseBitrate(v, &settings.bitrate)) return bad(v);
      haveBitrate = true;
    } else if (a == "--quality") {
      const char* v = value();
      if (!v || !ParseU32(v, &settings.quality) || settings.quality > 100) return bad(v);
      haveQuality = true;
    } else if (a == "--keyint") {
      const char* v = value();
      if (!v || !ParseU32(v, &settings.keyInterval) || settings.keyInterval == 0) return bad(v);
    } else if (a == "--speed") {
      const char* v = value();
      if (!v || !ParseU32(v, &settings.speed) || settings.speed > 3) return bad(v);
    } else if (a == "--display-option") {
      const char* v = value();
      if (!v || !ParseU32(v, &settings.displayOption) || settings.displayOption > 6) return bad(v);
    } else if (a == "--half-size") {
      const char* v = value();
      const std::string w = v ? v : "";
      if (w == "auto") {
        settings.halfSize = encode::HalfSize::kAuto;
      } else if (w == "on") {
        settings.halfSize = encode::HalfSize::kOn;
      } else if (w == "width") {
        settings.halfSize = encode::HalfSize::kWidth;
      } else if (w == "off") {
        settings.halfSize = encode::HalfSize::kOff;
      } else {
        return bad(v);
      }
    } else if (a == "--threads") {
      const char* v = value();
      // Accepts 1 to 256 threads.
      if (!v || !ParseU32(v, &settings.threads) || settings.threads == 0 || settings.threads > 256)
        return bad(v);
    } else if (a == "--start-number") {
      const char* v = value();
      uint32_t n = 0;
      // The start number is stored in the signed 64-bit startNumber, capped at 999999999.
      if (!v || !ParseU32(v, &n) || n > 999999999) return bad(v);
      startNumber = n;
    } else if (a == "--audio-rate") {
      const char* v = value();
      if (!v || !ParseU32(v, &audioRate) || audioRate < encode::kMinSoundRate ||
          audioRate > encode::kMaxSoundRate)
        return bad(v);
    } else if (a == "--gray") {
      settings.gray = true;
    } else if (a == "--alpha") {
      settings.alpha = true;
    } else if (a == "--audio") {
      const char* v = value();
      if (!v) return bad(v);
      audioPaths.push_back(v);
      // A track's default ID is its 0-based position among the --audio options; a following
      // --track-id replaces this entry.
      trackIds.push_back(static_cast<uint32_t>(audioPaths.size() - 1));
    } else if (a == "--track-id") {
      const char* v = value();
      if (audioPaths.empty())
        return Fail("encode", "--track-id names the ID of the --audio before it");
      // trackIds.back() is the ID of the latest --audio, which the test above guarantees exists.
      if (!v || !ParseU32(v, &trackIds.back())) return bad(v);
    } else if (a.size() > 1 && a[0] == '-') {
      return Fail("encode", "unknown option " + a + " (vexo encode --help)");
    } else if (input.empty()) {
      input = a;
    } else {
      return Fail("encode", "more than one input: " + input + " and " + a);
    }
  }
  if (input.empty() || output.empty())
    return Fail("encode", "usage: vexo encode INPUT -o OUT.qvk [options] (--help)");
  if (haveBitrate && haveQuality)
    return Fail("encode", "--bitrate and --quality exclude each other");
  // Every pair of tracks is compared, and the first clash found names both files and the ID they
  // share.
  for (size_t t = 0; t < trackIds.size(); ++t) {
    for (size_t u = 0; u < t; ++u) {
      if (trackIds[u] == trackIds[t])
        return Fail("encode", "two sound tracks with the ID " + std::to_string(trackIds[t]) + " (" +
                                  audioPaths[u] + " and " + audioPaths[t] +
                                  "); each --track-id must differ");
    }
  }

  // The default picture budget applies only when neither a bitrate nor a quality was asked for.
  if (!haveBitrate && !haveQuality) settings.bitsPerPixel = encode::kDefaultBitsPerPixel;

  std::string error;
  std::unique_ptr<encode::PictureInput> in =
      encode::OpenPictureInput(input, settings.alpha, &error, startNumber);
  if (!in) return Fail("encode", error);
  const encode::InputInfo& info = in->info();
  settings.width = info.width;
  settings.height = info.height;
  settings.frameCount = info.frameCount;
  // An explicit --rate always wins. Without it, the input's rate is taken only when the input
  // gives one, and otherwise settings keeps its own default.
  if (!haveRate && info.rateNumerator) {
    settings.rateNumerator = info.rateNumerator;
    settings.rateDenominator = info.rateDenominator;
  }
  std::vector<encode::SoundTrack> tracks(audioPaths.size());
  // Sounds are read after the frame count and rate are set, because WarnLongSound compares their
  // length with the pictures' length.
  for (size_t t = 0; t < audioPaths.size(); ++t) {
    if (!encode::ReadSound(audioPaths[t], audioRate, &tracks[t].sound, &error))
      return Fail("encode", error);
    tracks[t].id = trackIds[t];
    WarnLongSound(audioPaths[t], tracks[t].sound, settings);
  }

  // The output is created only after every input is known, with every input file named, including
  // the files the picture input lists.
  std::vector<std::string> inputs = info.files;
  if (input != "-") inputs.push_back(input);  // standard input is copied before the output opens
  inputs.insert(inputs.end(), audioPaths.begin(), audioPaths.end());
  OutputFile temp;
  if (std::string fault = temp.Create(output, inputs, 0644); !fault.empty())
    return Fail("encode", fault);

  // Timing starts after the inputs are read, so the frames per second shown measure encoding only.
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  encode::MovieEncoder encoder;
  if (!encoder.Open(temp.path(), settings, tracks, &error))
    return Fail("encode", output + ": " + error);
  // The progress line appears only when stderr is a terminal, and "\r" rewrites it in place.
  const bool progress = isatty(STDERR_FILENO);
  const double fps = static_cast<double>(settings.rateNumerator) / settings.rateDenominator;
  double lastShown = -1;
  encode::Picture picture;
  while (in->Read(&picture, &error)) {
    if (!encoder.AddFrame(picture, &error)) return Fail("encode", output + ": " + error);
    const encode::EncoderStats& st = encoder.stats();
    const double t = elapsed();
    // Shown at most every quarter second, and always for the last frame.
    if (progress && (t - lastShown >= 0.25 || st.frames == settings.frameCount)) {
      lastShown = t;
      // The bytes so far divided by the movie time so far. For example, 500000 bytes after 60
      // frames at 30 frames/s is 8 x 500000 / 2 s / 1000 = 2000 kbit/s.
      const double kbits =
          8.0 * static_cast<double>(st.pictureBytes + st.soundBytes) / (st.frames / fps) / 1000;
      // The 1e-6 floor keeps the first frames from dividing by zero.
      const double rate = st.frames / std::max(t, 1e-6);
      std::fprintf(stderr, "\rframe %u/%u  %.1f fps  %.0f kbit/s  %s left ", st.frames,
                   settings.frameCount, rate, kbits,
                   Clock((settings.frameCount - st.frames) / rate).c_str());
      std::fflush(stderr);
    }
  }
  if (progress) std::fputc('\n', stderr);
  // Read returns false both at the end and on a failure, and only a failure leaves error
  // non-empty.
  if (!error.empty()) return Fail("encode", error);
  // Finish completes the movie in the temporary file, and only then does Commit give it its real
  // name.
  if (!encoder.Finish(&error)) return Fail("encode", output + ": " + error);
  if (std::string fault = temp.Commit(); !fault.empty()) return Fail("encode", fault);

  const encode::EncoderStats& st = encoder.stats();
  const double seconds = elapsed();
  // The length comes from the frames actually encoded, and it divides all the rates below.
  const double duration = st.frames / fps;
  std::printf("%s: %u frames of %u x %u at %u/%u, %u key frames, %zu sound tracks\n",
              output.c_str(), st.frames, settings.width, settings.height, settings.rateNumerator,
              settings.rateDenominator, st.keyFrames, tracks.size());
  if (st.halfSize) {
    std::printf("coded at %u x %u, shown doubled (display option %u)\n", st.codedWidth,
                st.codedHeight, st.displayOption);
  }
  std::printf("size: %llu bytes, %.1f kbit/s (picture %.1f kbit/s, sound %.1f kbit/s)\n",
              static_cast<unsigned long long>(st.fileBytes),
              8.0 * static_cast<double>(st.fileBytes) / duration / 1000,
              8.0 * static_cast<double>(st.pictureBytes) / duration / 1000,
              8.0 * static_cast<double>(st.soundBytes) / duration / 1000);
  for (size_t t = 0; t < tracks.size(); ++t) {
    const encode::Sound& sound = tracks[t].sound;
    // Only tracks whose rate or channel count changed are reported.
    if (sound.sourceRate == sound.sampleRate && sound.sourceChannels == sound.channels) continue;
    std::printf("%s: %u channels at %u Hz made %s at %u Hz\n", audioPaths[t].c_str(),
                sound.sourceChannels, sound.sourceRate, sound.channels == 2 ? "stereo" : "mono",
                sound.sampleRate);
  }
  std::printf("PSNR: luma %.2f dB, whole picture %.2f dB\n", st.psnrLuma, st.psnrAll);
  std::printf("time: %.2f s (%.1f frames/s)\n", seconds, st.frames / std::max(seconds, 1e-6));
  // The format has a smallest movie for a picture size and length (every frame's header and
  // block types, and the sound), and a largest (every block exact).
  const double reached = 8.0 * static_cast<double>(st.fileBytes) / duration;
  // A miss of more than 10% only warns and the exit code stays 0: a 2000 kbit/s target reached at
  // 2300 kbit/s is 15% off.
  if (haveBitrate && std::fabs(reached / static_cast<double>(settings.bitrate) - 1) > 0.1) {
    std::fprintf(stderr,
                 "vexo encode: warning: %s: %.1f kbit/s cannot be reached; the movie has %.1f "
                 "kbit/s\n",
                 output.c_str(), static_cast<double>(settings.bitrate) / 1000, reached / 1000);
  }
  return 0;
}

}  // namespace vexo::tool
