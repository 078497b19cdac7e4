/*
 * Tests how the player turns a command line into options and a list of movie names. The shared
 * path in `Parse` runs in a fixed order: `BuildCommandLine` fills a `kLineSize` buffer,
 * `ParseCommandLine` strips the switches out of that buffer into `PlayerOptions`, and
 * `TakeFileName` then consumes the names left in the same buffer. One table of `LineCase` entries
 * runs through a single parameterized test. Separate tests cover `ParseFraction`,
 * `CancelSwitches`, `TakeFileName`, the default line, length limits, switches saved behind `/!`,
 * and `TypedLine` with real paths in a temporary folder.
 */
#include "player/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vexo::player {
namespace {

// The `openFlags` value for option digit 7. The cases show the digit landing in the top nibble
// (`/A3` gives 0x30000000) and a value above 7 held at 7.
constexpr uint32_t kOption7 = 0x70000000;

// Parses `text` as the whole line; the names left are joined with "|".
struct Parsed {
  // Only `ParseCommandLine`'s result; a failed `BuildCommandLine` is reported as a test
  // expectation instead.
  bool ok;
  PlayerOptions options;
  std::string names;
};

// `saved` supplies the text that a `/!` in the line pulls in; with nullptr there is none. The
// default line is empty here, so the line is `text` alone.
Parsed Parse(const std::string& text, std::string (*saved)() = nullptr) {
  Parsed p{};
  // Zeroed so that a refused build leaves an empty string and the name loop below ends at once.
  char line[kLineSize] = {};
  EXPECT_TRUE(BuildCommandLine(line, "", text));
  // 1024 x 768 is the screen size the parser falls back to, as the `NoSwitches` case checks.
  p.ok = ParseCommandLine(line, &p.options, ParseServices{1024, 768, saved});
  char name[kLineSize];
  // The guard stops the loop after 100 names even if the line never empties.
  for (int guard = 0; line[0] && guard < 100; ++guard) {
    // Moves the next name into `name` and drops it and the separators after it from `line`: "
    // a.qvk  b.qvk " leaves "b.qvk".
    TakeFileName(name, line);
    if (!p.names.empty()) p.names += '|';
    p.names += name;
  }
  return p;
}

// `name` becomes the gtest name, so it must be a valid identifier. `names` and `check` are looked
// at only when `ok` is true, and `check` may be null.
struct LineCase {
  const char* name;
  const char* line;
  bool ok;
  const char* names;
  void (*check)(const PlayerOptions&);
};

const LineCase kLines[] = {
    {"NoSwitches", "a.qvk", true, "a.qvk",
     [](const PlayerOptions& o) {
       // One play by default; `/L` with no number or with 0 gives 0, which the cases name endless.
       EXPECT_EQ(o.loopCount, 1u);
       EXPECT_EQ(o.rateNumerator, kNoFrameRate);
       EXPECT_EQ(o.rateDenominator, kNoFrameRate);
       EXPECT_EQ(o.ringSize, kMovieRingSize);
       EXPECT_EQ(o.windowX, kCentred);
       EXPECT_EQ(o.windowY, kCentred);
       EXPECT_EQ(o.openFlags, 0u);
       EXPECT_EQ(o.blitFlags, 0u);
       EXPECT_EQ(o.screenWidth, 1024u);
       EXPECT_EQ(o.screenHeight, 768u);
     }},
    {"LowerLoopIsEndless", "a /l", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.loopCount, 0u); }},
    {"UpperLoopIsEndless", "/L a", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.loopCount, 0u); }},
    {"LoopZeroIsEndless", "/L0 a", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.loopCount, 0u); }},
    {"LoopThree", "a/L3", true, "a", [](const PlayerOptions& o) { EXPECT_EQ(o.loopCount, 3u); }},
    {"FastAsPossible", "/F a", true, "a",
     [](const PlayerOptions& o) {
       EXPECT_EQ(o.rateNumerator, 0u);
       EXPECT_EQ(o.rateDenominator, 0u);
       // `/F` alone and `/F` with a rate both set 0x1000; a bare `/F` leaves the rate at 0/0.
       EXPECT_EQ(o.openFlags, 0x1000u);
     }},
    {"DecimalRate", "/F29.97 a", true, "a",
     [](const PlayerOptions& o) {
       // The decimal point becomes a power-of-ten denominator, and 2997/100 cannot be reduced
       // further.
       EXPECT_EQ(o.rateNumerator, 2997u);
       EXPECT_EQ(o.rateDenominator, 100u);
       EXPECT_EQ(o.openFlags, 0x1000u);
     }},
    {"RatioRate", "/f30000;1001 a", true, "a",
     [](const PlayerOptions& o) {
       // `;` separates numerator and denominator, and 30000/1001 is kept as given.
       EXPECT_EQ(o.rateNumerator, 30000u);
       EXPECT_EQ(o.rateDenominator, 1001u);
     }},
    {"FlagWithLetterAfterIsUnknown", "/Pa a", false, "a", nullptr},
    {"NegativeX", "/X-20 /Y7 a", true, "a",
     [](const PlayerOptions& o) {
       EXPECT_EQ(o.windowX, -20);
       EXPECT_EQ(o.windowY, 7);
     }},
    {"XMinus3000IsCentred", "/X-3000 a", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.windowX, kCentred); }},
    {"DoubleWidth", "/W-2 a", true, "a",
     [](const PlayerOptions& o) {
       // The sign stays on the numerator, and with no `/H` the height fraction stays 0/0.
       EXPECT_EQ(o.widthNumerator, -2);
       EXPECT_EQ(o.widthDenominator, 1u);
       EXPECT_EQ(o.heightNumerator, 0);
       EXPECT_EQ(o.heightDenominator, 0u);
     }},
    {"ScreenWidth", "/W-1 a", true, "a",
     [](const PlayerOptions& o) {
       EXPECT_EQ(o.widthNumerator, -1);
       EXPECT_EQ(o.widthDenominator, 1u);
     }},
    {"HalfWidthReduced", "/W-0.5 /H240 a", true, "a",
     [](const PlayerOptions& o) {
       // -0.5 is read as -5/10 and reduced to -1/2.
       EXPECT_EQ(o.widthNumerator, -1);
       EXPECT_EQ(o.widthDenominator, 2u);
       EXPECT_EQ(o.heightNumerator, 240);
       EXPECT_EQ(o.heightDenominator, 1u);
     }},
    {"GrayAndNoOption", "/A107 a", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.openFlags, 0x20000u | kOption7); }},
    {"OptionAboveSevenIsSeven", "/A12 a", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.openFlags, kOption7); }},
    {"OptionThree", "/A3 a", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.openFlags, 0x30000000u); }},
    {"GrayOnlyForOneHundred", "/A204 a", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.openFlags, 0x40000000u); }},
    {"CancelAfter", "/P a /-P", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.openFlags, 0u); }},
    {"CancelBefore", "/-P a /P", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.openFlags, 0x2000u); }},
    {"CancelAnyCaseWithArgument", "/x10 /X-5 a /-x", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.windowX, kCentred); }},
    {"CancelAtEndOfLine", "a /-", true, "a", nullptr},
    {"QuotedNames", "\"my movie.qvk\" other.qvk /S", true, "my movie.qvk|other.qvk",
     [](const PlayerOptions& o) { EXPECT_TRUE(o.showSummary); }},
    {"UnpairedQuoteRunsToTheEnd", "/Q \"a /S", true, "a /S",
     [](const PlayerOptions& o) {
       // The unpaired quote makes "a /S" one name, so `/S` is never taken as a switch.
       EXPECT_TRUE(o.showStatistics);
       EXPECT_FALSE(o.showSummary);
     }},
    {"QuotedNameNotScanned", "\"dir/p/L3/F\" /Q", true, "dir/p/L3/F",
     [](const PlayerOptions& o) {
       // Quoted text is not scanned, so the `/p`, `/L3` and `/F` inside it leave the defaults.
       EXPECT_EQ(o.loopCount, 1u);
       EXPECT_EQ(o.openFlags, 0u);
       EXPECT_TRUE(o.showStatistics);
     }},
    {"ReadSwitches", "/T5 /M1000 /E65536 /U7 a", true, "a",
     [](const PlayerOptions& o) {
       EXPECT_EQ(o.soundTrack, 5u);
       EXPECT_EQ(o.simulatedRate, 1000u);
       EXPECT_EQ(o.ringSize, 65536u);
       EXPECT_EQ(o.disabledControls, 7u);
       // Nonzero values also set `openFlags` bits; `ZeroTrackAddsNoFlag` shows that `/T0` and
       // `/M0` set none.
       EXPECT_EQ(o.openFlags, 0x4000u | 0x400000u | 0x1000000u);
     }},
    {"ZeroTrackAddsNoFlag", "/T0 /M0 a", true, "a",
     [](const PlayerOptions& o) { EXPECT_EQ(o.openFlags, 0u); }},
    {"OpenFlagSwitches", "/N/G/P/K a", true, "a",
     [](const PlayerOptions& o) {
       EXPECT_EQ(o.openFlags, 0x80000u | 0x200000u | 0x2000u | 0x8000000u);
     }},
    {"WindowStyle", "/I101 a", true, "a",
     [](const PlayerOptions& o) {
       // The hundreds digit of `/I101` gives `topmost`, and its last digit gives `windowStyle`.
       EXPECT_EQ(o.topmost, 1u);
       EXPECT_EQ(o.windowStyle, 1u);
     }},
    {"BlackBackgroundHasNoFrame", "/I1 /R a", true, "a",
     [](const PlayerOptions& o) {
       EXPECT_TRUE(o.blackBackground);
       // With `/R` the style given as 1 comes out as 2.
       EXPECT_EQ(o.windowStyle, 2u);
     }},
    {"Flags", "/Z /J /C /#123 a", true, "a",
     [](const PlayerOptions& o) {
       EXPECT_TRUE(o.useWaveOut);
       EXPECT_TRUE(o.keepPlayingUnfocused);
       EXPECT_TRUE(o.hideCursor);
       // Stays false because no `/S` is given.
       EXPECT_FALSE(o.showSummary);
       EXPECT_EQ(o.ownerWindow, 123u);
     }},
    {"DisplayMode", "/D211 /B3 a", true, "a",
     [](const PlayerOptions& o) {
       // The mode's size and depth come from the `/D` digits; `NoSuchResolution` and `NoSuchDepth`
       // show that unknown digits fail the whole parse.
       EXPECT_TRUE(o.switchMode);
       EXPECT_EQ(o.screenWidth, 1024u);
       EXPECT_EQ(o.screenHeight, 768u);
       EXPECT_EQ(o.modeDepth, 32u);
       // `/B3` lands in the low bits of `blitFlags`, next to 0x800000.
       EXPECT_EQ(o.blitFlags, 0x800000u | 3u);
     }},
    {"DisplayModeTrueColourOnly", "/D608 a", true, "a",
     [](const PlayerOptions& o) {
       EXPECT_EQ(o.screenWidth, 640u);
       EXPECT_EQ(o.modeDepth, 3u);
     }},
    {"NoSuchResolution", "/D14 a", false, "a", nullptr},
    {"NoSuchDepth", "/D701 a", false, "a", nullptr},
    {"SwitchGivenTwice", "/L3 /L4 a", false, "a", nullptr},
    {"FastAndRateGivenTogether", "/F /F30 a", false, "a", nullptr},
    {"UnknownSwitch", "/V a", false, "a", nullptr},
    {"EmptyLine", "", false, "", nullptr},
    {"OnlySwitches", "  /S  ", false, "", nullptr},
};

class LineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineTest, TakesSwitchesAndLeavesNames) {
  const LineCase& c = GetParam();
  // No saved-switch source is given, so a `/!` would bring in nothing.
  Parsed p = Parse(c.line);
  EXPECT_EQ(p.ok, c.ok);
  // A line that fails may have been left half parsed, so nothing else is compared.
  if (!c.ok) return;
  EXPECT_EQ(p.names, c.names);
  if (c.check) c.check(p.options);
}

INSTANTIATE_TEST_SUITE_P(Switches, LineTest, testing::ValuesIn(kLines),
                         [](const testing::TestParamInfo<LineCase>& info) {
                           return info.param.name;
                         });

// `ParseFraction` returns the end of what it read. "12.5;2.5 a" reads 125/10 over 25/10, giving
// 5/1, and stops at the space after 8 characters. A zero denominator ("10;0") comes out as 1. A
// `;` with no digit after it ("1;x") is not consumed. A minus sign wraps the unsigned numerator:
// -0.5 gives `0u - 1u` over 2.
TEST(ParseFraction, ReadsReducesAndStops) {
  struct Case {
    const char* text;
    uint32_t numerator, denominator;
    size_t length;
  } const cases[] = {
      {"29.97", 2997, 100, 5}, {"30000;1001", 30000, 1001, 10},
      {"15;2", 15, 2, 4},      {"-0.5", 0u - 1u, 2, 4},
      {"2.50", 5, 2, 4},       {"0", 0, 1, 1},
      {"7.", 7, 1, 2},         {"10;0", 10, 1, 4},
      {"1;x", 1, 1, 1},        {"12.5;2.5 a", 5, 1, 8},
      {"-6;4", 0u - 3u, 2, 4}, {"48/S", 48, 1, 2},
  };
  for (const Case& c : cases) {
    // Starting at 99 shows any case where the outputs are left unwritten.
    uint32_t n = 99, d = 99;
    const char* end = ParseFraction(c.text, &n, &d);
    EXPECT_EQ(n, c.numerator) << c.text;
    EXPECT_EQ(d, c.denominator) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.length) << c.text;
  }
}

