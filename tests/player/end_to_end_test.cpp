// vexoplay in a window on a private X server, driven by keys and the mouse as a user would:
// where the picture lands, pausing and single steps, moving in the movie, skipping, looping over
// a list, the closing picture, the statistics line, the summary, the help and error boxes, a
// self-playing copy, full screen, resized windows and movies larger than the screen, the
// on-screen line, saved pictures and the volume.
// Everything is observed from outside: screenshots, window sizes, output and exit codes.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "encode/container_writer.h"
#include "movies/canvas.h"
#include "movies/stand_in.h"
#include "player/closing_movie.h"
#include "player/help_text.h"
#include "support/png_read.h"
#include "support/temp_dir.h"
#include "vexo/convert.h"
#include "vexo/movie.h"
#include "x_session.h"

namespace vexo::player {
namespace {

using test::Child;
using test::SleepMs;
using test::XSession;
using Clock = std::chrono::steady_clock;

constexpr int kCentreX = XSession::kWidth / 2, kCentreY = XSession::kHeight / 2;

// Frame k of the step movies is grey with luma 30 + 5k; the screen shows it as R = G = B.
uint8_t StepLuma(uint32_t k) {
  return uint8_t(30 + 5 * k);
}
int FrameOfGrey(uint32_t rgb) {
  const double luma = 16 + (rgb & 0xFF) * 219.0 / 255;
  return int(std::lround((luma - 30) / 5));
}
// The closing movie as the player shows it on a 32-bit screen, 0xRRGGBB words.
std::vector<uint32_t> ClosingPicture() {
  const std::span<const uint8_t> data = ClosingMovieData();
  std::vector<uint32_t> pixels(size_t{kClosingWidth} * kClosingHeight);
  Movie* m = MovieOpen(data.data(), kOpenMemory);
  if (!m) return {};
  MovieDecodeFrame(m);
  CopyToBuffer(m, pixels.data(), int32_t(kClosingWidth * 4), kClosingHeight, 0, 0,
               kFormatBGR32 | kCopyWholeFrame | kCopyNeverSkip);
  MovieClose(m);
  for (uint32_t& p : pixels) p &= 0xFFFFFF;
  return pixels;
}

// Frame k: the step movies' grey, with a square a quarter of the picture's size in each corner:
// red top left, green top right, blue bottom left, white bottom right. The corners show that
// the whole picture is on the screen, and where.
std::vector<uint8_t> CornersMovie(uint32_t width, uint32_t height, uint32_t frames) {
  encode::ContainerSpec spec;
  spec.header = {.width = width, .height = height, .rateNumerator = 5, .rateDenominator = 1};
  const int32_t w = int32_t(width), h = int32_t(height);
  for (uint32_t k = 0; k < frames; ++k) {
    movies::Canvas c(width, height, movies::Yuv{StepLuma(k), 128, 128});
    c.Fill(0, 0, w / 4, h / 4, movies::FromRgb(255, 0, 0));
    c.Fill(w - w / 4, 0, w / 4, h / 4, movies::FromRgb(0, 255, 0));
    c.Fill(0, h - h / 4, w / 4, h / 4, movies::FromRgb(0, 0, 255));
    c.Fill(w - w / 4, h - h / 4, w / 4, h / 4, movies::FromRgb(255, 255, 255));
    spec.frames.push_back({.key = true, .packets = {}, .picture = c.Code()});
  }
  return encode::BuildContainer(spec);
}

bool Near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    if (std::abs(int(got >> shift & 0xFF) - int(want >> shift & 0xFF)) > tolerance) return false;
  }
  return true;
}

class EndToEndTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import"}) {
      if (!test::Capture({"sh", "-c", std::string("command -v ") + tool})) {
        missing_ = std::string(tool) + " is not installed (scripts/deps.sh installs it)";
        return;
      }
    }
    x_ = new XSession;
    if (!x_->ok()) {
      missing_ = "Xvfb did not start";
      return;
    }
    boxFont_ = XSession::HasBoxFont();
  }
  static void TearDownTestSuite() {
    delete x_;
    x_ = nullptr;
  }

  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    // A reminder shown last in the far future never asks again.
    std::filesystem::create_directories(dir_.path() / "vexo");
    std::ofstream(dir_.File("vexo/vexo.ini"))
        << "[Orle Video Tools]\nLastVersionCheckDate=9999-12-31\n";
    // Keys go where the pointer is; every centred window covers the screen's centre.
    XSession::Xdo({"mousemove", std::to_string(kCentreX), std::to_string(kCentreY)});
  }

  std::string Steps(const char* name, uint32_t width, uint32_t height, uint32_t frames) {
    return Write(name, movies::SolidMovie(width, height, 5, 1, frames, [](uint32_t k) {
                   return movies::Yuv{StepLuma(k), 128, 128};
                 }));
  }
  std::string Solid(const char* name, uint32_t width, uint32_t height, uint32_t frames,
                    movies::Yuv colour) {
    return Write(name, movies::SolidMovie(width, height, 5, 1, frames,
                                          [colour](uint32_t) { return colour; }));
  }
  std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
    test::WriteFile(dir_.File(name), bytes);
    return dir_.File(name);
  }

  std::string Corners(const char* name, uint32_t width, uint32_t height, uint32_t frames = 40) {
    return Write(name, CornersMovie(width, height, frames));
  }

  // The player runs in the test's folder: pictures it saves land there.
  std::unique_ptr<Child> Start(std::vector<std::string> args,
                               std::vector<std::string> environment = {"SDL_AUDIODRIVER=dummy"}) {
    environment.push_back("SDL_VIDEODRIVER=x11");
    environment.push_back("XDG_CONFIG_HOME=" + dir_.path().string());
    auto child = std::make_unique<Child>(std::move(args), environment, dir_.path().string());
    EXPECT_TRUE(child->started());
    return child;
  }

  // Whether a corners movie's picture fills the screen area (left, top, width, height): each
  // corner's colour a few pixels in from it (a margin of an eighth of the picture inside the
  // corner squares), and grey between them.
  static bool CornersAt(const std::vector<uint32_t>& s, int left, int top, int width, int height) {
    const int dx = width / 8, dy = height / 8;
    const int right = left + width - 1, bottom = top + height - 1;
    const uint32_t middle = Pixel(s, left + width / 2, top + height / 2);
    return Near(Pixel(s, left + 1, top + 1), 0xFF0000, 40) &&
           Near(Pixel(s, left + dx, top + dy), 0xFF0000, 40) &&
           Near(Pixel(s, right - 1, top + 1), 0x00FF00, 40) &&
           Near(Pixel(s, right - dx, top + dy), 0x00FF00, 40) &&
           Near(Pixel(s, left + 1, bottom - 1), 0x0000FF, 40) &&
           Near(Pixel(s, left + dx, bottom - dy), 0x0000FF, 40) &&
           Near(Pixel(s, right - 1, bottom - 1), 0xFFFFFF, 40) &&
           Near(Pixel(s, right - dx, bottom - dy), 0xFFFFFF, 40) && middle != 0 &&
           (middle & 0xFF) == middle >> 16 && Pixel(s, left + width / 2, top + 1) == middle;
  }
  // Black on the screen outside (left, top, width, height): a few pixels out from each edge.
  static bool BlackAround(const std::vector<uint32_t>& s, int left, int top, int width,
                          int height) {
    const int cx = left + width / 2, cy = top + height / 2;
    auto black = [&](int x, int y) {
      return x < 0 || y < 0 || x >= XSession::kWidth || y >= XSession::kHeight ||
             Pixel(s, x, y) == 0;
    };
    return black(left - 2, cy) && black(left + width + 1, cy) && black(cx, top - 2) &&
           black(cx, top + height + 1);
  }

  static uint32_t Pixel(const std::vector<uint32_t>& screen, int x, int y) {
    return screen.empty() ? 0xFF000000u : screen[size_t(y) * XSession::kWidth + size_t(x)];
  }
  // Takes screenshots until one passes `test`, or the time is up; the last one taken. The
  // deadlines are generous: on a loaded machine the player and the screenshots both run late.
  template <typename Test>
  std::vector<uint32_t> WaitForScreen(Test test, int timeoutMs = 30000) {
    std::vector<uint32_t> screen;
    for (const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs); Clock::now() < end;
         SleepMs(50)) {
      screen = x_->Screenshot();
      if (test(screen)) break;
    }
    return screen;
  }
  // The same for one pixel: its last colour.
  template <typename Test>
  uint32_t WaitForPixel(int x, int y, Test test, int timeoutMs = 30000) {
    return Pixel(WaitForScreen(
                     [&](const std::vector<uint32_t>& screen) { return test(Pixel(screen, x, y)); },
                     timeoutMs),
                 x, y);
  }
  // The frame of a step movie at the screen's centre once it has stayed for `holdMs`: the
  // movie is paused. -1 when it never settled.
  int SettledFrame(int holdMs, int timeoutMs = 30000) {
    for (const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
         Clock::now() < end;) {
      const int before = FrameOfGrey(Pixel(x_->Screenshot(), kCentreX, kCentreY));
      SleepMs(holdMs);
      if (FrameOfGrey(Pixel(x_->Screenshot(), kCentreX, kCentreY)) == before) return before;
    }
    return -1;
  }

  static XSession* x_;
  static std::string missing_;
  static bool boxFont_;
  test::TempDir dir_;
  const std::string player_ = VEXOPLAY_PATH;
};

XSession* EndToEndTest::x_ = nullptr;
std::string EndToEndTest::missing_;
bool EndToEndTest::boxFont_ = false;
constexpr char kNoBoxFont[] =
    "the X server has no font for message boxes (scripts/deps.sh installs xfonts-base)";

