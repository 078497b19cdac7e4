// The 16 fixed prefix-code shapes and the code trees built on them: a shape plus a map from
// its 16 slots to symbols, sent at the start of every plane. Read by the value streams; the
// writers in src/encode use the same shapes to emit code words.
#pragma once

#include <array>
#include <cstdint>

#include "video/bit_reader.h"

namespace vexo::video {

// Code words of slots 0 to 15 of each shape, bits in reading order.
inline constexpr const char* kShapeWords[16] = {
    "0000 1000 0100 1100 0010 1010 0110 1110 0001 1001 0101 1101 0011 1011 0111 1111",
    "0 1000 11000 10100 11100 10010 11010 10110 11110 11001 10101 11101 10011 11011 10111 11111",
    "00 01 1000 1001 10100 10101 10110 10111 11000 11001 11010 11011 11100 11101 11110 11111",
    "00 010 011 1000 1001 1010 10110 10111 11000 11001 11010 11011 11100 11101 11110 11111",
    "000 001 010 011 1000 1001 1010 1011 11000 11001 11010 11011 11100 11101 11110 11111",
    "000 001 0100 0101 0110 0111 1000 1001 1010 1011 1100 1101 11100 11101 11110 11111",
    "00 0100 0101 0110 0111 1000 1001 1010 1011 1100 11010 11011 11100 11101 11110 11111",
    "0 100 101 11000 11001 11010 110110 110111 111000 111001 111010 111011 111100 111101 111110 "
    "111111",
    "0 10 11000 11001 110100 110101 110110 110111 111000 111001 111010 111011 111100 111101 111110 "
    "111111",
    "0 100 1010 1011 11000 11001 11010 11011 111000 111001 111010 111011 111100 111101 111110 "
    "111111",
    "00 01 100 1010 1011 11000 11001 11010 11011 11100 111010 111011 111100 111101 111110 111111",
    "0 1000 1001 1010 1011 11000 11001 11010 11011 11100 111010 111011 111100 111101 111110 111111",
    "00 01 10 11000 11001 11010 110110 110111 111000 111001 111010 111011 111100 111101 111110 "
    "111111",
    "0 100 101 110 111000 111001 111010 111011 1111000 1111001 1111010 1111011 1111100 1111101 "
    "1111110 1111111",
    "0 100 101 110 11100 111010 1110110 1110111 1111000 1111001 1111010 1111011 1111100 1111101 "
    "1111110 1111111",
    "00 01 100 101 110 111000 111001 111010 111011 111100 1111010 1111011 1111100 1111101 1111110 "
    "1111111",
};

// One slot's code word: its length and its bits as a number whose bit 0 is read first.
struct CodeWord {
  uint8_t length = 0;
  uint8_t bits = 0;
};

struct Shape {
  uint8_t longest = 0;
  std::array<CodeWord, 16> slots{};
};

constexpr std::array<Shape, 16> ParseShapes() {
  std::array<Shape, 16> shapes{};
  for (int t = 0; t < 16; ++t) {
    int slot = 0;
    for (const char* p = kShapeWords[t]; *p; ++p) {
      if (*p == ' ') {
        ++slot;
        continue;
      }
      CodeWord& w = shapes[t].slots[slot];
      if (*p == '1') w.bits = static_cast<uint8_t>(w.bits | (1u << w.length));
      ++w.length;
      if (w.length > shapes[t].longest) shapes[t].longest = w.length;
    }
  }
  return shapes;
}

inline constexpr std::array<Shape, 16> kShapes = ParseShapes();

// (code length << 4) | slot for every 7-bit lookahead of every shape: the slot whose code
// word is a prefix of the lookahead's bits in reading order.
constexpr std::array<std::array<uint8_t, 128>, 16> BuildShapeLookup() {
  std::array<std::array<uint8_t, 128>, 16> table{};
  for (int t = 0; t < 16; ++t) {
    for (int s = 0; s < 16; ++s) {
      const CodeWord w = kShapes[t].slots[s];
      for (uint32_t rest = 0; rest < (128u >> w.length); ++rest) {
        table[t][w.bits | (rest << w.length)] = static_cast<uint8_t>((w.length << 4) | s);
      }
    }
  }
  return table;
}

inline constexpr std::array<std::array<uint8_t, 128>, 16> kShapeLookup = BuildShapeLookup();

struct CodeTree {
  uint8_t shape = 0;
  std::array<uint8_t, 16> map{};      // slot -> symbol
  std::array<uint8_t, 128> lookup{};  // (code length << 4) | symbol for every 7-bit lookahead
};

// Fills tree->lookup from its shape and map.
void CodeTreeFinish(CodeTree* tree);

// Shape 0 with the map 0..15: every symbol is a plain 4-bit number.
CodeTree PlainCodeTree();

// Reads a transmitted tree. 0 when an explicit symbol list repeats a symbol (its map would
// overflow): the plane is then invalid.
bool ReadCodeTree(BitReader& r, CodeTree* tree);

// Interleaves a and b (n symbols each) into out under control of the stream's bits: 1 takes
// the next of b, 0 the next of a, until one runs out.
void MergeLists(BitReader& r, const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* out);

inline uint32_t DecodeSymbol(BitReader& r, const CodeTree& tree) {
  const uint8_t e = tree.lookup[Peek7(r)];
  Skip(r, e >> 4);
  return e & 15;
}

}  // namespace vexo::video
