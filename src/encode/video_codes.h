// Code trees on the writing side: choosing a shape and symbol map for a set of symbol counts,
// sending the tree in any of its map forms, and writing symbols with it. The inverse of the
// decoder's video/code_tree.h; used by the value-stream writer.
#pragma once

#include <array>
#include <cstdint>

#include "encode/bit_writer.h"
#include "video/code_tree.h"

namespace vexo::encode {

// How a tree's map is sent: shape 0 with the map 0..15 (kPlain), a listed prefix followed by
// the other symbols in ascending order (kList), or pairs merged d = 0 to 3 times (kShuffleN).
enum class TreeForm : uint8_t { kPlain, kList, kShuffle0, kShuffle1, kShuffle2, kShuffle3 };

struct TreeCode {
  uint8_t shape = 0;
  std::array<uint8_t, 16> map{0, 1, 2,  3,  4,  5,  6,  7,
                              8, 9, 10, 11, 12, 13, 14, 15};        // slot -> symbol
  std::array<video::CodeWord, 16> words = video::kShapes[0].slots;  // symbol -> code word
};

// A tree of this shape and map (a permutation of 0..15).
TreeCode MakeTree(uint8_t shape, const std::array<uint8_t, 16>& map);

// Whether the tree can be sent in this form, and its cost in bits (0 when it cannot).
uint32_t TreeFormBits(const TreeCode& tree, TreeForm form);
TreeForm CheapestTreeForm(const TreeCode& tree);

// Sends the tree as ReadCodeTree reads it. 0 (nothing written) when the form cannot carry it.
bool WriteCodeTree(BitWriter& w, const TreeCode& tree, TreeForm form);
inline void WriteCodeTree(BitWriter& w, const TreeCode& tree) {
  WriteCodeTree(w, tree, CheapestTreeForm(tree));
}

inline void WriteSymbol(BitWriter& w, const TreeCode& tree, uint32_t symbol) {
  const video::CodeWord c = tree.words[symbol & 15];
  w.Put(c.bits, c.length);
}

// The shape and map that code these symbol counts in the fewest bits, tree included.
TreeCode BestTree(const std::array<uint32_t, 16>& counts);

}  // namespace vexo::encode
