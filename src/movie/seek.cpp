// MovieSeek: jumps to any frame. The pictures are decoded, unseen and untimed, from the last key
// frame before the target; the sound restarts at the target's time, decoded from the packet
// before the one that holds that time (so that the decoder's cross-fade is the one playing
// through gives) and dropped up to it. Where each packet's sound starts comes from a table of
// the played track's packet sizes, read once, at the first seek.
#include <algorithm>
#include <cstring>

#include "movie/movie_internal.h"
#include "vexo/container.h"
#include "vexo/runtime.h"

namespace vexo::movie {
namespace {

constexpr const char* kOutOfRange = "The frame is not in the movie.";
constexpr const char* kReadFailed = "The movie's data ends before that frame.";

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The decoded byte count of the played track's packet in frame k (0-based) of a movie held in
// memory: what playing the frame puts into the sound ring (0 when its packets do not walk).
uint32_t PacketTotalInMemory(const Movie* m, uint32_t k) {
  const uint8_t* frame =
      m->preload + (FrameOffset(m->frameIndex, k) - FrameOffset(m->frameIndex, 0));
  FrameParts parts;
  FrameSplit(frame, FrameLength(m->frameIndex, k), m->audioTrackCount, m->soundTrack, &parts);
  return parts.packet ? LoadU32(parts.packet) : 0;
}

// The same for a streamed movie, walking the length fields in front of the played packet with
// direct reads. The caller holds the reader's lock and resets its ring afterwards.
uint32_t PacketTotalFromFile(Movie* m, uint32_t k) {
  MovieReader* r = &m->reader;
  uint32_t at = FrameOffset(m->frameIndex, k);
  uint32_t left = FrameLength(m->frameIndex, k);
  for (uint32_t t = 0; t <= m->soundTrack; ++t) {
    if (left < 4) return 0;
    uint8_t fields[8];
    const uint32_t want = t == m->soundTrack && left >= 8 ? 8 : 4;
    if (r->ReadAt(r, at, fields, want) != want) return 0;
    const uint32_t length = LoadU32(fields);
    if (length > left - 4) return 0;
    if (t == m->soundTrack) return length >= 4 && want == 8 ? LoadU32(fields + 4) : 0;
    at += 4 + length;
    left -= 4 + length;
  }
  return 0;
}

// Whether all of frame k's bytes can be read: a file cut short (or still being written) holds
// every frame before the cut. A streamed movie reads the frame's last byte; the read moves the
// reader, which the seek or the next frame's read repositions anyway, and leaves the frame
// buffer alone.
bool FrameWhole(Movie* m, uint32_t k) {
  const uint32_t offset = FrameOffset(m->frameIndex, k);
  const uint32_t length = FrameLength(m->frameIndex, k);
  if (HasAllFrames(m)) {
    const uint64_t end = uint64_t{offset} - FrameOffset(m->frameIndex, 0) + length;
    return end <= m->preloadBytes;
  }
  if (length == 0) return true;
  MovieReader* r = &m->reader;
  uint8_t last;
  return r->ReadStream(r, k, offset + length - 1, &last, 1) == 1;
}

// Fills soundPositions once. False when memory runs out.
bool BuildSoundPositions(Movie* m) {
  if (m->soundPositions) return true;
  const uint64_t bytes = (uint64_t{m->frameCount} + 1) * sizeof(uint64_t);
  if (bytes > kLargestAllocation) return false;
  auto* table = static_cast<uint64_t*>(MemAlloc(static_cast<uint32_t>(bytes)));
  if (!table) return false;
  m->memoryUsed += static_cast<uint32_t>(bytes);
  uint64_t sum = 0;
  if (HasAllFrames(m)) {
    for (uint32_t k = 0; k < m->frameCount; ++k) {
      table[k] = sum;
      sum += PacketTotalInMemory(m, k);
    }
  } else {
    MovieReader* r = &m->reader;
    LockClient(&r->client);
    for (uint32_t k = 0; k < m->frameCount; ++k) {
      table[k] = sum;
      sum += PacketTotalFromFile(m, k);
    }
    // The direct reads moved the device; an emptied ring makes the next stream read start
    // wherever it asks.
    r->SetBuffer(r, m->ringSize ? m->ring : nullptr, m->ringSize, m->size + 8, r->simulatedRate);
    UnlockClient(&r->client);
  }
  table[m->frameCount] = sum;
  m->soundPositions = table;
  return true;
}

// Where the sound of a seek to frame `target` (0-based) comes from: the first frame whose
// packet is decoded (kNone: none before the target) and the decoded bytes dropped before the
// target's time.
struct SoundStart {
  uint32_t firstFrame = kNone;
  uint64_t discard = 0;
};

SoundStart FindSoundStart(const Movie* m, uint32_t target) {
  const uint32_t column2 = m->trackColumn2[m->soundTrack];
  const uint64_t* at = m->soundPositions;
  const uint32_t frames = m->frameCount;
  // The target's time as a byte of the track's decoded sound. Without a frame rate every frame
  // is at time 0 of its own packet.
  uint64_t byte = at[target];
  if (m->fileRateNumerator != 0) {
    const unsigned __int128 sample = static_cast<unsigned __int128>(target) * TrackRate(column2) *
                                     m->fileRateDenominator / m->fileRateNumerator;
    const unsigned __int128 b = sample * TrackChannels(column2) * 2;
    byte = b > ~uint64_t{0} ? ~uint64_t{0} : static_cast<uint64_t>(b);
  }
  SoundStart start;
  // The packet holding that byte: the last frame whose packets begin at or before it.
  const uint32_t holder =
      static_cast<uint32_t>(std::upper_bound(at, at + frames + 1, byte) - at) - 1;
  if (holder >= frames) {  // the sound ends before the target's time
    start.discard = ~uint64_t{0};
    return start;
  }
  // Start one packet earlier, at the last one that has sound, for the cross-fade into it.
  uint32_t first = holder;
  while (first > 0 && at[first - 1] == at[first]) --first;
  first = first > 0 ? first - 1 : holder;
  if (first <= target) {
    start.firstFrame = first;
    start.discard = byte - at[first];
  } else {
    // Sound that lags its frames: the packets after the target bring it.
    start.discard = byte - at[target + 1];
  }
  return start;
}

}  // namespace
}  // namespace vexo::movie

