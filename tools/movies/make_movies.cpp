// Writes quick movies drawn and coded block by block, for trying the player without the
// encoder (the encoder's own are made by scripts/make-movies):
//   vexo_player_movies demo OUT.qvk [SECONDS]  640 x 480 with a sound track (5 s unless given)
//   vexo_player_movies closing OUT.qvk          a 224 x 252 one-frame closing movie
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "movies/stand_in.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: vexo_player_movies demo OUT.qvk [SECONDS] | closing OUT.qvk\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vexo::movies;
  if (argc < 3) return Usage();
  std::vector<uint8_t> movie;
  if (!std::strcmp(argv[1], "closing") && argc == 3) {
    movie = ClosingMovie();
  } else if (!std::strcmp(argv[1], "demo") && argc <= 4) {
    const long seconds = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 5;
    if (seconds < 1 || seconds > 600) return Usage();
    movie = DemoMovie(uint32_t(seconds));
  } else {
    return Usage();
  }
  if (movie.empty()) {
    std::fprintf(stderr, "vexo_player_movies: a picture could not be coded\n");
    return 1;
  }
  std::FILE* f = std::fopen(argv[2], "wb");
  const bool written = f && std::fwrite(movie.data(), 1, movie.size(), f) == movie.size();
  if (!f || std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "vexo_player_movies: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
