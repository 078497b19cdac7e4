// The per-frame cycle driven by the caller: MovieWait says when the next frame is due,
// MovieDecodeFrame turns the current frame's bytes into sound in the ring and a picture in the
// buffers, MovieNextFrame fetches the following frame's bytes. Lateness is absorbed by restarting
// the schedule (silent movies) or by shifting the clock back gradually (movies with sound).
#include <algorithm>
#include <cstring>

#include "audio/packet.h"
#include "movie/movie_internal.h"
#include "vexo/container.h"
#include "vexo/runtime.h"

namespace vexo::movie {
namespace {

// Sound is timing the movie only while its channel plays; a channel that would not switch on
// leaves the movie on the silent schedule instead of waiting for it forever.
bool SoundTimed(const Movie* m) {
  return HasSoundTrack(m) && m->soundRunning;
}

void ServiceSoundIfAny(Movie* m) {
  if (HasSoundTrack(m)) MovieServiceSound(m);
}

// One opportunistic top-up of the read-ahead ring, never waiting for the reader worker.
void TopUpReader(Movie* m, bool yieldOnBusy) {
  MovieReader* r = &m->reader;
  if (TryLockClient(&r->client)) {
    r->FillStep(r);
    UnlockClient(&r->client);
  } else if (yieldOnBusy) {
    YieldProcessor();
  }
}

void RecordHistory(Movie* m, uint32_t t0) {
  const MovieReader& r = m->reader;
  const uint32_t values[kHistoryArrays] = {t0,
                                           m->audioTime,
                                           m->videoTime,
                                           m->blitTime,
                                           r.foregroundTime,
                                           LoadShared(r.idleReadTime),
                                           LoadShared(r.backgroundReadTime)};
  for (uint32_t a = 0; a < kHistoryArrays; ++a) {
    uint32_t* h = m->history[a];
    std::memmove(h + 1, h, 4 * (m->historyEntries - 1));
    h[0] = values[a];
  }
}

}  // namespace

// Sound that does not fit the ring is dropped, and a packet that lost sound counts as a skip.
void DecodeSound(Movie* m, const uint8_t* packet, uint32_t length) {
  vexo::audio::PacketBlocks blocks(m->audioDecoder, packet, length);
  bool dropped = false;
  LockClient(&m->soundClient);
  while (blocks.left() > 0) {
    if (m->soundBuffered >= m->soundRingSize) {
      dropped = true;
      break;
    }
    const uint8_t* src;
    uint32_t n;
    if (!blocks.Next(&src, &n)) break;
    // After a seek the sound before the frame's time is decoded only to be dropped.
    const uint32_t discarded = static_cast<uint32_t>(std::min<uint64_t>(n, m->soundDiscard));
    m->soundDiscard -= discarded;
    src += discarded;
    n -= discarded;
    if (n > m->soundRingSize - m->soundBuffered) {
      n = m->soundRingSize - m->soundBuffered;
      dropped = true;
    }
    m->soundBuffered += n;
    const uint32_t tail = static_cast<uint32_t>(m->soundRingEnd - m->soundWrite);
    const uint32_t first = std::min(n, tail);
    std::memcpy(m->soundWrite, src, first);
    std::memcpy(m->soundRingStart, src + first, n - first);
    m->soundWrite = n < tail ? m->soundWrite + n : m->soundRingStart + (n - first);
  }
  UnlockClient(&m->soundClient);
  if (dropped) ++m->soundSkips;
}

void DecodePicture(Movie* m, const FrameParts& parts, uint32_t k) {
  uint8_t* newest = MovieNewestPicture(m);
  uint8_t* other = m->planeToggle ? m->pictureA : m->pictureB;
  uint8_t* newestAlpha = MovieNewestAlpha(m);
  uint8_t* otherAlpha = m->planeToggle ? m->alphaA : m->alphaB;
  m->abandonedPlanes = DecodeFrameVideoChecked(
      other, newest, otherAlpha, newestAlpha, m->changedBlockMask, m->pictureWidth,
      m->pictureHeight, m->alignedWidth, m->alignedHeight, parts.picture, parts.pictureLength,
      FrameIsKey(m->frameIndex, k), m->streamBuffers, m->flags, m->headerFlags);
  m->planeToggle ^= 1;
}

void FetchFrame(Movie* m, uint32_t n) {
  const uint32_t k = n - 1;
  const uint32_t offset = FrameOffset(m->frameIndex, k);
  const uint32_t length = FrameLength(m->frameIndex, k);
  if (HasAllFrames(m)) {
    const uint32_t at = offset - FrameOffset(m->frameIndex, 0);
    m->frameData = m->preload + at;
    m->frameLength = at < m->preloadBytes ? std::min(length, m->preloadBytes - at) : 0;
  } else {
    MovieReader* r = &m->reader;
    m->frameLength = r->ReadStream(r, k, offset, m->frameBuffer, length);
    m->frameData = m->frameBuffer;
  }
}

}  // namespace vexo::movie

