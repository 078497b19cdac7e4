// A private X server for one test (Xvfb on a free display number, DISPLAY pointing at it while it
// lives), a fixture that starts one with a window on it, and helpers to write known pictures into
// a display buffer and read them back from the window or the screen.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/video.h"
#include "support/xvfb.h"
#include "vexo/convert.h"
#include "vexo/display.h"

extern char** environ;

namespace vexo::test {

inline bool OnPath(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate =
        std::filesystem::path(dirs.substr(start, end - start)) / program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program to its end with stdout and stderr discarded; true when it exited with 0.
inline bool RunProgram(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class XServer {
 public:
  XServer(int width, int height, int depth) : xvfb_(width, height, depth) {
    if (xvfb_.ok()) setenv("SDL_VIDEODRIVER", "x11", 1);
  }

  bool ok() const { return xvfb_.ok(); }
  const std::string& why() const { return xvfb_.why(); }

  // The whole screen as 0xRRGGBB words, read by the window system's own screenshot tool.
  std::vector<uint32_t> Screenshot(int* width, int* height) const {
    std::string file = std::filesystem::temp_directory_path() /
                       ("vexo-screen-" + std::to_string(getpid()) + ".ppm");
    std::vector<uint32_t> rgb;
    if (!RunProgram({"import", "-display", xvfb_.display(), "-window", "root", "-depth", "8",
                     "ppm:" + file})) {
      return rgb;
    }
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> *width >> *height >> maxValue;
    in.get();
    std::vector<unsigned char> bytes(size_t(*width) * size_t(*height) * 3);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    std::filesystem::remove(file);
    if (magic != "P6" || maxValue != 255 || !in) return rgb;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      rgb.push_back(uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2]);
    }
    return rgb;
  }

 private:
  Xvfb xvfb_;
};

struct ScreenSpec {
  int width, height, depth;
};

struct BufferCloser {
  void operator()(BlitBuffer* b) const { BlitBufferClose(b); }
};
using BufferPtr = std::unique_ptr<BlitBuffer, BufferCloser>;

inline BufferPtr Open(VexoWindow* window, uint32_t width, uint32_t height, uint32_t flags) {
  return BufferPtr(BlitBufferOpen(window, width, height, flags));
}

constexpr uint32_t kBackground = 0x303030;

// A test with its own screen and one window on it, at (kWindowX, kWindowY), filled with the
// background colour.
class ScreenTest : public testing::Test {
 protected:
  static constexpr int kWindowX = 100, kWindowY = 80;

  virtual ScreenSpec Screen() const { return {1280, 1024, 24}; }
  virtual platform::Rect WindowArea() const { return {kWindowX, kWindowY, 400, 300}; }

  void SetUp() override {
    ScreenSpec spec = Screen();
    server_ = std::make_unique<XServer>(spec.width, spec.height, spec.depth);
    if (!server_->ok()) GTEST_SKIP() << server_->why();
    platform::Rect area = WindowArea();
    window_ = platform::WindowCreate("display test", area.x, area.y, area.w, area.h,
                                     platform::kWindowBorderless);
    ASSERT_NE(window_, nullptr);
    Settle();
    Paint(kBackground);
  }

  void TearDown() override {
    if (window_) platform::WindowDestroy(window_);
    window_ = nullptr;
    server_.reset();
  }

  // Lets the window system deliver moves, sizes and mappings.
  static void Settle() {
    for (int i = 0; i < 5; ++i) {
      platform::VideoPumpEvents();
      usleep(10000);
    }
  }

  void Paint(uint32_t rgb) {
    platform::Rect client = platform::WindowClient(window_);
    platform::WindowFill(window_, {0, 0, client.w, client.h}, rgb);
    platform::WindowPresent(window_, nullptr, 0);
  }

  // The window's client pixels as 0xRRGGBB.
  uint32_t Pixel(int32_t x, int32_t y) const {
    uint32_t argb = 0;
    EXPECT_TRUE(platform::WindowReadPixels(window_, {x, y, 1, 1}, &argb)) << x << "," << y;
    return argb & 0xFFFFFF;
  }

