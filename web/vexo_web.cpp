// The engine's calls for the page and the node tests: open a movie held in memory, its facts,
// each frame decoded and converted into 32-bit RGBA, seeking, a track's PCM (whole, or frame by
// frame as the frames come in), and the running figures of the statistics line. Every function
// is plain C over numbers and addresses of the module's memory, so that vexo.js can call it
// without glue of its own.
#include <emscripten/emscripten.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/packet.h"
#include "vexo/audio.h"
#include "vexo/container.h"
#include "vexo/convert.h"
#include "vexo/movie.h"
#include "vexo/runtime.h"

namespace {

// An open movie and the caller's bytes it plays from (kept until close).
struct WebMovie {
  Movie* movie = nullptr;
  uint8_t* bytes = nullptr;
  uint32_t length = 0;
  uint32_t flags = 0;
  std::vector<uint8_t> pcm;
};

// One track's decoder for a movie that comes in pieces (vw_sound_open).
struct WebSound {
  AudioDecoder* decoder;
  uint32_t position;
  std::vector<uint8_t> pcm;
};

const char* g_error = "";

Movie* Open(WebMovie* w) {
  return MovieOpen(w->bytes, w->flags);
}

}  // namespace

extern "C" {

// Takes ownership of `bytes` (from malloc). Null on failure, with vw_error telling why.
EMSCRIPTEN_KEEPALIVE WebMovie* vw_open(uint8_t* bytes, uint32_t length) {
  g_error = "";
  MovieHeader header;
  if (!bytes || !MovieHeaderParse(bytes, length, &header)) {
    std::free(bytes);
    g_error = kMessageNotVexo;
    return nullptr;
  }
  // A movie in memory is trusted to hold all that its size field says: a cut one is refused
  // here rather than read past its end.
  if (static_cast<uint64_t>(header.size) + 8 > length) {
    std::free(bytes);
    g_error = "The movie is cut short: it ends before its size field says.";
    return nullptr;
  }
  auto* w = new WebMovie;
  w->bytes = bytes;
  w->length = length;
  w->flags = kOpenMemory | kOpenAlpha | kOpenNeverSkip | kOpenNoReaderWorker;
  w->movie = Open(w);
  if (!w->movie) {
    g_error = MovieLastError();
    std::free(bytes);
    delete w;
    return nullptr;
  }
  return w;
}

EMSCRIPTEN_KEEPALIVE const char* vw_error(void) {
  return g_error;
}

EMSCRIPTEN_KEEPALIVE void vw_close(WebMovie* w) {
  if (!w) return;
  if (w->movie) MovieClose(w->movie);
  std::free(w->bytes);
  delete w;
}

// 0 width, 1 height, 2 frames, 3 rate numerator, 4 rate denominator, 5 tracks, 6 alpha,
// 7 current frame (1-based), 8 read error.
EMSCRIPTEN_KEEPALIVE uint32_t vw_fact(const WebMovie* w, uint32_t which) {
  const Movie* m = w->movie;
  switch (which) {
    case 0:
      return m->width;
    case 1:
      return m->height;
    case 2:
      return m->frameCount;
    case 3:
      return m->rateNumerator;
    case 4:
      return m->rateDenominator;
    case 5:
      return m->audioTrackCount;
    case 6:
      return m->alphaA != nullptr;
    case 7:
      return m->currentFrame;
    case 8:
      return m->readError;
    default:
      return 0;
  }
}

// Converts the decoded current frame whole into rgba (width x height x 4 bytes): red, green,
// blue, and alpha (255 without an alpha plane).
EMSCRIPTEN_KEEPALIVE void vw_convert(WebMovie* w, uint8_t* rgba) {
  Movie* m = w->movie;
  const bool alpha = m->alphaA != nullptr;
  const uint32_t code = alpha ? kFormatRGBA32 : kFormatRGB32;
  CopyToBuffer(m, rgba, static_cast<int32_t>(m->width * 4), m->height, 0, 0,
               code | kCopyWholeFrame | kCopyNeverSkip);
  if (!alpha) {
    // Whole pixels at a time (the buffer comes from malloc, so aligned): the compiler makes
    // this a vector loop, where a byte at every fourth place stays a byte loop.
    auto* pixels = reinterpret_cast<uint32_t*>(rgba);
    const size_t n = static_cast<size_t>(m->width) * m->height;
    for (size_t i = 0; i < n; ++i) pixels[i] |= 0xFF000000u;
  }
}

// Decodes the current frame and, when rgba is not null, converts it (vw_convert). A frame
// that will not be shown is only decoded: the next picture builds on it. 1 on success; 0 when
// the frame's data could not be read or decoded (vw_error tells).
EMSCRIPTEN_KEEPALIVE uint32_t vw_decode(WebMovie* w, uint8_t* rgba) {
  if (MovieDecodeFrame(w->movie) != 0) {
    g_error = "The movie could not be read to its end.";
    return 0;
  }
  if (rgba) vw_convert(w, rgba);
  return 1;
}

// Moves on to the next frame; 0 at the last one.
EMSCRIPTEN_KEEPALIVE uint32_t vw_next(WebMovie* w) {
  Movie* m = w->movie;
  if (m->currentFrame >= m->frameCount) return 0;
  MovieNextFrame(m);
  return 1;
}

// Makes `frame` (1-based) the current frame, not yet decoded. 1, or 0 out of range.
EMSCRIPTEN_KEEPALIVE uint32_t vw_seek(WebMovie* w, uint32_t frame) {
  Movie* m = w->movie;
  if (frame < 1 || frame > m->frameCount) {
    g_error = "No such frame.";
    return 0;
  }
  if (!MovieSeek(m, frame)) {
    g_error = MovieLastError();
    return 0;
  }
  return 1;
}

// Where frame k (0-based) lies in the movie: 0 its offset, 1 its length, 2 whether it is a key
// frame. 0 past the last frame. The page fetches a movie in pieces by these.
EMSCRIPTEN_KEEPALIVE uint32_t vw_frame(const WebMovie* w, uint32_t k, uint32_t which) {
  const Movie* m = w->movie;
  if (k >= m->frameCount) return 0;
  switch (which) {
    case 0:
      return FrameOffset(m->frameIndex, k);
    case 1:
      return FrameLength(m->frameIndex, k);
    case 2:
      return FrameIsKey(m->frameIndex, k);
    default:
      return 0;
  }
}

// Track facts by position: 0 rate, 1 channels, 2 ID, 3 playable.
EMSCRIPTEN_KEEPALIVE uint32_t vw_track(const WebMovie* w, uint32_t position, uint32_t which) {
  const Movie* m = w->movie;
  if (position >= m->audioTrackCount) return 0;
  const uint32_t format = m->trackColumn2[position];
  switch (which) {
    case 0:
      return TrackRate(format);
    case 1:
      return TrackChannels(format);
    case 2:
      return m->trackColumn3[position];
    case 3:
      return TrackPlayable(format);
    default:
      return 0;
  }
}

}  // extern "C"

