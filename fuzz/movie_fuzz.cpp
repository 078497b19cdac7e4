// Opens the input as a movie and plays all of it: every frame's picture and the chosen track's
// sound, each frame converted, then a loop back to frame 1. The first frame is converted into
// every destination format, the others into the two formats the input chooses.
//
// Input: 7 bytes that choose how the movie is opened and shown, then the movie.
//   byte 0  bits 0-2  display option of the open flags (0 = the header's)
//           bit 3     open in grayscale
//           bit 4     leave the alpha flag out of the open flags
//           bit 5     play the track whose ID is bytes 3-6
//           bit 6     stream from a descriptor instead of memory: a movie shorter than its
//                     size field is then a file cut off before its end
//           bit 7     no background reader worker
//   byte 1  bit 0     plain conversion (no SIMD)
//           bit 1     exchange red and blue
//           bit 2     grayscale conversion
//           bit 3     bottom-up destination (negative pitch)
//           bits 4-5  picture at x = 3, at y = 1 in the destination
//           bit 6     whole frames on odd frames and changed blocks on even ones (else the
//                     other way round)
//   byte 2  the two destination formats of the frames after the first (low and high nibble)
// A memory movie is handed over in a block of exactly its size field + 8 bytes, completed
// with zeros when the input is shorter: the caller of a memory open owns the whole movie.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexo/container.h"
#include "vexo/convert.h"
#include "vexo/movie.h"
#include "vexo/runtime.h"

namespace {

constexpr size_t kSelectorBytes = 7;

// Caps that keep one run short and its allocations small.
constexpr uint64_t kMaxMovieBytes = 4u << 20;
constexpr uint32_t kMaxSide = 256;
constexpr uint64_t kMaxPixelsPlayed = 1u << 20;  // frame count x aligned area
constexpr uint32_t kMaxHistory = 1000;
constexpr uint32_t kMaxSoundRing = 1u << 20;

// A sound device that takes whatever it is offered at once, so that every packet of the played
// track is decoded. Its buffer is a block of its own, so an overrun shows.
constexpr uint32_t kDeviceBytes = 1000;

// The buffer's address is kept in the first word of the channel's state.
uint8_t* DeviceBuffer(SoundChannel* ch) {
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(ch->state[0]));
}
void SetDeviceBuffer(SoundChannel* ch, uint8_t* buffer) {
  ch->state[0] = reinterpret_cast<uintptr_t>(buffer);
}
uint32_t SinkReady(SoundChannel* ch) {
  return ch->active;
}
uint32_t SinkGetBuffer(SoundChannel* ch, uint8_t** data, uint32_t* size) {
  *data = DeviceBuffer(ch);
  *size = kDeviceBytes;
  return 1;
}
uint32_t SinkSubmit(SoundChannel*, uint32_t bytes) {
  return bytes <= kDeviceBytes;
}
void SinkLevel(SoundChannel*, uint32_t) {}
uint32_t SinkPause(SoundChannel*, uint32_t on) {
  return on;
}
uint32_t SinkOnOff(SoundChannel* ch, uint32_t on) {
  ch->active = on ? 1 : 0;
  return 1;
}
void SinkClose(SoundChannel* ch) {
  std::free(DeviceBuffer(ch));
  SetDeviceBuffer(ch, nullptr);
}
uint32_t SinkOpen(SoundChannel* ch, uint32_t rate, uint32_t bits, uint32_t channels, uint32_t,
                  Movie*) {
  std::memset(ch, 0, sizeof *ch);
  SetDeviceBuffer(ch, static_cast<uint8_t*>(std::malloc(kDeviceBytes)));
  ch->ready = SinkReady;
  ch->getBuffer = SinkGetBuffer;
  ch->submit = SinkSubmit;
  ch->setVolume = SinkLevel;
  ch->setPan = SinkLevel;
  ch->pause = SinkPause;
  ch->onOff = SinkOnOff;
  ch->close = SinkClose;
  ch->blockInputBytes = bits == 8 ? 2 * 256 : 256;
  ch->active = 1;
  ch->rate = rate;
  ch->bits = bits;
  ch->channels = channels;
  return 1;
}
SoundChannelOpen SinkSystem(uint32_t) {
  return SinkOpen;
}

uint32_t Load32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24;
}

// Whether the header asks for more than a short run may spend.
bool TooBig(const uint8_t* movie, uint64_t bytes) {
  MovieHeader h;
  if (!MovieHeaderParse(movie, kMovieHeaderSize, &h)) return false;  // refused at once
  if (h.width > kMaxSide || h.height > kMaxSide) return true;
  if (MovieHistoryLength(h.rateNumerator, h.rateDenominator) > kMaxHistory) return true;
  if (h.largestFrameSize > bytes) return true;
  PictureSizes s;
  PictureSizesCompute(h.width, h.height, &s);
  if (uint64_t{h.frameCount} * s.alignedWidth * s.alignedHeight > kMaxPixelsPlayed) return true;
  const uint64_t tracks = std::min<uint64_t>(h.audioTrackCount, (bytes - kMovieHeaderSize) / 12);
  for (uint64_t t = 0; t < tracks; ++t) {
    if (Load32(movie + kMovieHeaderSize + 4 * t) > kMaxSoundRing) return true;
  }
  return false;
}

