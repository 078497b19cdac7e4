// vexoplay in a window on a private X server, driven by keys as a user would: where the
// picture lands, pausing and single steps, skipping, looping over a list, the closing picture,
// the statistics line, the summary, the help and error boxes, and a self-playing copy.
// Everything is observed from outside: screenshots, window sizes, output and exit codes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "movies/stand_in.h"
#include "player/closing_movie.h"
#include "player/help_text.h"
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

  std::unique_ptr<Child> Start(std::vector<std::string> args) {
    auto child = std::make_unique<Child>(
        std::move(args),
        std::vector<std::string>{"SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                                 "XDG_CONFIG_HOME=" + dir_.path().string()},
        dir_.path().string());
    EXPECT_TRUE(child->started());
    return child;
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
  ASSERT_TRUE(XSession::Key("Escape"));
  const auto quit = Clock::now();
  const int closingLeft = (XSession::kWidth - 224) / 2, closingTop = (XSession::kHeight - 252) / 2;
  const std::vector<uint32_t> closing = ClosingPicture();
  ASSERT_EQ(closing.size(), 224u * 252u);
  screen = WaitForScreen(
      [&](const std::vector<uint32_t>& s) {
        return Near(Pixel(s, closingLeft + 1, closingTop + 1), closing[224 + 1], 8) &&
               Near(Pixel(s, closingLeft + 222, closingTop + 250), closing[250 * 224 + 222], 8);
      },
      2250);
  for (int y = 0; y < 252; y += 9) {
    for (int x = 0; x < 224; x += 7) {
      ASSERT_TRUE(
          Near(Pixel(screen, closingLeft + x, closingTop + y), closing[size_t(y) * 224 + x], 8))
          << "closing picture at " << x << "," << y;
    }
  }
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
    ASSERT_TRUE(XSession::Key("Right"));
    SleepMs(1000);
    EXPECT_EQ(FrameOfGrey(Pixel(x_->Screenshot(), kCentreX, kCentreY)), paused);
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
  EXPECT_NE(out.find("\nBlitting style: "), std::string::npos);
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
