// vexo bundle: a copy of the player that plays the given movie when started without
// arguments. The movie is appended to the copy, and ":OFFSET" of its first byte is written
// into the default command line reserved in the player's data.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "output_file.h"
#include "player/default_line.h"
#include "vexo/container.h"

#ifndef VEXOPLAY_BUILD_PATH
// When the build defines no path, this empty default turns off the build-tree fallback, because
// both Usage and FindPlayer test its first character before using it.
#define VEXOPLAY_BUILD_PATH ""
#endif

namespace vexo::tool {
namespace {

using player::kDefaultLineArea;
using player::kDefaultLineMarker;
using player::kDefaultLineMarkerSize;

// Printed on stdout for --help, which then exits 0, and on stderr for a malformed command line,
// which exits 1; an empty build path is shown as "none".
void Usage(FILE* out) {
  std::fprintf(out,
               "usage: vexo bundle MOVIE -o OUT [--player VEXOPLAY]\n"
               "Writes OUT, an executable copy of vexoplay that plays MOVIE when started without\n"
               "arguments (arguments typed after it are added to its default line \":OFFSET\").\n"
               "vexoplay is taken from --player, else from beside this vexo, else from the build\n"
               "tree this vexo was built in (%s).\n",
               *VEXOPLAY_BUILD_PATH ? VEXOPLAY_BUILD_PATH : "none");
}

// True only for an existing regular file, so a directory or a missing path is rejected; stat
// follows symbolic links, so a link to a regular file counts.
bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks first for a vexoplay in the directory of the running executable, resolved through
// /proc/self/exe, then at the build path. An empty result means neither exists, and CommandBundle
// then asks for --player.
std::string FindPlayer() {
  char self[4096];
  // readlink writes no terminating NUL, so the string below is built from the returned length n;
  // one byte of the buffer is left over.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, static_cast<size_t>(n));
    // Keeps everything up to and including the last slash: "/usr/bin/vexo" becomes
    // "/usr/bin/vexoplay". With no slash, npos + 1 wraps to 0 and the result is the bare name
    // "vexoplay".
    beside = beside.substr(0, beside.rfind('/') + 1) + "vexoplay";
    if (IsFile(beside)) return beside;
  }
  if (*VEXOPLAY_BUILD_PATH && IsFile(VEXOPLAY_BUILD_PATH)) return VEXOPLAY_BUILD_PATH;
  return {};
}

// Reads the whole file as raw bytes. It fails only when the file cannot be opened or a read error
// sets badbit; the failbit set on reaching the end does not count.
bool ReadAll(const std::string& path, std::vector<char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// The steps run in this order: parse the arguments, find the player, create the output, read both
// files, check the movie as `vexo info` would, patch the player's default line, write the player
// and then the movie, and commit.
int CommandBundle(int argc, char** argv) {
  std::string moviePath, outPath, playerPath;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    // The two options take the next argument as their value. When one of them is the last
    // argument, the test fails and the chain ends in the usage error, because the argument starts
    // with '-'.
    if ((arg == "-o" || arg == "--player") && i + 1 < argc) {
      (arg == "-o" ? outPath : playerPath) = argv[++i];
    } else if (moviePath.empty() && arg[0] != '-') {
      // Only the first argument that is not an option becomes the movie; a second one is a usage
      // error.
      moviePath = arg;
    } else {
      Usage(stderr);
      return 1;
    }
  }
  if (moviePath.empty() || outPath.empty()) {
    Usage(stderr);
    return 1;
  }
  // An explicit --player always wins, and the search runs only when it is absent.
  if (playerPath.empty()) playerPath = FindPlayer();
  if (playerPath.empty())
    return Fail("bundle", "vexoplay not found beside vexo nor in the build tree; give --player");

  OutputFile out;
  // Created before anything is read, with mode 0777 asked for, so that the copy can be started
  // like the player itself.
  if (std::string fault = out.Create(outPath, {moviePath, playerPath}, 0777); !fault.empty())
    return Fail("bundle", fault);
  std::vector<char> player, movie;
  if (!ReadAll(playerPath, &player)) return Fail("bundle", "cannot read " + playerPath);
  if (!ReadAll(moviePath, &movie)) return Fail("bundle", "cannot read " + moviePath);
  // What `vexo info` refuses, the bundled player could not play either.
  MovieReader reader{};
  // The movie is opened a second time through a reader only to check it; the bytes appended to the
  // copy are the ones already in `movie`.
  if (!OpenFileReader(&reader, moviePath.c_str(), 0))
    return Fail("bundle", "cannot read " + moviePath);
  MovieFacts facts;
  const std::string fault = CheckMovie(&reader, &facts);
  // The reader is closed before the fault is looked at, so it is closed on both paths.
  reader.CloseReader(&reader);
  if (!fault.empty()) return Fail("bundle", moviePath + ": " + fault);

  // The marker must be there exactly once, with the whole area after it.
  const auto marker =
      std::boyer_moore_searcher(kDefaultLineMarker, kDefaultLineMarker + kDefaultLineMarkerSize);
  auto found = std::search(player.begin(), player.end(), marker);
  // Three cases are rejected: no marker, a marker too near the end to hold the area after it, and
  // a second copy found by searching again from one byte past the first.
  if (found == player.end() ||
      player.end() - found < static_cast<ptrdiff_t>(kDefaultLineMarkerSize + kDefaultLineArea) ||
      std::search(found + 1, player.end(), marker) != player.end()) {
    return Fail("bundle", playerPath + " has no default command line area");
  }
  // The movie is appended straight after the player's bytes, so its first byte is at
  // player.size(). For a 1200000-byte player the line is ":1200000", padded with kDefaultLinePad
  // up to kDefaultLineArea.
  std::string line = ":" + std::to_string(player.size());
  line.resize(kDefaultLineArea, player::kDefaultLinePad);
  // Only the area after the marker is overwritten, so the player keeps its size and the offset
  // stays correct.
  std::copy(line.begin(), line.end(), found + kDefaultLineMarkerSize);

  std::FILE* file = out.Stream();
  // Any short write of either part fails the command before Commit, and success is reported only
  // after Commit succeeds.
  if (!file || std::fwrite(player.data(), 1, player.size(), file) != player.size() ||
      std::fwrite(movie.data(), 1, movie.size(), file) != movie.size())
    return Fail("bundle", "cannot write " + outPath);
  if (std::string fault = out.Commit(); !fault.empty()) return Fail("bundle", fault);
  std::printf("%s: %s with %s at offset %zu\n", outPath.c_str(), playerPath.c_str(),
              moviePath.c_str(), player.size());
  return 0;
}

}  // namespace vexo::tool
