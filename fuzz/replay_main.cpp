// Runs a fuzz target without libFuzzer, so that any compiler and sanitizer build can replay a
// corpus: every file under the given paths once, then, for the given number of seconds, inputs
// made from them by a fixed-seed mutator (bit flips, byte changes, cuts, repeats). A fault shows
// as the sanitizer's report and a non-zero exit, as under the fuzzer.
//
//   NAME_replay [--seconds S] [--max-len N] PATH...
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Bytes = std::vector<uint8_t>;

void Collect(const std::filesystem::path& path, std::vector<Bytes>& inputs) {
  if (std::filesystem::is_directory(path)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());  // the same order, so the same mutations, every run
    for (const auto& f : files) Collect(f, inputs);
    return;
  }
  std::ifstream in(path, std::ios::binary);
  inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Mutate(const Bytes& from, size_t maxLen, std::mt19937& rng) {
  Bytes b = from;
  const int edits = 1 + static_cast<int>(rng() % 8);
  for (int e = 0; e < edits; ++e) {
    if (b.empty()) {
      b.push_back(static_cast<uint8_t>(rng()));
      continue;
    }
    const size_t at = rng() % b.size();
    switch (rng() % 5) {
      case 0:
        b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        b[at] = static_cast<uint8_t>(rng());
        break;
      case 2:
        b.resize(at);
        break;
      case 3: {  // a run of bytes repeated further on
        const size_t len = std::min<size_t>(1 + rng() % 64, b.size() - at);
        const size_t to = rng() % b.size();
        for (size_t i = 0; i < len && to + i < b.size(); ++i) b[to + i] = b[at + i];
        break;
      }
      default: {  // an interesting value over four bytes
        static const uint32_t kValues[] = {0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
        const uint32_t v = kValues[rng() % std::size(kValues)];
        for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
          b[at + i] = static_cast<uint8_t>(v >> (8 * i));
      }
    }
  }
  if (b.size() > maxLen) b.resize(maxLen);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  size_t maxLen = 1 << 20;
  std::vector<Bytes> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--max-len" && i + 1 < argc) {
      maxLen = std::strtoul(argv[++i], nullptr, 10);
    } else if (std::filesystem::exists(a)) {
      Collect(a, corpus);
    } else {
      std::fprintf(stderr, "no such input: %s\n", a.c_str());
      return 2;
    }
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "usage: %s [--seconds S] [--max-len N] PATH...\n", argv[0]);
    return 2;
  }
  for (const Bytes& b : corpus) LLVMFuzzerTestOneInput(b.data(), b.size());

  std::mt19937 rng(12345);
  size_t runs = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const Bytes input = Mutate(corpus[rng() % corpus.size()], maxLen, rng);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("%zu inputs, %zu mutations\n", corpus.size(), runs);
  return 0;
}
