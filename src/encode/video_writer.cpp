#include "encode/video_writer.h"

#include <algorithm>
#include <array>

#include "vexo/video.h"
#include "video/tables.h"

namespace vexo::encode {

using namespace video;

namespace {

using RowValues = std::array<std::vector<int32_t>, kStreamKindCount>;

// A block as the decoder meets it: where, the type sent, and what it decodes (for Scaled in
// an even row, the sub-type; none in an odd row).
struct Placed {
  uint32_t x = 0, y = 0;
  uint8_t type = kSkip;
  uint8_t decodes = kSkip;  // the type whose data follows (for Scaled: the sub-type, or 0)
  bool areaStart = false;   // a Scaled block in an even row: a sub-type follows
  const BlockChoice* choice = nullptr;
  std::vector<RunSegment> runs;  // Run data
};

bool HasData(uint8_t t) {
  return t == kRun || t == kIntra || t == kFill || t == kPattern || t == kRaw;
}

class PlaneLayout {
 public:
  PlaneLayout(const PlaneChoice& plane, std::string* error) : plane_(plane), error_(error) {}

  // Walks the blocks in decoding order.
  bool Place() {
    const uint32_t columns = plane_.width / 8, rows = plane_.height / 8;
    if (plane_.width % 8 || plane_.height % 8 || plane_.blocks.size() != size_t{columns} * rows) {
      return Fail("plane size and block count do not match");
    }
    rows_.resize(rows);
    values_.resize(rows);
    std::vector<uint8_t> areaAbove(
        columns, 0);  // 1: an area starts here in the row above; 2: its right half
    for (uint32_t r = 0; r < rows; ++r) {
      const bool odd = r % 2 == 1;
      for (uint32_t c = 0; c < columns;) {
        const BlockChoice& b = plane_.At(c, r);
        Placed p;
        p.x = 8 * c;
        p.y = 8 * r;
        p.choice = &b;
        if (odd && areaAbove[c] == 2) return Fail("a block in the right half of a Scaled area");
        p.type = odd && areaAbove[c] == 1 ? uint8_t{kScaled} : b.type;
        p.decodes = p.type;
        if (p.type == kScaled) {
          if (c + 2 > columns) return Fail("a Scaled area past the plane's right edge");
          if (!odd) {
            if (r + 2 > rows) return Fail("a Scaled area past the plane's bottom edge");
            areaAbove[c] = 1;
            areaAbove[c + 1] = 2;
            p.areaStart = true;
            p.decodes = HasData(b.subType) ? b.subType : uint8_t{kSkip};
          } else {
            p.decodes = kSkip;
          }
        }
        if (p.decodes == kRun && !Runs(b, &p.runs)) return false;
        Gather(p, values_[r]);
        c += p.type == kScaled ? 2 : 1;
        rows_[r].push_back(std::move(p));
      }
      if (odd) std::fill(areaAbove.begin(), areaAbove.end(), 0);
    }
    return true;
  }

  // Cuts every stream's values into chunks that each cover whole rows; a chunk is read at
  // the start of the first row after the previous one's last values.
  bool PlanChunks(uint32_t maxRows) {
    const uint32_t rows = static_cast<uint32_t>(rows_.size());
    for (uint32_t k = 0; k < kStreamKindCount; ++k) {
      auto& events = events_[k];
      events.assign(rows, kNothing);
      // A count must fit its field as well as the buffer: where the capacity is a power of two,
      // the field reaches one less.
      const uint64_t capacity = std::min<uint64_t>(
          StreamCapacity(k, plane_.width), (uint64_t{1} << StreamLengthBits(k, plane_.width)) - 1);
      for (uint32_t r = 0; r < rows;) {
        uint32_t last = r, taken = 0;
        uint64_t total = 0;
        // A stretch of rows that all hold one value is worth a fill chunk of its own.
        uint32_t sameLast = 0;
        const bool fill = !maxRows && Uniform(k, r, capacity, &sameLast) >= kFillWorth;
        for (uint32_t e = r; e < rows; ++e) {
          const auto& v = values_[e][k];
          if (v.empty()) continue;
          if (fill ? e > sameLast
                   : e > r && !maxRows && Uniform(k, e, capacity, nullptr) >= kFillWorth)
            break;
          if (total + v.size() > capacity || (maxRows && taken == maxRows) || !Codable(k, r, e))
            break;
          total += v.size();
          ++taken;
          last = e;
        }
        if (total == 0) {
          const bool more = std::any_of(values_.begin() + r, values_.end(),
                                        [&](const RowValues& v) { return !v[k].empty(); });
          if (more)
            return Fail(
                "one row has more values than a stream holds, or types that cannot share a chunk");
          events[r] = kEnd;
          break;
        }
        events[r] = static_cast<int32_t>(last);
        r = last + 1;
      }
    }
    return true;
  }

