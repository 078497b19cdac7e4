// vexoplay's command line: the line built from the default line kept in the executable, the
// typed arguments and, on request, the saved default switches; the scanners that take each
// switch out of it; and the PlayerOptions they produce. main() builds and parses the line once;
// the main loop then takes the movie names left in it one at a time with TakeFileName.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vexo/display.h"

namespace vexo::player {

// The line and the saved copy of the file list, terminator included. Nothing is ever copied
// past its last byte: a line that does not fit is refused.
inline constexpr size_t kLineSize = 1024;
// Characters of saved default switches appended by /!.
inline constexpr size_t kSavedSwitchesMax = 256;

inline constexpr uint32_t kNoFrameRate = 0xFFFFFFFF;    // /F absent: the movie's own rate
inline constexpr uint32_t kMovieRingSize = 0xFFFFFFFF;  // /E absent: the movie's peak data rate
inline constexpr int32_t kCentred = -3000;              // /X, /Y absent

// Controls that /U disables.
enum : uint32_t { kControlPause = 1, kControlSkip = 2, kControlQuit = 4 };

// BlitBuffer flags the player sets itself: a display mode was requested (/D), and the unit
// bits of the stretch rules (an axis's rules use unit x 1, 2, 4, 8: shrink by any factor, shrink
// by whole divisors, stretch by any factor, stretch by whole multiples).
inline constexpr uint32_t kBlitDisplayMode = kBlitFullScreen;
inline constexpr uint32_t kStretchWidthUnit = kScaleShrinkXAny;
inline constexpr uint32_t kStretchHeightUnit = kScaleShrinkYAny;
inline constexpr uint32_t kStretchBits = kScaleMask;

struct PlayerOptions {
  uint32_t loopCount = 1;                 // 0: endless
  uint32_t ownerWindow = 0;               // /#, 0: none
  uint32_t rateNumerator = kNoFrameRate;  // /F; 0/0 plays as fast as possible
  uint32_t rateDenominator = kNoFrameRate;
  uint32_t soundTrack = 0;
  uint32_t simulatedRate = 0;  // bytes per second, 0: full speed
  uint32_t ringSize = kMovieRingSize;
  uint32_t disabledControls = 0;
  uint32_t topmost = 0;
  uint32_t windowStyle = 0;  // 0 normal, 1 no caption, 2 nothing
  bool useWaveOut = false;
  bool showSummary = false;
  bool showStatistics = false;
  bool keepPlayingUnfocused = false;
  bool blackBackground = false;
  bool hideCursor = false;
  int32_t windowX = kCentred, windowY = kCentred;
  int32_t widthNumerator = 0;  // /W: 0/0 keeps the movie's width; -1/1 the screen's
  uint32_t widthDenominator = 0;
  int32_t heightNumerator = 0;
  uint32_t heightDenominator = 0;
  uint32_t screenWidth = 0, screenHeight = 0;
  bool classic = false;           // --classic: only the classic keys
  bool fullscreen = false;        // --fullscreen: the first movie starts full screen
  uint32_t volumeLevel = 127;     // --volume: a level of the volume table (127: full)
  uint64_t startNumerator = 0;    // --start: seconds into the first movie, as a
  uint64_t startDenominator = 1;  // fraction
  uint32_t openFlags = 0;         // movie open flags
  uint32_t blitFlags = 0;         // BlitBuffer open flags
  // /D: the display mode to switch to before the window opens.
  bool switchMode = false;
  uint32_t modeWidth = 0, modeHeight = 0, modeDepth = 0;
};

// What parsing needs from the system.
struct ParseServices {
  uint32_t screenWidth, screenHeight;  // the current screen size
  std::string (*savedSwitches)();      // the saved default switches; read only when /! asks
};

// The switch scanners. Each finds the first "/" followed by `letter` (any case) that has the
// switch's form, outside double quotes, and removes what it recognises from `line`.
// "/X" followed by a character below '0' (end, space, "/", ...).
bool GetFlagSwitch(char* line, char letter);
// "/X" and a signed decimal number; `fallback` when absent.
uint32_t GetNumberSwitch(char* line, char letter, uint32_t fallback);
bool FindNumberSwitch(char* line, char letter, uint32_t* value);
// "/X" and a fraction read by ParseFraction; the defaults when absent. True when found.
bool GetFractionSwitch(char* line, char letter, uint32_t* numerator, uint32_t* denominator,
                       uint32_t defaultNumerator, uint32_t defaultDenominator);
// "-29.97", "30000;1001", "15;2"... Returns the end of the parsed text. The numerator is
// negated two's complement for a leading "-"; the denominator is never 0.
const char* ParseFraction(const char* text, uint32_t* numerator, uint32_t* denominator);
// Every "/-X" removes the switches with the letter X given before it, then itself.
void CancelSwitches(char* line);
// Moves the first name of `list` into `name` (kLineSize bytes): a quoted name is the text
// between its quotes, spaces included; otherwise the name ends at white space.
void TakeFileName(char* name, char* list);

// At most 510 characters of the 512-character default line, up to its first "~".
std::string_view TakeDefaultLine(std::string_view area);

// The typed arguments as one line. On this system "/" also separates directories, so an
// argument that is a movie name is put in double quotes, which keeps it whole and out of every
// switch scan: one that names an existing file (as typed, with ".qvk" added, or the file
// before a "|"), one that holds a "/" and does not begin with "/" or ":", one that begins
// with "/" but whose first part up to the next "/" cannot be a switch ("/home/me/a.qvk"), and
// one that holds white space. Every other argument is switches (or a plain name without "/")
// and is copied as typed.
std::string TypedLine(int argc, const char* const* argv);

// True when `argument` is a movie name under the rule above.
bool ArgumentIsName(std::string_view argument);

// Steps at start-up: the default line, then the typed line appended directly. False when
// the two do not fit in kLineSize - 1 characters.
bool BuildCommandLine(char* line, std::string_view defaultLine, std::string_view typedLine);
// Cancels, takes every switch in its order into `options`, and leaves the file list in
// `line`. False when the help text must be shown instead: a "/" left over, no name, a /D that
// names no mode, or saved switches that do not fit.
bool ParseCommandLine(char* line, PlayerOptions* options, const ParseServices& services);

}  // namespace vexo::player
