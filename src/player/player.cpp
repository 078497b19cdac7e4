#include "player/player.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/message_box.h"
#include "player/closing_movie.h"
#include "player/loop_timing.h"
#include "player/player_state.h"
#include "player/saved_defaults.h"
#include "player/statistics_text.h"
#include "player/stretch.h"
#include "vexo/container.h"
#include "vexo/convert.h"
#include "vexo/runtime.h"

namespace vexo::player {
namespace {

constexpr char kWindowTitle[] = "Vexo Video Player";
constexpr char kErrorCaption[] = "Vexo Error";
constexpr int32_t kStatisticsFontPixels = 13;
constexpr uint32_t kYellow = 0xFFFF00, kBlack = 0x000000;

void SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool IsSpace(char c) {
  return c >= 1 && c <= 32;
}

// The file's name without its folders.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Options that write every other row only: the rows between must start out black.
bool Interlaced(uint32_t option) {
  return option == 2 || option == 5 || option == 6;
}

uint32_t DisplayOptionOf(const Movie* movie) {
  return (movie->flags & kOpenOptionMask) >> kOpenOptionShift;
}

}  // namespace

int RunPlayer(char* line, const PlayerOptions& options, const PlayerSetup& setup) {
  Player player(line, options, setup);
  return player.Run();
}

Player::Player(char* line, const PlayerOptions& options, const PlayerSetup& setup)
    : line_(line),
      options_(options),
      closingMovie_(setup.closingMovie.empty() ? ClosingMovieData() : setup.closingMovie),
      windowX_(options.windowX),
      windowY_(options.windowY),
      loopCount_(options.loopCount),
      sleepMs_(setup.sleepMs ? setup.sleepMs : SleepMs) {}

Player::~Player() {
  CloseEverything();
}

int Player::Run() {
  if (options_.switchMode)
    BlitBufferSetDisplayMode(options_.modeWidth, options_.modeHeight, options_.modeDepth);
  // Created hidden, as small as can be; each movie sizes and shows it.
  uint32_t flags = platform::kWindowHidden;
  if (Modern()) flags |= platform::kWindowResizable;
  if (options_.windowStyle != 0) flags |= platform::kWindowBorderless;
  if (options_.topmost) flags |= platform::kWindowTopmost;
  window_ = platform::WindowCreate(kWindowTitle, 0, 0, 32, 32, flags);
  if (!window_) {
    std::fprintf(stderr, "Error creating window. (%s)\n", platform::PlatformLastError());
    platform::ShowMessageBox(nullptr, "Windows", "Error creating window.",
                             platform::BoxIcon::kError, false);
    return 1;
  }
  if (options_.hideCursor) platform::WindowSetBlankCursor(window_, true);
  // The statistics line's font serves the on-screen line as well.
  if (options_.showStatistics || Modern()) font_ = platform::TextFontOpen(kStatisticsFontPixels);
  volumeLevel_ = options_.volumeLevel;
  ChooseSoundSystem(options_);

  std::strncpy(savedList_, line_, kLineSize - 1);
  TakeFileName(name_, line_);
  if (NamesRemain()) {
    // With several movies the loop count applies to the whole list.
    listLoops_ = loopCount_;
    loopCount_ = 1;
  }
  for (;;) {
    if (StartMovie() == kError) return 1;
    if (MessageLoop() == LoopEnd::kQuit) return ExitSequence();
    FinishMovie();
  }
}

int Player::StartMovie() {
  if (NameRunsReminder(ClassifyMovieName(name_)) && VersionReminder(BoxOwner())) {
    CloseEverything();
    return kError;
  }
  ApplyOpenSettings(options_);
  if (!source_.Open(name_)) return Fail(source_.Error());
  movie_ = MovieOpen(source_.MovieName(), options_.openFlags | source_.OpenFlags());
  if (!movie_) return Fail(MovieLastError());
  CheckSoundTrack();
  if (Modern()) {
    ApplyVolume();
    platform::WindowSetTitle(window_, (BaseName(MovieFileName()) + " - " + kWindowTitle).c_str());
  }

  const StretchPlan plan = PlanStretch(options_, movie_->width, movie_->height, movie_->flags);
  if (plan.displayOption) {
    // Conversion does the doubling: the movie converts with that option, at the doubled size.
    movie_->flags |= plan.displayOption << kOpenOptionShift;
    movie_->width = plan.displayWidth;
    movie_->height = plan.displayHeight;
  }
  if (options_.blackBackground || options_.showStatistics) paintClears_ = true;

  // The previous movie's buffer goes only once this one exists, unless that is what it takes.
  buffer_ = OpenBuffer(movie_->width, movie_->height, plan.blitFlags);
  if (keptBuffer_) {
    BlitBufferClose(keptBuffer_);
    keptBuffer_ = nullptr;
    if (!buffer_) buffer_ = OpenBuffer(movie_->width, movie_->height, plan.blitFlags);
  }
  if (!buffer_) {
    platform::WindowShow(window_, false);
    return Fail(BlitBufferLastError(), true);
  }
  pictureWidth_ = plan.targetWidth;
  pictureHeight_ = plan.targetHeight;
  if (Modern() && !options_.blackBackground && options_.widthNumerator == 0 &&
      options_.heightNumerator == 0) {
    // A movie larger than the part of the screen windows may use opens scaled down to fit it,
    // frame and statistics line included.
    const platform::Rect usable = platform::ScreenUsableArea(window_);
    int32_t lineWidth = 0, lineHeight = 0;
    if (options_.showStatistics)
      platform::TextMeasure(font_, kStatisticsSample, &lineWidth, &lineHeight);
    const int64_t width = int64_t{usable.w} - buffer_->frameWidthTotal;
    const int64_t height = int64_t{usable.h} - buffer_->frameHeightTotal - lineHeight;
    if (width > 0 && height > 0)
      FitWithin(&pictureWidth_, &pictureHeight_, uint32_t(width), uint32_t(height));
  }
  ScaleBuffer(pictureWidth_, pictureHeight_);

  const BlitBuffer& b = *buffer_;
  const int64_t screenWidth = options_.screenWidth, screenHeight = options_.screenHeight;
  int32_t x = windowX_, y = windowY_;
  if (x == kCentred) {
    x = b.windowWidth > screenWidth ? -b.clientOffsetX
                                    : int32_t(((screenWidth - b.windowWidth) / 2) & ~int64_t{3});
  }
  if (y == kCentred)
    y = b.windowHeight <= screenHeight ? int32_t((screenHeight - b.windowHeight) / 2)
                                       : -b.clientOffsetY;
  if (options_.blackBackground) {
    // The window covers the screen and the picture sits at (x, y) inside it.
    BlitBufferAlignWindow(buffer_, &x, &y);
    videoX_ = x;
    videoY_ = y;
    SizePlayerWindow(-b.clientOffsetX, -b.clientOffsetY, int32_t(screenWidth + b.frameWidthTotal),
                     int32_t(screenHeight + b.frameHeightTotal));
  } else {
    videoX_ = videoY_ = 0;
    // Out of full screen while the window takes the movie's size; back in once it has it.
    if (fullscreen_) platform::WindowSetFullscreen(window_, false);
    SizePlayerWindow(x, y, int32_t(b.windowWidth), int32_t(b.windowHeight));
  }
  platform::WindowShow(window_, true);
  BlitBufferPlace(buffer_, videoX_, videoY_);
  if (Modern()) {
    const platform::Rect client = platform::WindowClient(window_);
    naturalWidth_ = client.w;
    naturalHeight_ = client.h;
    naturalVideoX_ = videoX_;
    naturalVideoY_ = videoY_;
    naturalStatsRight_ = statsRight_;
    fitted_ = false;
    shown_ = {videoX_, videoY_, int32_t(buffer_->onScreenWidth), int32_t(buffer_->onScreenHeight)};
    // Full screen goes on from the movie before, or from --fullscreen.
    if (fullscreen_ || (!started_ && options_.fullscreen)) SetFullscreen(true);
  }
  if (Interlaced(DisplayOptionOf(movie_))) {
    paintClears_ = true;
    WindowProc({platform::EventKind::kPaint, 0, 0});
  }
  // --start: the first movie begins at the frame due at that time.
  if (!started_ && options_.startNumerator != 0) {
    const unsigned __int128 frame = static_cast<unsigned __int128>(options_.startNumerator) *
                                    movie_->fileRateNumerator /
                                    (static_cast<unsigned __int128>(options_.startDenominator) *
                                     std::max<uint32_t>(movie_->fileRateDenominator, 1));
    if (frame < movie_->frameCount) MovieSeek(movie_, static_cast<uint32_t>(frame) + 1);
  }
  started_ = true;
  return 0;
}

Player::LoopEnd Player::MessageLoop() {
  int32_t balance = 0;
  for (;;) {
    if (quitPosted_) return LoopEnd::kQuit;
    platform::WindowEvent event;
    if (platform::EventPoll(&event)) {
      WindowProc(event);
      continue;
    }
    const bool due = MovieWait(movie_) == 0;
    if ((due || quitState_ == 1) && ending_ && !skip_ && quitState_ != 1 && EndingSoundPlays()) {
      balance += 1;
    } else if (due || quitState_ == 1) {
      if (skip_ || ending_ || quitState_ == 1) {
        skip_ = false;
        ending_ = false;
        quitState_ = 0;
        MoviePause(movie_, 1);
        if (NamesRemain()) return LoopEnd::kNextMovie;
        const uint32_t passes = listLoops_--;
        if (passes != 1) {
          std::memcpy(line_, savedList_, kLineSize);
          return LoopEnd::kNextMovie;
        }
        PlayClosingMovie();
      }
      // After a read error every frame is due at once and none can be shown: the loop sleeps
      // as it does while no frame is due.
      if (!ShowFrame()) balance += 1;
    } else {
      balance += 1;
    }
    ExpireOverlay();
    if (paused_ || (!focused_ && !options_.keepPlayingUnfocused)) balance += 5;
    balance = IdleSleep(balance, sleepMs_);
    if (closing_ && (DeadlinePassed(ClockMs(), closingDeadline_) || !movie_ || quitState_ == 2)) {
      DestroyPlayerWindow();
    }
  }
}

void Player::FinishMovie() {
  MovieClose(movie_);
  movie_ = nullptr;
  keptBuffer_ = buffer_;
  buffer_ = nullptr;
  source_.Close();
  loopCount_ = 1;
  overlayOn_ = false;
  if (Modern()) {
    // Every movie of the list opens centred (or where /X and /Y say).
    windowX_ = options_.windowX;
    windowY_ = options_.windowY;
  } else if (!options_.blackBackground) {
    // The next movie opens where the user left the window.
    const platform::Rect frame = platform::WindowFrame(window_);
    windowX_ = frame.x;
    windowY_ = frame.y;
  }
  TakeFileName(name_, line_);
}

bool Player::ShowFrame() {
  if (!movie_) return false;
  if (movie_->readError) return EndAfterReadError();
  paintClears_ = true;
  if (MovieDecodeFrame(movie_) != 0) {
    // The movie played every frame it holds; the list goes on, and the exit code tells.
    std::fprintf(
        stderr,
        "vexoplay: warning: %s: frame %u of %u could not be read (the file is cut short or "
        "unreadable); the movie ends there\n",
        name_, movie_->currentFrame, movie_->frameCount);
    readFailed_ = true;
    readErrorTime_ = ClockMs();
    return EndAfterReadError();
  }
  if (BlitBufferLock(buffer_)) {
    CopyToBuffer(movie_, buffer_->pixels, buffer_->pitch, buffer_->height, 0, 0,
                 buffer_->copyFlags | copyAll_);
    copyAll_ = 0;
    BlitBufferUnlock(buffer_);
  }
  if (buffer_) BlitBufferBlit(buffer_, movie_->rects, MovieGetRects(movie_, buffer_->copyFlags));
  if (movie_->currentFrame >= movie_->frameCount) {
    // A loop count of 0 goes round for ever.
    const uint32_t loops = loopCount_--;
    if (loops != 1) {
      MovieNextFrame(movie_);
    } else {
      ending_ = true;
      endingSoundLeft_ = 0xFFFFFFFF;
      endingSince_ = ClockMs();
    }
  } else {
    MovieNextFrame(movie_);
  }
  if (options_.showStatistics) DrawStatisticsLine();
  DrawOverlay();
  // After a single step the movie stays paused.
  if (paused_) MoviePause(movie_, 1);
  return true;
}

bool Player::EndAfterReadError() {
  // The sound of the frames played goes out first (the movie core sends all of it after a read
  // error); a channel that takes none of it is not waited for beyond a few seconds.
  bool soundLeft = false;
  if (movie_->soundTrack != kNoSoundTrack && movie_->soundRunning) {
    LockClient(&movie_->soundClient);
    soundLeft = movie_->soundBuffered != 0;
    UnlockClient(&movie_->soundClient);
  }
  if (!soundLeft || ClockMs() - readErrorTime_ > 5000) skip_ = true;
  return false;
}

bool Player::EndingSoundPlays() {
  const uint32_t left = MovieSoundLeft(movie_), now = ClockMs();
  // A device that plays nothing for a second (it never should) does not hold the movie.
  if (left < endingSoundLeft_ || paused_) {
    endingSoundLeft_ = left;
    endingSince_ = now;
  }
  return left != 0 && now - endingSince_ < 1000;
}

void Player::PlayClosingMovie() {
  MovieGetSummary(movie_, &summary_);
  overlayOn_ = false;
  if (Modern()) {
    // The closing picture shows in a window of its own size, as the classic player shows it.
    if (fullscreen_) platform::WindowSetFullscreen(window_, false);
    fullscreen_ = fitted_ = false;
    platform::WindowSetTitle(window_, kWindowTitle);
  }
  // A picture scaled to fit the screen leaves its buffer to the closing movie's own.
  const bool scaled =
      Modern() && buffer_ &&
      (buffer_->onScreenWidth != buffer_->width || buffer_->onScreenHeight != buffer_->height);
  Movie* closing = MovieOpen(closingMovie_.data(), kOpenMemory);
  MovieClose(movie_);
  // The ended movie is gone whether or not the closing movie opened.
  movie_ = nullptr;
  source_.Close();
  closing_ = true;
  if (!closing) {
    closingDeadline_ = 0;
    return;
  }
  movie_ = closing;
  FillWindowBlack();
  loopCount_ = 0xFFFFFFFF;
  closingDeadline_ = ClockMs() + kClosingMs;
  options_.showStatistics = false;
  paused_ = false;

  if (buffer_ && !scaled && buffer_->width >= kClosingWidth && buffer_->height >= kClosingHeight) {
    if (Modern()) {
      // Back to the size and place the movie opened with.
      platform::WindowResize(window_, naturalWidth_, naturalHeight_);
      videoX_ = naturalVideoX_;
      videoY_ = naturalVideoY_;
    }
    BlitBufferClear(buffer_);
    if (buffer_->isPrimary) {
      // The primary writes the window's own pixels and must lie wholly inside them, so it
      // cannot move to the centre at its old size: one of the closing movie's size takes its
      // place, centred the same way.
      if (BlitBuffer* centred =
              BlitBufferOpen(window_, kClosingWidth, kClosingHeight, options_.blitFlags)) {
        videoX_ += int32_t(buffer_->width - kClosingWidth) / 2;
        videoY_ += int32_t(buffer_->height - kClosingHeight) / 2;
        BlitBufferClose(buffer_);
        buffer_ = centred;
      }
    }
  } else {
    if ((options_.blitFlags & kBlitDisplayMode) &&
        (options_.screenWidth < kClosingWidth || options_.screenHeight < kClosingHeight)) {
      options_.blitFlags &= ~uint32_t{kBlitDisplayMode};
      BlitBufferClose(buffer_);
      buffer_ = nullptr;
      options_.blackBackground = false;
    }
    BlitBuffer* opened = OpenBuffer(kClosingWidth, kClosingHeight, options_.blitFlags);
    if (!opened) {
      MovieClose(movie_);
      movie_ = nullptr;
      return;
    }
    BlitBufferClose(buffer_);
    buffer_ = opened;
    if (!options_.blackBackground || scaled) {
      platform::WindowMove(window_, int32_t((int64_t{options_.screenWidth} - kClosingWidth) / 2),
                           int32_t((int64_t{options_.screenHeight} - kClosingHeight) / 2));
      platform::WindowResize(window_, int32_t(opened->windowWidth - opened->frameWidthTotal),
                             int32_t(opened->windowHeight - opened->frameHeightTotal));
      videoX_ = videoY_ = 0;
    }
  }
  BlitBufferSetScale(buffer_, buffer_->width, buffer_->height);
  videoY_ += int32_t(buffer_->height - kClosingHeight) / 2;
  videoX_ += int32_t(buffer_->width - kClosingWidth) / 2;
  BlitBufferPlace(buffer_, videoX_, videoY_);
}

void Player::SizePlayerWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (options_.showStatistics) {
    // The line goes above the picture, as wide as its sample text needs.
    int32_t textWidth, textHeight;
    platform::TextMeasure(font_, kStatisticsSample, &textWidth, &textHeight);
    const int32_t needed = textWidth + 8;
    statsTop_ = videoY_;
    if (width < needed) {
      videoX_ += ((needed - width) / 2) & ~3;
      width = needed;
    }
    height += textHeight;
    videoY_ += textHeight;
    statsRight_ = width;
    statsBottom_ = textHeight;
  }
  const platform::Rect frame = platform::WindowFrame(window_),
                       client = platform::WindowClient(window_);
  platform::WindowMove(window_, x, y);
  platform::WindowResize(window_, width - (frame.w - client.w), height - (frame.h - client.h));
}

