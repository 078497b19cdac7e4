/*
 * Parses the player's command line. BuildCommandLine joins a default line and the typed arguments
 * into one fixed-size buffer, with TypedLine quoting arguments that look like names.
 * ParseCommandLine then edits that buffer in place: CancelSwitches drops cancelled switches, "/!"
 * appends saved switches, and each getter finds a "/" plus a case-insensitive letter outside
 * double quotes and removes what it matched, so later getters never see it. Whatever is left must
 * be names only: a stray "/" or an empty remainder rejects the line.
 */
#include "player/command_line.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "player/movie_name.h"
#include "vexo/display.h"
#include "vexo/movie.h"

namespace vexo::player {
namespace {

// Every control character and the space count, from 1 to 32; the terminator (0) does not.
bool IsSpace(char c) {
  auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool SameLetter(char a, char b) {
  return Lower(a) == Lower(b);
}

// Shifts the tail left over `count` characters, terminator included, so the line stays one string.
void Remove(char* from, size_t count) {
  std::memmove(from, from + count, std::strlen(from + count) + 1);
}

// Past a quoted stretch starting at `quote`: after its closing quote, or at the end of the
// line when the quote has no partner.
char* SkipQuoted(char* quote) {
  char* close = std::strchr(quote + 1, '"');
  return close ? close + 1 : quote + std::strlen(quote);
}

// The next "/" + letter at or after `from`, outside quotes; null when there is none. A "/X"
// without the form a scanner wants is passed over and the search goes on: it stays in the line
// and brings up the help text in any case.
char* FindSwitch(char* from, char letter) {
  for (char* p = from; *p;) {
    if (*p == '"') {
      p = SkipQuoted(p);
    } else if (*p == '/' && p[1] && SameLetter(p[1], letter)) {
      return p;
    } else {
      ++p;
    }
  }
  return nullptr;
}

// "/X" followed by a digit, or by "-" and a digit.
bool NumberFollows(const char* afterLetter) {
  return IsDigit(afterLetter[0]) || (afterLetter[0] == '-' && IsDigit(afterLetter[1]));
}

uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Divides by the greatest common divisor until it is 1. For example 250/10 gives 25/1, while
// 2997/100 stays as it is. A zero on either side is left untouched.
void Reduce(uint32_t* value, uint32_t* denominator) {
  if (*value == 0 || *denominator == 0) return;
  for (uint32_t g = Gcd(*value, *denominator); g != 1; g = Gcd(*value, *denominator)) {
    *value /= g;
    *denominator /= g;
  }
}

// Digits, then "." and more digits that each add a decimal place; reduced.
const char* ParseDecimal(const char* p, uint32_t* value, uint32_t* denominator) {
  uint32_t v = 0, d = 1;
  for (; IsDigit(*p); ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
  if (*p == '.') {
    for (++p; IsDigit(*p); ++p) {
      v = v * 10 + static_cast<uint32_t>(*p - '0');
      d *= 10;
    }
  }
  Reduce(&v, &d);
  *value = v;
  *denominator = d;
  return p;
}

// True only for something that exists and is not a directory.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Could `part` (the text after a leading "/" up to the next "/") be a switch? "L3", "F29.97",
// "X-20", "-P", "!", "#12" can; "home", "Pa" cannot.
bool SwitchShaped(std::string_view part) {
  // A bare "-" or "-" plus one letter is allowed. Otherwise the part must start with a letter or
  // "#" and go on with only digits, ".", ";" and "-".
  if (part.empty() || part == "!") return true;
  if (part[0] == '-') return part.size() == 1 || (part.size() == 2 && IsLetter(part[1]));
  if (part[0] != '#' && !IsLetter(part[0])) return false;
  return part.substr(1).find_first_not_of("0123456789.;-") == std::string_view::npos;
}

}  // namespace

// Only the first match whose next byte is below '0' counts: a space, the end of the line, "/",
// "\"", "-" or ".". So "/S /Q" matches S, but "/S1" and "/Sx" are passed over. Only the two
// characters are removed, and the separator stays.
bool GetFlagSwitch(char* line, char letter) {
  for (char* p = FindSwitch(line, letter); p; p = FindSwitch(p + 1, letter)) {
    if (static_cast<unsigned char>(p[2]) < '0') {
      Remove(p, 2);
      return true;
    }
  }
  return false;
}

// A minus is kept as its two's complement: "/X-20" stores 0u-20, which turns back into -20 when
// cast to int32_t. The switch and its digits are removed. `*value` is untouched when nothing
// matches.
bool FindNumberSwitch(char* line, char letter, uint32_t* value) {
  for (char* p = FindSwitch(line, letter); p; p = FindSwitch(p + 1, letter)) {
    if (!NumberFollows(p + 2)) continue;
    char* q = p + 2;
    bool negative = *q == '-';
    if (negative) ++q;
    uint32_t v = 0;
    for (; IsDigit(*q); ++q) v = v * 10 + static_cast<uint32_t>(*q - '0');
    *value = negative ? 0u - v : v;
    Remove(p, static_cast<size_t>(q - p));
    return true;
  }
  return false;
}

uint32_t GetNumberSwitch(char* line, char letter, uint32_t fallback) {
  uint32_t value = fallback;
  FindNumberSwitch(line, letter, &value);
  return value;
}

// The defaults are written only when no numeric form is found, and the result is then false. A
// bare "/F" therefore still needs its own flag check.
bool GetFractionSwitch(char* line, char letter, uint32_t* numerator, uint32_t* denominator,
                       uint32_t defaultNumerator, uint32_t defaultDenominator) {
  for (char* p = FindSwitch(line, letter); p; p = FindSwitch(p + 1, letter)) {
    if (!NumberFollows(p + 2)) continue;
    const char* end = ParseFraction(p + 2, numerator, denominator);
    Remove(p, static_cast<size_t>(end - p));
    return true;
  }
  *numerator = defaultNumerator;
  *denominator = defaultDenominator;
  return false;
}

// Handles "a;b" as a divided by b. For "30000;1001": 30000/1 and 1001/1 give value 30000*1 and den
// 1*1001, so 30000/1001. For "5;0.5": 5/1 and 1/2 give 10/1. A zero denominator becomes 1.
const char* ParseFraction(const char* text, uint32_t* numerator, uint32_t* denominator) {
  const char* p = text;
  bool negative = *p == '-';
  if (negative) ++p;
  uint32_t value, den;
  p = ParseDecimal(p, &value, &den);
  // The ";" belongs to the number only when a digit follows it. Otherwise it is left in the line.
  if (*p == ';' && IsDigit(p[1])) {
    uint32_t value2, den2;
    p = ParseDecimal(p + 1, &value2, &den2);
    value *= den2;
    den *= value2;
    Reduce(&value, &den);
  }
  *numerator = negative ? 0u - value : value;
  *denominator = den ? den : 1;
  return p;
}

// "/-X" removes every earlier "/X" with its argument, then itself; a later "/X" stays. For example
// "/L3 a /-L" leaves " a ". A "/-" at the very end cuts the line there. A "/-" without a letter
// stays in place, so the final scan in ParseCommandLine refuses the line.
void CancelSwitches(char* line) {
  for (char* p = line; *p;) {
    if (*p == '"') {
      p = SkipQuoted(p);
      continue;
    }
    if (*p != '/' || p[1] != '-') {
      ++p;
      continue;
    }
    if (p[2] == '\0') {
      *p = '\0';
      break;
    }
    if (!IsLetter(p[2])) {
      ++p;
      continue;
    }
    const char letter = p[2];
    // Take out every earlier switch with this letter, with its argument.
    for (char* q = line; q < p;) {
      if (*q == '"') {
        q = SkipQuoted(q);
      } else if (*q == '/' && SameLetter(q[1], letter)) {
        char* end = q + 2;
        if (*end == '"') {
          end = SkipQuoted(end);
        } else {
          while (!IsSpace(*end) && *end && *end != '/') ++end;
        }
        // The cut never reaches into the "/-X" itself, even when the argument runs straight into
        // it.
        if (end > p) end = p;
        size_t count = static_cast<size_t>(end - q);
        Remove(q, count);
        // Text before p has shrunk by `count`, so p moves back to stay on the same "/-".
        p -= count;
      } else {
        ++q;
      }
    }
    Remove(p, 3);
  }
}

// Moves the first name from `list` into `name`, trimmed on both sides. A quoted name may hold
// spaces, and without a closing quote it runs to the end. Afterwards `list` is trimmed at both
// ends. For example `  "my movie.qvk" /L` gives the name "my movie.qvk" and the list "/L".
void TakeFileName(char* name, char* list) {
  size_t lead = 0;
  while (IsSpace(list[lead])) ++lead;
  Remove(list, lead);

  char* end;
  char* start = list;
  size_t length;
  if (list[0] == '"') {
    start = list + 1;
    char* close = std::strchr(start, '"');
    // A quote without a partner runs to the end of the line.
    length = close ? static_cast<size_t>(close - start) : std::strlen(start);
    end = close ? close + 1 : list + std::strlen(list);
  } else {
    end = list;
    while (*end && !IsSpace(*end)) ++end;
    length = static_cast<size_t>(end - list);
  }
  while (length && IsSpace(start[length - 1])) --length;
  size_t skip = 0;
  while (skip < length && IsSpace(start[skip])) ++skip;
  std::memmove(name, start + skip, length - skip);
  name[length - skip] = '\0';

  Remove(list, static_cast<size_t>(end - list));
  lead = 0;
  while (IsSpace(list[lead])) ++lead;
  Remove(list, lead);
  size_t n = std::strlen(list);
  while (n && IsSpace(list[n - 1])) list[--n] = '\0';
}

// At most 510 characters, ending before the first "~" or NUL.
std::string_view TakeDefaultLine(std::string_view area) {
  area = area.substr(0, 510);
  return area.substr(0, area.find_first_of(std::string_view("~\0", 2)));
}

// Tried in order: an existing file, the same name as a movie path, the part before the last "|",
// or any whitespace. After that, text with a "/" is a name unless it starts with ":". For a
// leading "/", the first part decides: "/home/x.qvk" is a name because "home" is not
// switch-shaped, while "/L3/S" and "/L3" are not.
bool ArgumentIsName(std::string_view argument) {
  const std::string text(argument);
  if (FileExists(text) || FileExists(MoviePath(text.c_str()))) return true;
  size_t bar = text.rfind('|');
  if (bar != std::string::npos && bar > 0 && FileExists(text.substr(0, bar))) return true;
  for (char c : argument) {
    if (IsSpace(c)) return true;
  }
  size_t slash = argument.find('/');
  if (slash == std::string_view::npos) return false;
  if (argument[0] == ':') return false;  // the movie inside the player, with switches
  if (argument[0] != '/') return true;
  size_t next = argument.find('/', 1);
  return next != std::string_view::npos && !SwitchShaped(argument.substr(1, next - 1));
}

// Arguments are joined with single spaces. Names are quoted so that FindSwitch and the final scan
// skip their slashes and spaces.
std::string TypedLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i) line += ' ';
    if (ArgumentIsName(argv[i])) {
      line += '"';
      line += argv[i];
      line += '"';
    } else {
      line += argv[i];
    }
  }
  return line;
}

