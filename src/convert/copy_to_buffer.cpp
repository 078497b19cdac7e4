// CopyToBuffer: the late-frame skip decision, the reader top-up, and the dispatch of each
// destination format to its converter, the packed-YUV front end or the planar copy.
#include <cstring>

#include "convert/converter.h"
#include "convert/copy_planar.h"
#include "convert/tables.h"
#include "vexo/convert.h"
#include "vexo/runtime.h"

namespace vexo::convert {
namespace {

// The reader worker reads this flag for its statistics while the main thread converts.
void SetMainBusy(Movie* m, uint32_t busy) {
  __atomic_store_n(&m->reader.mainBusy, busy, __ATOMIC_RELAXED);
}

// Returns 1 when the frame is late by more than the threshold; sets *skip when its copy is
// to be skipped.
int32_t LateDecision(Movie* m, uint32_t flags, bool* skip) {
  *skip = false;
  if (m->soundTrack == kNoSoundTrack || m->rateNumerator == 0 || m->paused) return 0;
  uint32_t now = ClockMs();
  if (m->clockOrigin == 0) {
    m->clockOrigin = now;
    m->framesAtOrigin = m->framesDecoded - 1;
  }
  uint32_t frames = m->framesDecoded - m->framesAtOrigin;
  uint32_t due = static_cast<uint32_t>(static_cast<uint64_t>(frames) * 1000 * m->rateDenominator /
                                       m->rateNumerator);
  due = static_cast<uint32_t>(static_cast<uint64_t>(due) * m->clockSpeed / 65536);
  uint32_t elapsed = now - m->clockAdjustment - m->clockOrigin;
  if (elapsed < due) {
    // An on-time frame also ends a run of late ones.
    m->consecutiveLate = 0;
    m->lastCopySkipped = 0;
    return 0;
  }
  if (elapsed - due <= m->latenessThreshold) {
    m->consecutiveLate = 0;
    m->lastCopySkipped = 0;
    return 0;
  }
  if (++m->consecutiveLate > 3) {
    // The fourth late frame in a row is converted; its copy is shown, so the changes that
    // accumulated over the skipped frames may be cleared again.
    m->consecutiveLate = 0;
    m->lastCopySkipped = 0;
    return 0;
  }
  if (!((flags | m->flags) & kCopyNeverSkip)) {
    m->lastCopySkipped = 1;
    m->skippedBlits += 1;
    *skip = true;
  }
  return 1;
}

// One top-up read when the read-ahead ring runs below three quarters full.
void TopUpReader(Movie* m) {
  MovieReader& r = m->reader;
  if (m->preload || __atomic_load_n(&r.readingNow, __ATOMIC_RELAXED)) return;
  uint64_t buffered = __atomic_load_n(&r.buffered, __ATOMIC_RELAXED);
  if ((buffered + 1) * 100 / (static_cast<uint64_t>(r.ringSize) + 1) >= 75) return;
  if (!r.tryLock || r.tryLock(&r.client)) {
    if (r.FillStep) r.FillStep(&r);
    if (r.tryLock && r.unlock) r.unlock(&r.client);
  } else if (!(m->flags & kOpenNoReaderWorker) && r.yield) {
    r.yield();
  }
}

// Packed YUV writes whole pixel pairs: a 4-byte aligned destination, even x and width.
void ConvertPackedYuv(Family f, const FrameArgs& in, const uint8_t* mask, uint32_t maskStride) {
  FrameArgs a = in;
  uint32_t shift = (reinterpret_cast<uintptr_t>(a.dest) & 3) == 2 ? 1 : 0;
  uint32_t x = a.x + shift;  // x from the aligned address
  if ((x & 1) && a.width) {
    ++x;
    --a.width;
  }
  a.width &= ~1u;
  a.x = x - shift;
  if (a.width == 0 || a.height == 0) return;
  if (mask) {
    ConvertChangedBlocks(a, mask, maskStride, Descriptor(f));
  } else {
    ConvertFrame(a, 0, 0, Descriptor(f));
  }
}

}  // namespace
}  // namespace vexo::convert

extern "C" int32_t CopyToBuffer(Movie* movie, void* dest, int32_t destPitch, uint32_t destHeight,
                                uint32_t x, uint32_t y, uint32_t flags) {
  using namespace vexo::convert;
  if (!movie || !dest) return 0;
  // The movie's display option, grayscale and red/blue exchange hold for every copy.
  flags |= movie->flags & (kCopyOptionMask | kCopyGrayscale | kCopySwapRedBlue);
  SetMainBusy(movie, 1);
  uint32_t format = flags & kCopyFormatMask;
  InitColourTables(static_cast<int32_t>(format));

  uint8_t* base = static_cast<uint8_t*>(dest);
  if (destPitch < 0) {
    // Bottom-up buffer: start at the row that takes the picture's top line.
    base += (static_cast<int64_t>(destHeight) - y - 1) * -static_cast<int64_t>(destPitch);
    y = 0;
  }

  bool skip = false;
  int32_t result = LateDecision(movie, flags, &skip);
  if (skip) {
    SetMainBusy(movie, 0);
    return 1;
  }
  TopUpReader(movie);
  movie->lastCopyFlags = flags;

  const uint8_t* planes = MovieNewestPicture(movie);
  const uint8_t* alpha = MovieNewestAlpha(movie);
  const uint8_t* mask = nullptr;
  if (!(flags & kCopyWholeFrame) && movie->changedBlockMask &&
      std::memchr(movie->changedBlockMask, 0, movie->blockCount)) {
    mask = movie->changedBlockMask;
  }
  FrameArgs a{base,
              x,
              y,
              destPitch,
              planes,
              movie->pictureWidth,
              movie->pictureHeight,
              movie->alignedWidth,
              movie->alignedHeight,
              flags,
              nullptr};
  if (!planes) format = 0;

  Family family = kFamilyCount;
  switch (format) {
    case 1:
      family = kBgr24;
      break;
    case 2:
      family = kRgb24;
      break;
    case 3:
      family = kBgr0;
      break;
    case 4:
      family = kRgb0;
      break;
    case 5:
      family = alpha ? kBgra : kBgr0;
      break;
    case 6:
      family = alpha ? kRgba : kRgb0;
      break;
    case 7:
      family = alpha ? kPacked16A4 : kPacked16;
      break;
    case 8:
      family = alpha ? kPacked16A1 : kPacked16;
      break;
    case 9:
    case 10:
    case 11:
    case 12:
      family = kPacked16;
      break;
    case 13:
      ConvertPackedYuv(kYuy2, a, mask, movie->blocksAcross);
      break;
    case 14:
      ConvertPackedYuv(kUyvy, a, mask, movie->blocksAcross);
      break;
    case 15:
      // A bottom-up planar buffer has no place for its chroma planes: nothing is written.
      if (destPitch >= 0) CopyPlanar(a, destHeight);
      break;
    default:
      break;
  }
  if (family != kFamilyCount) {
    if (family == kBgra || family == kRgba || family == kPacked16A4 || family == kPacked16A1)
      a.alpha = alpha;
    if (mask) {
      ConvertChangedBlocks(a, mask, movie->blocksAcross, Descriptor(family));
    } else {
      ConvertFrame(a, 0, 0, Descriptor(family));
    }
  }
  SetMainBusy(movie, 0);
  return result;
}
