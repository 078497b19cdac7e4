// Showing rectangles of a scaled buffer, overlays at the screen's edge, and display-mode requests
// on a screen that has one mode, on Xvfb.
#include <gtest/gtest.h>

#include "display/display_state.h"
#include "x_server.h"

namespace vexo::test {
namespace {

class ScaledBlitTest : public ScreenTest, public testing::WithParamInterface<uint32_t> {
 protected:
  platform::Rect WindowArea() const override { return {kWindowX, kWindowY, 700, 520}; }
};

// A 320 x 240 buffer shown at 640 x 480: a changed block lands at the doubled position, and only
// the rectangle given is shown again.
TEST_P(ScaledBlitTest, RectangleLandsAtTheScaledPosition) {
  const uint32_t style = GetParam();
  BufferPtr b = Open(window_, 320, 240, style | kScaleStretchXWhole | kScaleStretchYWhole);
  ASSERT_TRUE(b) << BlitBufferLastError();
  EXPECT_TRUE(b->copyFlags & kCopyScaledSurface);
  ASSERT_EQ(BlitBufferSetScale(b.get(), 640, 480), 1u);
  EXPECT_EQ(b->windowWidth, 640u);
  EXPECT_EQ(b->windowHeight, 480u);
  BlitBufferPlace(b.get(), 20, 10);
  FillArea(b.get(), 0, 0, 320, 240, kGreen);
  BlitBufferBlit(b.get(), nullptr, 1);

  FillArea(b.get(), 0, 0, 320, 240, kRed);  // written but not shown outside the rectangle
  FillArea(b.get(), 16, 16, 16, 16, kBlue);
  const MovieRect rect{16, 16, 16, 16};
  BlitBufferBlit(b.get(), &rect, 1);

  const int tolerance = style == kBlitMemory || style >= kBlitRgbVideo ? 0 : 12;
  struct Probe {
    int32_t x, y;
    uint32_t rgb;
  } probes[] = {
      {20 + 32, 10 + 32, kBlue.rgb},  {20 + 63, 10 + 63, kBlue.rgb},
      {20 + 31, 10 + 40, kGreen.rgb}, {20 + 64, 10 + 40, kGreen.rgb},
      {20 + 40, 10 + 31, kGreen.rgb}, {20 + 40, 10 + 64, kGreen.rgb},
      {20, 10, kGreen.rgb},           {20 + 639, 10 + 479, kGreen.rgb},
      {19, 10, kBackground},          {20 + 640, 10 + 479, kBackground},
  };
  for (const Probe& p : probes) {
    uint32_t got = Pixel(p.x, p.y);
    EXPECT_TRUE(Near(got, p.rgb, tolerance))
        << std::hex << "at " << std::dec << p.x << "," << p.y << std::hex << " got " << got;
  }
}

INSTANTIATE_TEST_SUITE_P(ScaledStyles, ScaledBlitTest,
                         testing::Values(uint32_t(kBlitMemory), uint32_t(kBlitYV12Offscreen),
                                         uint32_t(kBlitYUY2Offscreen), uint32_t(kBlitUYVYOffscreen),
                                         uint32_t(kBlitRgbVideo), uint32_t(kBlitRgbSystem)));

using OverlayTest = ScreenTest;

// An overlay shows itself at unlock, clipped to the screen: with the window 100 pixels left of
// the screen, the screen's first column shows the buffer's column 100.
TEST_F(OverlayTest, ClippedAtTheScreenEdge) {
  platform::WindowMove(window_, -100, kWindowY);
  for (int i = 0; i < 50 && platform::WindowClient(window_).x != -100; ++i) Settle();
  ASSERT_EQ(platform::WindowClient(window_).x, -100);
  Paint(kBackground);

  BufferPtr b = Open(window_, 200, 64, kBlitYUY2Overlay);
  ASSERT_TRUE(b) << BlitBufferLastError();
  EXPECT_EQ(b->screenX, -100);
  EXPECT_EQ(b->overlayShown, 0u) << "hidden until the first unlock";
  FillArea(b.get(), 0, 0, 100, 64, kWhite);
  EXPECT_EQ(b->overlayShown, 1u);
  FillArea(b.get(), 100, 0, 100, 64, kRed);
  // Off the screen nothing is drawn; the first column on it is the buffer's column 100.
  EXPECT_EQ(Pixel(99, 10), kBackground);
  EXPECT_TRUE(Near(Pixel(100, 10), kRed.rgb, 12));
  EXPECT_TRUE(Near(Pixel(199, 63), kRed.rgb, 12));
  EXPECT_EQ(Pixel(200, 63), kBackground);
}

// Rectangles let the overlay through where it lies; scaled, the whole buffer covers its
// on-screen size.
TEST_F(OverlayTest, BlitShowsTheOverlayUnderTheRectangles) {
  BufferPtr b = Open(window_, 64, 48, kBlitUYVYOverlay);
  ASSERT_TRUE(b);
  BlitBufferPlace(b.get(), 10, 10);
  FillArea(b.get(), 0, 0, 64, 48, kWhite);
  ASSERT_EQ(BlitBufferSetScale(b.get(), 128, 96), 1u);
  Paint(kBackground);
  const MovieRect corner{32, 24, 32, 24};
  BlitBufferBlit(b.get(), &corner, 1);
  EXPECT_EQ(Pixel(10 + 63, 10 + 47), kBackground);
  EXPECT_TRUE(Near(Pixel(10 + 64, 10 + 48), kWhite.rgb, 12));
  EXPECT_TRUE(Near(Pixel(10 + 127, 10 + 95), kWhite.rgb, 12));
  EXPECT_EQ(Pixel(10 + 128, 10 + 95), kBackground);
  BlitBufferBlit(b.get(), nullptr, 1);
  EXPECT_TRUE(Near(Pixel(10, 10), kWhite.rgb, 12));
}

TEST_F(OverlayTest, HiddenWindowShowsNothing) {
  platform::WindowShow(window_, false);
  Settle();
  BufferPtr b = Open(window_, 64, 48, kBlitYV12Overlay);
  ASSERT_TRUE(b);
  FillArea(b.get(), 0, 0, 64, 48, kWhite);
  EXPECT_EQ(b->overlayShown, 0u);
  EXPECT_EQ(Pixel(0, 0), kBackground);
}

// Xvfb offers its one mode only: a request for any other is undone and the open goes on in the
// current mode; the request is used up either way.
using DisplayModeTest = ScreenTest;

TEST_F(DisplayModeTest, UnavailableModeLeavesTheScreenAndOpens) {
  for (uint32_t style : {uint32_t(kBlitMemory), uint32_t(kBlitPrimary)}) {
    BlitBufferSetDisplayMode(640, 480, 2);
    BufferPtr b = Open(window_, 320, 240, style | kBlitFullScreen);
    ASSERT_TRUE(b) << style << ": " << BlitBufferLastError();
    EXPECT_EQ(b->style, style);
    EXPECT_EQ(b->screenWidth, 1280u);
    EXPECT_EQ(b->screenHeight, 1024u);
    EXPECT_EQ(b->screenBitsPerPixel, 32u);
    const display::DisplayState& s = display::State();
    EXPECT_FALSE(s.modeChanged);
    EXPECT_FALSE(s.deviceChangedMode);
    EXPECT_EQ(s.request.width, 0u) << "the request is used up";
    EXPECT_FALSE(platform::WindowIsFullscreen(window_));
    platform::ScreenInfo screen;
    ASSERT_TRUE(platform::ScreenGet(window_, &screen));
    EXPECT_EQ(screen.width, 1280u);
  }
}

TEST_F(DisplayModeTest, RequestWaitsForAFullScreenOpen) {
  BlitBufferSetDisplayMode(640, 480, 1);
  BufferPtr windowed = Open(window_, 64, 48, kBlitMemory);
  ASSERT_TRUE(windowed);
  EXPECT_EQ(display::State().request.width, 640u);
  windowed.reset();
  BlitBufferSetDisplayMode(0, 0, 0);
}

// The screen's own mode does take: the window covers the screen until the last buffer that holds
// the change closes.
TEST_F(DisplayModeTest, ModeChangeLastsWhileABufferHoldsIt) {
  BlitBufferSetDisplayMode(1280, 1024, 3);
  BufferPtr first = Open(window_, 320, 240, kBlitMemory | kBlitFullScreen);
  ASSERT_TRUE(first) << BlitBufferLastError();
  EXPECT_TRUE(display::State().modeChanged);
  EXPECT_TRUE(platform::WindowIsFullscreen(window_));
  BufferPtr second = Open(window_, 320, 240, kBlitMemory);
  ASSERT_TRUE(second);
  first.reset();
  EXPECT_TRUE(platform::WindowIsFullscreen(window_));
  second.reset();
  EXPECT_FALSE(display::State().modeChanged);
  EXPECT_FALSE(platform::WindowIsFullscreen(window_));
  for (int i = 0; i < 50 && platform::WindowClient(window_).w != 400; ++i) Settle();
  EXPECT_EQ(platform::WindowClient(window_).w, 400) << "the window is back at its size";
}

TEST_F(DisplayModeTest, DeviceModeChangeIsUndoneAtItsLastStop) {
  BlitBufferSetDisplayMode(1280, 1024, 2);
  BufferPtr b = Open(window_, 320, 240, kBlitYV12Offscreen | kBlitFullScreen);
  ASSERT_TRUE(b) << BlitBufferLastError();
  EXPECT_TRUE(display::State().deviceChangedMode);
  EXPECT_TRUE(platform::WindowIsFullscreen(window_));
  b.reset();
  EXPECT_FALSE(display::State().deviceChangedMode);
  EXPECT_FALSE(platform::WindowIsFullscreen(window_));
}

}  // namespace
}  // namespace vexo::test
