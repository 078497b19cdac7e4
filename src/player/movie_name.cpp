/*
 * Turns a movie name from the command line into something the movie library can open, and applies
 * the player's options to that library. MovieSource::Open sorts a name into three forms: ":OFFSET"
 * reads the player's own executable from that offset, "FILE|OFFSET" reads FILE from the offset,
 * and any other name becomes a path, with ".qvk" added when it has no extension. Open calls Close
 * first, so a source holds at most one descriptor. Only a failed open sets the error text that
 * makes Open return 0.
 */
#include "player/movie_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "player/command_line.h"
#include "vexo/movie.h"
#include "vexo/sound_backends.h"

namespace vexo::player {
namespace {

// The decimal digits at the start of `text`; larger values stay at the largest offset.
off_t ParseOffset(const char* text) {
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // Once capped, each further digit gives cap*10+9, which is capped again, so long digit strings
    // cannot overflow.
    if (value > 0x7FFFFFFFFFFFull) value = 0x7FFFFFFFFFFFull;
  }
  return static_cast<off_t>(value);
}

int OpenAt(const std::string& path, off_t offset) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // A seek that lands anywhere else closes the descriptor, so a failed OpenAt leaves nothing open.
  if (lseek(fd, offset, SEEK_SET) != offset) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void ChooseSoundSystem(const PlayerOptions& options) {
  MovieSetSoundSystem(options.useWaveOut ? WaveOutSoundSystem : DirectSoundSoundSystem, 0);
}

void ApplyOpenSettings(const PlayerOptions& options) {
  // Either half still at kNoFrameRate leaves the movie's own rate in place.
  if (options.rateNumerator != kNoFrameRate && options.rateDenominator != kNoFrameRate) {
    MovieSetFrameRate(options.rateNumerator, options.rateDenominator);
  }
  if (options.soundTrack) MovieSetSoundTrack(options.soundTrack);
  if (options.simulatedRate) MovieSetSimulatedRate(options.simulatedRate);
  if (options.ringSize != kMovieRingSize) MovieSetIOSize(options.ringSize);
}

NameForm ClassifyMovieName(const char* name) {
  if (name[0] == ':') return NameForm::kOwnExecutable;
  if (std::strchr(name, '|')) return NameForm::kInsideFile;
  return NameForm::kPath;
}

std::string MoviePath(const char* name) {
  std::string_view text(name);
  // A dot counts as an extension only after the last separator, so "v1.2/clip" becomes
  // "v1.2/clip.qvk".
  size_t separator = text.find_last_of(":\\/");
  size_t dot = text.rfind('.');
  bool hasExtension =
      dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
  return hasExtension ? std::string(text) : std::string(text) + ".qvk";
}

int MovieSource::Open(const char* name, const char* ownExecutable) {
  Close();
  switch (ClassifyMovieName(name)) {
    case NameForm::kOwnExecutable:
      // A bare ":" with no digits reads from offset 0.
      descriptor_ = OpenAt(ownExecutable, ParseOffset(name + 1));
      if (descriptor_ < 0) error_ = "Error opening EXE file.";
      break;
    case NameForm::kInsideFile: {
      // The last bar: a file name may hold one, the offset cannot.
      const char* bar = std::strrchr(name, '|');
      descriptor_ = OpenAt(std::string(name, bar), ParseOffset(bar + 1));
      if (descriptor_ < 0) error_ = "Error opening file.";
      break;
    }
    case NameForm::kPath:
      // The path is only recorded here and no file is opened, so this form always returns 1.
      path_ = MoviePath(name);
      break;
  }
  return error_ ? 0 : 1;
}

void MovieSource::Close() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  path_.clear();
  error_ = nullptr;
}

}  // namespace vexo::player
