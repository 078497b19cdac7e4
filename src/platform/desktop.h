// Small services of the user's desktop that the player asks for: today's local date, the
// screen size, and opening a web address in the user's browser (xdg-open, started directly,
// never by a shell).
#pragma once

namespace vexo::platform {

struct LocalDay {
  int year, month, day;  // month 1-12, day 1-31
};

LocalDay LocalDate();

// The current desktop size in pixels; 1/0. Needs no window; with no display it fails.
int DesktopSize(unsigned* width, unsigned* height);

// Starts `program address` without waiting for it and without a shell, so the address reaches
// the program as one argument whatever characters it holds. Returns 1 when the program
// started, 0 when it could not be run. The program is "xdg-open", looked up in PATH.
int OpenWebAddress(const char* address, const char* program = "xdg-open");

}  // namespace vexo::platform
