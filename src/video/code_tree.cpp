/*
 * Builds each code tree's 7-bit lookup from its shape's fixed table and its slot map, and reads a
 * transmitted map in one of three forms: identity for shape 0, an explicit list of leading
 * symbols, or pair swaps refined by bit-driven merges. A successful read ends in CodeTreeFinish,
 * so lookup matches map.
 */
#include "video/code_tree.h"

#include <algorithm>

namespace vexo::video {

void CodeTreeFinish(CodeTree* tree) {
  const auto& shape = kShapeLookup[tree->shape];
  for (int i = 0; i < 128; ++i) {
    const uint8_t e = shape[i];
    // The shape table's code length in the high nibble stays; its slot in the low nibble becomes
    // the symbol the map assigns.
    tree->lookup[i] = static_cast<uint8_t>((e & 0xF0) | tree->map[e & 15]);
  }
}

CodeTree PlainCodeTree() {
  CodeTree tree;
  for (uint8_t i = 0; i < 16; ++i) tree.map[i] = i;
  CodeTreeFinish(&tree);
  return tree;
}

void MergeLists(BitReader& r, const uint8_t* a, const uint8_t* b, uint32_t n, uint8_t* out) {
  uint32_t i = 0, j = 0;
  while (i < n && j < n) *out++ = ReadBit(r) ? b[j++] : a[i++];
  while (i < n) *out++ = a[i++];
  while (j < n) *out++ = b[j++];
}

bool ReadCodeTree(BitReader& r, CodeTree* tree) {
  tree->shape = static_cast<uint8_t>(ReadBits(r, 4));
  if (tree->shape == 0) {
    for (uint8_t i = 0; i < 16; ++i) tree->map[i] = i;
  } else if (ReadBit(r)) {
    // One to eight listed symbols take the first slots; the unlisted rest follow in ascending
    // order, filling all 16.
    const uint32_t listed = ReadBits(r, 3) + 1;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < listed; ++i) {
      const uint32_t s = ReadBits(r, 4);
      if (seen & (1u << s)) return false;
      seen |= 1u << s;
      tree->map[i] = static_cast<uint8_t>(s);
    }
    uint32_t at = listed;
    for (uint8_t s = 0; s < 16; ++s) {
      if (!(seen & (1u << s))) tree->map[at++] = s;
    }
  } else {
    // Depth 0 to 3: pairs are each maybe swapped, then merged into runs of 4, 8 and 16 as depth
    // allows.
    const uint32_t depth = ReadBits(r, 2);
    std::array<uint8_t, 16> list;
    for (uint8_t i = 0; i < 8; ++i) {
      const uint8_t swap = static_cast<uint8_t>(ReadBit(r));
      list[2 * i] = static_cast<uint8_t>(2 * i + swap);
      list[2 * i + 1] = static_cast<uint8_t>(2 * i + 1 - swap);
    }
    // Each level merges neighbouring runs of `size` symbols into runs of twice that.
    std::array<uint8_t, 16> merged;
    for (uint32_t level = 0, size = 2; level < depth; ++level, size *= 2) {
      for (uint32_t at = 0; at < 16; at += 2 * size) {
        MergeLists(r, &list[at], &list[at + size], size, &merged[at]);
      }
      list = merged;
    }
    tree->map = list;
  }
  CodeTreeFinish(tree);
  return true;
}

}  // namespace vexo::video