TEST_F(EndToEndTest, PlaysCentredPausesStepsAndCloses) {
  // Looped without end, so that no deadline of the test races the movie's own end.
  const std::string movie = Steps("steps.qvk", 160, 120, 40);
  auto child = Start({player_, movie, "/L"});
  // Centred: x rounded down to a multiple of 4.
  const int left = ((XSession::kWidth - 160) / 2) & ~3, top = (XSession::kHeight - 120) / 2;
  std::vector<uint32_t> screen = WaitForScreen([&](const std::vector<uint32_t>& s) {
    return Pixel(s, left, top) != 0 && Pixel(s, left + 159, top + 119) == Pixel(s, left, top);
  });
  const uint32_t grey = Pixel(screen, left, top);
  ASSERT_NE(grey, 0u) << "no picture at " << left << "," << top << "\n" << child->Err();
  EXPECT_EQ(grey & 0xFF, grey >> 16) << "a grey frame";
  EXPECT_EQ(Pixel(screen, left + 159, top + 119), grey);
  EXPECT_EQ(Pixel(screen, left - 1, top), 0u);
  EXPECT_EQ(Pixel(screen, left, top - 1), 0u);
  EXPECT_EQ(Pixel(screen, left + 160, top + 119), 0u);
  EXPECT_EQ(Pixel(screen, left + 159, top + 120), 0u);

  // Space pauses: the frame stays (for three frame times, then for five more).
  ASSERT_TRUE(XSession::Key("space"));
  const int paused = SettledFrame(600);
  ASSERT_GE(paused, 0) << "the movie never paused";
  SleepMs(1000);
  EXPECT_EQ(FrameOfGrey(Pixel(x_->Screenshot(), kCentreX, kCentreY)), paused);
  // Enter shows exactly one more frame, and the movie stays paused.
  ASSERT_TRUE(XSession::Key("Return"));
  const int stepped = FrameOfGrey(
      WaitForPixel(kCentreX, kCentreY, [&](uint32_t rgb) { return FrameOfGrey(rgb) != paused; }));
  EXPECT_EQ(stepped, (paused + 1) % 40);
  SleepMs(1500);
  EXPECT_EQ(FrameOfGrey(Pixel(x_->Screenshot(), kCentreX, kCentreY)), stepped);

  // Esc: the closing picture, centred on the screen, ends the program after its 2.25 s.
  // The time is taken before the key is sent: sending may return late on a loaded machine, and
  // the player cannot have seen the key before it was sent.
  const auto quit = Clock::now();
  ASSERT_TRUE(XSession::Key("Escape"));
  const int closingLeft = (XSession::kWidth - 224) / 2, closingTop = (XSession::kHeight - 252) / 2;
  const std::vector<uint32_t> closing = ClosingPicture();
  ASSERT_EQ(closing.size(), 224u * 252u);
  // The player is stopped for each look: a screenshot that takes long on a loaded machine cannot
  // outlast the closing picture's 2.25 s, as the picture stays on the screen meanwhile.
  bool seen = false;
  for (const auto end = Clock::now() + std::chrono::seconds(30);
       !seen && Clock::now() < end && !child->Wait(0);) {
    SleepMs(20);
    child->Stop();
    screen = x_->Screenshot();
    seen = Near(Pixel(screen, closingLeft + 1, closingTop + 1), closing[224 + 1], 8) &&
           Near(Pixel(screen, closingLeft + 222, closingTop + 250), closing[250 * 224 + 222], 8);
    if (!seen) child->Resume();
  }
  ASSERT_TRUE(seen) << "no closing picture\n" << child->Err();
  for (int y = 0; y < 252; y += 9) {
    for (int x = 0; x < 224; x += 7) {
      ASSERT_TRUE(
          Near(Pixel(screen, closingLeft + x, closingTop + y), closing[size_t(y) * 224 + x], 8))
          << "closing picture at " << x << "," << y;
    }
  }
  child->Resume();
  const std::optional<int> code = child->Wait(30000);
  const auto closedAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit).count();
  EXPECT_EQ(code, 0) << child->Err();
  // Not before its time; the upper bound only has to tell "about 2.25 s" from "never".
  EXPECT_GE(closedAfter, 2200);
  EXPECT_LT(closedAfter, 2250 + 15000);
}

// The keys that move in a movie, on a paused step movie of 40 frames at 5 a second: Home goes
// to frame 1, Right 5 s (25 frames) on, Left back, Up 60 s on (held at the last frame), Down
// back to the start; the paused picture changes at once and the movie stays paused. With
// --classic they do nothing; --start begins the movie that many seconds in.
TEST_F(EndToEndTest, ArrowsAndHomeMoveInThePausedMovie) {
  const std::string movie = Steps("steps.qvk", 160, 120, 40);
  auto child = Start({player_, movie, "/L"});
  ASSERT_NE(WaitForPixel(kCentreX, kCentreY, [](uint32_t rgb) { return rgb != 0; }), 0u)
      << child->Err();
  ASSERT_TRUE(XSession::Key("space"));
  ASSERT_GE(SettledFrame(600), 0) << "the movie never paused";
  const struct {
    const char* key;
    int frame;  // 0-based
  } steps[] = {{"Home", 0}, {"Right", 25}, {"Left", 0}, {"Right", 25},
               {"Up", 39},  {"Left", 14},  {"Down", 0}};
  for (const auto& step : steps) {
    ASSERT_TRUE(XSession::Key(step.key));
    const int shown = FrameOfGrey(WaitForPixel(
        kCentreX, kCentreY, [&](uint32_t rgb) { return FrameOfGrey(rgb) == step.frame; }, 10000));
    EXPECT_EQ(shown, step.frame) << "after " << step.key;
  }
  SleepMs(1000);
  EXPECT_EQ(FrameOfGrey(Pixel(x_->Screenshot(), kCentreX, kCentreY)), 0) << "still paused";
}

