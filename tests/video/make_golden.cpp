// Writes the movies of the golden decode test (tests/data/golden/) and prints the hash of every
// decoded frame in the form golden_test.cpp expects. Run it only to add a movie: the movies and
// the hashes are checked in, so that a fault shared by the writers and the decoder cannot hide.
//
//   vexo_make_golden DIR > DIR/hashes.txt
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "encode/container_writer.h"
#include "frame_fixture.h"
#include "golden.h"

namespace {

using namespace vexo;

std::vector<uint8_t> MakeMovie(const test::GoldenMovie& g) {
  const bool compat = g.version == 'f' || g.version == 'g' || g.version == 'h';
  encode::ContainerSpec spec;
  spec.header.version = g.version;
  spec.header.width = g.width;
  spec.header.height = g.height;
  spec.header.videoFlags = (g.alpha ? kFlagDecodeAlpha : 0) | (g.gray ? kFlagGrayscale : 0);
  test::Generator gen(g.seed, compat);
  int next[4] = {0, 5, 10, 15};
  std::set<int> used[4];
  for (uint32_t frame = 0; frame < g.frames; ++frame) {
    encode::FrameChoice f = encode::MakeFrameChoice(g.width, g.height, g.alpha);
    if (g.alpha) gen.Fill(f.alpha, &next[3], &used[3]);
    gen.Fill(f.luma, &next[0], &used[0]);
    if (!g.gray) {
      gen.Fill(f.chroma[0], &next[1], &used[1]);
      gen.Fill(f.chroma[1], &next[2], &used[2]);
    }
    encode::FrameLayout layout;
    layout.alpha = g.alpha;
    layout.versionCompat = compat;
    layout.grayscale = g.gray;
    layout.lumaSlack = gen.rng()() % 3 == 0 ? 4 * (gen.rng()() % 4) + 1 : 0;
    layout.options.maxChunkRows = gen.rng()() % 3;
    std::vector<uint8_t> picture;
    std::string error;
    if (!encode::WriteFramePicture(f, layout, &picture, &error)) {
      std::fprintf(stderr, "%s: %s\n", g.name, error.c_str());
      std::exit(1);
    }
    spec.frames.push_back({.key = frame % 5 == 0, .packets = {}, .picture = picture});
  }
  return encode::BuildContainer(spec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexo_make_golden DIR > DIR/hashes.txt\n");
    return 1;
  }
  for (const test::GoldenMovie& g : test::kGoldenMovies) {
    const std::vector<uint8_t> movie = MakeMovie(g);
    const std::string path = std::string(argv[1]) + "/" + g.name + ".qvk";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()),
               static_cast<std::streamsize>(movie.size()));
    std::vector<uint64_t> hashes;
    std::string error;
    if (!test::DecodeHashes(movie, &hashes, &error)) {
      std::fprintf(stderr, "%s: %s\n", g.name, error.c_str());
      return 1;
    }
    for (size_t i = 0; i < hashes.size(); ++i)
      std::printf("%s %zu %016llx\n", g.name, i + 1, static_cast<unsigned long long>(hashes[i]));
  }
  return 0;
}