  std::unique_ptr<XServer> server_;
  VexoWindow* window_ = nullptr;
};

inline bool Near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    int a = int(got >> shift & 0xFF), b = int(want >> shift & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// The four quadrants of the test picture, as RGB and as limited-range YUV.
struct Colour {
  uint32_t rgb;
  uint8_t y, u, v;
};
constexpr Colour kWhite{0xFFFFFF, 235, 128, 128};
constexpr Colour kRed{0xFF0000, 81, 90, 240};
constexpr Colour kGreen{0x00FF00, 145, 54, 34};
constexpr Colour kBlue{0x0000FF, 41, 240, 110};
constexpr Colour kQuadrants[4] = {kWhite, kRed, kGreen, kBlue};

// Writes one pixel of an RGB format; YUV formats are written a pair or a block at a time.
inline void PutRgb(uint8_t* p, uint32_t code, uint32_t rgb) {
  const uint8_t r = rgb >> 16, g = rgb >> 8, b = rgb;
  switch (code) {
    case kFormatBGR24:
      p[0] = b, p[1] = g, p[2] = r;
      break;
    case kFormatRGB24:
      p[0] = r, p[1] = g, p[2] = b;
      break;
    case kFormatBGR32:
    case kFormatBGRA32:
      p[0] = b, p[1] = g, p[2] = r, p[3] = 0xFF;
      break;
    case kFormatRGB32:
    case kFormatRGBA32:
      p[0] = r, p[1] = g, p[2] = b, p[3] = 0xFF;
      break;
    case kFormat565: {
      uint16_t v = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
      p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
      break;
    }
    case kFormat555: {
      uint16_t v = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
      p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
      break;
    }
    default:
      ADD_FAILURE() << "no test writer for format " << code;
  }
}

// Fills the buffer rectangle (x, y, w, h) (even values for YUV) with one colour, through a lock.
inline void FillArea(BlitBuffer* b, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                     const Colour& c) {
  ASSERT_TRUE(BlitBufferLock(b));
  const uint32_t code = b->copyFlags & 15;
  uint8_t* base = b->pixels;
  const int32_t pitch = b->pitch;
  for (uint32_t y = y0; y < y0 + h; ++y) {
    uint8_t* row = base + ptrdiff_t(y) * pitch;
    for (uint32_t x = x0; x < x0 + w; ++x) {
      if (code == kFormatYUY2 || code == kFormatUYVY) {
        uint8_t* p = row + 2 * x;
        bool lumaFirst = code == kFormatYUY2;
        p[lumaFirst ? 0 : 1] = c.y;
        p[lumaFirst ? 1 : 0] = (x & 1) ? c.v : c.u;
      } else if (code == kFormatYV12) {
        row[x] = c.y;
        uint8_t* v = base + ptrdiff_t(pitch) * b->height;
        uint8_t* u = v + ptrdiff_t(pitch / 2) * (b->height / 2);
        v[ptrdiff_t(y / 2) * (pitch / 2) + x / 2] = c.v;
        u[ptrdiff_t(y / 2) * (pitch / 2) + x / 2] = c.u;
      } else {
        PutRgb(row + x * (code <= kFormatRGB24 ? 3 : code <= kFormatRGBA32 ? 4 : 2), code, c.rgb);
      }
    }
  }
  BlitBufferUnlock(b);
}

// White, red / green, blue quadrants.
inline void WritePicture(BlitBuffer* b) {
  const uint32_t hw = b->width / 2, hh = b->height / 2;
  FillArea(b, 0, 0, hw, hh, kWhite);
  FillArea(b, hw, 0, b->width - hw, hh, kRed);
  FillArea(b, 0, hh, hw, b->height - hh, kGreen);
  FillArea(b, hw, hh, b->width - hw, b->height - hh, kBlue);
}

}  // namespace vexo::test