void Player::DrawStatisticsLine() {
  RealtimeStats stats;
  MovieGetRealtime(movie_, &stats, 0);
  const std::string text = StatisticsLine(stats);
  platform::TextDraw(window_, font_, text.c_str(), statsRight_ / 2, statsTop_,
                     {0, statsTop_, statsRight_, statsBottom_ - statsTop_}, kYellow, kBlack);
}

int Player::ExitSequence() {
  std::string summary;
  if (options_.showSummary) {
    // A snapshot without a played frame shows nothing.
    const SummaryDisplay display{
        buffer_ ? BlitBufferStyleName(buffer_) : nullptr, buffer_ ? buffer_->screenWidth : 0,
        buffer_ ? buffer_->screenHeight : 0, buffer_ ? buffer_->screenBitsPerPixel : 0};
    summary = SummaryText(summary_, display);
  }
  CloseEverything();
  const int code = readFailed_ ? 1 : 0;
  if (!summary.empty()) {
    std::fputs(summary.c_str(), stdout);
    std::fflush(stdout);
    SleepMs(10);
    platform::ShowMessageBox(nullptr, kSummaryCaption, summary.c_str(),
                             platform::BoxIcon::kInformation, false);
  }
  return code;
}

int Player::Fail(const char* text, bool platformFailure) {
  const std::string file = MovieFileName();
  if (platformFailure) {
    std::fprintf(stderr, "%s: %s (%s; %s)\n", kErrorCaption, text, file.c_str(),
                 platform::PlatformLastError());
  } else {
    std::fprintf(stderr, "%s: %s (%s)\n", kErrorCaption, text, file.c_str());
  }
  platform::ShowMessageBox(BoxOwner(), kErrorCaption, text, platform::BoxIcon::kError, false);
  CloseEverything();
  return kError;
}

