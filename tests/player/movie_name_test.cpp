/*
 * Tests how a movie name is sorted into one of three forms and turned into something that can be
 * opened. A leading colon with an offset means the player's own executable, and "file|offset"
 * means a movie inside another file. Anything else is a path that gains ".qvk" when its last
 * component, split at '/', '\\' or ':', has no dot. MovieSource is then checked to open each form
 * at the movie's offset and to report its two error texts. Last, a real encoded movie must open
 * through all three forms with the parsed switches' settings applied.
 */
#include "player/movie_name.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "encode/container_writer.h"
#include "player/command_line.h"
#include "support/temp_dir.h"
#include "vexo/movie.h"

namespace vexo::player {
namespace {

TEST(MovieName, FormsAndExtension) {
  struct Case {
    const char* name;
    NameForm form;
    // The expected path is set only for the path form; nullptr skips the MoviePath check.
    const char* path;  // form 3 only
  } const cases[] = {
      {":122368", NameForm::kOwnExecutable, nullptr},
      {"pack.bin|4096", NameForm::kInsideFile, nullptr},
      {"clip", NameForm::kPath, "clip.qvk"},
      {"clip.old", NameForm::kPath, "clip.old"},
      {"dir.v2/clip", NameForm::kPath, "dir.v2/clip.qvk"},
      {"./clip", NameForm::kPath, "./clip.qvk"},
      {"a.b\\clip", NameForm::kPath, "a.b\\clip.qvk"},
      {"c:clip", NameForm::kPath, "c:clip.qvk"},
      {"/home/me/clip.qvk", NameForm::kPath, "/home/me/clip.qvk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyMovieName(c.name), c.form) << c.name;
    if (c.path) {
      EXPECT_EQ(MoviePath(c.name), c.path) << c.name;
    }
  }
  // Only the own-executable form skips the reminder; a separate file or a path runs it.
  EXPECT_FALSE(NameRunsReminder(NameForm::kOwnExecutable));
  EXPECT_TRUE(NameRunsReminder(NameForm::kInsideFile));
  EXPECT_TRUE(NameRunsReminder(NameForm::kPath));
}

// Reads exactly count bytes from the descriptor's current position; a short read fails the
// expectation but still returns the zero-padded buffer.
std::string ReadFrom(int fd, size_t count) {
  std::string bytes(count, '\0');
  EXPECT_EQ(read(fd, bytes.data(), count), static_cast<ssize_t>(count));
  return bytes;
}

TEST(MovieSource, OffsetFormsOpenTheFileAtTheMovie) {
  test::TempDir dir;
  // The file name itself holds a '|', so the offset must be taken from the last '|' and earlier
  // ones stay part of the path.
  const std::string pack = dir.File("pack|old.bin");
  std::vector<uint8_t> bytes(200);
  // Byte i holds the value i, so a read at offset N starts with N: offset 100 gives 0x64 then
  // 0x65.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  test::WriteFile(pack, bytes);

  MovieSource inside;
  ASSERT_EQ(inside.Open((pack + "|100").c_str()), 1);
  EXPECT_EQ(inside.OpenFlags(), 0x800000u);
  // In the inside-file form the movie name handed on is the descriptor itself, not a path string.
  EXPECT_EQ(*static_cast<const int*>(inside.MovieName()), inside.Descriptor());
  EXPECT_EQ(ReadFrom(inside.Descriptor(), 2), std::string("\x64\x65"));

  MovieSource own;
  // The second argument names the file the colon form reads from, so ":7" lands on byte 7 of pack.
  ASSERT_EQ(own.Open(":7", pack.c_str()), 1);
  EXPECT_EQ(ReadFrom(own.Descriptor(), 1), std::string("\x07"));
  // The player's own file by default.
  ASSERT_EQ(own.Open(":1"), 1);
  // Offset 1 skips the first byte of the ELF magic, so the next three bytes of the test executable
  // read "ELF".
  EXPECT_EQ(ReadFrom(own.Descriptor(), 3), "ELF");

  MovieSource path;
  ASSERT_EQ(path.Open("some/clip"), 1);
  EXPECT_EQ(path.OpenFlags(), 0u);
  // The path form adds no open flags and passes on the name with its extension added.
  EXPECT_STREQ(static_cast<const char*>(path.MovieName()), "some/clip.qvk");
}

TEST(MovieSource, OpenErrors) {
  MovieSource source;
  // A missing file in the offset form makes Open return 0 and leaves the descriptor at -1.
  EXPECT_EQ(source.Open("/no/such/file|0"), 0);
  EXPECT_STREQ(source.Error(), "Error opening file.");
  EXPECT_EQ(source.Descriptor(), -1);
  // A missing executable in the colon form gets its own message, distinct from the plain file
  // error.
  EXPECT_EQ(source.Open(":0", "/no/such/player"), 0);
  EXPECT_STREQ(source.Error(), "Error opening EXE file.");
}

// A real movie opens from every form, with the switches' one-shot settings applied.
TEST(MovieSource, MovieOpensFromEachFormWithTheSwitchesSettings) {
  encode::ContainerSpec spec;
  spec.header.width = 32;
  spec.header.height = 16;
  for (int i = 0; i < 3; ++i)
    spec.frames.push_back({.key = true, .packets = {}, .picture = {0, 0}});
  const std::vector<uint8_t> movie = encode::BuildContainer(spec);
  test::TempDir dir;
  test::WriteFile(dir.File("clip.qvk"), movie);
  // The 0xEE filler sits ahead of the movie, so only a read that starts at offset 100 finds the
  // container.
  std::vector<uint8_t> pack(100 + movie.size(), 0xEE);  // the movie 100 bytes into the file
  std::copy(movie.begin(), movie.end(), pack.begin() + 100);
  test::WriteFile(dir.File("pack.bin"), pack);

  char line[kLineSize];
  // The /F rate given here as 30000;1001 must come back as the movie's rate numerator and
  // denominator below.
  ASSERT_TRUE(BuildCommandLine(line, "", "/F30000;1001 /E65536 x"));
  PlayerOptions options;
  ASSERT_TRUE(ParseCommandLine(line, &options, ParseServices{640, 480, nullptr}));

  // A path without extension, the pack with its offset, and the colon form resolved against
  // pack.bin through Open's second argument.
  for (const std::string& name :
       {dir.File("clip"), dir.File("pack.bin") + "|100", std::string(":100")}) {
    MovieSource source;
    ASSERT_EQ(source.Open(name.c_str(), dir.File("pack.bin").c_str()), 1) << name;
    // Applied again before every open, since each MovieOpen consumes the settings once.
    ApplyOpenSettings(options);
    // The open flags combine the switches' flags with those of the name's form.
    Movie* m = MovieOpen(source.MovieName(), options.openFlags | source.OpenFlags());
    ASSERT_NE(m, nullptr) << name << ": " << MovieLastError();
    EXPECT_EQ(m->width, 32u);
    EXPECT_EQ(m->frameCount, 3u);
    EXPECT_EQ(m->rateNumerator, 30000u);
    EXPECT_EQ(m->rateDenominator, 1001u);
    MovieClose(m);
  }
}

}  // namespace
}  // namespace vexo::player
