// The player's state and the steps of its loop, shared by the loop (player.cpp) and the
// window procedure (window_proc.cpp). Nothing else includes it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/events.h"
#include "platform/text.h"
#include "platform/video.h"
#include "player/command_line.h"
#include "player/controls.h"
#include "player/movie_name.h"
#include "player/player.h"
#include "vexo/display.h"
#include "vexo/movie.h"

namespace vexo::player {

class Player {
 public:
  Player(char* line, const PlayerOptions& options, const PlayerSetup& setup);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  int Run();

 private:
  enum class LoopEnd { kNextMovie, kQuit };
  static constexpr int kError = -1;

  // player.cpp
  int StartMovie();  // 0, or kError after the error box
  LoopEnd MessageLoop();
  void FinishMovie();
  bool ShowFrame();  // false when nothing could be shown
  bool EndAfterReadError();
  void PlayClosingMovie();
  // While the movie ends: true as long as its sound still plays.
  bool EndingSoundPlays();
  void SizePlayerWindow(int32_t x, int32_t y, int32_t width, int32_t height);
  void DrawStatisticsLine();
  int ExitSequence();
  // Shows an error about the current movie: the message box keeps the text as it is; the line on
  // stderr adds the movie's file in brackets (and, for a platform failure, the toolkit's reason).
  int Fail(const char* text, bool platformFailure = false);
  // The movie's file as the user knows it: the path opened, or the name with its offset.
  std::string MovieFileName() const;
  // A warning on stderr when /T names an ID that no playable track of the movie carries.
  void CheckSoundTrack() const;
  void DestroyPlayerWindow();
  void CloseEverything();
  // The display buffer for the movie, in the style the switches choose; the flags are kept for
  // ScaleBuffer.
  BlitBuffer* OpenBuffer(uint32_t width, uint32_t height, uint32_t flags);
  // Shows the buffer at width x height. Without --classic, a buffer whose style cannot scale is
  // replaced by one that can (the chosen style asked to scale, else the memory style), so the
  // window can take any size while a picture shown 1:1 keeps the classic choice. 1/0.
  bool ScaleBuffer(uint32_t width, uint32_t height);
  bool Modern() const { return !options_.classic; }
  bool NamesRemain() const;
  void FillWindowBlack();
  void* BoxOwner() const;

  // window_proc.cpp: the window procedure and its keys.
  void WindowProc(const platform::WindowEvent& event);
  void OnCharacter(uint32_t character);
  void OnModernKey(uint32_t character);  // 9, 0, m, f, s
  void OnMoveKey(platform::MoveKey key);
  // Moves to frame `frame` (clamped to the movie); a paused movie shows it at once.
  void SeekTo(int64_t frame);
  void OnPaint();
  void OnMoved();
  // The frame on show: the current one once it is decoded, else the one before it.
  uint32_t ShownFrame() const;

  // controls.cpp's keys and mouse, in the window (view.cpp).
  void SetVolume(uint32_t level, bool muted);
  void ApplyVolume();  // the level, or silence while muted, to the movie's channel
  void SetFullscreen(bool on);
  void SaveShownPicture();
  // The client area changed size: the picture fitted into it, or at its own place and size when
  // the window has the size the movie opened with.
  void LayoutPicture();
  // Shows the whole picture on show again (after the window was drawn over).
  void RedrawPicture();
  // The on-screen line: `text`, with the progress bar under it when `progress`, for a while.
  void ShowOverlay(const std::string& text, bool progress);
  void ShowPositionOverlay();
  void DrawOverlay();
  void ExpireOverlay();
  // The movie's length and the shown frame's time, in ms (0 for a movie without a rate).
  uint64_t FrameTimeMs(uint64_t frames) const;

  char* line_;  // the file list still to play
  PlayerOptions options_;
  std::span<const uint8_t> closingMovie_;

  VexoWindow* window_ = nullptr;
  bool quitPosted_ = false;  // the window was destroyed: the loop ends
  Movie* movie_ = nullptr;
  BlitBuffer* buffer_ = nullptr;
  BlitBuffer* keptBuffer_ = nullptr;
  uint32_t bufferFlags_ = 0;  // what buffer_ was opened with
  MovieSource source_;
  char name_[kLineSize] = {};
  char savedList_[kLineSize] = {};

  int32_t windowX_, windowY_;  // where the next movie's window goes (kCentred: centred)
  int32_t videoX_ = 0, videoY_ = 0;
  bool paused_ = false;
  bool focused_ = false;
  bool skip_ = false;
  // The last frame is on show and its sound still plays: the movie ends when the sound has.
  bool ending_ = false;
  uint32_t endingSoundLeft_ = 0;  // ms of sound left at the last check
  uint32_t endingSince_ = 0;      // when that amount last went down
  uint32_t quitState_ = 0;        // 1: quit while playing; 2: quit during the closing movie
  bool closing_ = false;
  uint32_t closingDeadline_ = 0;
  uint32_t loopCount_;
  uint32_t listLoops_ = 1;
  bool paintClears_ = false;
  uint32_t copyAll_ = 0;
  platform::TextFont* font_ = nullptr;
  // The statistics line's rectangle in the client area (its left edge is 0).
  int32_t statsTop_ = 0, statsRight_ = 0, statsBottom_ = 0;
  PlaybackSummary summary_{};
  bool started_ = false;  // a movie was started: --start applies to the first one only
  void (*sleepMs_)(uint32_t ms);
  bool readFailed_ = false;  // a movie ended at a read error: the exit code is 1
  uint32_t readErrorTime_ = 0;

  // Without --classic.
  bool fullscreen_ = false;
  uint32_t volumeLevel_ = kFullVolume;
  bool muted_ = false;
  // The client size and picture place the movie opened with; the picture's size on screen then.
  int32_t naturalWidth_ = 0, naturalHeight_ = 0;
  int32_t naturalVideoX_ = 0, naturalVideoY_ = 0, naturalStatsRight_ = 0;
  uint32_t pictureWidth_ = 0, pictureHeight_ = 0;
  bool fitted_ = false;  // the picture is fitted into a window of another size
  Area shown_{};         // where the picture is in the client area
  std::string overlay_;
  bool overlayProgress_ = false;
  bool overlayOn_ = false;
  uint32_t overlayUntil_ = 0;
};

}  // namespace vexo::player
