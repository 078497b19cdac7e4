// The player window's procedure: keys, focus, painting and moves turned into requests for the
// main loop.
#include <algorithm>
#include <cstdlib>

#include "platform/desktop.h"
#include "player/player_state.h"
#include "player/saved_defaults.h"
#include "vexo/convert.h"

namespace vexo::player {

void Player::WindowProc(const platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::EventKind::kCloseRequest:
      DestroyPlayerWindow();
      break;
    case platform::EventKind::kFocusGained:
      if (!options_.keepPlayingUnfocused) MoviePause(movie_, paused_);
      focused_ = true;
      break;
    case platform::EventKind::kFocusLost:
      if (!options_.keepPlayingUnfocused) MoviePause(movie_, 1);
      focused_ = false;
      break;
    case platform::EventKind::kPaint:
      OnPaint();
      break;
    case platform::EventKind::kMoved:
      OnMoved();
      break;
    case platform::EventKind::kCharacter:
      OnCharacter(event.character);
      break;
    case platform::EventKind::kMoveKey:
      OnMoveKey(platform::MoveKey(event.character));
      break;
    case platform::EventKind::kLeftButtonUp:
      if (closing_) platform::OpenWebAddress(ClosingClickAddress().c_str());
      break;
    case platform::EventKind::kDoubleClick:
      if (Modern() && !closing_) SetFullscreen(!fullscreen_);
      break;
    case platform::EventKind::kWheel:
      if (Modern() && !closing_ && movie_) {
        uint32_t level = volumeLevel_;
        for (int32_t i = 0; i < std::abs(event.steps); ++i)
          level = event.steps > 0 ? VolumeStepUp(level) : VolumeStepDown(level);
        SetVolume(level, false);
      }
      break;
    case platform::EventKind::kResized:
      LayoutPicture();
      break;
    case platform::EventKind::kOther:
      break;
  }
}

void Player::OnCharacter(uint32_t character) {
  const uint32_t disabled = options_.disabledControls;
  switch (character) {
    case '\r':
      // Resumes without touching the paused toggle: a paused movie shows one frame and pauses
      // again.
      if (!(disabled & kControlPause)) MoviePause(movie_, 0);
      break;
    case ' ':
      if (!(disabled & kControlPause)) {
        paused_ = !paused_;
        MoviePause(movie_, paused_);
      }
      break;
    case '.':
      if (!(disabled & kControlSkip) && !closing_) skip_ = true;
      break;
    case 27:
      if (disabled & kControlQuit) break;
      listLoops_ = 1;
      line_[0] = '\0';
      quitState_ = closing_ ? 2 : 1;
      if (!closing_) MovieGetSummary(movie_, &summary_);
      MoviePause(movie_, 0);
      break;
    default:
      if (Modern() && !closing_ && movie_) OnModernKey(character);
      break;
  }
}

void Player::OnModernKey(uint32_t character) {
  switch (character) {
    case '9':
      SetVolume(VolumeStepDown(volumeLevel_), false);
      break;
    case '0':
      SetVolume(VolumeStepUp(volumeLevel_), false);
      break;
    case 'm':
      SetVolume(volumeLevel_, !muted_);
      break;
    case 'f':
      SetFullscreen(!fullscreen_);
      break;
    case 's':
      SaveShownPicture();
      break;
    default:
      break;
  }
}

void Player::OnMoveKey(platform::MoveKey key) {
  if (options_.classic || closing_ || !movie_) return;
  // Seconds in whole frames of the movie's own rate.
  const auto frames = [&](int64_t seconds) {
    return seconds * movie_->fileRateNumerator / std::max<uint32_t>(movie_->fileRateDenominator, 1);
  };
  const int64_t shown = ShownFrame();
  switch (key) {
    case platform::MoveKey::kLeft:
      SeekTo(shown - frames(5));
      break;
    case platform::MoveKey::kRight:
      SeekTo(shown + frames(5));
      break;
    case platform::MoveKey::kDown:
      SeekTo(shown - frames(60));
      break;
    case platform::MoveKey::kUp:
      SeekTo(shown + frames(60));
      break;
    case platform::MoveKey::kHome:
      SeekTo(1);
      break;
  }
}

void Player::SeekTo(int64_t frame) {
  frame = std::clamp<int64_t>(frame, 1, movie_->frameCount);
  if (!MovieSeek(movie_, static_cast<uint32_t>(frame))) return;
  if (ending_) {
    // The last picture was waiting for its sound: the movie goes on from the new place and ends
    // at its last frame again.
    ending_ = false;
    loopCount_ = 1;
  }
  ShowPositionOverlay();
  if (!paused_) return;  // the loop shows it at once
  // Paused: the frame goes on show now and the movie stays where it is.
  paintClears_ = true;
  RedrawPicture();
}

void Player::OnPaint() {
  // Before the first frame a paint leaves the window alone.
  if (!paintClears_) return;
  FillWindowBlack();
  copyAll_ = kCopyWholeFrame;
  BlitBufferBlit(buffer_, nullptr, 1);
  DrawOverlay();
}

void Player::OnMoved() {
  if (!buffer_) return;
  if (fitted_) {
    // Fitted into the window (full screen, or a size the user gave it): the window stays put.
    BlitBufferPlace(buffer_, videoX_, videoY_);
    return;
  }
  // The picture, not the window, is what must land on an aligned position.
  const platform::Rect frame = platform::WindowFrame(window_);
  int32_t x = frame.x + videoX_, y = frame.y + videoY_;
  BlitBufferAlignWindow(buffer_, &x, &y);
  x -= videoX_;
  y -= videoY_;
  if (x != frame.x || y != frame.y) platform::WindowMove(window_, x, y);
  BlitBufferPlace(buffer_, videoX_, videoY_);
}

}  // namespace vexo::player