std::string Player::MovieFileName() const {
  return ClassifyMovieName(name_) == NameForm::kPath ? MoviePath(name_) : std::string(name_);
}

void Player::CheckSoundTrack() const {
  const uint32_t id = options_.soundTrack;
  if (id == 0 || movie_->soundTrack != kNoSoundTrack) return;
  // The opener plays the first track carrying the ID.
  uint32_t t = 0;
  while (t < movie_->audioTrackCount && movie_->trackColumn3[t] != id) ++t;
  const bool carried = t < movie_->audioTrackCount;
  if (carried && TrackPlayable(movie_->trackColumn2[t])) return;  // no sound device: not the file
  const std::string why =
      carried ? "the sound track with the ID " + std::to_string(id) + " cannot be played"
              : "no sound track has the ID " + std::to_string(id);
  std::fprintf(stderr, "vexoplay: warning: %s: %s; the movie plays without sound\n",
               MovieFileName().c_str(), why.c_str());
}

void Player::DestroyPlayerWindow() {
  // What the window shows goes now; the window itself is destroyed by the exit sequence, after
  // the buffers drawn onto it.
  if (window_) platform::WindowShow(window_, false);
  quitPosted_ = true;
}

void Player::CloseEverything() {
  MovieClose(movie_);
  movie_ = nullptr;
  source_.Close();
  BlitBufferClose(buffer_);
  BlitBufferClose(keptBuffer_);
  buffer_ = keptBuffer_ = nullptr;
  platform::TextFontClose(font_);
  font_ = nullptr;
  if (window_) {
    if (options_.hideCursor) platform::WindowSetBlankCursor(window_, false);
    platform::WindowDestroy(window_);
    window_ = nullptr;
  }
}