TEST(CancelSwitches, RemovesEarlierSwitchesWithTheirArguments) {
  struct Case {
    const char* before;
    const char* after;
  } const cases[] = {
      {"/P a /-P", " a "},
      {"/-P /P", " /P"},
      {"/T\"x y\" a /-T", " a "},
      {"/Tx/S /-t", "/S "},
      {"/Lq /-L /L3", "  /L3"},
      {"\"/P\" /-P", "\"/P\" "},
      {"a /-", "a "},
      {"a /-5", "a /-5"},
      {"/Pabc", "/Pabc"},
      {"/P \"x /-P", "/P \"x /-P"},  // an unpaired quote runs to the end of the line
  };
  for (const Case& c : cases) {
    char line[kLineSize];
    std::strcpy(line, c.before);
    // `/-X` removes every earlier `/X` in any case, with its argument, together with the `/-X`
    // itself. A later `/X` survives, as do quoted text and `/-` followed by a non-letter. Removed
    // text leaves a space behind: "/P a /-P" becomes " a ".
    CancelSwitches(line);
    EXPECT_STREQ(line, c.after) << c.before;
  }
}

TEST(TakeFileName, QuotesKeepSpacesAndUnpairedQuoteEndsAtLineEnd) {
  struct Case {
    const char* list;
    const char* name;
    const char* rest;
  } const cases[] = {
      {"  a.qvk  b.qvk ", "a.qvk", "b.qvk"},
      {"\"my movie.qvk\" b", "my movie.qvk", "b"},
      {"\"  padded  \"b", "padded", "b"},
      {"\t\x01x\ty", "x", "y"},
      {"\"movie.qvk", "movie.qvk", ""},
      {"a,b c", "a,b", "c"},
      {"   ", "", ""},
  };
  for (const Case& c : cases) {
    char list[kLineSize], name[kLineSize];
    std::strcpy(list, c.list);
    // Control characters separate names like spaces, padding inside quotes is trimmed, and a comma
    // is part of the name.
    TakeFileName(name, list);
    EXPECT_STREQ(name, c.name) << c.list;
    EXPECT_STREQ(list, c.rest) << c.list;
  }
}

