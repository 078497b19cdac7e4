// Opening display buffers on real screens (Xvfb): every style shows a known picture where it is
// placed and at its scale, the automatic order, the failures in their own words, and locking.
#include <gtest/gtest.h>

#include "display/display_state.h"
#include "display/pixels.h"
#include "x_server.h"

// The desktop bus library keeps a buffer for the life of the process once the toolkit has
// connected to it; the leak checker of sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() {
  // Returns the leak checker's suppression list, one pattern per line.
  return "leak:libdbus-1.so\n";
}

namespace vexo::test {
namespace {

// Indexed by style number; styles start at 1, so index 0 is an empty placeholder.
constexpr const char* kNames[] = {
    "",
    "DirectDraw primary surface",
    "DIB Section",
    "DirectDraw YV12 overlay",
    "DirectDraw YUY2 overlay",
    "DirectDraw UYVY overlay",
    "DirectDraw YV12 off-screen surface",
    "DirectDraw YUY2 off-screen surface",
    "DirectDraw UYVY off-screen surface",
    "DirectDraw RGB off-screen video surface",
    "DirectDraw RGB off-screen system surface",
};

// The 24-bit screen keeps pixels in 32 bits, blue first.
constexpr uint32_t kFormatOfStyle[] = {0,           kFormatBGR32, kFormatBGR32, kFormatYV12,
                                       kFormatYUY2, kFormatUYVY,  kFormatYV12,  kFormatYUY2,
                                       kFormatUYVY, kFormatBGR32, kFormatBGR32};

// Runs once for each style number on the default 1280 × 1024, 24-bit screen that ScreenTest
// starts.
class StyleTest : public ScreenTest, public testing::WithParamInterface<uint32_t> {
 protected:
  // The picture's quadrants at (x, y), w x h on the window, and the background around it.
  void ExpectPicture(int32_t x, int32_t y, int32_t w, int32_t h, int tolerance) {
    // A window coordinate and the colour expected there.
    struct Probe {
      int32_t px, py;
      uint32_t rgb;
    } probes[] = {
        {x, y, kWhite.rgb},
        {x + w / 2 - 1, y + h / 2 - 1, kWhite.rgb},
        {x + w / 2, y, kRed.rgb},
        {x + w - 1, y + h / 2 - 1, kRed.rgb},
        {x, y + h / 2, kGreen.rgb},
        {x + w / 2 - 1, y + h - 1, kGreen.rgb},
        {x + w / 2, y + h / 2, kBlue.rgb},
        {x + w - 1, y + h - 1, kBlue.rgb},
        {x - 1, y, kBackground},
        {x, y - 1, kBackground},
        {x + w, y + h - 1, kBackground},
        {x + w - 1, y + h, kBackground},
    };
    // Each probe is compared channel by channel within the tolerance. Two probes per quadrant hit
    // its first and last pixel, and four more sit one pixel outside each edge of the picture.
    for (const Probe& p : probes) {
      uint32_t got = Pixel(p.px, p.py);
      EXPECT_TRUE(Near(got, p.rgb, tolerance))
          << std::hex << "at " << std::dec << p.px << "," << p.py << std::hex << " got " << got
          << " want " << p.rgb;
    }
  }
};

TEST_P(StyleTest, ShowsTheTestPictureWherePlacedAndScaled) {
  const uint32_t style = GetParam();
  // BufferPtr closes the buffer when it goes out of scope, so each test style leaves no open
  // buffer behind.
  BufferPtr b = Open(window_, 64, 48, style);
  ASSERT_TRUE(b) << BlitBufferLastError();
  // A successful open leaves the last-error text empty.
  EXPECT_STREQ(BlitBufferLastError(), "");
  EXPECT_EQ(b->style, style);
  EXPECT_STREQ(BlitBufferStyleName(b.get()), kNames[style]);
  // The low four bits of copyFlags hold the pixel-format code.
  EXPECT_EQ(b->copyFlags & 15, kFormatOfStyle[style]);
  // The buffer itself is shown only for the primary and for styles 3 to 5, the overlays.
  const bool shownFromBuffer = style == kBlitPrimary || (style >= 3 && style <= 5);
  EXPECT_EQ((b->copyFlags & kCopyShownFromBuffer) != 0, shownFromBuffer);
  EXPECT_EQ(b->copyFlags & kCopyScaledSurface, 0u);
  // Only the primary reports no scaling abilities; every other style reports all of them.
  EXPECT_EQ(b->scalingCaps, style == kBlitPrimary ? 0u : kScaleMask);
  EXPECT_EQ(b->onScreenWidth, 64u);
  EXPECT_EQ(b->windowWidth, 64u);  // no border without a window manager

  // Placing returns 1 and asks for a whole-frame copy.
  ASSERT_EQ(BlitBufferPlace(b.get(), 16, 8), 1u);
  EXPECT_TRUE(b->copyFlags & kCopyWholeFrame);
  WritePicture(b.get());
  EXPECT_FALSE(b->copyFlags & kCopyWholeFrame) << "unlock clears the whole-frame request";
  // Copies the buffer to the window so the probes read what the style shows.
  BlitBufferBlit(b.get(), nullptr, 1);
  // Styles 3 to 8 hold YUV, and the colour's round trip through YUV loses precision, hence the
  // tolerance of 12; the RGB styles must match exactly.
  const int tolerance = style >= 3 && style <= 8 ? 12 : 0;
  ExpectPicture(16, 8, 64, 48, tolerance);

  // Asks for twice the size. The primary cannot scale and returns 0.
  const uint32_t scaled = BlitBufferSetScale(b.get(), 128, 96);
  EXPECT_EQ(scaled, style == kBlitPrimary ? 0u : 1u);
  // Repainting first keeps the old 64 × 48 picture from satisfying the probes for the scaled one.
  Paint(kBackground);
  BlitBufferBlit(b.get(), nullptr, 1);
  if (scaled) {
    ExpectPicture(16, 8, 128, 96, tolerance);
  } else {
    // A refused scale leaves the on-screen size at the opened width.
    EXPECT_EQ(b->onScreenWidth, 64u);
    EXPECT_EQ(Pixel(16, 8), kBackground) << "the primary shows only what is written";
  }
}

// The range is half-open, so the styles tested are 1 to 10.
INSTANTIATE_TEST_SUITE_P(AllStyles, StyleTest, testing::Range(1u, 11u));

// Odd sizes keep the layout the converters write: planar chroma planes of height / 2 rows right
// after each other, and whole pixel pairs for the packed formats.
using YuvStyleTest = StyleTest;

// The fills cover 62 × 46 pixels, keeping every rectangle even for YUV. The probes check quadrant
// edges such as (31, 23) and (61, 45), and column 63 just past the 63-pixel picture, which must
// stay background.
TEST_P(YuvStyleTest, OddSizesKeepTheConvertersLayout) {
  const uint32_t style = GetParam();
  BufferPtr b = Open(window_, 63, 47, style);
  ASSERT_TRUE(b) << BlitBufferLastError();
  FillArea(b.get(), 0, 0, 32, 24, kWhite);
  FillArea(b.get(), 32, 0, 30, 24, kRed);
  FillArea(b.get(), 0, 24, 32, 22, kGreen);
  FillArea(b.get(), 32, 24, 30, 22, kBlue);
  // The buffer is not placed, so the picture starts at the window's client origin.
  BlitBufferBlit(b.get(), nullptr, 1);
  struct Probe {
    int32_t x, y;
    uint32_t rgb;
  } probes[] = {{0, 0, kWhite.rgb},  {31, 22, kWhite.rgb}, {31, 23, kWhite.rgb},
                {61, 23, kRed.rgb},  {0, 24, kGreen.rgb},  {0, 45, kGreen.rgb},
                {61, 45, kBlue.rgb}, {63, 0, kBackground}};
  for (const Probe& p : probes) {
    uint32_t got = Pixel(p.x, p.y);
    EXPECT_TRUE(Near(got, p.rgb, 12))
        << std::hex << "at " << std::dec << p.x << "," << p.y << std::hex << " got " << got;
  }
}

// Styles 3 to 8, the YUV styles, with the upper bound excluded.
INSTANTIATE_TEST_SUITE_P(YuvStyles, YuvStyleTest, testing::Range(3u, 9u));

using OpenTest = ScreenTest;

// Without scaling abilities the automatic choice is the primary. Asking for whole stretches moves
// it to a scaled memory surface, whose pitch is 320 × 4 = 1280 bytes: already a multiple of 32, so
// it needs no padding.
TEST_F(OpenTest, AutomaticTakesThePrimaryUnlessScalingIsNeeded) {
  BufferPtr plain = Open(window_, 320, 240, kBlitAutomatic);
  ASSERT_TRUE(plain) << BlitBufferLastError();
  EXPECT_EQ(plain->style, uint32_t(kBlitPrimary));
  EXPECT_STREQ(BlitBufferStyleName(plain.get()), "DirectDraw primary surface");
  EXPECT_EQ(plain->copyFlags & 15, uint32_t(kFormatBGR32));
  EXPECT_EQ(plain->cursorMustHide, 0u) << "the X server draws the cursor over windows";
  // Closes the first buffer before the second is opened on the same window.
  plain.reset();

  BufferPtr scaled =
      Open(window_, 320, 240, kBlitAutomatic | kScaleStretchXWhole | kScaleStretchYWhole);
  ASSERT_TRUE(scaled) << BlitBufferLastError();
  EXPECT_EQ(scaled->style, uint32_t(kBlitMemory));
  EXPECT_STREQ(BlitBufferStyleName(scaled.get()), "DIB Section");
  EXPECT_EQ(scaled->copyFlags & 15, uint32_t(kFormatBGR32));
  EXPECT_TRUE(scaled->copyFlags & kCopyScaledSurface);
  EXPECT_EQ(scaled->memoryPitch, 1280u);
}

// With shrink abilities requested, every style accepts the request, but only the off-screen styles
// 7, 9 and 10 are marked as scaled surfaces; the overlay, style 4, is not. The primary cannot
// scale at all and refuses.
TEST_F(OpenTest, ScalingRequestMarksOffscreenSurfacesOnly) {
  const uint32_t caps = kScaleShrinkXAny | kScaleShrinkYAny;
  for (uint32_t style : {4u, 7u, 9u, 10u}) {
    BufferPtr b = Open(window_, 64, 48, style | caps);
    ASSERT_TRUE(b) << style << ": " << BlitBufferLastError();
    EXPECT_EQ((b->copyFlags & kCopyScaledSurface) != 0, style != 4) << style;
  }
  EXPECT_FALSE(Open(window_, 64, 48, kBlitPrimary | caps));
  EXPECT_STREQ(BlitBufferLastError(), "No capable blitting style available.");
}

TEST_F(OpenTest, RefusalsInTheirOwnWords) {
  // Zero sizes are refused; their message is not checked here.
  EXPECT_FALSE(Open(window_, 0, 240, kBlitAutomatic));
  EXPECT_FALSE(Open(window_, 320, 0, kBlitAutomatic));
  // Style numbers past the last style, 11 and 31, are refused with the generic message.
  EXPECT_FALSE(Open(window_, 64, 48, 11));
  EXPECT_STREQ(BlitBufferLastError(), "No capable blitting style available.");
  EXPECT_FALSE(Open(window_, 64, 48, 31));
  EXPECT_STREQ(BlitBufferLastError(), "No capable blitting style available.");
  // Wider than the screen: not written in place; the automatic order goes on.
  EXPECT_FALSE(Open(window_, 1281, 48, kBlitPrimary));
  EXPECT_STREQ(BlitBufferLastError(), "No capable blitting style available.");
  BufferPtr wide = Open(window_, 1281, 48, kBlitAutomatic);
  ASSERT_TRUE(wide) << BlitBufferLastError();
  EXPECT_EQ(wide->style, uint32_t(kBlitMemory));
  // A successful open resets the error text, even right after a failure.
  EXPECT_STREQ(BlitBufferLastError(), "");
}

TEST_F(OpenTest, LockGivesPixelsUntilUnlock) {
  // Each of these styles exposes pixels only between lock and unlock; the pitch is at least the
  // 64-pixel width.
  for (uint32_t style : {1u, 2u, 3u, 7u, 10u}) {
    BufferPtr b = Open(window_, 64, 48, style);
    ASSERT_TRUE(b) << style;
    EXPECT_EQ(b->pixels, nullptr);
    ASSERT_EQ(BlitBufferLock(b.get()), 1u) << style;
    EXPECT_NE(b->pixels, nullptr);
    EXPECT_GE(b->pitch, 64);
    EXPECT_EQ(BlitBufferUnlock(b.get()), 1u);
    EXPECT_EQ(b->pixels, nullptr);
    EXPECT_EQ(b->pitch, 0);
  }
  // Null records get 0 or null back, and closing a null or zeroed record must not crash.
  EXPECT_EQ(BlitBufferLock(nullptr), 0u);
  EXPECT_EQ(BlitBufferUnlock(nullptr), 0u);
  EXPECT_EQ(BlitBufferStyleName(nullptr), nullptr);
  BlitBufferClose(nullptr);
  BlitBuffer empty{};
  BlitBufferClose(&empty);
}

TEST_F(OpenTest, PrimaryLockFailsOffTheWindowAndAsksForAWholeFrame) {
  BufferPtr b = Open(window_, 64, 48, kBlitPrimary);
  ASSERT_TRUE(b);
  ASSERT_EQ(BlitBufferLock(b.get()), 1u);
  // The first pixel is addressed at the client position in the window's pixels.
  uint8_t* origin = b->lockedMemory;
  EXPECT_EQ(b->pixels, origin);
  BlitBufferUnlock(b.get());
  BlitBufferPlace(b.get(), 3, 2);
  ASSERT_EQ(BlitBufferLock(b.get()), 1u);
  // Placed at (3, 2), the first pixel moves down 2 rows and across 3 pixels of 4 bytes each.
  EXPECT_EQ(b->pixels, b->lockedMemory + 2 * b->pitch + 3 * 4);
  BlitBufferUnlock(b.get());

  // Each position puts some of the 64 × 48 picture outside the 400 × 300 window: 337 + 64 = 401,
  // 253 + 48 = 301, or a negative edge.
  for (auto [x, y] : {std::pair{337, 0}, {0, 253}, {-1, 0}, {0, -1}}) {
    BlitBufferPlace(b.get(), x, y);
    BlitBufferUnlock(b.get());  // a successful frame clears the whole-frame request
    // A lock that fails leaves pixels null and the whole-frame request set for the next frame.
    EXPECT_EQ(BlitBufferLock(b.get()), 0u) << x << "," << y;
    EXPECT_EQ(b->pixels, nullptr);
    EXPECT_TRUE(b->copyFlags & kCopyWholeFrame);
  }
  // 336 + 64 = 400 and 252 + 48 = 300, so the picture ends exactly on the window's edges.
  BlitBufferPlace(b.get(), 336, 252);  // the bottom-right corner exactly
  EXPECT_EQ(BlitBufferLock(b.get()), 1u);
  BlitBufferUnlock(b.get());
}

TEST_F(OpenTest, LostWindowPixelsAreRemadeAndTheNextCopyIsWhole) {
  BufferPtr b = Open(window_, 64, 48, kBlitPrimary);
  ASSERT_TRUE(b);
  ASSERT_EQ(BlitBufferLock(b.get()), 1u);
  BlitBufferUnlock(b.get());
  ASSERT_FALSE(b->copyFlags & kCopyWholeFrame);

  platform::WindowResize(window_, 500, 360);
  // Pumps events up to 50 times until the resize arrives; the assertion below fails if it never
  // does.
  for (int i = 0; i < 50 && platform::WindowClient(window_).w != 500; ++i) Settle();
  ASSERT_EQ(platform::WindowClient(window_).w, 500);
  // Locking after the resize must still succeed, and it marks the next copy as a whole frame.
  ASSERT_EQ(BlitBufferLock(b.get()), 1u);
  EXPECT_TRUE(b->copyFlags & kCopyWholeFrame);
  display::ClearPixels(b->pixels, b->pitch, 64, 48, kFormatBGR32);  // the new pixels are writable
  BlitBufferUnlock(b.get());
  EXPECT_FALSE(b->copyFlags & kCopyWholeFrame);
  // The black written through the remade pixels reaches the window without any blit call.
  EXPECT_EQ(Pixel(63, 47), 0u);
}

TEST_F(OpenTest, ClearShowsBlackInTheStylesFormat) {
  // Each style is first given the coloured picture and then cleared, so black can only come from
  // the clear; the pixel just right of the picture must still be the background.
  for (uint32_t style : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
    Paint(kBackground);
    BufferPtr b = Open(window_, 64, 48, style);
    ASSERT_TRUE(b) << style;
    WritePicture(b.get());
    ASSERT_EQ(BlitBufferClear(b.get()), 1u) << style;
    BlitBufferBlit(b.get(), nullptr, 1);
    for (auto [x, y] : {std::pair{0, 0}, {63, 0}, {0, 47}, {63, 47}, {40, 30}}) {
      EXPECT_TRUE(Near(Pixel(x, y), 0x000000, 2)) << "style " << style << " at " << x << "," << y;
    }
    EXPECT_EQ(Pixel(64, 47), kBackground) << style;
  }
}

// Reads the whole X screen rather than the window. The primary shows its picture without a blit,
// and the memory buffer, placed at (200, 100) and doubled to 128 × 96, ends at (327, 195).
TEST_F(OpenTest, ReachesTheScreen) {
  platform::Rect client = platform::WindowClient(window_);
  BufferPtr primary = Open(window_, 64, 48, kBlitPrimary);
  BufferPtr memory = Open(window_, 64, 48, kBlitMemory);
  ASSERT_TRUE(primary && memory);
  BlitBufferPlace(primary.get(), 0, 0);
  WritePicture(primary.get());
  BlitBufferPlace(memory.get(), 200, 100);
  BlitBufferSetScale(memory.get(), 128, 96);
  WritePicture(memory.get());
  BlitBufferBlit(memory.get(), nullptr, 1);

  int width = 0, height = 0;
  std::vector<uint32_t> screen = server_->Screenshot(&width, &height);
  // The screenshot must cover the default 1280 × 1024 screen, or reading it failed.
  ASSERT_EQ(screen.size(), size_t(1280 * 1024)) << "screenshot failed";
  // Turns client coordinates into screen coordinates by adding the window's client origin.
  auto at = [&](int x, int y) {
    return screen[size_t(client.y + y) * size_t(width) + size_t(client.x + x)];
  };
  EXPECT_EQ(at(0, 0), kWhite.rgb);
  EXPECT_EQ(at(63, 0), kRed.rgb);
  EXPECT_EQ(at(0, 47), kGreen.rgb);
  EXPECT_EQ(at(63, 47), kBlue.rgb);
  EXPECT_EQ(at(64, 47), kBackground);
  EXPECT_EQ(at(200, 100), kWhite.rgb);
  EXPECT_EQ(at(263, 100), kWhite.rgb);
  EXPECT_EQ(at(264, 100), kRed.rgb);
  EXPECT_EQ(at(327, 195), kBlue.rgb);
  EXPECT_EQ(at(328, 195), kBackground);
}

// Other screen depths: the formats follow the screen's.
class DepthTest : public ScreenTest, public testing::WithParamInterface<int> {
 protected:
  // The screen size is 1024 × 768, and its depth is the test parameter.
  ScreenSpec Screen() const override { return {1024, 768, GetParam()}; }
};

TEST_P(DepthTest, AutomaticStylesTakeTheScreensFormat) {
  // A 16-bit screen gives 565; a 15-bit one gives 555.
  const uint32_t code = GetParam() == 16 ? kFormat565 : kFormat555;
  BufferPtr primary = Open(window_, 64, 48, kBlitAutomatic);
  ASSERT_TRUE(primary) << BlitBufferLastError();
  EXPECT_EQ(primary->style, uint32_t(kBlitPrimary));
  EXPECT_EQ(primary->copyFlags & 15, code);
  // Both screens report 16 bits per pixel.
  EXPECT_EQ(primary->screenBitsPerPixel, 16u);
  WritePicture(primary.get());
  BufferPtr memory = Open(window_, 64, 48, kBlitAutomatic | kScaleMask);
  ASSERT_TRUE(memory) << BlitBufferLastError();
  EXPECT_EQ(memory->style, uint32_t(kBlitMemory));
  EXPECT_EQ(memory->copyFlags & 15, code);
  // 64 pixels × 2 bytes = 128, already a multiple of 32 bytes.
  EXPECT_EQ(memory->memoryPitch, 128u);
  BlitBufferPlace(memory.get(), 100, 0);
  WritePicture(memory.get());
  BlitBufferBlit(memory.get(), nullptr, 1);
  // Read back through 5- and 6-bit fields.
  for (int32_t x : {0, 100}) {
    EXPECT_TRUE(Near(Pixel(x, 0), kWhite.rgb, 8)) << x;
    EXPECT_TRUE(Near(Pixel(x + 32, 0), kRed.rgb, 8)) << x;
    EXPECT_TRUE(Near(Pixel(x, 24), kGreen.rgb, 8)) << x;
    EXPECT_TRUE(Near(Pixel(x + 63, 47), kBlue.rgb, 8)) << x;
    // Compared with the pixel below instead of kBackground, so the check holds however the screen
    // depth stores the background.
    EXPECT_EQ(Pixel(x + 64, 47), Pixel(x + 64, 48)) << "background right of the picture";
  }
}

// The two high-colour depths, 16 and 15 bits.
INSTANTIATE_TEST_SUITE_P(HighColour, DepthTest, testing::Values(16, 15));

// A palette screen offers the toolkit no window pixels: nothing can be shown, and each request
// says why in its own words.
class PaletteTest : public ScreenTest {
 protected:
  // An 8-bit screen, 1024 × 768.
  ScreenSpec Screen() const override { return {1024, 768, 8}; }
};

TEST_F(PaletteTest, EveryStyleFailsWithItsMessage) {
  struct Case {
    uint32_t flags;
    const char* message;
  } cases[] = {
      {kBlitAutomatic, "256 color mode not supported."},
      {kBlitMemory, "256 color mode not supported."},
      {kBlitAutomatic | kScaleMask, "256 color mode not supported."},
      {kBlitPrimary, "DirectDraw is not available"},
      {kBlitYUY2Overlay, "DirectDraw is not available"},
      {kBlitRgbSystem, "DirectDraw is not available"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(Open(window_, 64, 48, c.flags)) << c.flags;
    EXPECT_STREQ(BlitBufferLastError(), c.message) << c.flags;
  }
  // After all these failures, no device or mode reference may still be held.
  EXPECT_EQ(display::State().deviceRefs, 0u);
  EXPECT_EQ(display::State().modeRefs, 0u);
}

}  // namespace
}  // namespace vexo::test
