// Modal message boxes over the player's window (help, errors, summary, the reminder's
// question). Callable before the window exists; with no display the box cannot be shown and
// the caller is told so, to print the text instead.
#pragma once

namespace vexo::platform {

enum class BoxIcon { kInformation, kError, kQuestion };
enum class BoxAnswer { kOk, kYes, kNo, kNoAnswer };

// `owner` is the platform window the box belongs to, or null. With `yesNo` the box has Yes
// (Return) and No (Escape) buttons, otherwise OK. kNoAnswer: no box could be shown.
BoxAnswer ShowMessageBox(void* owner, const char* caption, const char* text, BoxIcon icon,
                         bool yesNo);

}  // namespace vexo::platform
