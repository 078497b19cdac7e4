// The player's state and the steps of its loop, shared by the loop (player.cpp) and the
// window procedure (window_proc.cpp). Nothing else includes it.
#pragma once

#include <cstdint>
#include <span>

#include "platform/events.h"
#include "platform/text.h"
#include "platform/video.h"
#include "player/command_line.h"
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
  bool NamesRemain() const;
  void FillWindowBlack();
  void* BoxOwner() const;

  // window_proc.cpp: the window procedure and its keys.
  void WindowProc(const platform::WindowEvent& event);
  void OnCharacter(uint32_t character);
  void OnMoveKey(platform::MoveKey key);
  // Moves to frame `frame` (clamped to the movie); a paused movie shows it at once.
  void SeekTo(int64_t frame);
  void OnPaint();
  void OnMoved();

  char* line_;  // the file list still to play
  PlayerOptions options_;
  std::span<const uint8_t> closingMovie_;

  VexoWindow* window_ = nullptr;
  bool quitPosted_ = false;  // the window was destroyed: the loop ends
  Movie* movie_ = nullptr;
  BlitBuffer* buffer_ = nullptr;
  BlitBuffer* keptBuffer_ = nullptr;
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
};

}  // namespace vexo::player
