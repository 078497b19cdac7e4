/*
 * Tests the version reminder and the profile file behind it. It checks the day arithmetic the
 * reminder uses and the rule that decides whether it is due. VersionReminder is driven through a
 * recording fake host that logs each write, question, opened address and sleep in order. The
 * profile tests run against an ini file under a private XDG_CONFIG_HOME, covering where it lives,
 * how keys are read and written, and how the /! switch pulls saved switches into a command line.
 */
#include "player/saved_defaults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/profile.h"
#include "player/command_line.h"
#include "scoped_env.h"
#include "support/temp_dir.h"

namespace vexo::player {
namespace {

// Both helpers return a LocalDay, compared here as formatted text; TwoMonthsBefore moves the month
// back two, crossing into the previous year, and keeps the day as it is.
TEST(ReminderDates, TwoMonthsAndAWeekBefore) {
  struct Case {
    LocalDay today;
    const char* twoMonths;
    const char* week;
  } const cases[] = {
      {{2002, 3, 31}, "2002-01-31", "2002-03-24"}, {{2002, 3, 8}, "2002-01-08", "2002-03-01"},
      {{2002, 3, 5}, "2002-01-05", "2002-02-28"},  // day 5 + 23 of February
      {{2002, 3, 1}, "2002-01-01", "2002-02-24"},  {{2002, 2, 7}, "2001-12-07", "2002-01-30"},
      {{2002, 1, 5}, "2001-11-05", "2001-12-28"},   // January goes back to December
      {{2002, 4, 30}, "2002-02-30", "2002-04-23"},  // the day is not fitted to February
  };
  // FormatDay of today is printed on failure to show which case broke.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDay(TwoMonthsBefore(c.today)), c.twoMonths) << FormatDay(c.today);
    EXPECT_EQ(FormatDay(WeekBefore(c.today)), c.week) << FormatDay(c.today);
  }
}

// As the cases show, it is due only when the stored text sorts before the week-before day and two
// months before today falls after the build day; an empty stored text sorts before any day.
TEST(ReminderDates, DueAtMostWeeklyAndOnlyTwoMonthsAfterTheBuild) {
  struct Case {
    LocalDay today;
    const char* stored;
    bool due;
  } const cases[] = {
      {{2001, 8, 18}, "2001-06-18", false},  // two months ago is the build date itself
      {{2001, 8, 19}, "2001-06-18", true},
      {{2001, 8, 19}, "", true},
      {{2002, 3, 5}, "2002-03-01", false},  // within the week
      {{2002, 3, 5}, "2002-02-28", false},  // exactly a week: not earlier
      {{2002, 3, 5}, "2002-02-20", true},
      {{2002, 1, 5}, "2001-12-27", true},
      {{2002, 1, 5}, "2001-12-28", false},
      {{2002, 3, 5}, "not a date", false},  // text that sorts after any date suppresses it
      {{1999, 1, 1}, "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReminderDue(c.today, c.stored), c.due) << FormatDay(c.today) << " " << c.stored;
}

// A recording host: the stored date lives here, and every call is logged.
struct FakeSystem {
  // The day the host reports as today.
  LocalDay today{2002, 3, 5};
  // Read back by the host's read callback and replaced by its write callback.
  std::string stored = kBuildDate;
  // What the fake question box returns.
  platform::BoxAnswer answer = platform::BoxAnswer::kNo;
  // One entry per host call, in call order, compared whole by the tests.
  std::vector<std::string> log;
};
// The host's lambdas capture nothing, so they reach the current fixture's fake through this
// pointer, set in the constructor and cleared in the destructor.
FakeSystem* g_fake;

// Positional initialisation: today, read, write, ask, open and sleep must stay in the order of
// ReminderHost's members.
const ReminderHost kFakeHost{
    [] { return g_fake->today; },
    [] { return g_fake->stored; },
    [](const char* date) {
      g_fake->stored = date;
      g_fake->log.push_back(std::string("write ") + date);
    },
    [](void* window, const char* caption, const char* text) {
      g_fake->log.push_back(std::string("ask ") + caption);
      // VersionReminder passes its window argument straight to the box, and the tests pass the
      // fake's address.
      EXPECT_EQ(window, g_fake);
      EXPECT_NE(
          std::strstr(text, "Would you like to check for a newer version of Vexo on the Internet?"),
          nullptr);
      return g_fake->answer;
    },
    [](const char* address) {
      g_fake->log.push_back(std::string("open ") + address);
      // The open callback reports success with 1.
      return 1;
    },
    [](uint32_t ms) { g_fake->log.push_back("sleep " + std::to_string(ms)); },
};

class VersionReminderTest : public testing::Test {
 protected:
  VersionReminderTest() { g_fake = &fake_; }
  ~VersionReminderTest() override { g_fake = nullptr; }
  FakeSystem fake_;
};

TEST_F(VersionReminderTest, NoStoresTheDateSoItAsksOnceAWeek) {
  // The first call writes today before asking; the second finds that stored day within the week
  // and does nothing.
  EXPECT_EQ(VersionReminder(&fake_, kFakeHost), 0);
  EXPECT_EQ(VersionReminder(&fake_, kFakeHost), 0);  // a second movie: not asked again
  const std::vector<std::string> expected = {"write 2002-03-05", "ask New version check..."};
  EXPECT_EQ(fake_.log, expected);
}

TEST_F(VersionReminderTest, NoAnswerCountsAsNo) {
  fake_.answer = platform::BoxAnswer::kNoAnswer;
  EXPECT_EQ(VersionReminder(&fake_, kFakeHost), 0);
  // Two entries, the write and the question, and no open.
  EXPECT_EQ(fake_.log.size(), 2u);
}

TEST_F(VersionReminderTest, YesOpensTheCheckAddressAndEndsThePlayer) {
  fake_.answer = platform::BoxAnswer::kYes;
  // Yes returns 1; the log shows the address opened, a 250 ms pause and the day written again.
  EXPECT_EQ(VersionReminder(&fake_, kFakeHost), 1);
  const std::vector<std::string> expected = {
      "write 2002-03-05", "ask New version check...",
      std::string("open ") + MakerSite() + "/scripts/vexover.asp?ver=1.1b", "sleep 250",
      "write 2002-03-05"};
  EXPECT_EQ(fake_.log, expected);
}

TEST_F(VersionReminderTest, RecentCheckAsksNothing) {
  // The stored day is four days back, inside the week, so the reminder neither asks nor writes.
  fake_.stored = "2002-03-01";
  EXPECT_EQ(VersionReminder(&fake_, kFakeHost), 0);
  EXPECT_TRUE(fake_.log.empty());
}

// The profile file under a private XDG_CONFIG_HOME.
class ProfileTest : public testing::Test {
 protected:
  // Creates the vexo folder first, since ProfilePath resolves under the private XDG_CONFIG_HOME.
  void WriteIni(const std::string& text) {
    std::filesystem::create_directories(dir_.path() / "vexo");
    std::ofstream(platform::ProfilePath()) << text;
  }
  std::string ReadIni() {
    std::ifstream in(platform::ProfilePath());
    // Reads the whole file as one string so layout and blank lines are compared exactly.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  test::TempDir dir_;
  // Declared after dir_, so the temporary folder exists before the variable points at it.
  test::ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path().c_str()};
};

TEST_F(ProfileTest, LivesUnderTheConfigFolderOrHome) {
  EXPECT_EQ(platform::ProfilePath(), (dir_.path() / "vexo" / "vexo.ini").string());
  // A relative XDG_CONFIG_HOME is ignored and HOME/.config is used instead.
  test::ScopedEnv relative("XDG_CONFIG_HOME", "relative/folder");
  test::ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(platform::ProfilePath(), "/home/someone/.config/vexo/vexo.ini");
}

TEST_F(ProfileTest, MissingFileOrKeyGivesTheDefaults) {
  EXPECT_EQ(SavedDefaultSwitches(), "");
  // The stored text is cut to the given size of 15 characters, as the case below shows.
  EXPECT_EQ(platform::ProfileGetString(kProfileSection, "LastVersionCheckDate", kBuildDate, 15),
            kBuildDate);
  // A key under another section is not seen.
  WriteIni("[Other]\nVexoQuickPlay=/L\n");
  EXPECT_EQ(SavedDefaultSwitches(), "");
}

TEST_F(ProfileTest, ReadsKeysOfItsSectionOnly) {
  // Comment lines and other sections are skipped, the section and key names match whatever their
  // case, and spaces around the value are trimmed.
  WriteIni(
      "; saved by another tool\n[Other]\nVexoQuickPlay=/Z\n\n[orle video tools]\n  vexoquickplay = "
      "/L3 /S=x \n"
      "LastVersionCheckDate=2002-02-20-and-more-text\n");
  EXPECT_EQ(SavedDefaultSwitches(), "/L3 /S=x");
  EXPECT_EQ(platform::ProfileGetString(kProfileSection, "LastVersionCheckDate", kBuildDate, 15),
            "2002-02-20-and-");
}

TEST_F(ProfileTest, WritingKeepsEveryOtherLine) {
  WriteIni(
      "[Other]\nKey=1\n[Orle Video "
      "Tools]\nVexoQuickPlay=/S\nLastVersionCheckDate=2001-01-01\n[Tail]\nA=b\n");
  // Replacing a key rewrites only its value and keeps every other line in order; success returns
  // 1.
  ASSERT_EQ(platform::ProfileWriteString(kProfileSection, "LastVersionCheckDate", "2002-03-05"), 1);
  EXPECT_EQ(ReadIni(),
            "[Other]\nKey=1\n[Orle Video "
            "Tools]\nVexoQuickPlay=/S\nLastVersionCheckDate=2002-03-05\n[Tail]\nA=b\n");
  // A new key goes at the end of its existing section, and a new section is appended after one
  // blank line.
  ASSERT_EQ(platform::ProfileWriteString("Tail", "New", "v"), 1);
  ASSERT_EQ(platform::ProfileWriteString("Fresh", "K", "w"), 1);
  EXPECT_EQ(ReadIni(),
            "[Other]\nKey=1\n[Orle Video "
            "Tools]\nVexoQuickPlay=/S\nLastVersionCheckDate=2002-03-05\n[Tail]\nA=b\nNew=v\n"
            "\n[Fresh]\nK=w\n");
}

TEST_F(ProfileTest, FirstWriteCreatesTheFile) {
  ASSERT_EQ(platform::ProfileWriteString(kProfileSection, "LastVersionCheckDate", "2002-03-05"), 1);
  // The first write creates the file with just the section and the key, which the system host then
  // reads back.
  EXPECT_EQ(ReadIni(), "[Orle Video Tools]\nLastVersionCheckDate=2002-03-05\n");
  EXPECT_EQ(SystemReminderHost().readDate(), "2002-03-05");
}

TEST_F(ProfileTest, BangTakesSwitchesFromTheProfile) {
  // Saved switches may run together without spaces and may carry a quoted name.
  WriteIni("[Orle Video Tools]\nVexoQuickPlay=/L3/Q \"in dir/p\"\n");
  char line[kLineSize];
  ASSERT_TRUE(BuildCommandLine(line, "", "a.qvk /!"));
  PlayerOptions options;
  ASSERT_TRUE(ParseCommandLine(line, &options, ParseServices{800, 600, SavedDefaultSwitches}));
  EXPECT_EQ(options.loopCount, 3u);
  EXPECT_TRUE(options.showStatistics);
  // The typed /! is removed but its space stays, and the saved quoted name is added to the line.
  EXPECT_STREQ(line, "a.qvk  \"in dir/p\"");

  // Without /! the profile is not read.
  ASSERT_TRUE(BuildCommandLine(line, "", "a.qvk"));
  ASSERT_TRUE(ParseCommandLine(line, &options, ParseServices{800, 600, SavedDefaultSwitches}));
  // The options object is reused, so loopCount drops back to 1 only because the profile is no
  // longer read.
  EXPECT_EQ(options.loopCount, 1u);
}

}  // namespace
}  // namespace vexo::player
