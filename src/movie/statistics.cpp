// Where playback time goes: the whole-playback summary and the statistics of the last second
// or so of frames, drawn from the movie's counters, its history arrays and its reader's counters.
#include <algorithm>
#include <cstring>

#include "movie/movie_internal.h"
#include "vexo/container.h"
#include "vexo/runtime.h"

namespace vexo::movie {
namespace {

uint32_t Since(const Movie* m, HistoryArray a, uint32_t w) {
  return m->history[a][0] - m->history[a][w];
}

void AccountAll(Movie* m) {
  const uint32_t t = ClockMs();
  AccountBlitTime(m, t);
  AccountSlowestFrame(m, t);
}

}  // namespace

void AccountBlitTime(Movie* m, uint32_t now) {
  if (m->decodeEnd == 0) return;
  m->blitTime += now - m->decodeEnd;
  m->decodeEnd = 0;
}

// The frame number is read now, after the caller may have moved on to the next frame.
void AccountSlowestFrame(Movie* m, uint32_t now) {
  if (!m->frameStartRecorded) return;
  m->frameStartRecorded = 0;
  const uint32_t d = now - m->frameStartTime;
  if (d > m->slowestTime) {
    m->secondSlowestTime = m->slowestTime;
    m->secondSlowestFrame = m->slowestFrame;
    m->slowestTime = d;
    m->slowestFrame = m->currentFrame;
  } else if (d > m->secondSlowestTime) {
    m->secondSlowestTime = d;
    m->secondSlowestFrame = m->currentFrame;
  }
}

}  // namespace vexo::movie

using namespace vexo::movie;

extern "C" {

void MovieGetSummary(Movie* m, PlaybackSummary* s) {
  if (!m || !s) return;
  AccountAll(m);
  std::memset(s, 0, sizeof *s);
  const MovieReader& r = m->reader;
  s->width = m->width;
  s->height = m->height;
  s->totalTime = ClockMs() - m->playbackStart;
  s->fileRateNumerator = m->fileRateNumerator;
  s->fileRateDenominator = m->fileRateDenominator;
  s->playedRateNumerator = m->rateNumerator;
  s->playedRateDenominator = m->rateDenominator;
  s->openTime = m->openTime;
  s->frames = m->frameCount;
  s->framesPlayed = m->framesDecoded;
  s->skippedFrames = 0;  // every frame is decoded; lateness shows in skipped blits
  s->skippedBlits = m->skippedBlits;
  s->soundSkips = m->soundSkips;
  s->blitTime = m->blitTime;
  s->readTime = r.foregroundTime;
  s->videoTime = m->videoTime;
  s->audioTime = m->audioTime;
  s->idleReadTime = LoadShared(r.idleReadTime);
  s->backgroundReadTime = LoadShared(r.backgroundReadTime);
  s->deviceSpeed = Saturate32(uint64_t{LoadShared(r.deviceBytes)} * 1000 /
                              (uint64_t{LoadShared(r.deviceTime)} + 1));
  s->slowestFrameTime = m->slowestTime;
  s->secondSlowestFrameTime = m->secondSlowestTime;
  s->slowestFrameNumber = m->slowestFrame;
  s->secondSlowestFrameNumber = m->secondSlowestFrame;
  // An index check lets the first frame start at most 8 bytes past the size field.
  const uint64_t frameBytes =
      m->size > FrameOffset(m->frameIndex, 0) ? m->size - FrameOffset(m->frameIndex, 0) : 0;
  s->averageDataRate = Saturate32(frameBytes * m->fileRateNumerator /
                                  (uint64_t{m->fileRateDenominator} * m->frameCount));
  s->averageFrameSize = static_cast<uint32_t>(frameBytes / m->frameCount);
  s->memoryUsed = m->memoryUsed;
  s->inputMemory = r.ringSize;
  s->highestInputMemory = LoadShared(r.highestFill);
  s->peakDataRate = m->peakDataRate;
  s->peakFrame = m->peakWindowStart + 1;
}

void MovieGetRealtime(Movie* m, RealtimeStats* s, uint32_t frames) {
  if (!m || !s) return;
  AccountAll(m);
  // The arrays hold historyEntries (at least 2) entries, so there is always a window of 1.
  const uint32_t entries = m->historyEntries;
  uint32_t w = frames == 0 || frames >= entries ? entries - 1 : frames;
  if (w > m->currentFrame) w = std::max<uint32_t>(m->currentFrame - 1, 1);
  const MovieReader& r = m->reader;
  s->frame = m->lastFrame;
  s->rateNumerator = m->rateNumerator;
  s->rateDenominator = m->rateDenominator;
  s->window = w;
  s->elapsed = std::max<uint32_t>(Since(m, kHistoryTime, w), 1);
  s->video = Since(m, kHistoryVideo, w);
  s->audio = Since(m, kHistoryAudio, w);
  s->read = Since(m, kHistoryForeground, w);
  s->idleRead = Since(m, kHistoryIdle, w);
  s->backgroundRead = Since(m, kHistoryBackground, w);
  s->blit = Since(m, kHistoryBlit, w);
  s->fillTarget = LoadShared(r.fillTarget);
  s->buffered = LoadShared(r.buffered);
  // Entries as stored: a key bit may make a stretch of empty frames read as -1 bytes.
  const uint32_t newest = m->frameIndex[m->currentFrame],
                 oldest = m->frameIndex[m->currentFrame - w];
  const uint64_t bytes = newest > oldest ? newest - oldest : 0;
  s->dataRate = Saturate32(bytes * m->fileRateNumerator / (uint64_t{m->fileRateDenominator} * w));
}

}  // extern "C"
