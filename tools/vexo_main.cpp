// vexo: the tool for people who make and check movies.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"

namespace vexo::tool {

// Says the file ends inside the frame only when stat succeeds and the file on disk is shorter than
// the movie's byte count; otherwise the frame is only said to be unreadable. For frame 5 of 10,
// with 1000 bytes on disk against 2000, the message reads "the file ends inside frame 5 of 10 (it
// holds 1000 of the movie's 2000 bytes)".
std::string CutShortMessage(const std::string& path, uint32_t frame, uint32_t frameCount,
                            uint64_t movieBytes) {
  const std::string where = " frame " + std::to_string(frame) + " of " + std::to_string(frameCount);
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) < movieBytes) {
    return path + ": the file ends inside" + where + " (it holds " + std::to_string(st.st_size) +
           " of the movie's " + std::to_string(movieBytes) + " bytes)";
  }
  return path + ":" + where + " could not be read";
}

// Returns 1 so that a command can pass its result straight back as the exit status.
int Fail(const char* command, const std::string& message) {
  std::fprintf(stderr, "vexo %s: %s\n", command, message.c_str());
  return 1;
}

// Takes only decimal digits, with no sign or spaces; null or empty text is refused. The overflow
// check runs after each digit, so "4294967296" fails. On failure value is left untouched.
bool ParseU32(const char* text, uint32_t* value) {
  if (!text || !*text) return false;
  uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace vexo::tool

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**);
  const char* usage;
};

// The usage listing follows this order, and main matches the first argument against each name in
// turn.
const Command kCommands[] = {
    {"info", vexo::tool::CommandInfo, "info MOVIE [--offset N]"},
    {"decode", vexo::tool::CommandDecode,
     "decode MOVIE -o OUT.y4m | --alpha -o OUT.raw | --audio [--track ID] -o OUT.wav |\n"
     "             --pixels CODE [--option N] [--gray] [--swap] [--fill B] -o OUT.raw\n"
     "             (every mode: [--start N] [--frames K], frames N to N + K - 1;\n"
     "             [--plain], the plain code without vector instructions)"},
    {"encode", vexo::tool::CommandEncode,
     "encode INPUT -o OUT.qvk [options]  (vexo encode --help)"},
    {"play", vexo::tool::CommandPlay,
     "play MOVIE [--track ID] [--fast] [--loops N] [--start SECONDS] [--wav OUT.wav]"},
    {"bench", vexo::tool::CommandBench, "bench MOVIE [--format CODE] [--repeat N] [--plain]"},
    {"bundle", vexo::tool::CommandBundle, "bundle MOVIE -o OUT"},
};

void Usage(FILE* out) {
  std::fprintf(out, "usage:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  vexo %s\n", c.usage);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && !std::strcmp(argv[1], "--version")) {
    std::printf("vexo %s\n", VEXO_VERSION);
    return 0;
  }
  // With no command at all, the usage goes to stderr with status 1; an explicit --help or -h
  // prints it to stdout with status 0.
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    Usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 1 : 0;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name)) continue;
    // encode, bench and bundle explain themselves at more length.
    const bool ownHelp = c.run == vexo::tool::CommandEncode || c.run == vexo::tool::CommandBench ||
                         c.run == vexo::tool::CommandBundle;
    // A command with its own help receives --help itself.
    if (argc == 3 && !ownHelp && (!std::strcmp(argv[2], "--help") || !std::strcmp(argv[2], "-h"))) {
      std::printf("usage: vexo %s\n", c.usage);
      return 0;
    }
    // The command sees only the arguments after its own name.
    return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "vexo: unknown command \"%s\"\n", argv[1]);
  Usage(stderr);
  return 1;
}