TEST(CommandLine, DefaultLineComesFirstWithoutSeparator) {
  char line[kLineSize];
  // `TakeDefaultLine` stops at the first `~` pad, and the typed text follows with no separator.
  ASSERT_TRUE(BuildCommandLine(line, TakeDefaultLine(":122368~~~~~"), "/P"));
  EXPECT_STREQ(line, ":122368/P");
  PlayerOptions options;
  ASSERT_TRUE(ParseCommandLine(line, &options, ParseServices{640, 480, nullptr}));
  EXPECT_EQ(options.openFlags, 0x2000u);
  // Parsing removes the switch and leaves the default part in the buffer as the name.
  EXPECT_STREQ(line, ":122368");
}

TEST(CommandLine, DefaultLineStopsAtPadAndAt510Characters) {
  // 510 is the cap: an all-pad default gives an empty line, and anything after the first pad is
  // dropped.
  EXPECT_EQ(TakeDefaultLine(std::string(512, '~')), "");
  EXPECT_EQ(TakeDefaultLine(":42~/P~~"), ":42");
  EXPECT_EQ(TakeDefaultLine(std::string(512, 'x')).size(), 510u);
}

TEST(CommandLine, RefusesLinesThatDoNotFit) {
  // The default line and twenty quoted 55-character names need 1,107 bytes of 1,024.
  std::string typed;
  for (int i = 0; i < 20; ++i) typed += "\"" + std::string(53, 'a' + i) + "\"";
  char line[kLineSize + 16];
  // The 16 `Z` bytes past `kLineSize` show whether a refused build wrote beyond the line.
  std::memset(line, 'Z', sizeof line);
  EXPECT_FALSE(BuildCommandLine(line, ":122368", typed));
  EXPECT_EQ(line[kLineSize], 'Z');
  // 7 default characters plus `kLineSize - 8` typed ones fill `kLineSize - 1`, leaving room for
  // the terminator; one more character is refused.
  EXPECT_TRUE(BuildCommandLine(line, ":122368", std::string(kLineSize - 1 - 7, 'b')));
  EXPECT_EQ(std::strlen(line), kLineSize - 1);
  EXPECT_FALSE(BuildCommandLine(line, ":122368", std::string(kLineSize - 7, 'b')));
}