TEST_F(EndToEndTest, ClassicIgnoresTheNewKeysAndStartBeginsLater) {
  const std::string movie = Steps("steps.qvk", 160, 120, 40);
  {
    auto child = Start({player_, movie, "/L", "--classic"});
    ASSERT_NE(WaitForPixel(kCentreX, kCentreY, [](uint32_t rgb) { return rgb != 0; }), 0u);
    ASSERT_TRUE(XSession::Key("space"));
    const int paused = SettledFrame(600);
    ASSERT_GE(paused, 0);
    // None of the new keys or mouse actions does anything: the same frame in the same place,
    // no line on it, the window not full screen, no picture saved, the classic title.
    const std::vector<std::vector<std::string>> inputs = {
        {"key", "Right"},
        {"key", "f"},
        {"key", "s"},
        {"key", "9"},
        {"key", "m"},
        {"click", "4"},
        {"click", "--repeat", "2", "--delay", "60", "1"}};
    for (const auto& input : inputs) ASSERT_TRUE(XSession::Xdo(input));
    SleepMs(1000);
    const int left = (XSession::kWidth - 160) / 2 & ~3, top = (XSession::kHeight - 120) / 2;
    const std::vector<uint32_t> screen = x_->Screenshot();
    EXPECT_EQ(FrameOfGrey(Pixel(screen, kCentreX, kCentreY)), paused);
    for (const auto& [x, y] : {std::pair{left, top}, {left + 159, top + 119}, {left, top + 119}})
      EXPECT_EQ(Pixel(screen, x, y), Pixel(screen, kCentreX, kCentreY)) << x << "," << y;
    EXPECT_EQ(Pixel(screen, left - 1, top), 0u);
    EXPECT_EQ(Pixel(screen, left + 160, top + 119), 0u);
    EXPECT_EQ(Pixel(screen, 0, 0), 0u);
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      EXPECT_NE(entry.path().extension(), ".png") << "saved " << entry.path();
    const std::vector<std::string> ids = XSession::Windows("Vexo Video Player");
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_TRUE(XSession::Windows("steps.qvk - Vexo Video Player").empty());
    ASSERT_TRUE(XSession::Key("Escape"));
    EXPECT_EQ(child->Wait(30000), 0);
  }
  // 6 s in: frame 31 (k = 30) first, then on from there.
  auto child = Start({player_, movie, "--start", "6"});
  const int first =
      FrameOfGrey(WaitForPixel(kCentreX, kCentreY, [](uint32_t rgb) { return rgb != 0; }));
  EXPECT_GE(first, 30);
  EXPECT_LE(first, 36) << "a few frames at most went by before the screenshot";
  EXPECT_EQ(child->Wait(30000), 0);
}

TEST_F(EndToEndTest, DotSkipsToTheNextMovie) {
  const std::string red = Solid("red.qvk", 96, 64, 100, movies::FromRgb(255, 0, 0));
  const std::string blue = Solid("blue.qvk", 96, 64, 100, movies::FromRgb(0, 0, 255));
  auto child = Start({player_, red, blue});
  auto isRed = [](uint32_t rgb) { return Near(rgb, 0xFF0000, 40); };
  ASSERT_TRUE(isRed(WaitForPixel(kCentreX, kCentreY, isRed))) << child->Err();
  ASSERT_TRUE(XSession::Key("period"));
  // Twenty seconds of red are left; blue follows at once.
  auto isBlue = [](uint32_t rgb) { return Near(rgb, 0x0000FF, 40); };
  EXPECT_TRUE(isBlue(WaitForPixel(kCentreX, kCentreY, isBlue, 15000)));
  ASSERT_TRUE(XSession::Key("Escape"));
  EXPECT_EQ(child->Wait(30000), 0);
}

TEST_F(EndToEndTest, DisabledControlsAreIgnored) {
  // /U7: Space, "." and Esc do nothing; the twelve seconds of red play out, then blue.
  const std::string red = Solid("red.qvk", 96, 64, 60, movies::FromRgb(255, 0, 0));
  const std::string blue = Solid("blue.qvk", 96, 64, 5, movies::FromRgb(0, 0, 255));
  auto child = Start({player_, red, blue, "/U7"});
  auto isRed = [](uint32_t rgb) { return Near(rgb, 0xFF0000, 40); };
  ASSERT_TRUE(isRed(WaitForPixel(kCentreX, kCentreY, isRed))) << child->Err();
  for (const char* key : {"space", "period", "Escape"}) ASSERT_TRUE(XSession::Key(key));
  SleepMs(1000);
  EXPECT_TRUE(isRed(Pixel(x_->Screenshot(), kCentreX, kCentreY)));
  EXPECT_FALSE(child->Wait(0));
  // Not paused: blue comes when red ends.
  auto isBlue = [](uint32_t rgb) { return Near(rgb, 0x0000FF, 40); };
  EXPECT_TRUE(isBlue(WaitForPixel(kCentreX, kCentreY, isBlue)));
  EXPECT_EQ(child->Wait(30000), 0);
}

TEST_F(EndToEndTest, ListLoopsPlayEachMovieInTurn) {
  // Two seconds each; the window takes each movie's size, then the closing picture's.
  const std::string a = Solid("a.qvk", 96, 64, 10, movies::FromRgb(255, 0, 0));
  const std::string b = Solid("b.qvk", 128, 96, 10, movies::FromRgb(0, 0, 255));
  auto child = Start({player_, a, b, "/L2"});
  std::vector<std::string> sizes;
  std::string window;
  for (const auto end = Clock::now() + std::chrono::seconds(60);
       Clock::now() < end && !child->Wait(0); SleepMs(30)) {
    if (window.empty()) {
      const std::vector<std::string> ids = XSession::Windows("Vexo Video Player");
      if (ids.empty()) continue;
      window = ids.back();
    }
    const std::optional<XSession::Geometry> g = XSession::WindowGeometry(window);
    if (!g || g->width == 32) continue;  // gone, or not yet sized for a movie
    const std::string size = std::to_string(g->width) + "x" + std::to_string(g->height);
    if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
  }
  EXPECT_EQ(child->Wait(30000), 0);
  EXPECT_EQ(sizes, (std::vector<std::string>{"96x64", "128x96", "96x64", "128x96", "224x252"}));
}

