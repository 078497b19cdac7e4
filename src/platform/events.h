// The player window's side of the window system: its messages, already reduced to the few
// kinds the player's window procedure handles, and the window services only the player asks
// for (the owner handle of its message boxes, the blank class cursor). Polled by the main loop.
#pragma once

#include <cstdint>

struct VexoWindow;

namespace vexo::platform {

enum class EventKind {
  kCloseRequest,  // the user closed the window from its frame or menu
  kFocusGained,
  kFocusLost,
  kPaint,      // part of the window must be drawn again
  kMoved,      // the window's position changed
  kCharacter,  // a key that types a character (held keys repeat)
  kMoveKey,    // an arrow key or Home (held keys repeat)
  kLeftButtonUp,
  kDoubleClick,  // the left button pressed twice in quick succession
  kWheel,        // the mouse wheel turned: steps > 0 away from the user
  kResized,      // the client area changed size (by the user, or full screen on and off)
  kOther,
};

// The keys that move in a movie.
enum class MoveKey : uint32_t { kLeft = 1, kRight, kUp, kDown, kHome };

struct WindowEvent {
  EventKind kind;
  // kCharacter: '\r' for Enter, 27 for Esc, '\b' for Backspace, '\t' for Tab, otherwise the
  // unshifted character of the key. kMoveKey: the MoveKey.
  uint32_t character;
  int32_t steps;  // kWheel: notches turned, positive away from the user
};

// Takes the next waiting event without blocking; false when none is waiting.
bool EventPoll(WindowEvent* event);

// What ShowMessageBox takes as the owner of a box over this window; null for null.
void* WindowBoxOwner(VexoWindow* window);

// Lets go of everything the toolkit still holds (its message-bus connection among them), once,
// as the program ends.
void PlatformShutdown();

// While set, the mouse cursor is invisible over the window (it stays visible elsewhere).
// Clear it before the window is destroyed.
void WindowSetBlankCursor(VexoWindow* window, bool blank);

}  // namespace vexo::platform
