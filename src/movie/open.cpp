// MovieOpen and MovieClose, with the process-wide state around them: the last-error text, the
// one-shot settings, the installed sound system and the two background workers.
#include <algorithm>
#include <cstring>

#include "movie/movie_internal.h"
#include "vexo/container.h"
#include "vexo/runtime.h"

namespace vexo::movie {
namespace {

constexpr const char* kOutOfMemory = "Out of memory.";

// Opens and closes run on one thread at a time; the workers never touch this state.
struct Settings {
  uint32_t rateNumerator = kNone, rateDenominator = 0;
  uint32_t ioSize = kNone;
  uint32_t simulatedRate = kNone;
  uint32_t soundTrackId = kNone;
};
Settings settings;

char lastError[256];

SoundSystemOpener soundOpener;
SoundChannelOpen soundChannelOpen;
uint32_t soundTracksOpened;  // never decreases

MovieReaderOpener replacementOpener;  // one-shot, for the next open through a reader

ServiceThread* readerWorker;
ServiceThread* soundWorker;

Movie* FromSoundClient(ServiceClient* client) {
  return reinterpret_cast<Movie*>(reinterpret_cast<uint8_t*>(client) -
                                  offsetof(Movie, soundClient));
}
MovieReader* FromReaderClient(ServiceClient* client) {
  return reinterpret_cast<MovieReader*>(reinterpret_cast<uint8_t*>(client) -
                                        offsetof(MovieReader, client));
}
uint32_t ReaderClientNeed(ServiceClient* client, uint32_t tick) {
  return ReaderServiceNeed(FromReaderClient(client), tick);
}
void ReaderClientWork(ServiceClient* client, uint32_t tick) {
  ReaderServiceWork(FromReaderClient(client), tick);
}

// Creates the worker on first need. Without one the movie goes on without that service: the
// main thread's own top-ups and sound feeding keep it playing.
bool RegisterWithWorker(ServiceThread*& worker, uint32_t wakeups, ServiceClient* client,
                        ServiceNeed need, ServiceWork work) {
  if (!worker) {
    worker = CreateServiceThread(wakeups);
    if (!worker) return false;
    ResumeService(worker);
  }
  RegisterClient(worker, client, need, work);
  return true;
}

// The track's rate, sped up or slowed down with an overridden frame rate so that sound and
// picture keep together. A file rate numerator of 0 plays as fast as possible: no scaling.
uint32_t ScaledSoundRate(const Movie& m, uint32_t rate) {
  if (m.rateNumerator == 0 || m.rateDenominator == 0 || m.fileRateNumerator == 0) return rate;
  const unsigned __int128 num =
      static_cast<unsigned __int128>(rate) * m.fileRateDenominator * m.rateNumerator;
  const unsigned __int128 den =
      static_cast<unsigned __int128>(m.fileRateNumerator) * m.rateDenominator;
  const unsigned __int128 scaled = num / den;
  return scaled > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
}

// Opens the chosen track on the installed sound system. On any failure the movie plays silent.
void OpenSoundTrack(Movie* m) {
  const uint32_t column1 = m->trackColumn1[m->soundTrack];
  const uint32_t column2 = m->trackColumn2[m->soundTrack];
  const uint32_t rate = ScaledSoundRate(*m, TrackRate(column2));
  const uint32_t channels = TrackChannels(column2);
  auto silent = [m] {
    std::memset(&m->channel, 0, sizeof m->channel);
    m->soundTrack = kNoSoundTrack;
    m->soundRunning = 0;
  };
  if (!soundChannelOpen(&m->channel, rate, TrackBits(column2), channels, m->flags, m))
    return silent();
  ++soundTracksOpened;
  m->eightBitOutput = TrackBits(column2) == 8;
  m->soundRunning = 1;
  const int64_t prerollMs = std::max<int64_t>(750 - int64_t{m->channel.latencyMs}, 0);
  const uint64_t preroll = (uint64_t{channels} * rate * 2 * prerollMs / 1000) & ~uint64_t{3};
  // Column 1 is the largest packet's sound. Feeding leaves up to a block of the channel in the
  // ring, and a restart puts the preroll of silence in front: with room for all three, a movie
  // whose packets stay within column 1 never overflows the ring.
  const uint64_t ringSize =
      (uint64_t{column1} + m->channel.blockInputBytes + preroll + 255) & ~uint64_t{255};
  uint8_t* ring = ringSize <= kLargestAllocation
                      ? static_cast<uint8_t*>(MemAlloc(static_cast<uint32_t>(ringSize)))
                      : nullptr;
  AudioDecoder* decoder = ring ? AudioDecoderCreate(TrackRate(column2), channels, 1) : nullptr;
  if (!decoder) {
    MemFree(ring);
    m->channel.close(&m->channel);
    return silent();
  }
  m->audioDecoder = decoder;
  m->soundRingSize = static_cast<uint32_t>(ringSize);
  m->soundRingStart = m->soundWrite = m->soundRead = ring;
  m->soundRingEnd = ring + ringSize;
  m->soundBuffered = 0;
  m->prerollBytes = static_cast<uint32_t>(preroll);
  // Beyond this frame no resynchronisation is done and the ring is drained to its end. The
  // file rate denominator is never 0 here: the header check refuses it.
  const uint64_t tail = 3 * uint64_t{m->fileRateNumerator} / (4 * uint64_t{m->fileRateDenominator});
  m->lastResyncFrame = tail >= m->frameCount ? 0 : m->frameCount - static_cast<uint32_t>(tail);
}

// Picks the played track: position 0, or with kOpenSoundTrack the first track carrying the
// requested ID (none when no ID was set or none carries it).
uint32_t ChooseSoundTrack(const Movie& m, uint32_t flags, uint32_t id) {
  if (m.audioTrackCount == 0) return kNone;
  if (!(flags & kOpenSoundTrack)) return 0;
  if (id == kNone) return kNone;
  for (uint32_t t = 0; t < m.audioTrackCount; ++t) {
    if (m.trackColumn3[t] == id) return t;
  }
  return kNone;
}

uint32_t DisplayOption(uint32_t openFlags, uint32_t headerFlags) {
  uint32_t option = (openFlags & kOpenOptionMask) >> kOpenOptionShift;
  if (option == 0) option = (headerFlags & kOpenOptionMask) >> kOpenOptionShift;
  return option == 7 ? 0 : option;
}

// What the open has made so far, undone in reverse on failure.
void FailOpen(Movie* record, Movie* local, const char* message) {
  MovieSetError(message);
  Movie* m = record ? record : local;
  if (!m->memoryMovie && m->reader.CloseReader) m->reader.CloseReader(&m->reader);
  if (record) {
    MemFree(record->pictureA);
    MemFree(record->ring);
    if (!record->memoryMovie && record->preload) MemFree(const_cast<uint8_t*>(record->preload));
    MemFree(record);
  }
}

}  // namespace

ServiceThread* ReaderWorker() {
  return readerWorker;
}
ServiceThread* SoundWorker() {
  return soundWorker;
}

uint32_t SoundClientNeed(ServiceClient* client, uint32_t tick) {
  const Movie* m = FromSoundClient(client);
  return m->soundServiceTick == tick ? 0 : 0xFFFFFFFFu - m->soundServiceTick;
}

void SoundClientWork(ServiceClient* client, uint32_t tick) {
  Movie* m = FromSoundClient(client);
  if (HasSoundTrack(m)) MovieServiceSound(m);
  m->soundServiceTick = tick;
}

// The steps of MovieOpen, in their order. Each undoes what the open made so far when it fails
// (FailOpen) and says so with false or null.
namespace {

// What MovieOpen was asked for.
struct OpenRequest {
  const void* name = nullptr;
  uint32_t flags = 0;
  bool memory = false;
  uint32_t soundTrackId = kNone;  // the one-shot track ID, taken by this open
};

// The bytes of one picture buffer (luma and both chroma planes) and of one luma-sized plane.
struct PictureBytes {
  uint64_t picture = 0, luma = 0;
};

// Opens the reader (unless the movie is in memory) and reads and checks the header. A short
// file is let through: its reader runs dry during playback and the movie reports a read error,
// as for a file cut off while it is still being written.
bool OpenHeader(const OpenRequest& request, Movie* local, MovieHeader* header) {
  uint8_t headerBytes[kMovieHeaderSize] = {};
  uint32_t headerLength = kMovieHeaderSize;
  MovieReaderOpener openReader = OpenFileReader;
  if (!request.memory) {
    // Used or not, the replacement serves one open. Asked for but absent, the name is not a path
    // and must not be read as one.
    if (request.flags & kOpenReplacementReader) openReader = replacementOpener;
    replacementOpener = nullptr;
  }
  if (!request.name || !openReader) {  // nothing to open, or no opener for it
    MovieSetError("Error opening file.");
    return false;
  }
  if (request.memory) {
    std::memcpy(headerBytes, request.name, kMovieHeaderSize);
  } else {
    if (!openReader(&local->reader, request.name, request.flags)) {
      MovieSetError("Error opening file.");
      return false;
    }
    headerLength = local->reader.ReadAt(&local->reader, 0, headerBytes, kMovieHeaderSize);
  }
  if (!MovieHeaderParse(headerBytes, headerLength, header)) {
    FailOpen(nullptr, local, kMessageNotVexo);
    return false;
  }
  if (const char* fault = MovieHeaderCheck(header, kUnknownFileLength)) {
    FailOpen(nullptr, local, fault);
    return false;
  }
  return true;
}

// The picture's sizes, the flags the movie plays with (open flags as the header allows them,
// the display option, the version's decoder flags), the rates, counts and display size.
bool TakeFlagsAndSizes(const OpenRequest& request, const MovieHeader& header, Movie* local,
                       PictureBytes* picture) {
  PictureSizes sizes;
  PictureSizesCompute(header.width, header.height, &sizes);
  local->chromaWidth = sizes.chromaWidth;
  local->chromaHeight = sizes.chromaHeight;
  local->alignedWidth = sizes.alignedWidth;
  local->alignedHeight = sizes.alignedHeight;
  local->blocksAcross = sizes.blocksAcross;
  local->blockCount = sizes.blockCount;
  local->pictureWidth = header.width;
  local->pictureHeight = header.height;

  const uint32_t flags = request.flags;
  uint32_t f = flags & ~uint32_t{kOpenOptionMask};
  if (!(header.videoFlags & kVideoFlagAlpha)) f &= ~uint32_t{kOpenAlpha};
  f |= header.videoFlags & kVideoFlagGray;
  const uint32_t option = DisplayOption(flags, header.videoFlags);
  f |= option << kOpenOptionShift;
  const uint64_t displayWidth = uint64_t{header.width} * OptionScaleX(option);
  const uint64_t displayHeight = uint64_t{header.height} * OptionScaleY(option);
  f |= VideoVersionFlags(header.magic[3]);
  local->flags = f;
  local->headerFlags = header.videoFlags;

  local->fileRateNumerator = header.rateNumerator;
  local->fileRateDenominator = header.rateDenominator;
  local->rateNumerator = header.rateNumerator;
  local->rateDenominator = header.rateDenominator;
  if ((flags & kOpenFrameRate) && settings.rateNumerator != kNone) {
    local->rateNumerator = settings.rateNumerator;
    local->rateDenominator = settings.rateDenominator;
    settings.rateNumerator = kNone;
  }
  local->frameCount = header.frameCount;
  local->size = header.size;
  local->largestFrameSize = header.largestFrameSize;
  local->indexFrameCount = header.indexFrameCount;
  local->audioTrackCount = header.audioTrackCount;

  local->historyLength = MovieHistoryLength(header.rateNumerator, header.rateDenominator);
  // Two entries at least: the first decode writes the entry one frame time back.
  local->historyEntries = std::max<uint32_t>(local->historyLength, 2);

  picture->luma = uint64_t{local->alignedWidth} * local->alignedHeight;
  picture->picture = picture->luma + 2 * uint64_t{local->chromaWidth} * local->chromaHeight;
  if (displayWidth > kLargestAllocation || displayHeight > kLargestAllocation ||
      picture->picture > kLargestAllocation) {
    FailOpen(nullptr, local, kOutOfMemory);
    return false;
  }
  local->width = static_cast<uint32_t>(displayWidth);
  local->height = static_cast<uint32_t>(displayHeight);
  return true;
}

// The record and the buffers whose sizes the header gives, in one allocation: the mask, the
// statistics history, the value-stream buffers and, read from a file, the track table and the
// index. The slots point into `local`; AllocPlanned fills them before the record is copied.
Movie* AllocateRecord(const OpenRequest& request, const MovieHeader& header, Movie* local) {
  PlanAlloc(local->changedBlockMask, uint64_t{local->blockCount} + 16);
  for (uint32_t*& array : local->history) {
    PlanAlloc(array, 4 * uint64_t{local->historyEntries});
  }
  for (uint32_t i = 0; i < kVideoStreamCount; ++i) {
    PlanAlloc(local->streamBuffers[i], VideoStreamBufferSize(i, local->alignedWidth));
  }
  const uint32_t n = header.audioTrackCount;
  if (!request.memory) {
    PlanAlloc(local->frameIndex, 4 * (uint64_t{header.indexFrameCount} + 1));
    PlanAlloc(local->trackColumn1, 4 * uint64_t{n});
    PlanAlloc(local->trackColumn2, 4 * uint64_t{n});
    PlanAlloc(local->trackColumn3, 4 * uint64_t{n});
  }
  auto* m = static_cast<Movie*>(AllocPlanned(sizeof(Movie), &local->memoryUsed));
  if (!m) {
    FailOpen(nullptr, local, kOutOfMemory);
    return nullptr;
  }
  std::memcpy(static_cast<void*>(m), local, sizeof *local);
  m->reader.owner = m;
  return m;
}

// The track table and the index (in place for a memory movie, read from a file otherwise),
// checked, and what the index tells: the peak data rate and whether every frame is a key frame.
bool ReadTables(const OpenRequest& request, const MovieHeader& header, Movie* m) {
  const uint32_t n = header.audioTrackCount;
  if (request.memory) {
    const auto* bytes = static_cast<const uint8_t*>(request.name);
    m->trackColumn1 = reinterpret_cast<const uint32_t*>(bytes + kMovieHeaderSize);
    m->trackColumn2 = m->trackColumn1 + n;
    m->trackColumn3 = m->trackColumn2 + n;
    m->frameIndex = m->trackColumn3 + n;
  } else {
    MovieReader* r = &m->reader;
    uint64_t got =
        r->ReadAt(r, kReaderCurrentPosition, const_cast<uint32_t*>(m->trackColumn1), 4 * n);
    got += r->ReadAt(r, kReaderCurrentPosition, const_cast<uint32_t*>(m->trackColumn2), 4 * n);
    got += r->ReadAt(r, kReaderCurrentPosition, const_cast<uint32_t*>(m->trackColumn3), 4 * n);
    got += r->ReadAt(r, kReaderCurrentPosition, const_cast<uint32_t*>(m->frameIndex),
                     4 * (header.indexFrameCount + 1));
    // A file cut inside its tables has no frames to play at all.
    if (got < FrameIndexEnd(&header) - kMovieHeaderSize) {
      FailOpen(m, nullptr, kMessageFileShort);
      return false;
    }
  }
  if (const char* fault = FrameIndexCheck(&header, m->frameIndex)) {
    FailOpen(m, nullptr, fault);
    return false;
  }
  FramePeak peak;
  FrameIndexPeak(m->frameIndex, m->frameCount, m->historyLength, &peak);
  m->peakDataRate = peak.peakDataRate;
  m->peakWindowStart = peak.peakWindowStart;
  m->allKeyFrames = peak.allKeyFrames;
  return true;
}

// The picture buffers and alpha planes, in one allocation: two of each, or one when every frame
// is a key frame.
bool AllocatePictures(Movie* m, const PictureBytes& picture) {
  const bool alpha = m->flags & kOpenAlpha;
  if (alpha) {
    PlanAlloc(m->alphaA, picture.luma);
    if (!m->allKeyFrames) PlanAlloc(m->alphaB, picture.luma);
  }
  if (!m->allKeyFrames) PlanAlloc(m->pictureB, picture.picture);
  m->pictureA = static_cast<uint8_t*>(AllocPlanned(picture.picture, &m->memoryUsed));
  if (!m->pictureA) {
    FailOpen(m, nullptr, kOutOfMemory);
    return false;
  }
  if (m->allKeyFrames) {
    m->pictureB = m->pictureA;
    m->alphaB = m->alphaA;
  }
  return true;
}

// How the frames' bytes arrive: in place (memory), preloaded whole (asked for, or when the ring
// would hold nine tenths of the movie anyway), or streamed through the read-ahead ring and the
// frame buffer.
bool SetUpReading(const OpenRequest& request, Movie* m) {
  const uint32_t flags = request.flags;
  uint32_t ringSize = m->peakDataRate;
  if ((flags & kOpenIOSize) && settings.ioSize != kNone) {
    ringSize = settings.ioSize;
    settings.ioSize = kNone;
  }
  uint32_t simulatedRate = 0;
  if ((flags & kOpenSimulatedRate) && settings.simulatedRate != kNone) {
    simulatedRate = settings.simulatedRate;
    settings.simulatedRate = kNone;
  }

  const uint32_t firstFrame = FrameOffset(m->frameIndex, 0);
  const uint32_t dataSize = m->size + 8;  // fits: the header check refuses larger movies
  MovieReader* r = &m->reader;
  if (request.memory) {
    m->preload = static_cast<const uint8_t*>(request.name) + firstFrame;
    m->preloadBytes = dataSize - firstFrame;  // the index check keeps the first frame inside
  } else {
    ringSize = r->RoundBufferSize(r, ringSize);
    // A ring holding nine tenths of the movie might as well hold all of it.
    if (ringSize >= uint64_t{m->size} * 9 / 10) m->flags |= kOpenPreload;
    if (m->flags & kOpenPreload) {
      const uint32_t bytes = std::max<uint32_t>(dataSize - firstFrame, 1);
      auto* preload = static_cast<uint8_t*>(MemAlloc(bytes));
      if (!preload) {
        FailOpen(m, nullptr, kOutOfMemory);
        return false;
      }
      m->memoryUsed += bytes;
      m->preload = preload;
      r->SetBuffer(r, nullptr, 0, dataSize, simulatedRate);
      // A file cut short fills less: the frames past the cut are short (MovieReadFrame).
      m->preloadBytes = r->ReadStream(r, 0, firstFrame, preload, bytes);
      r->CloseReader(r);
      r->foregroundTime = 0;
    } else {
      PlanAlloc(m->frameBuffer, m->largestFrameSize);
      m->ring = static_cast<uint8_t*>(AllocPlanned(ringSize, &m->memoryUsed));
      if (!m->ring) {
        // Without read-ahead: every frame is read straight from the file.
        ringSize = 0;
        PlanAlloc(m->frameBuffer, m->largestFrameSize);
        m->ring = static_cast<uint8_t*>(AllocPlanned(0, &m->memoryUsed));
        if (!m->ring) {
          FailOpen(m, nullptr, kOutOfMemory);
          return false;
        }
      }
      m->ringSize = ringSize;
      r->SetBuffer(r, ringSize ? m->ring : nullptr, ringSize, dataSize, simulatedRate);
    }
  }
  return true;
}

// The last of the set-up before frame 1's bytes are read (not yet decoded): the mask's
// terminator, no current frame, the lateness threshold of two frame times.
void FetchFirstFrame(Movie* m) {
  m->changedBlockMask[m->blockCount] = 0;
  m->currentFrame = kNone;
  const uint64_t threshold =
      m->rateNumerator ? 2000 * uint64_t{m->rateDenominator} / m->rateNumerator : uint64_t{2000};
  m->latenessThreshold = Saturate32(threshold);
  MovieReadFrame(m, 1);
}

// The played track's channel and decoder, the clock speed the channel gives, the background
// workers, and the first filling of the read-ahead ring.
void StartSoundAndWorkers(const OpenRequest& request, Movie* m) {
  const uint32_t flags = request.flags;
  MovieReader* r = &m->reader;
  m->soundTrack = ChooseSoundTrack(*m, flags, request.soundTrackId);
  if (HasSoundTrack(m) && (!TrackPlayable(m->trackColumn2[m->soundTrack]) || !soundChannelOpen))
    m->soundTrack = kNoSoundTrack;
  if (HasSoundTrack(m)) OpenSoundTrack(m);
  m->clockSpeed = m->channel.clockSpeed ? m->channel.clockSpeed : 0x10000;

  if (HasSoundTrack(m) &&
      RegisterWithWorker(soundWorker, 20, &m->soundClient, SoundClientNeed, SoundClientWork)) {
    m->workersRegistered |= kSoundClientRegistered;
  }
  const bool streaming = !HasAllFrames(m);
  if (streaming && !(flags & kOpenNoReaderWorker) &&
      RegisterWithWorker(readerWorker, 5, &r->client, ReaderClientNeed, ReaderClientWork)) {
    m->workersRegistered |= kReaderClientRegistered;
  }
  if (streaming) {
    r->lock = LockClient;
    r->tryLock = TryLockClient;
    r->unlock = UnlockClient;
    r->yield = YieldProcessor;
    if (!(flags & kOpenNoFill)) {
      while (r->FillStep(r) != 0) {
      }
    }
  }
}

}  // namespace

}  // namespace vexo::movie