TEST_F(EndToEndTest, StatisticsLineAbovePicture) {
  const std::string movie = Steps("steps.qvk", 160, 120, 40);
  auto child = Start({player_, movie, "/Q", "/L"});
  std::optional<XSession::Geometry> g;
  for (const auto end = Clock::now() + std::chrono::seconds(30);
       Clock::now() < end && !(g && g->width > 160); SleepMs(50)) {
    const std::vector<std::string> ids = XSession::Windows("Vexo Video Player");
    if (!ids.empty()) g = XSession::WindowGeometry(ids.back());
  }
  ASSERT_TRUE(g && g->width > 160) << child->Err();
  // Wider than the picture for the line, and taller by the line's height.
  EXPECT_GT(g->width, 300);
  const int lineHeight = g->height - 120;
  EXPECT_GT(lineHeight, 8);
  EXPECT_LT(lineHeight, 40);
  auto yellowIn = [&](const std::vector<uint32_t>& screen) {
    int yellow = 0;
    for (int y = g->y; y < g->y + lineHeight; ++y) {
      for (int x = g->x; x < g->x + g->width; ++x)
        yellow += Near(Pixel(screen, x, y), 0xFFFF00, 60);
    }
    return yellow;
  };
  // The picture starts right under the line, centred in steps of 4.
  const int left = g->x + (((g->width - 160) / 2) & ~3);
  const std::vector<uint32_t> screen = WaitForScreen([&](const std::vector<uint32_t>& s) {
    return yellowIn(s) > 100 && Pixel(s, left, g->y + lineHeight) != 0;
  });
  EXPECT_GT(yellowIn(screen), 100) << "yellow text in the line";
  const uint32_t grey = Pixel(screen, left, g->y + lineHeight);
  EXPECT_NE(grey, 0u);
  EXPECT_EQ(Pixel(screen, left + 159, g->y + g->height - 1), grey);
  EXPECT_EQ(Pixel(screen, left - 1, g->y + lineHeight), 0u);
  for (int x = left; x < left + 160; ++x)
    EXPECT_NE(Pixel(screen, x, g->y + lineHeight - 1), grey) << "picture in the line";
  ASSERT_TRUE(XSession::Key("Escape"));
  EXPECT_EQ(child->Wait(30000), 0);
}

TEST_F(EndToEndTest, SummaryAfterThreeLoops) {
  ASSERT_TRUE(boxFont_) << kNoBoxFont;
  const std::string movie = Solid("short.qvk", 48, 32, 4, movies::FromRgb(0, 255, 0));
  auto child = Start({player_, movie, "/L3", "/S"});
  EXPECT_TRUE(XSession::AnswerBox("Vexo Playback Summary")) << child->Err();
  EXPECT_EQ(child->Wait(30000), 0);
  const std::string out = child->Out();
  EXPECT_EQ(
      out.rfind("Video: 48 x 32 at 5.0 frames/sec\nTotal frames: 4\n\nTotal frames played: 12\n",
                0),
      0u)
      << out;
  // The automatic style is the classic player's choice, the new controls notwithstanding: a
  // scaling style takes over only when the picture is shown at another size.
  EXPECT_NE(out.find("\nBlitting style: DirectDraw primary surface\n"), std::string::npos) << out;
}