// The default line is placed right before the typed line with no space between them. `line` must
// hold kLineSize bytes, and the terminator takes the last one.
bool BuildCommandLine(char* line, std::string_view defaultLine, std::string_view typedLine) {
  // Measure first: the pieces must leave room for the terminator.
  if (defaultLine.size() + typedLine.size() > kLineSize - 1) return false;
  std::memcpy(line, defaultLine.data(), defaultLine.size());
  std::memcpy(line + defaultLine.size(), typedLine.data(), typedLine.size());
  line[defaultLine.size() + typedLine.size()] = '\0';
  return true;
}

bool ParseCommandLine(char* line, PlayerOptions* options, const ParseServices& services) {
  PlayerOptions o;
  // Cancelling runs before "/!" is expanded, so a "/-" inside the saved switches is never acted
  // on.
  CancelSwitches(line);

  if (GetFlagSwitch(line, '!')) {
    std::string saved = services.savedSwitches ? services.savedSwitches() : std::string();
    // The saved switches are capped at kSavedSwitchesMax and appended straight after the remaining
    // text. If they do not fit, the whole line is refused.
    saved.resize(std::min(saved.size(), kSavedSwitchesMax));
    size_t used = std::strlen(line);
    if (used + saved.size() > kLineSize - 1) return false;
    std::memcpy(line + used, saved.c_str(), saved.size() + 1);
  }

  // "/L5" plays 5 times, a bare "/L" gives 0, and no "/L" gives 1. The numeric form is looked for
  // first, because the flag check would also accept "/L" followed by "-".
  if (!FindNumberSwitch(line, 'L', &o.loopCount)) o.loopCount = GetFlagSwitch(line, 'L') ? 0 : 1;
  o.ownerWindow = GetNumberSwitch(line, '#', 0);
  if (GetFractionSwitch(line, 'F', &o.rateNumerator, &o.rateDenominator, kNoFrameRate,
                        kNoFrameRate)) {
    // kOpenFrameRate is set only when neither part is still kNoFrameRate. A bare "/F" instead sets
    // the rate to 0/0 with the flag.
    if (o.rateNumerator != kNoFrameRate && o.rateDenominator != kNoFrameRate)
      o.openFlags |= kOpenFrameRate;
  } else if (GetFlagSwitch(line, 'F')) {
    o.rateNumerator = o.rateDenominator = 0;
    o.openFlags |= kOpenFrameRate;
  }
  o.soundTrack = GetNumberSwitch(line, 'T', 0);
  if (o.soundTrack) o.openFlags |= kOpenSoundTrack;
  o.simulatedRate = GetNumberSwitch(line, 'M', 0);
  if (o.simulatedRate) o.openFlags |= kOpenSimulatedRate;
  o.ringSize = GetNumberSwitch(line, 'E', kMovieRingSize);
  if (o.ringSize != kMovieRingSize) o.openFlags |= kOpenIOSize;
  o.disabledControls = GetNumberSwitch(line, 'U', 0);
  // The hundreds give topmost and the rest gives the style: "/I105" means topmost 1 with style 5.
  const uint32_t style = GetNumberSwitch(line, 'I', 0);
  o.topmost = style / 100;
  o.windowStyle = style % 100;

  o.useWaveOut = GetFlagSwitch(line, 'Z');
  o.showSummary = GetFlagSwitch(line, 'S');
  o.showStatistics = GetFlagSwitch(line, 'Q');
  o.keepPlayingUnfocused = GetFlagSwitch(line, 'J');
  o.blackBackground = GetFlagSwitch(line, 'R');
  o.hideCursor = GetFlagSwitch(line, 'C');
  // "/R" overrides any style chosen with "/I".
  if (o.blackBackground) o.windowStyle = 2;

  if (GetFlagSwitch(line, 'N')) o.openFlags |= kOpenNeverSkip;
  if (GetFlagSwitch(line, 'G')) o.openFlags |= kOpenNoFill;
  if (GetFlagSwitch(line, 'P')) o.openFlags |= kOpenPreload;
  if (GetFlagSwitch(line, 'K')) o.openFlags |= kOpenNoReaderWorker;

  const uint32_t display = GetNumberSwitch(line, 'A', 0);
  // Only a hundreds digit of exactly 1 turns on grayscale. The last two digits above 7 are clamped
  // to 7: "/A112" gives grayscale with option 7, and "/A203" gives option 3 without grayscale.
  if (display / 100 == 1) o.openFlags |= kOpenGrayscale;
  const uint32_t option = display % 100 >= 8 ? 7 : display % 100;
  o.openFlags |= option << kOpenOptionShift;

  // Negative positions arrive as two's complement and become negative again through the cast.
  // Without the switch the position is kCentred.
  o.windowX = static_cast<int32_t>(GetNumberSwitch(line, 'X', static_cast<uint32_t>(kCentred)));
  o.windowY = static_cast<int32_t>(GetNumberSwitch(line, 'Y', static_cast<uint32_t>(kCentred)));
  uint32_t numerator;
  GetFractionSwitch(line, 'W', &numerator, &o.widthDenominator, 0, 0);
  o.widthNumerator = static_cast<int32_t>(numerator);
  GetFractionSwitch(line, 'H', &numerator, &o.heightDenominator, 0, 0);
  o.heightNumerator = static_cast<int32_t>(numerator);

  o.screenWidth = services.screenWidth;
  o.screenHeight = services.screenHeight;
  uint32_t mode;
  if (FindNumberSwitch(line, 'D', &mode)) {
    // Codes outside the display buffer's mode tables name no mode: the line is refused.
    if (!DisplayModeFromNumber(mode, &o.modeWidth, &o.modeHeight, &o.modeDepth)) return false;
    o.screenWidth = o.modeWidth;
    o.screenHeight = o.modeHeight;
    o.switchMode = true;
    o.blitFlags |= kBlitDisplayMode;
  }
  // The "/B" bits are ORed on top of kBlitDisplayMode.
  o.blitFlags |= GetNumberSwitch(line, 'B', 0);

  *options = o;
  bool anyName = false;
  // `*options` has already been written when this scan refuses the line. Quoted text counts as a
  // name, any "/" outside quotes fails, and a line of only spaces gives false.
  for (char* p = line; *p;) {
    if (*p == '"') {
      anyName = true;
      p = SkipQuoted(p);
    } else if (*p == '/') {
      return false;
    } else {
      anyName |= !IsSpace(*p);
      ++p;
    }
  }
  return anyName;
}

}  // namespace vexo::player
