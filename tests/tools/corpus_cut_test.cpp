// The corpus of foreign movie shapes cut short at a few points: `vexo decode` writes the picture
// and the sound of every complete frame, says at which frame the file ends and exits 1; `vexo
// play` plays the complete frames, prints its summary and exits 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/foreign_movies.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

namespace vexo::test {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(CorpusCut, DecodeAndPlayGiveEveryCompleteFrameAndEndWithExitCode1) {
  TempDir dir;
  for (const ForeignShape& shape : ForeignCorpus()) {
    const ForeignMovie movie = BuildForeignMovie(shape);
    const uint32_t n = shape.frames;
    // The WAV checks use the first track by position.
    const std::string id = std::to_string(shape.tracks[0].id);
    const std::string whole = dir.File(shape.name + ".qvk");
    WriteFile(whole, movie.bytes);
    ToolResult r = RunVexo({"decode", whole, "-o", dir.File("whole.y4m")});
    ASSERT_EQ(r.exitCode, 0) << shape.name << ": " << r.err;
    const Bytes pictures = ReadFile(dir.File("whole.y4m"));
    // The y4m header ends where the first FRAME record starts. The n records are taken to be equal
    // in size.
    const size_t header = std::string(pictures.begin(), pictures.end()).find("FRAME");
    const size_t record = (pictures.size() - header) / n;

    // Each cut gives the byte where the file stops and how many whole frames lie before it.
    struct Cut {
      const char* where;
      uint32_t at;
      uint32_t complete;
    } const cuts[] = {
        {"inside frame 1", movie.frames[0].start + 2, 0},
        {"between two frames", movie.frames[n / 3].start, n / 3},
        {"inside a length field", movie.frames[n / 2].start + 3, n / 2},
        {"one byte short", movie.frames[n - 1].end - 1, n - 1},
    };
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(shape.name + ", cut " + cut.where);
      const std::string path = dir.File("cut.qvk");
      // The same path is rewritten for every cut.
      WriteFile(path, Bytes(movie.bytes.begin(), movie.bytes.begin() + cut.at));
      // Messages number frames from 1, so a cut with 0 complete frames ends inside frame 1.
      const std::string ends = path + ": the file ends inside frame " +
                               std::to_string(cut.complete + 1) + " of " + std::to_string(n);

      r = RunVexo({"decode", path, "-o", dir.File("cut.y4m")});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find(ends), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(dir.File("cut.y4m")),
                Bytes(pictures.begin(), pictures.begin() + header + cut.complete * record));

      r = RunVexo({"decode", path, "--audio", "--track", id, "-o", dir.File("cut.wav")});
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_NE(r.err.find(ends), std::string::npos) << r.err;
      const Bytes wav = ReadFile(dir.File("cut.wav"));
      ASSERT_GE(wav.size(), 44u);
      // Past the 44-byte WAV header, only the complete frames' sound may appear. Pcm(0, 0) is
      // empty.
      EXPECT_EQ(Bytes(wav.begin() + 44, wav.end()), movie.Pcm(0, cut.complete));

      r = RunVexo({"play", path, "--fast"});
      EXPECT_EQ(r.exitCode, 1);
      // The summary must count just the complete frames, as a whole line.
      EXPECT_NE(r.out.find("frames_played: " + std::to_string(cut.complete) + "\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.err.find("the file ends inside frame " + std::to_string(cut.complete + 1)),
                std::string::npos)
          << r.err;
    }
  }
}

}  // namespace
}  // namespace vexo::test
