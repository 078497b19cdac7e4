/*
 * Reads the saved default switches and runs the version reminder. The reminder is due only when
 * today minus two months is later than the build date and the stored check date is before today
 * minus a week. It then stores today, asks, and on Yes opens the version-check address and returns
 * 1, which the caller takes as an error. All outside effects go through a ReminderHost of function
 * pointers: SystemReminderHost wires them to the profile, the local date, message boxes, the
 * browser and usleep, and tests can pass their own. Dates are "YYYY-MM-DD" text and compare as
 * text.
 */
#include "player/saved_defaults.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/profile.h"

#ifndef VEXO_MAKER_SITE
#define VEXO_MAKER_SITE "https://www.example.org/vexo"
#endif

namespace vexo::player {
namespace {

constexpr char kSwitchesKey[] = "VexoQuickPlay";
constexpr char kDateKey[] = "LastVersionCheckDate";
constexpr size_t kDateMaxChars = 15;

LocalDay SystemToday() {
  return platform::LocalDate();
}

std::string ReadStoredDate() {
  // With no stored date the build date stands in, so the first check compares the build date with
  // a week ago.
  return platform::ProfileGetString(kProfileSection, kDateKey, kBuildDate, kDateMaxChars);
}

void WriteStoredDate(const char* date) {
  platform::ProfileWriteString(kProfileSection, kDateKey, date);
}

platform::BoxAnswer AskInBox(void* window, const char* caption, const char* text) {
  platform::BoxAnswer answer =
      platform::ShowMessageBox(window, caption, text, platform::BoxIcon::kQuestion, true);
  // No display: the question goes to the terminal, and counts as No.
  if (answer == platform::BoxAnswer::kNoAnswer) std::printf("%s\n%s\n", caption, text);
  return answer;
}

int OpenInBrowser(const char* address) {
  return platform::OpenWebAddress(address);
}

void SleepMs(uint32_t ms) {
  usleep(ms * 1000);
}

}  // namespace

const char kReminderText[] =
    "It's been a while since you checked for a more recent Vexo version.\n\n"
    "Would you like to check for a newer version of Vexo on the Internet?\n\n"
    "If you choose to check for a new version, Vexo will close to allow the update to install.";

std::string SavedDefaultSwitches() {
  return platform::ProfileGetString(kProfileSection, kSwitchesKey, "", 256);
}

std::string FormatDay(LocalDay day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04i-%02i-%02i", day.year, day.month, day.day);
  return text;
}

LocalDay TwoMonthsBefore(LocalDay day) {
  // The day is kept as it is: {2024, 1, 31} gives {2023, 11, 31}, which only has to compare
  // correctly as text.
  if (day.month <= 2) return {day.year - 1, day.month + 10, day.day};
  return {day.year, day.month - 2, day.day};
}

LocalDay WeekBefore(LocalDay day) {
  if (day.day > 7) return {day.year, day.month, day.day - 7};
  // Every earlier month counts as 30 days: {2024, 3, 3} gives {2024, 2, 26}.
  if (day.month == 1) return {day.year - 1, 12, day.day + 23};
  return {day.year, day.month - 1, day.day + 23};
}

bool ReminderDue(LocalDay today, const std::string& storedDate) {
  // Texts compare byte by byte; the first 11 bytes of A include its terminator.
  const std::string twoMonths = FormatDay(TwoMonthsBefore(today));
  if (std::strncmp(twoMonths.c_str(), kBuildDate, 11) <= 0) return false;
  return storedDate < FormatDay(WeekBefore(today));
}

const ReminderHost& SystemReminderHost() {
  static const ReminderHost host{SystemToday, ReadStoredDate, WriteStoredDate,
                                 AskInBox,    OpenInBrowser,  SleepMs};
  return host;
}

int VersionReminder(void* window, const ReminderHost& host) {
  const LocalDay today = host.today();
  if (!ReminderDue(today, host.readDate())) return 0;
  const std::string todayText = FormatDay(today);
  // Stored before the question, so a No also waits another week.
  host.writeDate(todayText.c_str());
  if (host.ask(window, kReminderCaption, kReminderText) != platform::BoxAnswer::kYes) return 0;
  host.openAddress(VersionCheckAddress().c_str());
  host.sleepMs(250);
  host.writeDate(todayText.c_str());
  return 1;
}

const char* MakerSite() {
  return VEXO_MAKER_SITE;
}

std::string VersionCheckAddress() {
  return std::string(MakerSite()) + "/scripts/vexover.asp?ver=1.1b";
}

std::string ClosingClickAddress() {
  return std::string(MakerSite()) + "?from=vexoplay&ver=1.1b";
}

}  // namespace vexo::player