BlitBuffer* Player::OpenBuffer(uint32_t width, uint32_t height, uint32_t flags) {
  BlitBuffer* b = BlitBufferOpen(window_, width, height, flags);
  if (b) bufferFlags_ = flags;
  return b;
}

bool Player::ScaleBuffer(uint32_t width, uint32_t height) {
  if (BlitBufferSetScale(buffer_, width, height)) return true;
  if (!Modern()) return false;
  BlitBuffer* scaling =
      BlitBufferOpen(window_, buffer_->width, buffer_->height, bufferFlags_ | kScaleMask);
  if (!scaling) {
    // The chosen style cannot scale: the memory style can.
    const uint32_t memory = (bufferFlags_ & ~uint32_t{kBlitStyleMask}) | kBlitMemory | kScaleMask;
    scaling = BlitBufferOpen(window_, buffer_->width, buffer_->height, memory);
  }
  if (!scaling) return false;
  BlitBufferClose(buffer_);
  buffer_ = scaling;
  copyAll_ = kCopyWholeFrame;
  return BlitBufferSetScale(buffer_, width, height);
}

bool Player::NamesRemain() const {
  for (const char* p = line_; *p; ++p) {
    if (!IsSpace(*p)) return true;
  }
  return false;
}

void Player::FillWindowBlack() {
  platform::WindowFill(window_, {0, 0, 4096, 4096}, kBlack);
  platform::WindowPresent(window_, nullptr, 0);
}

void* Player::BoxOwner() const {
  return window_ && platform::WindowIsVisible(window_) ? platform::WindowBoxOwner(window_)
                                                       : nullptr;
}

}  // namespace vexo::player
