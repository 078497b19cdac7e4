#include "platform/message_box.h"

#include <SDL.h>

#include <string>

namespace vexo::platform {
namespace {

// The system's boxes draw a tab as a glyph: lay tabs out as spaces to the next stop of 8.
std::string ExpandTabs(const char* text) {
  std::string out;
  size_t column = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '\t') {
      do out += ' ';
      while (++column % 8);
    } else {
      out += *p;
      column = *p == '\n' ? 0 : column + 1;
    }
  }
  return out;
}

}  // namespace

BoxAnswer ShowMessageBox(void* owner, const char* caption, const char* text, BoxIcon icon,
                         bool yesNo) {
  enum { kButtonOk, kButtonYes, kButtonNo };
  const SDL_MessageBoxButtonData ok[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kButtonOk,
       "OK"}};
  const SDL_MessageBoxButtonData yesNoButtons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kButtonYes, "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kButtonNo, "No"}};
  // SDL has no question icon; the information icon is the nearest.
  Uint32 flags = icon == BoxIcon::kError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
  SDL_MessageBoxData box{};
  box.flags = flags;
  box.window = static_cast<SDL_Window*>(owner);
  box.title = caption;
  const std::string message = ExpandTabs(text);
  box.message = message.c_str();
  box.numbuttons = yesNo ? 2 : 1;
  box.buttons = yesNo ? yesNoButtons : ok;
  int pressed = -1;
  if (SDL_ShowMessageBox(&box, &pressed) != 0 || pressed < 0) return BoxAnswer::kNoAnswer;
  if (pressed == kButtonYes) return BoxAnswer::kYes;
  if (pressed == kButtonNo) return BoxAnswer::kNo;
  return BoxAnswer::kOk;
}

}  // namespace vexo::platform