namespace {

// Appends frame k's (0-based) sound of the track at `position` to pcm, its packet decoded as
// the movie core takes it. Nothing when the frame lies past the bytes at hand.
void AppendFrameSound(const WebMovie* w, AudioDecoder* decoder, uint32_t position, uint32_t k,
                      std::vector<uint8_t>* pcm) {
  const Movie* m = w->movie;
  const uint32_t offset = FrameOffset(m->frameIndex, k), length = FrameLength(m->frameIndex, k);
  if (static_cast<uint64_t>(offset) + length > w->length) return;
  FrameParts parts;
  FrameSplit(w->bytes + offset, length, m->audioTrackCount, position, &parts);
  vexo::audio::PacketBlocks blocks(decoder, parts.packet, parts.packetLength);
  const uint8_t* p;
  uint32_t bytes;
  while (blocks.Next(&p, &bytes)) pcm->insert(pcm->end(), p, p + bytes);
}

bool TrackDecodable(const Movie* m, uint32_t position) {
  if (position < m->audioTrackCount && TrackPlayable(m->trackColumn2[position])) return true;
  g_error = "The track is not coded for the audio decoder.";
  return false;
}

AudioDecoder* MakeDecoder(const Movie* m, uint32_t position) {
  const uint32_t format = m->trackColumn2[position];
  AudioDecoder* decoder = AudioDecoderCreate(TrackRate(format), TrackChannels(format), 1);
  if (!decoder) g_error = "Out of memory.";
  return decoder;
}

}  // namespace

extern "C" {

// Decodes the whole track at `position`, every frame's packet as the movie core takes it (its
// output byte count, then blocks while it lasts), into 16-bit interleaved PCM. Returns the
// address of the samples (valid until the next call or close) and sets *bytes; null when the
// track cannot be decoded.
EMSCRIPTEN_KEEPALIVE const uint8_t* vw_track_pcm(WebMovie* w, uint32_t position, uint32_t* bytes) {
  *bytes = 0;
  const Movie* m = w->movie;
  if (!TrackDecodable(m, position)) return nullptr;
  AudioDecoder* decoder = MakeDecoder(m, position);
  if (!decoder) return nullptr;
  w->pcm.clear();
  for (uint32_t k = 0; k < m->frameCount; ++k) AppendFrameSound(w, decoder, position, k, &w->pcm);
  MemFree(decoder);
  const uint32_t channels = TrackChannels(m->trackColumn2[position]);
  w->pcm.resize(w->pcm.size() - w->pcm.size() % (2 * channels));
  *bytes = static_cast<uint32_t>(w->pcm.size());
  return w->pcm.data();
}

// A track's sound decoded frame by frame, for a movie whose bytes come in pieces: each frame's
// packet is decoded once its frame is in, in the order of the frames, one decoder carrying the
// cross-fade from each packet into the next. Null when the track cannot be decoded.
EMSCRIPTEN_KEEPALIVE WebSound* vw_sound_open(WebMovie* w, uint32_t position) {
  const Movie* m = w->movie;
  if (!TrackDecodable(m, position)) return nullptr;
  AudioDecoder* decoder = MakeDecoder(m, position);
  if (!decoder) return nullptr;
  return new WebSound{decoder, position, {}};
}

// The PCM of frame k's (0-based) packet, decoded after those handed to this decoder before:
// its address (valid until the next call) and *bytes (0 for a frame without sound).
EMSCRIPTEN_KEEPALIVE const uint8_t* vw_sound_frame(WebMovie* w, WebSound* s, uint32_t k,
                                                   uint32_t* bytes) {
  s->pcm.clear();
  if (k < w->movie->frameCount) AppendFrameSound(w, s->decoder, s->position, k, &s->pcm);
  *bytes = static_cast<uint32_t>(s->pcm.size());
  return s->pcm.data();
}

EMSCRIPTEN_KEEPALIVE void vw_sound_close(WebSound* s) {
  if (!s) return;
  MemFree(s->decoder);
  delete s;
}

// The running figures of the last `frames` frames (0: the movie's own window), as the
// RealtimeStats record: 14 numbers.
EMSCRIPTEN_KEEPALIVE void vw_realtime(WebMovie* w, uint32_t* out, uint32_t frames) {
  RealtimeStats stats;
  MovieGetRealtime(w->movie, &stats, frames);
  static_assert(sizeof stats == 14 * sizeof(uint32_t));
  std::memcpy(out, &stats, sizeof stats);
}

}  // extern "C"