using namespace vexo::movie;

extern "C" {

void MovieStartClock(Movie* m) {
  if (m->clockOrigin != 0) return;
  m->clockOrigin = ClockMs();
  m->framesAtOrigin = m->framesDecoded - 1;
}

void MovieReadFrame(Movie* m, uint32_t n) {
  if (!m) return;
  // Frame numbers outside 1 .. frame count would index past the frame index.
  n = std::clamp<uint32_t>(n, 1, m->frameCount);
  ServiceSoundIfAny(m);
  m->lastFrame = m->currentFrame;
  if (n == 1) {
    if (m->soundRunning) {
      // Looping: the sound restarts with the movie.
      MovieSoundOnOff(m, 0);
      MovieSoundOnOff(m, 1);
    }
    m->clockOrigin = 0;
    m->clockAdjustment = 0;
  }
  FetchFrame(m, n);
  m->seekPending = 0;
  ServiceSoundIfAny(m);
  StoreShared(m->currentFrame, n);
}

uint32_t MovieDecodeFrame(Movie* m) {
  if (!m) return 0;
  // A picture a seek decoded is only counted as played: its sound and picture are in place.
  const bool decoded = m->decodedFrame == m->currentFrame;
  if (decoded && !m->seekPending) return 0;
  m->seekPending = 0;
  MovieReader* r = &m->reader;
  StoreShared(r->mainBusy, 1);
  const uint32_t t0 = ClockMs();
  m->decodeStart = t0;
  RecordHistory(m, t0);
  if (m->playbackStart == 0 && m->framesDecoded == 0) {
    // The first frame counts as taking one frame time, so that rates are right from frame 1.
    const uint32_t frameTime =
        m->fileRateNumerator
            ? static_cast<uint32_t>(1000 * uint64_t{m->fileRateDenominator} / m->fileRateNumerator)
            : 0;
    m->history[kHistoryTime][1] = t0 - frameTime;
    StoreShared(r->idleReadTime, 0);
    StoreShared(r->backgroundReadTime, 0);
    m->playbackStart = t0;
  } else {
    ServiceSoundIfAny(m);
  }
  m->frameStartTime = t0;
  m->frameStartRecorded = 1;
  // The movie ends at the first frame that did not arrive whole (the file is cut short, or a
  // read failed), not when the read-ahead meets the end: every complete frame plays.
  if (m->frameLength < FrameLength(m->frameIndex, m->currentFrame - 1))
    StoreShared(m->readError, 1);
  if (m->readError) return 1;

  FrameParts parts{};
  if (!decoded) {
    FrameSplit(m->frameData, m->frameLength, m->audioTrackCount, m->soundTrack, &parts);
    if (HasSoundTrack(m) && parts.packet) DecodeSound(m, parts.packet, parts.packetLength);
  }
  const uint32_t t1 = ClockMs();

  // After a skipped copy the changes of the skipped frames add up until one is converted.
  if (!decoded && !m->lastCopySkipped) std::memset(m->changedBlockMask, 0, m->blockCount);
  if (!HasAllFrames(m) && !LoadShared(r->readingNow) && ReaderFillPercent(r) < 75) {
    TopUpReader(m, !(m->flags & kOpenNoReaderWorker));
  }
  // A frame whose packets overrun it has no picture: the previous one stays on show.
  if (!decoded) m->abandonedPlanes = 0;
  if (parts.picture) DecodePicture(m, parts, m->currentFrame - 1);
  ServiceSoundIfAny(m);
  ++m->framesDecoded;
  m->rectCount = kNone;
  MovieStartClock(m);
  const uint32_t t2 = ClockMs();
  m->decodeEnd = t2;
  m->audioTime += t1 - t0;
  m->videoTime += t2 - t1;
  m->decodedFrame = m->lastFrame = m->currentFrame;
  StoreShared(r->mainBusy, 0);
  return 0;
}

void MovieNextFrame(Movie* m) {
  if (!m) return;
  MovieReader* r = &m->reader;
  // The channel raises the flag inside its operations, which run under the sound lock; it is
  // read under the same lock, held only as long as a feeding pass of the sound worker.
  bool resync = false;
  if (HasSoundTrack(m)) {
    LockClient(&m->soundClient);
    if (m->channel.fellBehind) {
      m->channel.fellBehind = 0;
      // After a read error no more sound comes: what is buffered plays out as it is.
      resync = m->currentFrame >= 2 && m->currentFrame <= m->lastResyncFrame && !m->readError;
    }
    UnlockClient(&m->soundClient);
  }
  if (resync) {
    LockClients(&m->soundClient, &r->client);
    MovieSoundOnOff(m, 0);
    if (!HasAllFrames(m)) {
      while (ReaderFillPercent(r) < 90) {
        const uint32_t got = r->FillStep(r);
        if (got == 0 || got == 0xFFFFFFFFu) break;
      }
    }
    ++m->soundSkips;
    MovieFillSilence(m);
    m->clockOrigin = 0;
    m->clockAdjustment = 0;
    MovieSoundOnOff(m, 1);
    UnlockClient(&r->client);
    UnlockClient(&m->soundClient);
  }
  StoreShared(r->mainBusy, 1);
  ServiceSoundIfAny(m);
  AccountBlitTime(m, ClockMs());
  MovieReadFrame(m, m->currentFrame < m->frameCount ? m->currentFrame + 1 : 1);
  StoreShared(r->mainBusy, 0);
}

uint32_t MovieWait(Movie* m) {
  if (!m) return 0;
  // The first frame, and a frame a seek left, are shown at once.
  if ((m->framesDecoded == 0 || m->seekPending) && !m->paused) return 0;
  if (m->readError) return 0;
  if (m->clockOrigin == 0) MovieStartClock(m);
  ServiceSoundIfAny(m);
  const uint32_t now = ClockMs();
  AccountBlitTime(m, now);
  AccountSlowestFrame(m, now);

  // While the channel is off (it would not switch on) the movie keeps the silent schedule.
  if (!m->paused) {
    if (m->rateNumerator == 0) return 0;
    const uint32_t frames = (m->framesDecoded - m->framesAtOrigin) * 1000;
    uint32_t due = static_cast<uint32_t>(uint64_t{frames} * m->rateDenominator / m->rateNumerator);
    due = static_cast<uint32_t>(uint64_t{due} * m->clockSpeed / 0x10000);
    const int32_t elapsed = static_cast<int32_t>(now - m->clockAdjustment - m->clockOrigin);
    if (int64_t{elapsed} >= int64_t{due}) {
      const uint32_t late = static_cast<uint32_t>(elapsed) - due;
      if (late > m->latenessThreshold) {
        if (!SoundTimed(m)) {
          m->clockOrigin = now;
          m->framesAtOrigin = m->framesDecoded - 1;
        } else {
          // Catch up over about a second instead of rushing the frames out.
          m->clockAdjustment = late;
          m->adjustmentStep =
              static_cast<uint32_t>(uint64_t{late} * m->rateDenominator / m->rateNumerator);
        }
      }
      m->clockAdjustment =
          m->clockAdjustment < m->adjustmentStep ? 0 : m->clockAdjustment - m->adjustmentStep;
      return 0;
    }
  }
  if (!HasAllFrames(m)) TopUpReader(m, false);
  return 1;
}

uint32_t MoviePause(Movie* m, uint32_t pause) {
  if (!m) return 0;
  const uint32_t now = ClockMs();
  AccountBlitTime(m, now);
  AccountSlowestFrame(m, now);
  pause = pause ? 1 : 0;
  if (!pause && m->paused) {
    // The schedule restarts from the resume: no burst of frames to catch up the pause.
    m->clockOrigin = 0;
    m->clockAdjustment = 0;
  }
  m->paused = pause;
  if (HasSoundTrack(m)) {
    LockClient(&m->soundClient);
    m->channel.pause(&m->channel, pause);
    UnlockClient(&m->soundClient);
  }
  m->lastCopySkipped = 0;
  if (m->framesDecoded != 0 && HasSoundTrack(m)) MovieServiceSound(m);
  return m->paused;
}

}  // extern "C"
