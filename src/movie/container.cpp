// The container helpers: header parse and checks, the index checks and peak window, frame
// location and the walk over a frame's audio packets. The movie opener and `vexo info` call
// them; every check refuses before anything is read past the bytes given.
#include "vexo/container.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr uint32_t Cleared(uint32_t entry) {
  return entry & ~1u;
}

// A stored difference of entries; a key bit on an equal offset would make it -1, which counts
// as an empty stretch rather than wrapping to 4 GiB.
uint64_t StoredSpan(uint32_t from, uint32_t to) {
  return to > from ? uint64_t{to} - from : 0;
}

}  // namespace

extern "C" {

uint32_t MovieHeaderParse(const uint8_t* bytes, uint32_t length, MovieHeader* out) {
  if (!bytes || length < kMovieHeaderSize) return 0;
  if (std::memcmp(bytes, "QVK", 3) != 0 || bytes[3] < 'f' || bytes[3] > 'i') return 0;
  std::memcpy(out->magic, bytes, 4);
  uint32_t* fields[] = {
      &out->size,       &out->frameCount,     &out->largestFrameSize, &out->indexFrameCount,
      &out->width,      &out->height,         &out->rateNumerator,    &out->rateDenominator,
      &out->videoFlags, &out->audioTrackCount};
  const uint8_t* p = bytes + 4;
  for (uint32_t* f : fields) {
    *f = Load32(p);
    p += 4;
  }
  return 1;
}

uint32_t FrameIndexOffset(const MovieHeader* h) {
  return kMovieHeaderSize + 12 * h->audioTrackCount;
}

uint64_t FrameIndexEnd(const MovieHeader* h) {
  return kMovieHeaderSize + 12 * uint64_t{h->audioTrackCount} +
         4 * (uint64_t{h->indexFrameCount} + 1);
}

const char* MovieHeaderCheck(const MovieHeader* h, uint64_t fileLength) {
  if (h->frameCount == 0) return kMessageNoFrames;
  // The frame rate is divided by all through playback: a zero denominator is no movie at all.
  if (h->rateDenominator == 0) return kMessageNotVexo;
  if (h->width == 0 || h->height == 0) return "The movie's picture has no width or height.";
  if (h->indexFrameCount < h->frameCount) return "The frame index is shorter than the frame count.";
  const uint64_t end = uint64_t{h->size} + 8;
  if (end > 0xFFFFFFFFu) return "The movie's size field is larger than a movie can be.";
  if (FrameIndexEnd(h) > end)
    return "The movie's size field is too small for its track table and frame index.";
  if (fileLength != kUnknownFileLength && end > fileLength) return kMessageFileShort;
  return nullptr;
}

const char* FrameIndexCheck(const MovieHeader* h, const uint32_t* index) {
  if (h->indexFrameCount < h->frameCount) return "The frame index is shorter than the frame count.";
  if (Cleared(index[0]) < FrameIndexEnd(h)) return "The first frame starts inside the frame index.";
  if (uint64_t{Cleared(index[h->frameCount])} > uint64_t{h->size} + 8) {
    return "The frame index points past the end of the movie.";
  }
  for (uint32_t k = 0; k < h->frameCount; ++k) {
    const uint32_t from = Cleared(index[k]), to = Cleared(index[k + 1]);
    if (to < from) return "The frame index goes backwards.";
    if (to - from > h->largestFrameSize) return "A frame is longer than the largest frame size.";
  }
  return nullptr;
}

uint32_t FrameOffset(const uint32_t* index, uint32_t k) {
  return Cleared(index[k]);
}
uint32_t FrameLength(const uint32_t* index, uint32_t k) {
  return Cleared(index[k + 1]) - Cleared(index[k]);
}
uint32_t FrameIsKey(const uint32_t* index, uint32_t k) {
  return index[k] & 1;
}

uint32_t MovieHistoryLength(uint32_t num, uint32_t den) {
  if (den == 0) return 1;
  return std::max<uint32_t>(static_cast<uint32_t>((uint64_t{den} / 2 + num) / den), 1);
}

void FrameIndexPeak(const uint32_t* index, uint32_t frameCount, uint32_t historyLength,
                    FramePeak* out) {
  *out = {};
  if (frameCount == 0) return;
  for (uint32_t k = 0; k < frameCount; ++k) out->keyFrames += index[k] & 1;
  out->allKeyFrames = out->keyFrames == frameCount;

  // Windows start at 0 .. frame count - H - 1; with frame count <= H there are none.
  const uint64_t h = historyLength;
  uint64_t best = 0;
  uint32_t start = 0;
  for (uint64_t i = 0; i + h < frameCount; ++i) {
    const uint64_t bytes = StoredSpan(index[i], index[i + h]);
    if (bytes > best) {
      best = bytes;
      start = static_cast<uint32_t>(i);
    }
  }
  if (best == 0) {
    best = StoredSpan(index[0], index[frameCount]) * h / frameCount;
    start = 0;
  }
  out->peakDataRate = static_cast<uint32_t>(std::min<uint64_t>(best, 0xFFFFFFFFu));
  out->peakWindowStart = start;
}

uint32_t FrameSplit(const uint8_t* frame, uint32_t frameLength, uint32_t trackCount, uint32_t track,
                    FrameParts* out) {
  *out = {};
  uint32_t pos = 0;
  for (uint32_t t = 0; t < trackCount; ++t) {
    if (frameLength - pos < 4) return 0;
    const uint32_t length = Load32(frame + pos);
    pos += 4;
    if (length > frameLength - pos) return 0;
    if (t == track && length > 0) {
      // The played packet opens with its 4-byte count of decoded bytes.
      if (length < 4) return 0;
      out->packet = frame + pos;
      out->packetLength = length;
    }
    pos += length;
  }
  out->picture = frame + pos;
  out->pictureLength = frameLength - pos;
  return 1;
}

}  // extern "C"
