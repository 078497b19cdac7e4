// vexoplay's main loop and window: plays the movies that parsing left in the command line one
// after another (the whole list as often as /L says), then the closing picture, and returns
// the process exit code. main() calls RunPlayer once; tests call it with their own setup.
#pragma once

#include <cstdint>
#include <span>

#include "player/command_line.h"

namespace vexo::player {

struct PlayerSetup {
  // The closing movie; empty: the one built into the player.
  std::span<const uint8_t> closingMovie;
  // How the idle passes sleep; null: really sleep. Tests count the sleeps with their own.
  void (*sleepMs)(uint32_t ms) = nullptr;
};

// `line` (kLineSize bytes) holds the file list; it is used up as the movies are taken from it.
// Returns 0 after a normal end (the window closed), 1 after an error, or when a movie could not
// be read to its end (it played up to there, with a warning, and the list went on).
int RunPlayer(char* line, const PlayerOptions& options, const PlayerSetup& setup = {});

}  // namespace vexo::player
