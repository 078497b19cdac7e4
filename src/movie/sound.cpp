// Feeding the sound channel from the movie's sound ring, switching it off and on, and the
// silence put in front of the sound when it starts in the middle of the movie. The ring always
// holds 16-bit samples; an 8-bit channel gets each sample's high byte, offset to unsigned.
// Every touch of the ring or the channel holds the movie's sound-client lock.
#include <algorithm>
#include <cstring>

#include "movie/movie_internal.h"

namespace vexo::movie {
namespace {

// Copies `bytes` ring bytes from the read pointer, wrapping at the ring end.
void CopyFromRing(Movie* m, uint8_t* out, uint32_t bytes) {
  const uint32_t tail = static_cast<uint32_t>(m->soundRingEnd - m->soundRead);
  const uint32_t first = std::min(bytes, tail);
  std::memcpy(out, m->soundRead, first);
  std::memcpy(out + first, m->soundRingStart, bytes - first);
  m->soundRead = bytes < tail ? m->soundRead + bytes : m->soundRingStart + (bytes - first);
}

// Two ring bytes (one little-endian sample) per output byte, wrapping at the ring end.
void CopyFromRingTo8Bit(Movie* m, uint8_t* out, uint32_t samples) {
  uint8_t* p = m->soundRead;
  for (uint32_t i = 0; i < samples; ++i) {
    if (++p == m->soundRingEnd) p = m->soundRingStart;  // the high byte
    out[i] = static_cast<uint8_t>(*p + 128);
    if (++p == m->soundRingEnd) p = m->soundRingStart;
  }
  m->soundRead = p;
}

void EmptyRing(Movie* m) {
  m->soundWrite = m->soundRead = m->soundRingStart;
  m->soundBuffered = 0;
}

}  // namespace

void RestartSoundEmpty(Movie* m) {
  if (!HasSoundTrack(m)) return;
  LockClient(&m->soundClient);
  SoundChannel* ch = &m->channel;
  if (ch->onOff) {
    ch->onOff(ch, 0);
    m->soundRunning = ch->onOff(ch, 1) != 0;
    // A paused movie keeps its channel paused.
    if (m->paused) ch->pause(ch, 1);
  }
  ch->fellBehind = 0;
  EmptyRing(m);
  AudioDecoderReset(m->audioDecoder);
  m->soundDiscard = 0;
  UnlockClient(&m->soundClient);
}

}  // namespace vexo::movie

using namespace vexo::movie;

extern "C" {

void MovieServiceSound(Movie* m) {
  SoundChannel* ch = &m->channel;
  if (!ch->ready || !TryLockClient(&m->soundClient)) return;
  while (ch->ready(ch)) {
    // Small remainders wait for more, except near the end, or after a read error, where
    // everything left goes out.
    const bool moreToCome =
        LoadShared(m->currentFrame) <= m->lastResyncFrame && !LoadShared(m->readError);
    if (m->soundBuffered <= ch->blockInputBytes && (moreToCome || m->soundBuffered == 0)) {
      break;
    }
    uint8_t* area;
    uint32_t size;
    if (!ch->getBuffer(ch, &area, &size)) break;
    if (m->eightBitOutput) {
      // Whole samples only; a lone odd byte waits for its partner.
      const uint32_t samples = std::min<uint64_t>(size, m->soundBuffered / 2);
      if (samples == 0) break;
      m->soundBuffered -= 2 * samples;
      CopyFromRingTo8Bit(m, area, samples);
      ch->submit(ch, samples);
    } else {
      const uint32_t bytes = std::min(size, m->soundBuffered);
      if (bytes == 0) break;
      m->soundBuffered -= bytes;
      CopyFromRing(m, area, bytes);
      ch->submit(ch, bytes);
    }
  }
  UnlockClient(&m->soundClient);
}

uint32_t MovieSoundOnOff(Movie* m, uint32_t on) {
  if (!m || !HasSoundTrack(m) || !m->channel.onOff) return 0;
  LockClient(&m->soundClient);
  const uint32_t r = m->channel.onOff(&m->channel, on);
  if (r == 0 && m->soundRunning) {
    EmptyRing(m);
    m->soundRunning = 0;
  } else if (r != 0 && !m->soundRunning) {
    // Sound starting mid-movie gets a preroll of silence, so that it plays in step with a clock
    // that restarts now.
    if (m->currentFrame != 1 && m->currentFrame != m->indexFrameCount) {
      std::memset(m->soundRingStart, 0, m->prerollBytes);
      m->soundBuffered = m->prerollBytes;
      m->soundWrite = m->soundRingStart + m->prerollBytes;
      if (m->soundWrite == m->soundRingEnd) m->soundWrite = m->soundRingStart;
      m->soundRead = m->soundRingStart;
    }
    m->soundRunning = 1;
    m->clockOrigin = 0;
    m->clockAdjustment = 0;
  }
  UnlockClient(&m->soundClient);
  return r;
}

uint32_t MovieSoundLeft(Movie* m) {
  if (!m || !HasSoundTrack(m) || !m->channel.ready) return 0;
  SoundChannel* ch = &m->channel;
  MovieServiceSound(m);
  LockClient(&m->soundClient);
  // The ring's bytes as the channel takes them; a lone byte of an 8-bit channel is never sent.
  const uint32_t waiting = m->eightBitOutput ? m->soundBuffered / 2 : m->soundBuffered;
  const uint64_t held = ch->pending ? ch->pending(ch, waiting == 0) : 0;
  UnlockClient(&m->soundClient);
  const uint64_t perSecond = uint64_t{ch->rate} * ch->bits / 8 * ch->channels;
  if (perSecond == 0) return 0;
  const uint64_t ms = ((waiting + held) * 1000 + perSecond - 1) / perSecond;
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms);
}

uint32_t MovieFillSilence(Movie* m) {
  if (!m || !HasSoundTrack(m)) return 0;
  LockClient(&m->soundClient);
  uint32_t gap = 0;
  if (m->soundBuffered < m->prerollBytes) {
    // The silence goes in front of what is still buffered.
    gap = m->prerollBytes - m->soundBuffered;
    const uint32_t head = static_cast<uint32_t>(m->soundRead - m->soundRingStart);
    if (gap <= head) {
      m->soundRead -= gap;
      std::memset(m->soundRead, 0, gap);
    } else {
      std::memset(m->soundRingStart, 0, head);
      m->soundRead = m->soundRingEnd - (gap - head);
      std::memset(m->soundRead, 0, gap - head);
    }
    m->soundBuffered += gap;
  }
  UnlockClient(&m->soundClient);
  return gap;
}

}  // extern "C"