TEST_F(EndToEndTest, HelpAndErrorBoxesEndWithCode1) {
  ASSERT_TRUE(boxFont_) << kNoBoxFont;
  const std::string movie = Solid("short.qvk", 48, 32, 4, movies::FromRgb(0, 255, 0));
  const struct {
    std::vector<std::string> args;
    const char* box;
    std::string text;
  } cases[] = {
      {{movie, "/Pa"}, "Vexo Video Player Help", kHelpText},
      {{dir_.File("missing.qvk")}, "Vexo Error", "Error opening file."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {player_};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto child = Start(args);
    // The program waits for the box to be answered.
    EXPECT_TRUE(XSession::AnswerBox(c.box)) << c.box;
    EXPECT_EQ(child->Wait(30000), 1) << c.box;
    EXPECT_NE(child->Err().find(c.text), std::string::npos) << child->Err();
  }
}

TEST_F(EndToEndTest, BundledCopyPlaysWithoutArguments) {
  const std::string movie = Solid("green.qvk", 160, 120, 100, movies::FromRgb(0, 255, 0));
  const std::string copy = dir_.File("selfplay");
  ASSERT_TRUE(test::Capture({VEXO_TOOL_PATH, "bundle", movie, "-o", copy}));
  auto child = Start({copy});
  auto isGreen = [](uint32_t rgb) { return Near(rgb, 0x00FF00, 40); };
  EXPECT_TRUE(isGreen(WaitForPixel(kCentreX, kCentreY, isGreen))) << child->Err();
  ASSERT_TRUE(XSession::Key("Escape"));
  EXPECT_EQ(child->Wait(30000), 0);
}

// The window takes any size: the picture is fitted into it whole, aspect kept, with black bars;
// back at the movie's own size it shows 1:1 again. The title names the movie.
TEST_F(EndToEndTest, ResizedWindowShowsTheWholePictureAndTheTitleNamesTheMovie) {
  const std::string movie = Corners("corners.qvk", 320, 240);
  auto child = Start({player_, movie, "/L"});
  const int left = (XSession::kWidth - 320) / 2 & ~3, top = (XSession::kHeight - 240) / 2;
  auto natural = [&](const std::vector<uint32_t>& s) {
    return CornersAt(s, left, top, 320, 240) && BlackAround(s, left, top, 320, 240);
  };
  ASSERT_TRUE(natural(WaitForScreen(natural))) << child->Err();
  const std::vector<std::string> ids = XSession::Windows("corners.qvk - Vexo Video Player");
  ASSERT_EQ(ids.size(), 1u) << "the title names the movie";
  const struct {
    int width, height;
    int x, y, w, h;  // where the picture goes inside the window
  } sizes[] = {
      {640, 200, 186, 0, 267, 200},  // bars left and right
      {400, 600, 0, 150, 400, 300},  // bars above and below
      {160, 90, 20, 0, 120, 90},     // smaller than the movie
      {320, 240, 0, 0, 320, 240},    // the movie's own size: 1:1 again
  };
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    ASSERT_TRUE(XSession::Xdo(
        {"windowsize", ids[0], std::to_string(size.width), std::to_string(size.height)}));
    const std::vector<uint32_t> screen = WaitForScreen([&](const std::vector<uint32_t>& s) {
      return CornersAt(s, left + size.x, top + size.y, size.w, size.h) &&
             (size.w == size.width || BlackAround(s, left + size.x, top + size.y, size.w, size.h));
    });
    EXPECT_TRUE(CornersAt(screen, left + size.x, top + size.y, size.w, size.h));
    if (size.w != size.width) {
      EXPECT_TRUE(BlackAround(screen, left + size.x, top + size.y, size.w, size.h)) << "black bars";
    }
  }
  ASSERT_TRUE(XSession::Key("Escape", left + 100, top + 100));
  EXPECT_EQ(child->Wait(30000), 0);
}