// A global, because `ParseServices` takes a plain function pointer that cannot capture.
std::string g_saved;
std::string SavedForTest() {
  return g_saved;
}

TEST(CommandLine, SavedSwitchesAreParsedLikeTypedOnesAndMustFit) {
  // Saved text goes through the same scan, so the quoted "dir/p/x" becomes a second name and is
  // not read as switches.
  g_saved = "/L3/S \"dir/p/x\"";
  Parsed p = Parse("a /!", SavedForTest);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.options.loopCount, 3u);
  EXPECT_TRUE(p.options.showSummary);
  EXPECT_EQ(p.names, "a|dir/p/x");

  // Only 256 characters are taken, and they must fit behind the line.
  g_saved = "/S" + std::string(300, ' ') + "/Q";
  p = Parse("a /!", SavedForTest);
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.options.showStatistics);
  g_saved = "/S ";
  // These two typed lengths, one character apart, fall on either side of the limit once the saved
  // "/S " is added.
  EXPECT_FALSE(Parse(std::string(kLineSize - 3, 'a') + "/!", SavedForTest).ok);
  EXPECT_TRUE(Parse(std::string(kLineSize - 4, 'a') + "/!", SavedForTest).ok);
}

TEST(TypedLine, PathsStayWholeAndSwitchesStillWork) {
  test::TempDir dir;
  // Folders named like switches: only the quoting keeps them out of the scans.
  const auto folder = dir.path() / "p" / "F30" / "L";
  std::filesystem::create_directories(folder);
  const std::string movie = (folder / "my movie.qvk").string();
  const std::string bare = (folder / "clip").string();
  test::WriteFile(movie, {1});
  test::WriteFile(bare + ".qvk", {1});
  test::WriteFile(bare + ".bin", {1});

  struct Case {
    std::string argument;
    bool name;
  } const cases[] = {
      {movie, true},
      {bare, true},                   // names clip.qvk
      {bare + ".bin|4096", true},     // a movie inside another file
      {"/nowhere/at/all.qvk", true},  // missing, but a path: it gives an open error
      {"sub/dir/missing.qvk", true},
      {"two words", true},
      {"/L3/S", false},
      {"/X-20", false},
      {"/F30000;1001", false},
      {"/Pa", false},
      {"/-P", false},
      {"/p/missing.qvk", false},  // could be switches: scanned, and refused
      {":122368/P", false},
      {"plain.qvk", false},
  };
  // Arguments that `ArgumentIsName` accepts are quoted by `TypedLine`, and the rest are scanned
  // for switches. The cases show that ":122368/P", "plain.qvk" and the switch-like
  // "/p/missing.qvk" are not treated as names.
  for (const Case& c : cases) EXPECT_EQ(ArgumentIsName(c.argument), c.name) << c.argument;

  const char* argv[] = {"/L3/S", movie.c_str(), bare.c_str(), "/F29.97", "other.qvk"};
  // The folders "p", "F30" and "L" in the movie's path would read as switches if the path were
  // scanned; the expected names show each path kept whole.
  Parsed p = Parse(TypedLine(5, argv));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.names, movie + "|" + bare + "|other.qvk");
  EXPECT_EQ(p.options.loopCount, 3u);
  EXPECT_TRUE(p.options.showSummary);
  EXPECT_EQ(p.options.rateNumerator, 2997u);
}

}  // namespace
}  // namespace vexo::player
