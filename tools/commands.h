// The vexo command's subcommands. Each takes the arguments after the subcommand's name and
// returns the process exit code (0 success, 1 failure with a message on stderr).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vexo/container.h"
#include "vexo/reader.h"

namespace vexo::tool {

int CommandInfo(int argc, char** argv);
int CommandDecode(int argc, char** argv);
int CommandEncode(int argc, char** argv);
int CommandPlay(int argc, char** argv);
int CommandBench(int argc, char** argv);
int CommandBundle(int argc, char** argv);

// What `vexo decode` was asked for; the decode modes live in their own files.
struct DecodeOptions {
  std::string movie;
  std::string output;
  bool alpha = false;
  bool audio = false;
  uint32_t track = 0xFFFFFFFF;  // none given: the track at position 0
  int pixels = -1;              // destination format code, -1 when not asked
  uint32_t option = 0;
  bool plain = false;
  bool gray = false;
  bool swap = false;
  uint8_t fill = 0;
  uint32_t start = 1;   // --start: the first frame written (1-based)
  uint32_t frames = 0;  // --frames: how many; 0 for the rest of the movie
};

// The frames a decode writes, 0-based [first, end), from --start and --frames; empty on
// success, else why the range does not fit the movie's frameCount frames.
std::string DecodeRange(const DecodeOptions& options, uint32_t frameCount, uint32_t* first,
                        uint32_t* end);

int DecodeY4m(const DecodeOptions& options);
int DecodeAlpha(const DecodeOptions& options);
int DecodeAudio(const DecodeOptions& options);
int DecodePixels(const DecodeOptions& options);

// Bytes per pixel of a destination format (code 15: of its luma plane), and the bytes of a
// whole frame of width x height at pitch width x bytes per pixel (code 15 with its two chroma
// planes of half the pitch and rows).
uint32_t FormatBytesPerPixel(uint32_t code);
size_t FormatFrameBytes(uint32_t code, uint32_t width, uint32_t height);

// What decode and play say when a movie ends before its last frame: the file, the frame (1-based)
// whose bytes did not all arrive, and why (the file holds fewer bytes than the movie's
// movieBytes, or a read failed).
std::string CutShortMessage(const std::string& path, uint32_t frame, uint32_t frameCount,
                            uint64_t movieBytes);

// The end of every decode mode, asked for frames first to end - 1 (0-based) of a movie whose
// first `complete` frames could be read: 0 when all of them were written; otherwise says on
// stderr where the movie ends and why, and which frames were written, and returns 1.
int EndedEarly(const std::string& path, uint32_t first, uint32_t complete, uint32_t end,
               uint32_t frameCount, uint64_t movieBytes);

// What a picture decode says about damaged picture data: a warning for each plane abandoned
// (frame and plane), as it happens, and at the end how many planes in how many frames. The
// pictures stay what the decoder leaves, and the exit code is not touched.
class DamageReport {
 public:
  explicit DamageReport(std::string path) : path_(std::move(path)) {}
  // The kVideoPlane* bits of the planes frame `frame` (1-based) abandoned.
  void Frame(uint32_t frame, uint32_t planes);
  // The count, when any plane was abandoned.
  void Summary() const;

 private:
  std::string path_;
  uint32_t planes_ = 0, frames_ = 0;
};

// The checks of `vexo info`, which `vexo bundle` makes too: those of the movie opener, and the
// file holding all the bytes its size field gives. Reads the header, the three track-table
// columns and the index through the reader; empty when sound, else the message.
struct MovieFacts {
  MovieHeader header{};
  std::vector<uint32_t> columns[3], index;
};
std::string CheckMovie(MovieReader* reader, MovieFacts* facts);

// Prints "vexo <command>: <message>" on stderr and returns 1.
int Fail(const char* command, const std::string& message);

// Parses a whole decimal number; false on junk or overflow.
bool ParseU32(const char* text, uint32_t* value);

}  // namespace vexo::tool
