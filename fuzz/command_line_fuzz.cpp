// Builds and parses vexoplay's command line from the input, as main() does, then takes every
// movie name out of the file list and plans the stretch for a few movie sizes.
//
// Input: pieces separated by NUL bytes: the 512-character default-line area, the saved
// default switches, then the typed arguments one by one.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "player/command_line.h"
#include "player/movie_name.h"
#include "player/stretch.h"

namespace {

using namespace vexo::player;

std::string g_saved;
std::string SavedSwitches() {
  return g_saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  pieces.resize(std::max<size_t>(pieces.size(), 2));
  std::string area = pieces[0];
  area.resize(512, '~');
  g_saved = pieces[1];
  std::vector<const char*> argv;
  for (size_t i = 2; i < pieces.size(); ++i) argv.push_back(pieces[i].c_str());

  // Both buffers are blocks of exactly their own size, so that any write past them shows.
  auto line = std::make_unique<char[]>(kLineSize);
  auto name = std::make_unique<char[]>(kLineSize);
  const std::string typed = TypedLine(static_cast<int>(argv.size()), argv.data());
  if (!BuildCommandLine(line.get(), TakeDefaultLine(area), typed)) return 0;
  PlayerOptions options;
  const ParseServices services{1024, 768, SavedSwitches};
  if (!ParseCommandLine(line.get(), &options, services)) return 0;

  static constexpr uint32_t kSizes[][2] = {{1, 1}, {16, 16}, {320, 240}, {641, 479}, {0xFFFF, 3}};
  for (const auto& [width, height] : kSizes) {
    PlanStretch(options, width, height, 0);
    PlanStretch(options, width, height, options.openFlags);
  }
  // The player takes names until the list is empty: each one must shorten it.
  while (line[0]) {
    const size_t before = std::strlen(line.get());
    TakeFileName(name.get(), line.get());
    if (std::strlen(line.get()) >= before) __builtin_trap();
    ClassifyMovieName(name.get());
    MoviePath(name.get());
  }
  uint32_t numerator, denominator;
  for (const std::string& piece : pieces) ParseFraction(piece.c_str(), &numerator, &denominator);
  return 0;
}
