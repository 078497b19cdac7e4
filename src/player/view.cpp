// The player's own controls beside the classic keys: volume, full screen, a saved picture, a
// window of any size with the picture fitted into it, and the on-screen line that tells the
// position or the volume for a moment.
#include <algorithm>
#include <cstdio>

#include "platform/video.h"
#include "player/player_state.h"
#include "player/snapshot.h"
#include "vexo/convert.h"
#include "vexo/runtime.h"

namespace vexo::player {
namespace {

// How long the line stays after the latest ShowOverlay. ExpireOverlay checks against this.
constexpr uint32_t kOverlayMs = 1500;
constexpr uint32_t kYellow = 0xFFFF00, kBlack = 0x000000, kBarBack = 0x404040;
constexpr int32_t kBarHeight = 3;

}  // namespace

// While the decoded frame is behind the current frame, the picture on screen is the one before.
// For example, current 10 with decoded 9 gives 9. Frames 0 and 1 are returned as they are, so
// there is no step below them.
uint32_t Player::ShownFrame() const {
  return movie_->decodedFrame == movie_->currentFrame || movie_->currentFrame <= 1
             ? movie_->currentFrame
             : movie_->currentFrame - 1;
}

uint64_t Player::FrameTimeMs(uint64_t frames) const {
  if (!movie_ || movie_->fileRateNumerator == 0) return 0;
  // For example, 30 frames at 30/1 gives 30 × 1 × 1000 / 30 = 1000 ms. With no rate, the result is
  // 0.
  return frames * movie_->fileRateDenominator * 1000 / movie_->fileRateNumerator;
}

void Player::SetVolume(uint32_t level, bool muted) {
  // The level is stored even without a movie, and ApplyVolume reuses it later.
  volumeLevel_ = std::min(level, kFullVolume);
  muted_ = muted;
  ApplyVolume();
  ShowOverlay(VolumeText(volumeLevel_, muted_), false);
}

void Player::ApplyVolume() {
  // Without a sound track nothing reaches the channel. The call happens under the sound client's
  // lock.
  if (!movie_ || movie_->soundTrack == kNoSoundTrack) return;
  LockClient(&movie_->soundClient);
  if (movie_->channel.setVolume) {
    movie_->channel.setVolume(&movie_->channel,
                              ChannelVolume(muted_ ? 0 : volumeLevel_, options_.useWaveOut));
  }
  UnlockClient(&movie_->soundClient);
}

void Player::SetFullscreen(bool on) {
  // A changed display mode already has the screen.
  if (options_.switchMode || closing_ || !platform::WindowSetFullscreen(window_, on)) return;
  fullscreen_ = on;
  // Events are pumped before LayoutPicture reads the client area.
  platform::VideoPumpEvents();
  LayoutPicture();
}

void Player::SaveShownPicture() {
  // A decoded frame of 0 means there is no picture to save yet.
  if (!movie_ || closing_ || movie_->decodedFrame == 0) return;
  std::string error;
  const std::string path = SavePicture(movie_, MovieFileName(), ShownFrame(), &error);
  if (path.empty()) {
    std::fprintf(stderr, "vexoplay: the picture could not be saved: %s\n", error.c_str());
  } else {
    std::fprintf(stderr, "vexoplay: picture saved as %s\n", path.c_str());
  }
  // The conversion for the file counts as the buffer's: the next one must be whole.
  copyAll_ = kCopyWholeFrame;
}

// At the window's natural size and not in full screen, the stored natural placement is used.
// Otherwise the picture is fitted under the statistics line. Either way, the buffer is then
// placed, the window cleared and the picture redrawn.
void Player::LayoutPicture() {
  if (!buffer_ || closing_ || !Modern()) return;
  const platform::Rect client = platform::WindowClient(window_);
  // OnMoved reads this to decide whether to realign the window.
  fitted_ = fullscreen_ || client.w != naturalWidth_ || client.h != naturalHeight_;
  if (!fitted_) {
    videoX_ = naturalVideoX_;
    videoY_ = naturalVideoY_;
    statsRight_ = naturalStatsRight_;
    ScaleBuffer(pictureWidth_, pictureHeight_);
    shown_ = {videoX_, videoY_, int32_t(buffer_->onScreenWidth), int32_t(buffer_->onScreenHeight)};
  } else {
    // Under the statistics line, when there is one.
    const int32_t top = options_.showStatistics ? statsBottom_ : 0;
    statsRight_ = client.w;
    Area fit = FitPicture(pictureWidth_, pictureHeight_, {0, top, client.w, client.h - top});
    if (!ScaleBuffer(uint32_t(fit.w), uint32_t(fit.h))) {
      // A buffer that cannot scale stays at its size, centred.
      fit = {(client.w - int32_t(buffer_->onScreenWidth)) / 2,
             top + (client.h - top - int32_t(buffer_->onScreenHeight)) / 2,
             int32_t(buffer_->onScreenWidth), int32_t(buffer_->onScreenHeight)};
    }
    videoX_ = fit.x;
    videoY_ = fit.y;
    shown_ = fit;
  }
  BlitBufferPlace(buffer_, videoX_, videoY_);
  // From here on, OnPaint clears and redraws instead of leaving the window alone.
  paintClears_ = true;
  FillWindowBlack();
  RedrawPicture();
}

void Player::RedrawPicture() {
  if (!buffer_ || !movie_ || movie_->decodedFrame == 0) return;
  // The copy is made only when the lock succeeds. The blit and the overlay follow either way.
  if (BlitBufferLock(buffer_)) {
    CopyToBuffer(movie_, buffer_->pixels, buffer_->pitch, buffer_->height, 0, 0,
                 buffer_->copyFlags | kCopyWholeFrame | kCopyNeverSkip);
    BlitBufferUnlock(buffer_);
  }
  BlitBufferBlit(buffer_, nullptr, 1);
  if (options_.showStatistics) DrawStatisticsLine();
  DrawOverlay();
}

void Player::ShowOverlay(const std::string& text, bool progress) {
  if (!font_ || closing_) return;
  overlay_ = text;
  overlayProgress_ = progress;
  overlayOn_ = true;
  // ClockMs wraps at 2^32 ms, so ExpireOverlay compares by signed difference.
  overlayUntil_ = ClockMs() + kOverlayMs;
  DrawOverlay();
}

void Player::ShowPositionOverlay() {
  if (!movie_) return;
  const uint32_t frame = ShownFrame();
  if (movie_->fileRateNumerator == 0) {
    // Without a file rate, no time can be computed, so frame numbers are shown.
    ShowOverlay("Frame " + std::to_string(frame) + " / " + std::to_string(movie_->frameCount),
                true);
  } else {
    // Frame 1 starts at 0 ms.
    ShowOverlay(PositionText(FrameTimeMs(frame - 1), FrameTimeMs(movie_->frameCount)), true);
  }
}

void Player::DrawOverlay() {
  if (!overlayOn_ || !font_ || !movie_) return;
  int32_t textWidth, textHeight;
  platform::TextMeasure(font_, overlay_.c_str(), &textWidth, &textHeight);
  const Area& p = shown_;
  const int32_t barSpace = overlayProgress_ ? kBarHeight + 3 : 0;
  const int32_t height = textHeight + 2 + barSpace;
  // The box sits at the bottom of the shown area and is never taller than it.
  const platform::Rect box{p.x, p.y + std::max(p.h - height, 0), p.w, std::min(height, p.h)};
  platform::TextDraw(window_, font_, overlay_.c_str(), p.x + p.w / 2, box.y + 1, box, kYellow,
                     kBlack);
  // Areas narrower than 8 pixels get no bar, since the bar is inset 4 pixels on each side.
  if (!overlayProgress_ || p.w < 8) return;
  const platform::Rect bar{p.x + 4, box.y + box.h - kBarHeight - 2, p.w - 8, kBarHeight};
  const uint32_t frames = std::max<uint32_t>(movie_->frameCount, 1);
  // For example, a bar of 100 pixels at frame 51 of 101 gives 100 × 50 / 100 = 50. Frame 1 gives
  // 0, and the last frame fills the bar.
  const int32_t done =
      frames <= 1 ? bar.w : int32_t(int64_t{bar.w} * (ShownFrame() - 1) / (frames - 1));
  platform::WindowFill(window_, bar, kBarBack);
  platform::WindowFill(window_, {bar.x, bar.y, done, bar.h}, kYellow);
  // Only the bar's rectangle is presented.
  platform::WindowPresent(window_, &bar, 1);
}

void Player::ExpireOverlay() {
  // The signed difference stays right across the clock's wrap.
  if (!overlayOn_ || int32_t(ClockMs() - overlayUntil_) < 0) return;
  overlayOn_ = false;
  // What the line covered is drawn again.
  RedrawPicture();
}

}  // namespace vexo::player