using namespace vexo::movie;

extern "C" {

const char* MovieLastError(void) {
  return lastError;
}

void MovieSetError(const char* text) {
  std::strncpy(lastError, text ? text : "", sizeof lastError - 1);
  lastError[sizeof lastError - 1] = 0;
}

void MovieSetFrameRate(uint32_t numerator, uint32_t denominator) {
  settings.rateNumerator = numerator;
  settings.rateDenominator = denominator;
}
void MovieSetIOSize(uint32_t bytes) {
  settings.ioSize = bytes;
}
void MovieSetSimulatedRate(uint32_t bytesPerSecond) {
  settings.simulatedRate = bytesPerSecond;
}
void MovieSetSoundTrack(uint32_t id) {
  settings.soundTrackId = id;
}
void MovieSetReaderOpener(MovieReaderOpener opener) {
  replacementOpener = opener;
}

uint32_t MovieSetSoundSystem(SoundSystemOpener opener, uint32_t parameter) {
  if (!opener) return 0;
  if (soundOpener && soundOpener != opener && soundTracksOpened != 0) return 0;
  soundOpener = opener;
  if (SoundChannelOpen open = opener(parameter)) soundChannelOpen = open;
  return soundChannelOpen != nullptr;
}

Movie* MovieOpen(const void* name, uint32_t flags) {
  const uint32_t t0 = ClockMs();
  MovieSetError("");
  OpenRequest request;
  request.name = name;
  request.flags = flags;
  request.memory = flags & kOpenMemory;
  // Every open forgets the requested sound track, whether or not it uses it.
  request.soundTrackId = settings.soundTrackId;
  settings.soundTrackId = kNone;

  Movie local{};
  local.memoryMovie = request.memory;
  local.soundTrack = kNoSoundTrack;
  MovieHeader header;
  if (!OpenHeader(request, &local, &header)) return nullptr;
  PictureBytes picture;
  if (!TakeFlagsAndSizes(request, header, &local, &picture)) return nullptr;
  Movie* m = AllocateRecord(request, header, &local);
  if (!m || !ReadTables(request, header, m) || !AllocatePictures(m, picture) ||
      !SetUpReading(request, m)) {
    return nullptr;
  }
  FetchFirstFrame(m);
  m->openTime = ClockMs() - t0;
  StartSoundAndWorkers(request, m);
  return m;
}

void MovieClose(Movie* m) {
  if (!m) return;
  MoviePause(m, 1);
  const bool reader = m->workersRegistered & kReaderClientRegistered;
  const bool sound = m->workersRegistered & kSoundClientRegistered;
  if (reader || sound) {
    const uint32_t destroyed = UnregisterClients(reader ? readerWorker : nullptr, &m->reader.client,
                                                 sound ? soundWorker : nullptr, &m->soundClient, 1);
    if (destroyed & 1) readerWorker = nullptr;
    if (destroyed & 2) soundWorker = nullptr;
  }
  if (HasSoundTrack(m)) {
    m->channel.close(&m->channel);
    MemFree(m->audioDecoder);
  }
  if (!HasAllFrames(m)) {
    m->reader.CloseReader(&m->reader);
    MemFree(m->ring);
  } else if (!m->memoryMovie) {
    MemFree(const_cast<uint8_t*>(m->preload));
  }
  MemFree(m->soundRingStart);
  MemFree(m->soundPositions);
  MemFree(m->pictureA);
  std::memset(static_cast<void*>(m), 0, sizeof *m);
  MemFree(m);
}

}  // extern "C"
