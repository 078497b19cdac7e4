// Writes the foreign-shape movies into a folder, one NAME.qvk each, for tests outside this
// build (the web engine's):
//   vexo_foreign_corpus DIR
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "support/foreign_movies.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexo_foreign_corpus DIR\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  if (error) {
    std::fprintf(stderr, "vexo_foreign_corpus: %s: %s\n", argv[1], error.message().c_str());
    return 1;
  }
  for (const vexo::test::ForeignShape& shape : vexo::test::ForeignCorpus()) {
    const std::filesystem::path file = std::filesystem::path(argv[1]) / (shape.name + ".qvk");
    vexo::test::WriteFile(file.string(), vexo::test::BuildForeignMovie(shape).bytes);
  }
  return 0;
}