uint32_t BytesPerPixel(uint32_t format) {
  static constexpr uint8_t kBytes[16] = {4, 3, 3, 4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 1};
  return kBytes[format];
}

// A destination of exactly the size the format needs for the display size at (x, y), so that
// any write past it shows; kept for the whole movie.
struct Destination {
  std::vector<uint8_t> bytes;
  int32_t pitch = 0;
  uint32_t height = 0;
};

Destination MakeDestination(const Movie* m, uint32_t format, uint32_t x, uint32_t y,
                            bool bottomUp) {
  Destination d;
  const uint32_t width = m->width + x;
  d.height = m->height + y;
  const uint32_t pitch = width * BytesPerPixel(format);
  size_t bytes = size_t{pitch} * d.height;
  // The planar layout has no bottom-up form (it writes nothing then): it is tried upright.
  if (format == kFormatYV12) bytes += 2 * size_t{pitch / 2} * (d.height / 2);
  d.bytes.resize(std::max<size_t>(bytes, 1));
  // A bottom-up buffer is passed by its lowest address, like any other.
  d.pitch = bottomUp && format != kFormatYV12 ? -static_cast<int32_t>(pitch)
                                              : static_cast<int32_t>(pitch);
  return d;
}

void Play(Movie* m, const uint8_t* selector) {
  const uint8_t s = selector[1];
  uint32_t copyFlags = 0;
  if (s & 1) copyFlags |= kCopyNoSimd;
  if (s & 2) copyFlags |= kCopySwapRedBlue;
  if (s & 4) copyFlags |= kCopyGrayscale;
  const bool bottomUp = s & 8;
  const uint32_t x = (s >> 4) & 1 ? 3 : 0, y = (s >> 5) & 1 ? 1 : 0;
  const uint32_t wholeParity = (s >> 6) & 1;
  const uint32_t chosen[2] = {selector[2] & 15u, uint32_t{selector[2]} >> 4};
  Destination destinations[16];
  for (uint32_t format = 0; format < 16; ++format)
    destinations[format] = MakeDestination(m, format, x, y, bottomUp);

  // Every frame, then frame 1 again after the loop back.
  for (uint32_t shown = 0; shown <= m->frameCount; ++shown) {
    MovieWait(m);
    if (MovieDecodeFrame(m) != 0) break;  // read error: the picture stays
    const uint32_t flags = copyFlags | ((shown & 1) == wholeParity ? kCopyWholeFrame : 0);
    for (uint32_t i = 0; i < (shown == 0 ? 16u : 2u); ++i) {
      const uint32_t format = shown == 0 ? i : chosen[i];
      Destination& d = destinations[format];
      CopyToBuffer(m, d.bytes.data(), d.pitch, d.height, x, y, flags | format);
    }
    MovieGetRects(m, shown & 1 ? 0x8000000 : 0);
    MovieNextFrame(m);
  }
  PlaybackSummary summary;
  MovieGetSummary(m, &summary);
  RealtimeStats stats;
  MovieGetRealtime(m, &stats, 0);
  MovieGetRealtime(m, &stats, m->frameCount);
  MoviePause(m, 1);
  MoviePause(m, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = MovieSetSoundSystem(SinkSystem, 0);
  (void)installed;

  if (size < kSelectorBytes) return 0;
  const uint8_t* selector = data;
  data += kSelectorBytes;
  size -= kSelectorBytes;
  uint8_t header[kMovieHeaderSize] = {};
  std::memcpy(header, data, std::min<size_t>(size, sizeof header));
  const uint64_t movieBytes =
      std::max<uint64_t>(uint64_t{Load32(header + 4)} + 8, kMovieHeaderSize);
  if (movieBytes > kMaxMovieBytes) return 0;

  // The movie in a block of exactly its own size, zero-completed.
  std::vector<uint8_t> movie(movieBytes);
  std::memcpy(movie.data(), data, std::min<uint64_t>(size, movieBytes));
  if (TooBig(movie.data(), movieBytes)) return 0;

  uint32_t flags = kOpenAlpha;
  flags |= uint32_t{selector[0] & 7u} << kOpenOptionShift;
  if (selector[0] & 8) flags |= kOpenGrayscale;
  if (selector[0] & 16) flags &= ~uint32_t{kOpenAlpha};
  if (selector[0] & 32) {
    MovieSetSoundTrack(Load32(selector + 3));
    flags |= kOpenSoundTrack;
  }
  if (selector[0] & 128) flags |= kOpenNoReaderWorker;

  Movie* m;
  int fd = -1;
  if (selector[0] & 64) {
    // The file holds the input as it is: shorter than the movie it is cut off, longer it has
    // bytes after the movie's end that are never to be read.
    fd = memfd_create("movie", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      return 0;
    }
    m = MovieOpen(&fd, flags | kOpenDescriptor);
  } else {
    m = MovieOpen(movie.data(), flags | kOpenMemory);
  }
  if (m) {
    Play(m, selector);
    MovieClose(m);
  }
  if (fd >= 0) close(fd);
  return 0;
}