  // The streams (and, when writing, the blocks' own bits) of the whole plane.
  bool Emit(BitWriter* w, StreamWriter& streams) {
    for (uint32_t r = 0; r < rows_.size(); ++r) {
      for (uint32_t k = 0; k < kStreamKindCount; ++k) {
        const int32_t event = events_[k][r];
        if (event == kEnd) streams.WriteEnd(k);
        if (event < 0) continue;
        std::vector<int32_t> chunk;
        for (int32_t e = static_cast<int32_t>(r); e <= event; ++e) {
          chunk.insert(chunk.end(), values_[e][k].begin(), values_[e][k].end());
        }
        if (!streams.WriteChunk(k, chunk)) return Fail(streams.error());
      }
      if (!w) continue;
      for (const Placed& p : rows_[r]) {
        if (!BlockBits(*w, p)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr int32_t kNothing = -1;
  // Values of one kind, all equal, that pay for a chunk of their own (a count field and a
  // fill) rather than riding in a coded chunk.
  static constexpr uint64_t kFillWorth = 12;
  static constexpr int32_t kEnd = -2;

  bool Fail(const std::string& message) {
    if (error_) *error_ = message;
    return false;
  }

  // Values in a stretch of rows from `from` that all equal the first one (empty rows pass),
  // within the capacity; *last receives the stretch's last row with values. 0 for kinds
  // whose chunks have no fill.
  uint64_t Uniform(uint32_t k, uint32_t from, uint64_t capacity, uint32_t* last) const {
    if (k == kPatterns || k == kDcIntra || k == kDcInter) return 0;
    uint64_t count = 0;
    int32_t value = 0;
    for (uint32_t e = from; e < values_.size(); ++e) {
      const auto& v = values_[e][k];
      if (v.empty()) continue;
      if (count == 0) value = v[0];
      if (count + v.size() > capacity ||
          std::any_of(v.begin(), v.end(), [&](int32_t x) { return x != value; }))
        break;
      count += v.size();
      if (last) *last = e;
    }
    return count;
  }

  // Types 12 to 15 have no code of their own: they travel only in chunks of one value.
  bool Codable(uint32_t k, uint32_t from, uint32_t to) const {
    if (k != kBlockTypes && k != kSubBlockTypes) return true;
    bool high = false, mixed = false;
    int32_t first = -1;
    for (uint32_t e = from; e <= to; ++e) {
      for (int32_t v : values_[e][k]) {
        if (first < 0) first = v;
        high = high || v >= 12;
        mixed = mixed || v != first;
      }
    }
    return !(high && mixed);
  }

  bool Runs(const BlockChoice& b, std::vector<RunSegment>* runs) {
    uint8_t seq[64];
    for (int i = 0; i < 64; ++i) seq[i] = b.colors[kRunPatterns[b.runOrder & 15][i]];
    *runs = b.runs.empty() ? RunSegmentsFor(seq) : b.runs;
    return RunSegmentsValid(*runs, seq) || Fail("run segments do not lay out the block");
  }

  static void Gather(const Placed& p, RowValues& v) {
    const BlockChoice& b = *p.choice;
    v[kBlockTypes].push_back(p.type);
    if (p.areaStart) v[kSubBlockTypes].push_back(b.subType);
    if (p.type == kMotion || p.type == kResidue || p.type == kInter) {
      v[kMotionX].push_back(b.motionX);
      v[kMotionY].push_back(b.motionY);
    }
    switch (p.decodes) {
      case kRun: {
        uint32_t i = 0;
        const auto& order = kRunPatterns[b.runOrder & 15];
        for (const RunSegment& s : p.runs) {
          v[kRuns].push_back(s.length - 1);
          for (uint32_t j = 0; j < (s.same ? 1u : s.length); ++j)
            v[kColors].push_back(b.colors[order[i + j]]);
          i += s.length;
        }
        if (i == 63) v[kColors].push_back(b.colors[order[63]]);
        break;
      }
      case kIntra:
        v[kDcIntra].push_back(static_cast<uint16_t>(b.coefficients[0]));
        break;
      case kInter:
        v[kDcInter].push_back(b.coefficients[0]);
        break;
      case kFill:
        v[kColors].push_back(b.colors[0]);
        break;
      case kPattern:
        v[kColors].insert(v[kColors].end(), b.colors, b.colors + 2);
        v[kPatterns].insert(v[kPatterns].end(), b.patterns, b.patterns + 8);
        break;
      case kRaw:
        v[kColors].insert(v[kColors].end(), b.colors, b.colors + 64);
        break;
      default:
        break;
    }
  }

  bool BlockBits(BitWriter& w, const Placed& p) {
    const BlockChoice& b = *p.choice;
    switch (p.decodes) {
      case kRun:
        w.Put(b.runOrder, 4);
        for (const RunSegment& s : p.runs) w.PutBit(s.same);
        return true;
      case kResidue:
        w.Put(b.limit, 7);
        return WriteResidue(w, b.residue, b.limit, nullptr, b.residuePlanes) ||
               Fail("residue differences do not fit their planes");
      case kIntra:
      case kInter:
        if (!WriteCoefficients(w, b.coefficients)) return Fail("coefficient -32768 has no code");
        w.Put(b.quantiser, 4);
        return true;
      default:
        return true;
    }
  }

  const PlaneChoice& plane_;
  std::string* error_;
  std::vector<std::vector<Placed>> rows_;
  std::vector<RowValues> values_;
  std::array<std::vector<int32_t>, kStreamKindCount>
      events_;  // per row: kNothing, kEnd, or a chunk's last row
};

}  // namespace

PlaneChoice MakePlaneChoice(uint32_t width, uint32_t height) {
  PlaneChoice p;
  p.width = width;
  p.height = height;
  p.blocks.resize(size_t{width / 8} * (height / 8));
  return p;
}

bool WritePlane(BitWriter& w, const PlaneChoice& plane, const PlaneOptions& options,
                std::string* error) {
  PlaneLayout layout(plane, error);
  if (!layout.Place() || !layout.PlanChunks(options.maxChunkRows)) return false;
  PlaneTrees trees;
  if (options.trees) {
    trees = *options.trees;
  } else {
    StreamWriter counter(nullptr, trees, plane.width, options.signMagnitudeColors);
    if (!layout.Emit(nullptr, counter)) return false;
    trees = BestTrees(counter.counts());
  }
  if (options.treeForm) {
    WritePlaneTrees(w, trees, *options.treeForm);
  } else {
    WritePlaneTrees(w, trees);
  }
  StreamWriter streams(&w, trees, plane.width, options.signMagnitudeColors);
  if (!layout.Emit(&w, streams)) return false;
  w.AlignWord();
  return true;
}

FrameChoice MakeFrameChoice(uint32_t width, uint32_t height, bool alpha) {
  PictureSizes s;
  PictureSizesCompute(width, height, &s);
  const uint32_t w8 = (width + 7) & ~7u, h8 = (height + 7) & ~7u;
  FrameChoice f;
  if (alpha) f.alpha = MakePlaneChoice(w8, h8);
  f.luma = MakePlaneChoice(w8, h8);
  for (PlaneChoice& c : f.chroma) c = MakePlaneChoice(s.chromaWidth, s.chromaHeight);
  return f;
}

bool WriteFramePicture(const FrameChoice& frame, const FrameLayout& layout,
                       std::vector<uint8_t>* out, std::string* error) {
  PlaneOptions options = layout.options;
  options.signMagnitudeColors = layout.versionCompat;
  auto plane = [&](const PlaneChoice& p, std::vector<uint8_t>* bytes) {
    BitWriter w;
    if (!WritePlane(w, p, options, error)) return false;
    *bytes = w.Finish();
    return true;
  };
  auto word = [&](size_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  std::vector<uint8_t> bytes;
  out->clear();
  if (layout.alpha &&
      (frame.alpha.width != frame.luma.width || frame.alpha.height != frame.luma.height)) {
    if (error) *error = "the alpha plane must have the luma plane's size";
    return false;
  }
  if (layout.alpha) {
    if (!plane(frame.alpha, &bytes)) return false;
    word(4 + bytes.size());
    out->insert(out->end(), bytes.begin(), bytes.end());
  }
  if (!plane(frame.luma, &bytes)) return false;
  if (!layout.versionCompat) {
    word(4 + bytes.size() + layout.lumaSlack);
  }
  out->insert(out->end(), bytes.begin(), bytes.end());
  if (!layout.versionCompat) out->insert(out->end(), layout.lumaSlack, 0);
  if (layout.grayscale) return true;
  for (const PlaneChoice& c : frame.chroma) {
    if (!plane(c, &bytes)) return false;
    out->insert(out->end(), bytes.begin(), bytes.end());
  }
  return true;
}

}  // namespace vexo::encode
