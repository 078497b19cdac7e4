// The player's two keys in the user's profile: the saved default switches that /! appends to
// the command line, and the date of the last new-version reminder, with the reminder itself.
// The command line reads the switches; the main loop runs VersionReminder before each movie
// named by path or by "FILE|OFFSET".
#pragma once

#include <cstdint>
#include <string>

#include "platform/desktop.h"
#include "platform/message_box.h"

namespace vexo::player {

inline constexpr char kProfileSection[] = "Orle Video Tools";
inline constexpr char kBuildDate[] = "2001-06-18";

// "VexoQuickPlay", at most 256 characters; empty when not saved.
std::string SavedDefaultSwitches();

using platform::LocalDay;

std::string FormatDay(LocalDay day);  // "%04i-%02i-%02i"
// The day two months before (the day of the month kept as it is, even where that month is
// shorter) and the day a week before (day + 23 of the previous month for days 1-7).
LocalDay TwoMonthsBefore(LocalDay day);
LocalDay WeekBefore(LocalDay day);
// True when the reminder asks today, given the stored date of the last one: the program is
// more than two months past its build date and the stored date is over a week old.
bool ReminderDue(LocalDay today, const std::string& storedDate);

// What the reminder needs from the system; tests put their own in.
struct ReminderHost {
  LocalDay (*today)();
  std::string (*readDate)();  // "LastVersionCheckDate" (default kBuildDate)
  void (*writeDate)(const char* date);
  platform::BoxAnswer (*ask)(void* window, const char* caption, const char* text);
  int (*openAddress)(const char* address);
  void (*sleepMs)(uint32_t ms);
};
const ReminderHost& SystemReminderHost();

inline constexpr char kReminderCaption[] = "New version check...";
extern const char kReminderText[];

// At most once a week, asks whether to look for a newer version (Yes/No, owned by `window`);
// on Yes opens the version check address. Returns 1 when the user chose to check: the caller
// then destroys its window and ends with exit code 1 without opening the movie.
int VersionReminder(void* window, const ReminderHost& host = SystemReminderHost());

// The maker's web site (a build setting, VEXO_MAKER_SITE), the address the reminder opens,
// and the one a click on the closing picture opens.
const char* MakerSite();
std::string VersionCheckAddress();
std::string ClosingClickAddress();

}  // namespace vexo::player
