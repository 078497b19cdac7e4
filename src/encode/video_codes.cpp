/*
 * Chooses and sends the code trees of the value streams. A TreeCode pairs a shape, whose 16 slots
 * give the code words, with a map from slot to symbol; MakeTree inverts that map into one code
 * word per symbol for WriteSymbol. The map is sent in one of three ways: nothing beyond the shape
 * (only shape 0 with the identity map), a listed prefix followed by the rest in ascending order,
 * or a shuffle that records how sorted halves of aligned blocks were merged. TreeFormBits prices
 * each way; CheapestTreeForm and BestTree choose by those prices, and WriteCodeTree sends exactly
 * the bits priced.
 */
#include "encode/video_codes.h"

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

namespace vexo::encode {

namespace {

constexpr std::array<uint8_t, 16> kAscending{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The fewest listed symbols (at least 1) after which the map runs on in ascending order.
uint32_t ListedPrefix(const std::array<uint8_t, 16>& map) {
  // Walks back while the tail stays ascending: for {3, 0, 1, 2, 4, ..., 15} it stops at 1, listing
  // only 3; for the identity it still returns 1.
  uint32_t p = 15;
  while (p > 1 && map[p - 1] < map[p]) --p;
  return p;
}

// The merge bits that turn the symbols base .. base + size - 1 into seq, for each level
// (level 0: the pair bits), depth first so that each level's bits come out left to right.
void Unmerge(const uint8_t* seq, uint32_t base, uint32_t size,
             std::array<std::vector<uint8_t>, 4>& levels) {
  if (size == 2) {
    // One bit per pair: 1 when the pair's higher symbol comes first.
    levels[0].push_back(seq[0] == base + 1);
    return;
  }
  const uint32_t half = size / 2;
  uint8_t a[8], b[8];
  uint32_t na = 0, nb = 0;
  for (uint32_t i = 0; i < size; ++i) {
    if (seq[i] < base + half) {
      a[na++] = seq[i];
    } else {
      b[nb++] = seq[i];
    }
  }
  // Merge bits run while both lists still have symbols.
  const uint32_t level = static_cast<uint32_t>(std::countr_zero(size)) - 1;
  // Once one half runs out the rest is implied: {2, 0, 3, 1} gives bits 1, 0, 1, then pair bits 0
  // and 0.
  for (uint32_t i = 0, ta = 0, tb = 0; ta < half && tb < half; ++i) {
    const bool fromB = seq[i] >= base + half;
    levels[level].push_back(fromB);
    (fromB ? tb : ta) += 1;
  }
  Unmerge(a, base, half, levels);
  Unmerge(b, base + half, half, levels);
}

// The bits after the depth field of a shuffle, or false when the depth cannot give the map.
bool ShuffleBits(const std::array<uint8_t, 16>& map, uint32_t depth, std::vector<uint8_t>* bits) {
  // Depth 0 to 3 gives blocks of 2, 4, 8 or 16 slots; each aligned block must hold exactly its own
  // symbols, or Unmerge's split would not halve it.
  const uint32_t size = 2u << depth;
  std::array<std::vector<uint8_t>, 4> levels;
  for (uint32_t at = 0; at < 16; at += size) {
    uint32_t seen = 0;
    for (uint32_t i = at; i < at + size; ++i) {
      if (map[i] < at || map[i] >= at + size) return false;
      seen |= 1u << map[i];
    }
    // Rejects duplicates, which the range check alone lets through.
    if (std::popcount(seen) != static_cast<int>(size)) return false;
    Unmerge(&map[at], at, size, levels);
  }
  bits->clear();
  // Level 0 (the pair bits) goes first, then each merge level.
  for (const auto& level : levels) bits->insert(bits->end(), level.begin(), level.end());
  return true;
}

bool IsPermutation(const std::array<uint8_t, 16>& map) {
  uint32_t seen = 0;
  // The & 15 keeps the shift in range; the all_of then rejects entries of 16 or more that aliased
  // into the mask.
  for (uint8_t s : map) seen |= 1u << (s & 15);
  return seen == 0xFFFF && std::all_of(map.begin(), map.end(), [](uint8_t s) { return s < 16; });
}

}  // namespace

TreeCode MakeTree(uint8_t shape, const std::array<uint8_t, 16>& map) {
  TreeCode t;
  t.shape = shape & 15;
  t.map = map;
  for (uint32_t slot = 0; slot < 16; ++slot)
    t.words[map[slot] & 15] = video::kShapes[t.shape].slots[slot];
  return t;
}

uint32_t TreeFormBits(const TreeCode& tree, TreeForm form) {
  if (!IsPermutation(tree.map)) return 0;
  if (tree.shape == 0 || form == TreeForm::kPlain) {
    // Shape 0 can only be sent plain, and plain carries only shape 0 with the identity map,
    // costing just the 4-bit shape field.
    return tree.shape == 0 && form == TreeForm::kPlain && tree.map == kAscending ? 4 : 0;
  }
  if (form == TreeForm::kList) {
    const uint32_t p = ListedPrefix(tree.map);
    // Shape, form flag, p - 1 in 3 bits (so p at most 8), then 4 bits a symbol: p = 1 costs 12.
    return p <= 8 ? 4 + 1 + 3 + 4 * p : 0;
  }
  std::vector<uint8_t> bits;
  const uint32_t depth = static_cast<uint32_t>(form) - static_cast<uint32_t>(TreeForm::kShuffle0);
  return ShuffleBits(tree.map, depth, &bits) ? 4 + 1 + 2 + static_cast<uint32_t>(bits.size()) : 0;
}

TreeForm CheapestTreeForm(const TreeCode& tree) {
  // kShuffle3 carries any permutation with a non-zero shape, so it is the fallback; the strict <
  // keeps the earliest form on ties.
  TreeForm best = TreeForm::kShuffle3;
  uint32_t bestBits = 0xFFFFFFFF;
  for (TreeForm f : {TreeForm::kPlain, TreeForm::kList, TreeForm::kShuffle0, TreeForm::kShuffle1,
                     TreeForm::kShuffle2, TreeForm::kShuffle3}) {
    const uint32_t bits = TreeFormBits(tree, f);
    if (bits != 0 && bits < bestBits) {
      best = f;
      bestBits = bits;
    }
  }
  return best;
}

bool WriteCodeTree(BitWriter& w, const TreeCode& tree, TreeForm form) {
  if (TreeFormBits(tree, form) == 0) return false;
  w.Put(tree.shape, 4);
  if (form == TreeForm::kPlain) return true;
  if (form == TreeForm::kList) {
    const uint32_t p = ListedPrefix(tree.map);
    w.PutBit(1);
    w.Put(p - 1, 3);
    for (uint32_t i = 0; i < p; ++i) w.Put(tree.map[i], 4);
    return true;
  }
  const uint32_t depth = static_cast<uint32_t>(form) - static_cast<uint32_t>(TreeForm::kShuffle0);
  std::vector<uint8_t> bits;
  ShuffleBits(tree.map, depth, &bits);
  // Form flag: 0 for a shuffle, 1 for a list.
  w.PutBit(0);
  w.Put(depth, 2);
  for (uint8_t b : bits) w.PutBit(b);
  return true;
}

TreeCode BestTree(const std::array<uint32_t, 16>& counts) {
  // Most frequent symbols first (ties in ascending order, which keeps maps cheap to send).
  std::array<uint8_t, 16> symbols = kAscending;
  std::stable_sort(symbols.begin(), symbols.end(),
                   [&](uint8_t a, uint8_t b) { return counts[a] > counts[b]; });
  TreeCode best = MakeTree(0, kAscending);
  // Baseline: shape 0 priced at 4 bits a symbol plus its shape field; 64-bit sums keep large
  // counts from overflowing.
  uint64_t bestBits = 4 + 4 * std::accumulate(counts.begin(), counts.end(), uint64_t{0});
  for (uint8_t shape = 1; shape < 16; ++shape) {
    // Shortest slots first.
    std::array<uint8_t, 16> slots = kAscending;
    const auto& words = video::kShapes[shape].slots;
    std::stable_sort(slots.begin(), slots.end(),
                     [&](uint8_t a, uint8_t b) { return words[a].length < words[b].length; });
    std::array<uint8_t, 16> map{};
    uint64_t bits = 0;
    for (uint32_t i = 0; i < 16; ++i) {
      // The i-th most frequent symbol takes the i-th shortest slot.
      map[slots[i]] = symbols[i];
      bits += uint64_t{counts[symbols[i]]} * words[slots[i]].length;
    }
    const TreeCode tree = MakeTree(shape, map);
    bits += TreeFormBits(tree, CheapestTreeForm(tree));
    // Strict <, so shape 0 and then lower shapes win ties.
    if (bits < bestBits) {
      best = tree;
      bestBits = bits;
    }
  }
  return best;
}

}  // namespace vexo::encode
