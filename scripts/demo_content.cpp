// demo_content: draws the pictures and sound of the demo movie and the picture of the closing
// movie, for scripts/make-movies to encode. Deterministic; needs only libpng.
//
//   g++ -O2 -std=c++20 scripts/demo_content.cpp -lpng -o demo_content
//   demo_content OUT_DIR      writes OUT_DIR/demo/%04d.png (90 frames, 640x480),
//                             OUT_DIR/demo.wav (3 s, 22050 Hz stereo), OUT_DIR/closing/0000.png
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Image {
  int w, h;
  std::vector<uint8_t> rgb;
  void Set(int x, int y, double r, double g, double b) {
    uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
    p[0] = uint8_t(std::clamp(r, 0.0, 255.0));
    p[1] = uint8_t(std::clamp(g, 0.0, 255.0));
    p[2] = uint8_t(std::clamp(b, 0.0, 255.0));
  }
};

bool WritePng(const std::string& path, const Image& img) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, img.w, img.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < img.h; ++y) png_write_row(png, img.rgb.data() + size_t(y) * img.w * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return true;
}

// 5 x 7 letters of the product name, one row a string.
constexpr const char* kLetters[4][7] = {
    {"X...X", "X...X", "X...X", ".X.X.", ".X.X.", ".X.X.", "..X.."},
    {".....", ".....", ".XXX.", "X...X", "XXXXX", "X....", ".XXX."},
    {".....", ".....", "X...X", ".X.X.", "..X..", ".X.X.", "X...X"},
    {".....", ".....", ".XXX.", "X...X", "X...X", "X...X", ".XXX."},
};

// How much of the pixel (x, y) the word covers, 0 to 1: the word's cells are `cell` pixels,
// its top-left at (left, top); 4 x 4 samples a pixel smooth the edges.
double WordCoverage(double x, double y, double left, double top, double cell) {
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double u = (x + (sx + 0.5) / 4 - left) / cell, v = (y + (sy + 0.5) / 4 - top) / cell;
      if (u < 0 || v < 0 || v >= 7) continue;
      const int letter = int(u) / 6, column = int(u) % 6;
      if (letter >= 4 || column >= 5) continue;
      hits += kLetters[letter][int(v)][column] == 'X';
    }
  }
  return hits / 16.0;
}

void DemoFrame(int f, Image* img) {
  const double t = f / 30.0;
  for (int y = 0; y < img->h; ++y) {
    for (int x = 0; x < img->w; ++x) {
      // A sky-to-sea gradient, drifting soft circles and a slow wave of texture.
      double r = 40 + 80.0 * y / img->h, g = 70 + 90.0 * y / img->h, b = 150 - 40.0 * y / img->h;
      for (int k = 0; k < 5; ++k) {
        const double cx = 320 + 220 * std::sin(t * (0.5 + 0.2 * k) + k),
                     cy = 240 + 150 * std::cos(t * (0.4 + 0.15 * k) + 2 * k);
        const double d = std::hypot(x - cx, y - cy) / (50 + 12 * k);
        const double a = std::exp(-d * d) * 0.8;
        r += a * (k * 50 % 255 - r + 60);
        g += a * (200 - k * 30 - g);
        b += a * (100 + k * 25 - b);
      }
      const double wave = 8 * std::sin(x * 0.08 + t * 3) * std::sin(y * 0.06 - t * 2);
      const double word = WordCoverage(x, y, 80 + 20 * std::sin(t), 180, 20);
      r = (r + wave) * (1 - word) + 250 * word;
      g = (g + wave) * (1 - word) + 245 * word;
      b = (b + wave) * (1 - word) + 235 * word;
      img->Set(x, y, r, g, b);
    }
  }
}

void ClosingPicture(Image* img) {
  for (int y = 0; y < img->h; ++y) {
    for (int x = 0; x < img->w; ++x) {
      // 23 cells across, 7 down, centred.
      const double word = WordCoverage(x, y, 20, 98, 8);
      img->Set(x, y, 24 + 226 * word, 40 + 210 * word, 88 + 162 * word);
    }
  }
}

bool WriteWav(const std::string& path, uint32_t rate, uint32_t seconds) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const uint32_t frames = rate * seconds, bytes = frames * 4;
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) std::fputc(int((v >> (8 * i)) & 0xFF), f);
  };
  std::fputs("RIFF", f);
  put(36 + bytes, 4);
  std::fputs("WAVEfmt ", f);
  put(16, 4);
  put(1, 2);
  put(2, 2);
  put(rate, 4);
  put(rate * 4, 4);
  put(4, 2);
  put(16, 2);
  std::fputs("data", f);
  put(bytes, 4);
  // A soft chord that walks up a scale, panned gently from side to side.
  const double notes[] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00};
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const double base = notes[int(t * 2) % 6];
    const double envelope = 0.5 + 0.5 * std::cos(2 * M_PI * t * 2) * 0.3;
    const double s =
        envelope * (std::sin(2 * M_PI * base * t) + 0.5 * std::sin(2 * M_PI * base * 1.5 * t) +
                    0.25 * std::sin(2 * M_PI * base * 2 * t));
    const double pan = 0.5 + 0.4 * std::sin(2 * M_PI * t / 3);
    put(uint16_t(int16_t(6000 * s * (1 - pan))), 2);
    put(uint16_t(int16_t(6000 * s * pan)), 2);
  }
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: demo_content OUT_DIR\n");
    return 2;
  }
  const std::filesystem::path out = argv[1];
  std::filesystem::create_directories(out / "demo");
  std::filesystem::create_directories(out / "closing");
  Image frame{640, 480, std::vector<uint8_t>(640 * 480 * 3)};
  for (int f = 0; f < 90; ++f) {
    DemoFrame(f, &frame);
    char name[32];
    std::snprintf(name, sizeof name, "%04d.png", f);
    if (!WritePng((out / "demo" / name).string(), frame)) return 1;
  }
  Image closing{224, 252, std::vector<uint8_t>(224 * 252 * 3)};
  ClosingPicture(&closing);
  if (!WritePng((out / "closing" / "0000.png").string(), closing)) return 1;
  if (!WriteWav((out / "demo.wav").string(), 22050, 3)) return 1;
  return 0;
}
