// The counted cursor hide over a rectangle, and the probe of how the cursor is drawn, on Xvfb
// with the pointer moved by xdotool.
#include <gtest/gtest.h>

#include "x_server.h"

namespace vexo::test {
namespace {

class CursorTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    if (IsSkipped()) return;
    if (!OnPath("xdotool"))
      GTEST_SKIP() << "xdotool is not installed (scripts/deps.sh installs it)";
  }
  void MovePointer(int x, int y) {
    ASSERT_TRUE(RunProgram({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}));
    int32_t px = -1, py = -1;
    platform::CursorPosition(&px, &py);
    ASSERT_EQ(px, x);
    ASSERT_EQ(py, y);
  }
  // The show count, read without changing it.
  static int32_t ShowCount() {
    platform::CursorShow(true);
    return platform::CursorShow(false);
  }
};

TEST_F(CursorTest, HidesOnlyOverTheRectangleAndShowsAgain) {
  // The window's client area starts at (100, 80); the pointer's image spans 32 x 32 from its
  // hot spot.
  MovePointer(150, 120);
  struct Case {
    VexoWindow* window;
    int32_t x, y;
    uint32_t w, h;
    uint32_t hides;
  } cases[] = {
      {window_, 40, 30, 20, 20, 1},    // the hot spot inside
      {window_, 60, 50, 20, 20, 1},    // the image's lower right part inside
      {window_, 82, 40, 20, 20, 0},    // right of the image
      {window_, 20, 20, 30, 20, 0},    // ends left of the hot spot
      {nullptr, 140, 110, 20, 20, 1},  // screen coordinates without a window
      {nullptr, 40, 30, 20, 20, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ShowCount(), 0);
    uint32_t hides = HideCursorIfOver(c.window, c.x, c.y, c.w, c.h);
    EXPECT_EQ(hides, c.hides) << c.x << "," << c.y;
    EXPECT_EQ(ShowCount(), -int32_t(hides));
    ShowCursorTimes(hides);
  }
  // Already hidden once by someone else: one more hide still makes it negative.
  platform::CursorShow(false);
  EXPECT_EQ(HideCursorIfOver(window_, 40, 30, 20, 20), 1u);
  EXPECT_EQ(ShowCount(), -2);
  ShowCursorTimes(2);
  EXPECT_EQ(ShowCount(), 0);
}

TEST_F(CursorTest, PrimaryNeedsNoHidingUnderThisWindowSystem) {
  EXPECT_EQ(SoftwareCursorProbe(window_), 0u);
  EXPECT_EQ(SoftwareCursorProbe(nullptr), 0u);
  BufferPtr b = Open(window_, 64, 48, kBlitPrimary);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->cursorMustHide, 0u);
  // Were the cursor painted into the window's pixels, a lock over it hides it until unlock.
  b->cursorMustHide = 1;
  MovePointer(110, 90);
  ASSERT_EQ(BlitBufferLock(b.get()), 1u);
  EXPECT_EQ(b->cursorHideCount, 1u);
  EXPECT_EQ(ShowCount(), -1);
  BlitBufferUnlock(b.get());
  EXPECT_EQ(b->cursorHideCount, 0u);
  EXPECT_EQ(ShowCount(), 0);
  // A lock that fails shows it again at once.
  BlitBufferPlace(b.get(), -5, 0);
  EXPECT_EQ(BlitBufferLock(b.get()), 0u);
  EXPECT_EQ(ShowCount(), 0);
}

TEST_F(CursorTest, ARelockThatFailsAfterLostPixelsShowsTheCursorAndFailsTheLock) {
  BufferPtr b = Open(window_, 64, 48, kBlitPrimary);
  ASSERT_TRUE(b);
  b->cursorMustHide = 1;  // as though the cursor were painted into the window's pixels
  MovePointer(110, 90);
  ASSERT_EQ(BlitBufferLock(b.get()), 1u);
  BlitBufferUnlock(b.get());
  // The window changes size, so its pixels are made anew; the lock that follows is refused.
  platform::WindowResize(window_, 500, 360);
  for (int i = 0; i < 50 && platform::WindowClient(window_).w != 500; ++i) Settle();
  ASSERT_EQ(platform::WindowClient(window_).w, 500);
  platform::WindowFailPixelLocks(window_, 1);
  EXPECT_EQ(BlitBufferLock(b.get()), 0u) << "no pixels to write into";
  EXPECT_EQ(b->pixels, nullptr);
  EXPECT_EQ(b->cursorHideCount, 0u);
  EXPECT_EQ(ShowCount(), 0) << "the cursor is shown again at once";
  EXPECT_TRUE(b->copyFlags & kCopyWholeFrame);
  // The next lock gets the new pixels, and what is copied into them is the whole frame.
  ASSERT_EQ(BlitBufferLock(b.get()), 1u);
  EXPECT_NE(b->pixels, nullptr);
  EXPECT_TRUE(b->copyFlags & kCopyWholeFrame);
  EXPECT_EQ(ShowCount(), -1);
  BlitBufferUnlock(b.get());
  EXPECT_EQ(ShowCount(), 0);
}

}  // namespace
}  // namespace vexo::test