// f, a double click and --fullscreen: the picture covers the screen as far as its aspect lets
// it (1280 x 960 with bars above and below on the 1280 x 1024 screen), and goes back to its
// centred window when full screen is switched off.
TEST_F(EndToEndTest, FullScreenByKeyDoubleClickAndOption) {
  const std::string movie = Corners("corners.qvk", 320, 240);
  const int left = (XSession::kWidth - 320) / 2 & ~3, top = (XSession::kHeight - 240) / 2;
  auto windowed = [&](const std::vector<uint32_t>& s) {
    return CornersAt(s, left, top, 320, 240) && BlackAround(s, left, top, 320, 240);
  };
  auto full = [&](const std::vector<uint32_t>& s) {
    return CornersAt(s, 0, 32, 1280, 960) && BlackAround(s, 0, 32, 1280, 960) &&
           Pixel(s, 0, 0) == 0 && Pixel(s, 1279, 1023) == 0;
  };
  auto doubleClick = [&] {
    return XSession::Xdo({"mousemove", std::to_string(kCentreX), std::to_string(kCentreY)}) &&
           XSession::Xdo({"click", "--repeat", "2", "--delay", "60", "1"});
  };
  auto key = [] { return XSession::Key("f"); };
  const struct {
    const char* name;
    bool startFull;
    std::function<bool()> toggle;
  } cases[] = {
      {"f", false, key},
      {"double click", false, doubleClick},
      {"--fullscreen", true, key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {player_, movie, "/L"};
    if (c.startFull) args.push_back("--fullscreen");
    auto child = Start(args);
    if (!c.startFull) {
      ASSERT_TRUE(windowed(WaitForScreen(windowed))) << child->Err();
      ASSERT_TRUE(c.toggle());
    }
    EXPECT_TRUE(full(WaitForScreen(full))) << "full screen";
    ASSERT_TRUE(c.toggle());
    EXPECT_TRUE(windowed(WaitForScreen(windowed))) << "back in the window";
    ASSERT_TRUE(c.toggle());
    EXPECT_TRUE(full(WaitForScreen(full))) << "full screen again";
    ASSERT_TRUE(XSession::Key("Escape"));
    EXPECT_EQ(child->Wait(30000), 0);
  }
}

// Without /W or /H, a movie larger than the screen opens scaled down to fit it, centred.
TEST_F(EndToEndTest, MovieLargerThanTheScreenOpensScaledToFit) {
  const std::string movie = Corners("large.qvk", 1600, 1200, 10);
  auto child = Start({player_, movie, "/L"});
  auto fitted = [&](const std::vector<uint32_t>& s) {
    return CornersAt(s, 0, 32, 1280, 960) && BlackAround(s, 0, 32, 1280, 960);
  };
  EXPECT_TRUE(fitted(WaitForScreen(fitted))) << child->Err();
  const std::vector<std::string> ids = XSession::Windows("Vexo Video Player");
  ASSERT_FALSE(ids.empty());
  const std::optional<XSession::Geometry> g = XSession::WindowGeometry(ids.back());
  ASSERT_TRUE(g);
  EXPECT_EQ((std::array{g->x, g->y, g->width, g->height}), (std::array{0, 32, 1280, 960}));
  ASSERT_TRUE(XSession::Key("Escape"));
  EXPECT_EQ(child->Wait(30000), 0);
}

// 9, 0, m and the wheel change the volume, Right moves on: each puts the line on the picture
// (yellow text on black at its bottom), which goes away again by itself.
TEST_F(EndToEndTest, VolumeKeysWheelAndMovesShowTheLineForAWhile) {
  const std::string movie = Steps("steps.qvk", 320, 240, 40);
  auto child = Start({player_, movie, "/L"});
  const int left = (XSession::kWidth - 320) / 2 & ~3, top = (XSession::kHeight - 240) / 2;
  ASSERT_NE(WaitForPixel(kCentreX, kCentreY, [](uint32_t rgb) { return rgb != 0; }), 0u)
      << child->Err();
  ASSERT_TRUE(XSession::Key("space"));
  ASSERT_GE(SettledFrame(600), 0) << "the movie never paused";
  // Yellow pixels in the bottom 30 rows of the picture.
  auto yellow = [&](const std::vector<uint32_t>& s) {
    int count = 0;
    for (int y = top + 210; y < top + 240; ++y) {
      for (int x = left; x < left + 320; ++x) count += Near(Pixel(s, x, y), 0xFFFF00, 60);
    }
    return count;
  };
  auto picture = [&](const std::vector<uint32_t>& s) {
    const uint32_t grey = Pixel(s, left + 160, top + 120);
    for (int y = top + 210; y < top + 240; y += 3) {
      for (int x = left; x < left + 320; x += 5) {
        if (Pixel(s, x, y) != grey) return false;
      }
    }
    return true;
  };
  const struct {
    const char* name;
    std::vector<std::string> xdo;
  } inputs[] = {
      {"9", {"key", "9"}},         {"0", {"key", "0"}},          {"m", {"key", "m"}},
      {"m again", {"key", "m"}},   {"wheel up", {"click", "4"}}, {"wheel down", {"click", "5"}},
      {"Right", {"key", "Right"}},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    ASSERT_TRUE(XSession::Xdo({"mousemove", std::to_string(kCentreX), std::to_string(kCentreY)}));
    ASSERT_TRUE(XSession::Xdo(input.xdo));
    EXPECT_GT(yellow(WaitForScreen([&](const std::vector<uint32_t>& s) { return yellow(s) > 20; })),
              20)
        << "the line shows";
    EXPECT_TRUE(picture(WaitForScreen(picture))) << "and goes";
  }
  ASSERT_TRUE(XSession::Key("Escape"));
  EXPECT_EQ(child->Wait(30000), 0);
}

// Reads an 8-bit PNG as 0xRRGGBB words; empty when it is not one.
std::vector<uint32_t> ReadPng(const std::string& path, uint32_t* width, uint32_t* height) {
  const std::vector<uint8_t> rgb = test::ReadPngFile(path, PNG_FORMAT_RGB, width, height);
  std::vector<uint32_t> words;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    words.push_back(uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2]);
  return words;
}

// On the demo movie (pictures with detail, 20 frames a second), paused: Home then Right shows
// frame 101, pixel for pixel what `vexo decode --start 101` converts; s saves that picture as
// demo-000101.png in the current folder and says so, and a second s does not overwrite it.
TEST_F(EndToEndTest, RightShowsTheDecodedFrameAndSSavesIt) {
  const std::string movie = Write("demo.qvk", movies::DemoMovie(8));
  const std::string raw = dir_.File("frame101.raw");
  ASSERT_TRUE(test::Capture({VEXO_TOOL_PATH, "decode", movie, "--start", "101", "--frames", "1",
                             "--pixels", "3", "-o", raw}));
  const std::vector<uint8_t> bytes = test::ReadFile(raw);
  ASSERT_EQ(bytes.size(), 640u * 480 * 4);
  std::vector<uint32_t> want(640 * 480);
  for (size_t i = 0; i < want.size(); ++i)
    want[i] = uint32_t(bytes[4 * i + 2]) << 16 | uint32_t(bytes[4 * i + 1]) << 8 | bytes[4 * i];

  auto child = Start({player_, movie, "/L"});
  const int left = (XSession::kWidth - 640) / 2 & ~3, top = (XSession::kHeight - 480) / 2;
  ASSERT_NE(WaitForPixel(kCentreX, kCentreY, [](uint32_t rgb) { return rgb != 0; }), 0u)
      << child->Err();
  for (const char* key : {"space", "Home", "Right"}) ASSERT_TRUE(XSession::Key(key));
  // Once the line has gone.
  size_t wrong = 0;
  auto same = [&](const std::vector<uint32_t>& s) {
    wrong = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x)
        wrong += Pixel(s, left + x, top + y) != want[size_t(y) * 640 + x];
    }
    return wrong == 0;
  };
  EXPECT_TRUE(same(WaitForScreen(same))) << wrong << " pixels differ from frame 101";

  ASSERT_TRUE(XSession::Key("s"));
  const std::string saved = dir_.File("demo-000101.png");
  for (const auto end = Clock::now() + std::chrono::seconds(30);
       Clock::now() < end && child->Err().find("demo-000101.png") == std::string::npos;)
    SleepMs(50);
  EXPECT_NE(child->Err().find("picture saved as demo-000101.png"), std::string::npos)
      << child->Err();
  uint32_t width = 0, height = 0;
  EXPECT_EQ(ReadPng(saved, &width, &height), want);
  EXPECT_EQ(width, 640u);
  const auto savedTime = std::filesystem::last_write_time(saved);
  ASSERT_TRUE(XSession::Key("s"));
  for (const auto end = Clock::now() + std::chrono::seconds(30);
       Clock::now() < end && !std::filesystem::exists(dir_.File("demo-000101-2.png"));)
    SleepMs(50);
  EXPECT_TRUE(std::filesystem::exists(dir_.File("demo-000101-2.png")));
  EXPECT_EQ(std::filesystem::last_write_time(saved), savedTime) << "the first one stays";
  ASSERT_TRUE(XSession::Key("Escape"));
  EXPECT_EQ(child->Wait(30000), 0);
}

