/*
 * Reduces SDL's event stream to the player's WindowEvent kinds and manages the window's cursor.
 * EventPoll takes one SDL event per call, clears the payload fields and lets KindOf classify the
 * event. For a key press, CharacterOf is tried before MoveKeyOf, so a key that types something
 * never counts as a move key. One blank cursor, made on first need, is shared through
 * g_blankCursor until it is switched off.
 */
#include "platform/events.h"

#include "platform/video_internal.h"

namespace vexo::platform {
namespace {

// Keys that type a character even though their key code is not printable.
uint32_t CharacterOf(SDL_Keycode key) {
  // Enter and keypad Enter both give '\r', and keypad period gives '.'. Other keys count only when
  // their key code is below 0x80: SDL codes such keys by their unshifted character, so Escape
  // gives 27, Backspace 8 and Tab 9.
  switch (key) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return '\r';
    case SDLK_KP_PERIOD:
      return '.';
    default:
      return key > 0 && key < 0x80 ? uint32_t(key) : 0;
  }
}

// Returns 0 for every other key; MoveKey starts at 1, so 0 never stands for a move key.
uint32_t MoveKeyOf(SDL_Keycode key) {
  switch (key) {
    case SDLK_LEFT:
      return uint32_t(MoveKey::kLeft);
    case SDLK_RIGHT:
      return uint32_t(MoveKey::kRight);
    case SDLK_UP:
      return uint32_t(MoveKey::kUp);
    case SDLK_DOWN:
      return uint32_t(MoveKey::kDown);
    case SDLK_HOME:
      return uint32_t(MoveKey::kHome);
    default:
      return 0;
  }
}

// character and steps are written only for the kinds that carry them; EventPoll zeroes both first.
EventKind KindOf(const SDL_Event& e, uint32_t* character, int32_t* steps) {
  switch (e.type) {
    case SDL_QUIT:
      return EventKind::kCloseRequest;
    case SDL_KEYDOWN:
      *character = CharacterOf(e.key.keysym.sym);
      if (*character) return EventKind::kCharacter;
      *character = MoveKeyOf(e.key.keysym.sym);
      return *character ? EventKind::kMoveKey : EventKind::kOther;
    case SDL_MOUSEBUTTONUP:
      return e.button.button == SDL_BUTTON_LEFT ? EventKind::kLeftButtonUp : EventKind::kOther;
    case SDL_MOUSEBUTTONDOWN:
      // clicks counts presses in quick succession, so only the second left press reports
      // kDoubleClick, and a third press gives kOther.
      return e.button.button == SDL_BUTTON_LEFT && e.button.clicks == 2 ? EventKind::kDoubleClick
                                                                        : EventKind::kOther;
    // When the direction is flipped, SDL reports y inverted, and negating it keeps positive
    // meaning away from the user. A purely horizontal turn leaves y at 0 and gives kOther.
    case SDL_MOUSEWHEEL:
      *steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      return *steps ? EventKind::kWheel : EventKind::kOther;
    case SDL_WINDOWEVENT:
      switch (e.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          return EventKind::kCloseRequest;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          return EventKind::kFocusGained;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          return EventKind::kFocusLost;
        case SDL_WINDOWEVENT_EXPOSED:
          return EventKind::kPaint;
        case SDL_WINDOWEVENT_MOVED:
          return EventKind::kMoved;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          return EventKind::kResized;
        default:
          return EventKind::kOther;
      }
    default:
      return EventKind::kOther;
  }
}

// One cursor for every window. It is created on the first blank request and freed when blanking is
// switched off.
SDL_Cursor* g_blankCursor = nullptr;

}  // namespace

bool EventPoll(WindowEvent* event) {
  SDL_Event e;
  // Reports nothing until SDL's events subsystem has been started, so this can be called before
  // any window exists.
  if (!SDL_WasInit(SDL_INIT_EVENTS) || !SDL_PollEvent(&e)) return false;
  event->character = 0;
  event->steps = 0;
  event->kind = KindOf(e, &event->character, &event->steps);
  return true;
}

void PlatformShutdown() {
  SDL_Quit();
}

// Gives the window's SDL_Window, which ShowMessageBox casts back as the box's parent.
void* WindowBoxOwner(VexoWindow* window) {
  return window ? window->sdl : nullptr;
}

void WindowSetBlankCursor(VexoWindow* window, bool blank) {
  if (!window) return;
  if (blank) {
    static const Uint8 bits[1] = {0};
    // An 8×1 cursor whose data and mask are both zero draws no pixels. It is made once and reused
    // on later calls.
    if (!g_blankCursor) g_blankCursor = SDL_CreateCursor(bits, bits, 8, 1, 0, 0);
    if (g_blankCursor) SDL_SetCursor(g_blankCursor);
    return;
  }
  // The default cursor is made current before the blank one is freed, because the blank one is the
  // cursor in use.
  SDL_SetCursor(SDL_GetDefaultCursor());
  SDL_FreeCursor(g_blankCursor);
  g_blankCursor = nullptr;
}

}  // namespace vexo::platform
