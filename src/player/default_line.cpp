#include "player/default_line.h"

#include "player/command_line.h"

namespace vexo::player {
namespace {

struct ReservedLine {
  char marker[kDefaultLineMarkerSize];
  char text[kDefaultLineArea];
};

constexpr ReservedLine MakeReservedLine() {
  ReservedLine r{};
  for (size_t i = 0; i < kDefaultLineMarkerSize; ++i) r.marker[i] = kDefaultLineMarker[i];
  for (char& c : r.text) c = kDefaultLinePad;
  return r;
}

}  // namespace

// Writable data, kept by the linker, and read only through a volatile pointer, so that the
// compiler can neither drop it nor fold the plain player's "~" into the code: a patched copy
// must be read as patched.
[[gnu::used]] ReservedLine vexoplay_reserved_line = MakeReservedLine();

std::string DefaultCommandLine() {
  const volatile char* area = vexoplay_reserved_line.text;
  std::string copy(kDefaultLineArea, '\0');
  for (size_t i = 0; i < kDefaultLineArea; ++i) copy[i] = area[i];
  return std::string(TakeDefaultLine(copy));
}

}  // namespace vexo::player