// --volume DB: the sound the device gets (the disk driver keeps it) is the movie's own, that
// many decibels quieter: -6 (the table's level of -5.95 dB) halves it.
TEST_F(EndToEndTest, VolumeOptionAttenuatesTheSound) {
  const std::string movie = Write("demo.qvk", movies::DemoMovie(3));
  auto peakOf = [&](const std::vector<std::string>& extra, const char* file) {
    std::vector<std::string> args = {player_, movie};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = Start(args, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir_.File(file)});
    EXPECT_EQ(child->Wait(60000), 0) << child->Err();
    const std::vector<uint8_t> pcm = test::ReadFile(dir_.File(file));
    int peak = 0;
    for (size_t i = 0; i + 1 < pcm.size(); i += 2)
      peak = std::max(peak, std::abs(int(int16_t(pcm[i] | pcm[i + 1] << 8))));
    return peak;
  };
  const int full = peakOf({}, "full.raw");
  const int quieter = peakOf({"--volume", "-6"}, "quieter.raw");
  ASSERT_GT(full, 1000) << "the demo movie has sound";
  EXPECT_NEAR(double(quieter) / full, std::pow(10.0, -5.95 / 20), 0.02);
}

// Paused on the last picture while its sound is still to be heard (Up goes to the last frame,
// Enter shows it): Home moves back to the start and Space plays on from there, ten seconds of
// movie, instead of letting the movie end.
TEST_F(EndToEndTest, MovingWhileTheLastPictureWaitsForItsSoundGoesOn) {
  const std::string movie = Write("demo.qvk", movies::DemoMovie(10));
  auto child = Start({player_, movie});
  ASSERT_NE(WaitForPixel(kCentreX, kCentreY, [](uint32_t rgb) { return rgb != 0; }), 0u)
      << child->Err();
  for (const char* key : {"space", "Up", "Return", "Home", "space"})
    ASSERT_TRUE(XSession::Key(key));
  // A movie that ended would show the closing picture and close within these seconds.
  SleepMs(4000);
  EXPECT_FALSE(child->Wait(0)) << "the movie ended";
  const std::vector<std::string> ids = XSession::Windows("demo.qvk - Vexo Video Player");
  ASSERT_EQ(ids.size(), 1u);
  const std::optional<XSession::Geometry> g = XSession::WindowGeometry(ids[0]);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 640) << "not the closing picture";
  ASSERT_TRUE(XSession::Key("Escape"));
  EXPECT_EQ(child->Wait(30000), 0);
}

// Last: it leaves the keyboard focus on the root window.
TEST_F(EndToEndTest, LosingTheFocusPausesUnlessJ) {
  const std::string movie = Steps("steps.qvk", 160, 120, 40);
  // Whether the movie moves on within the deadline.
  auto plays = [&] {
    const int now = FrameOfGrey(Pixel(x_->Screenshot(), kCentreX, kCentreY));
    return FrameOfGrey(WaitForPixel(kCentreX, kCentreY,
                                    [&](uint32_t rgb) { return FrameOfGrey(rgb) != now; })) != now;
  };
  for (const bool keepPlaying : {false, true}) {
    SCOPED_TRACE(keepPlaying ? "/J" : "without /J");
    std::vector<std::string> args = {player_, movie, "/L"};
    if (keepPlaying) args.push_back("/J");
    auto child = Start(args);
    ASSERT_NE(WaitForPixel(kCentreX, kCentreY, [](uint32_t rgb) { return rgb != 0; }), 0u)
        << child->Err();
    const std::vector<std::string> windows = XSession::Windows("Vexo Video Player");
    ASSERT_FALSE(windows.empty());
    ASSERT_TRUE(XSession::Focus(windows.back()));
    EXPECT_TRUE(plays());
    ASSERT_TRUE(XSession::Focus(XSession::RootWindow()));
    if (keepPlaying) {
      EXPECT_TRUE(plays());
    } else {
      EXPECT_GE(SettledFrame(600), 0) << "the movie did not pause";
    }
    // Focus back: playing again, as the paused toggle (off) says.
    ASSERT_TRUE(XSession::Focus(windows.back()));
    EXPECT_TRUE(plays());
    ASSERT_TRUE(XSession::Key("Escape"));
    EXPECT_EQ(child->Wait(30000), 0);
  }
}

}  // namespace
}  // namespace vexo::player
