// What the player does just before each movie opens: the one-shot settings its switches ask
// for, and the three forms of a movie name: ":OFFSET" (the movie appended to the player's own
// executable), "FILE|OFFSET" (a movie inside another file) and a plain path. The main loop
// resolves each name into a source that names the movie for MovieOpen and keeps the opened
// file until the movie is done.
#pragma once

#include <cstdint>
#include <string>

#include "vexo/movie.h"

namespace vexo::player {

struct PlayerOptions;

// Once, before the first open: the waveOut-style backend for /Z, else the DirectSound-style
// one. Without a working device the movies play silently.
void ChooseSoundSystem(const PlayerOptions& options);
// Before every open: frame rate, sound track, simulated read rate and ring size, when asked.
void ApplyOpenSettings(const PlayerOptions& options);

enum class NameForm { kOwnExecutable, kInsideFile, kPath };

NameForm ClassifyMovieName(const char* name);

// Whether the version reminder runs before this movie opens (every form but ":OFFSET").
inline bool NameRunsReminder(NameForm form) {
  return form != NameForm::kOwnExecutable;
}

// A path with ".qvk" added when it has no "." after its last ":", "\" or "/".
std::string MoviePath(const char* name);

class MovieSource {
 public:
  MovieSource() = default;
  ~MovieSource() { Close(); }
  MovieSource(const MovieSource&) = delete;
  MovieSource& operator=(const MovieSource&) = delete;

  // Resolves `name`: the two offset forms open their file (read only, sequential) and position
  // it at the movie. 1/0; on failure Error() gives "Error opening EXE file." or "Error opening
  // file.". `ownExecutable` is the player's own file for the ":" form.
  int Open(const char* name, const char* ownExecutable = "/proc/self/exe");
  void Close();

  // What MovieOpen takes: the name and the flags to add (kOpenDescriptor with a descriptor).
  const void* MovieName() const {
    return descriptor_ >= 0 ? static_cast<const void*>(&descriptor_) : path_.c_str();
  }
  uint32_t OpenFlags() const { return descriptor_ >= 0 ? uint32_t{kOpenDescriptor} : 0u; }
  int Descriptor() const { return descriptor_; }
  const char* Error() const { return error_; }

 private:
  int descriptor_ = -1;
  std::string path_;
  const char* error_ = nullptr;
};

}  // namespace vexo::player