using namespace vexo::movie;

extern "C" {

uint32_t MovieSeek(Movie* m, uint32_t frame) {
  if (!m) {
    MovieSetError(kOutOfRange);
    return 0;
  }
  if (frame < 1 || frame > m->frameCount) {
    MovieSetError(kOutOfRange);
    return 0;
  }
  MovieReader* r = &m->reader;
  const uint32_t target = frame - 1;
  // After the end of a cut file every frame before the cut can still be reached; one past it is
  // refused before anything changes.
  StoreShared(r->mainBusy, 1);
  const bool reachable = FrameWhole(m, target);
  StoreShared(r->mainBusy, 0);
  if (!reachable) {
    MovieSetError(kReadFailed);
    return 0;
  }
  const bool sound = HasSoundTrack(m);
  if (sound && !BuildSoundPositions(m)) {
    MovieSetError("Out of memory.");
    return 0;
  }
  StoreShared(r->mainBusy, 1);

  // The pictures start at the last key frame at or before the frame in front of the target, so
  // that the other picture buffer ends up holding that frame, as playing through leaves it.
  uint32_t from = target;
  if (!m->allKeyFrames) {
    from = target > 0 ? target - 1 : 0;
    while (from > 0 && !FrameIsKey(m->frameIndex, from)) --from;
  }
  if (!FrameIsKey(m->frameIndex, from)) {
    // Only frame 1 can be reached without a key frame: it predicts from the zeroed buffers of
    // a fresh open.
    const uint64_t aligned = uint64_t{m->alignedWidth} * m->alignedHeight;
    const uint64_t picture = aligned + 2 * uint64_t{m->chromaWidth} * m->chromaHeight;
    std::memset(m->pictureA, 0, picture);
    std::memset(m->pictureB, 0, picture);
    if (m->alphaA) std::memset(m->alphaA, 0, aligned);
    if (m->alphaB) std::memset(m->alphaB, 0, aligned);
  }
  // Frame k's picture lands in the buffer playing from frame 1 would put it in.
  m->planeToggle = from & 1;

  SoundStart soundStart;
  if (sound) {
    soundStart = FindSoundStart(m, target);
    RestartSoundEmpty(m);
    m->soundDiscard = soundStart.discard;
  }

  bool complete = true;
  const uint32_t first = std::min(from, soundStart.firstFrame);
  for (uint32_t k = first; k <= target; ++k) {
    FetchFrame(m, k + 1);
    if (m->frameLength != FrameLength(m->frameIndex, k)) {
      complete = false;
      break;
    }
    FrameParts parts;
    FrameSplit(m->frameData, m->frameLength, m->audioTrackCount, m->soundTrack, &parts);
    if (sound && k >= soundStart.firstFrame && parts.packet) {
      DecodeSound(m, parts.packet, parts.packetLength);
      MovieServiceSound(m);
    }
    m->abandonedPlanes = 0;
    if (k >= from && parts.picture) DecodePicture(m, parts, k);
  }

  m->lastFrame = frame;
  StoreShared(m->currentFrame, frame);
  m->decodedFrame = frame;
  // Everything on show changes.
  std::memset(m->changedBlockMask, 1, m->blockCount);
  m->rectCount = kNone;
  m->lastCopySkipped = 0;
  m->consecutiveLate = 0;
  m->clockOrigin = 0;
  m->clockAdjustment = 0;
  m->adjustmentStep = 0;
  m->seekPending = 1;
  StoreShared(r->mainBusy, 0);
  if (!complete) {
    StoreShared(m->readError, 1);
    MovieSetError(kReadFailed);
    return 0;
  }
  // Playing goes on from here, up to the cut if the file has one.
  StoreShared(m->readError, 0);
  if (sound) MovieServiceSound(m);
  return 1;
}

}  // extern "C"
