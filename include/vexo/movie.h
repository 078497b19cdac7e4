/* The movie core, the engine's face for playback: open a movie (file, descriptor at an offset,
 * or memory), then per frame MovieWait / MovieDecodeFrame / CopyToBuffer / MovieGetRects /
 * MovieNextFrame on the caller's thread, while two background workers keep the read-ahead ring
 * topped up and the sound channel fed.
 *
 *   Movie* m = MovieOpen("clip.qvk", 0);
 *   if (!m) puts(MovieLastError());
 *   while (...) { if (MovieWait(m) == 0) { MovieDecodeFrame(m); CopyToBuffer(m, ...);
 *                 MovieNextFrame(m); } }
 *   MovieClose(m);
 *
 * The record is public so that conversion and the player can read it; only the movie core
 * writes it (conversion writes its own skip fields). */
#ifndef VEXO_MOVIE_H
#define VEXO_MOVIE_H

#include <stdint.h>

#include "vexo/audio.h"
#include "vexo/reader.h"
#include "vexo/service.h"
#include "vexo/sound.h"
#include "vexo/video.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Open flags. Bits 28-30 carry the display option (0 = the header's, 1-6, 7 = none). */
enum {
  kOpenFrameRate = 0x00001000,
  kOpenPreload = 0x00002000,
  kOpenSoundTrack = 0x00004000,
  kOpenGrayscale = 0x00020000,
  kOpenNeverSkip = 0x00080000,
  kOpenAlpha = 0x00100000,
  kOpenNoFill = 0x00200000,
  kOpenSimulatedRate = 0x00400000,
  kOpenDescriptor = 0x00800000, /* name points to an int: a descriptor at the movie's first byte */
  kOpenIOSize = 0x01000000,
  kOpenReplacementReader = 0x02000000,
  kOpenMemory = 0x04000000, /* name points to a whole movie in memory (the caller's) */
  kOpenNoReaderWorker = 0x08000000,
  kOpenOptionMask = 0x70000000,
  kOpenOptionShift = 28,
};

typedef struct MovieRect {
  uint32_t x, y, width, height;
} MovieRect;

enum { kHistoryArrays = 7 };

typedef struct Movie {
  uint32_t width, height; /* display size (doubled by options 1-5) */
  uint32_t frameCount;
  uint32_t currentFrame; /* 1-based; 0xFFFFFFFF until frame 1 is fetched */
  uint32_t lastFrame;
  uint32_t rateNumerator, rateDenominator; /* playback rate */
  uint32_t readError; /* set once a frame's bytes came short: every frame before it played */
  uint32_t flags;     /* open flags as adjusted at open */
  uint32_t headerFlags;
  uint32_t size; /* header size field */
  MovieRect rects[8];
  uint32_t rectCount;   /* 0xFFFFFFFF: not computed since the last decode */
  uint32_t planeToggle; /* which picture buffer (0 = A, 1 = B) holds the newest picture */
  uint8_t* pictureA;    /* luma, first chroma, second chroma, back to back */
  uint8_t* pictureB;    /* equals A when every frame is a key frame */
  uint8_t* alphaA;      /* null without an alpha plane */
  uint8_t* alphaB;
  uint32_t alignedWidth, alignedHeight;
  uint32_t chromaWidth, chromaHeight;
  uint8_t* changedBlockMask; /* blockCount bytes and a 0 terminator */
  uint32_t blocksAcross, blockCount;
  uint32_t largestFrameSize;
  uint32_t indexFrameCount;
  uint32_t audioTrackCount;
  uint32_t peakDataRate, peakWindowStart;
  uint32_t paused;
  const uint8_t* frameData; /* the current frame's bytes */
  uint32_t frameLength;
  const uint8_t* preload; /* all frame data in memory (preloaded or memory movie), else null */
  const uint32_t* frameIndex;
  MovieReader reader;
  uint8_t* ring; /* read-ahead ring allocation */
  uint32_t ringSize;
  uint8_t* frameBuffer; /* streaming: largest frame size bytes */
  uint32_t pictureWidth, pictureHeight;
  uint32_t soundTrack; /* 0-based position, 0xFFFFFFFF for none */
  const uint32_t* trackColumn1;
  const uint32_t* trackColumn2;
  const uint32_t* trackColumn3;
  uint32_t allKeyFrames;

  /* Timing. */
  uint32_t decodedFrame; /* frame whose picture is in the buffers */
  uint32_t framesDecoded;
  uint32_t playbackStart;
  uint32_t clockOrigin; /* 0: not started */
  uint32_t framesAtOrigin;
  uint32_t clockAdjustment;
  uint32_t adjustmentStep;
  uint32_t latenessThreshold;
  uint32_t clockSpeed; /* 16.16 */
  uint32_t decodeStart, decodeEnd;
  uint32_t lastCopySkipped;
  uint32_t consecutiveLate; /* conversion's count of late frames in a row (0-3) */
  uint32_t lastCopyFlags;

  /* Statistics. */
  uint32_t fileRateNumerator, fileRateDenominator;
  uint32_t openTime;
  uint32_t audioTime, videoTime, blitTime;
  uint32_t frameStartTime; /* start of the last decode, for slowest-frame accounting */
  uint32_t slowestTime, slowestFrame;
  uint32_t secondSlowestTime, secondSlowestFrame;
  uint32_t skippedBlits;
  uint32_t soundSkips;
  uint32_t memoryUsed;
  uint32_t historyLength;  /* H */
  uint32_t historyEntries; /* entries per array: max(H, 2) */
  uint32_t*
      history[kHistoryArrays]; /* decode start, audio, video, blit, foreground, idle, background */

  /* Sound. */
  uint32_t soundRunning;
  uint32_t prerollBytes;
  uint32_t lastResyncFrame;
  uint32_t eightBitOutput;
  uint8_t* soundRingStart;
  uint8_t* soundRingEnd;
  uint32_t soundRingSize;
  uint8_t* soundWrite;
  uint8_t* soundRead;
  uint32_t soundBuffered;
  AudioDecoder* audioDecoder;
  SoundChannel channel;
  ServiceClient soundClient;
  uint32_t soundServiceTick;

  uint8_t* streamBuffers[kVideoStreamCount];
  uint32_t memoryMovie;        /* 1 when opened from the caller's memory */
  uint32_t workersRegistered;  /* 1: a reader-worker client, 2: a sound-worker client */
  uint32_t frameStartRecorded; /* frameStartTime holds a decode start not yet accounted */
  uint32_t preloadBytes;       /* bytes of frame data that preload holds (fewer when the file
                                  is cut short) */

  /* Seeking. */
  uint64_t* soundPositions; /* built by the first seek of a movie with sound: for each frame
                               (0-based, frame count + 1 entries) the decoded bytes of the
                               played track's packets before it */
  uint64_t soundDiscard;    /* decoded sound bytes still to drop before the ring takes any */
  uint32_t seekPending;     /* the current frame's picture came from MovieSeek and has not been
                               counted as played: the next MovieDecodeFrame counts it */
} Movie;

/* The picture buffer holding the newest decoded picture, and its alpha plane (null without). */
static inline uint8_t* MovieNewestPicture(const Movie* m) {
  return m->planeToggle ? m->pictureB : m->pictureA;
}
static inline uint8_t* MovieNewestAlpha(const Movie* m) {
  return m->planeToggle ? m->alphaB : m->alphaA;
}

/* Opens a movie; null on failure, with MovieLastError telling why. The movie is closed with
 * MovieClose, which frees all that the open made (never a caller's memory or descriptor). */
Movie* MovieOpen(const void* name, uint32_t flags);
void MovieClose(Movie* movie);
const char* MovieLastError(void);
void MovieSetError(const char* text);

/* One-shot settings consumed by the next open that asks for them with its flag. */
void MovieSetFrameRate(uint32_t numerator, uint32_t denominator);
void MovieSetIOSize(uint32_t bytes);
void MovieSetSimulatedRate(uint32_t bytesPerSecond);
void MovieSetSoundTrack(uint32_t id);
uint32_t MovieSetSoundSystem(SoundSystemOpener opener, uint32_t parameter);

void MovieReadFrame(Movie* movie, uint32_t n);
uint32_t MovieDecodeFrame(Movie* movie);
void MovieNextFrame(Movie* movie);
uint32_t MovieWait(Movie* movie);
uint32_t MoviePause(Movie* movie, uint32_t pause);
uint32_t MovieGetRects(Movie* movie, uint32_t blitFlags);
void MovieServiceSound(Movie* movie);
uint32_t MovieSoundOnOff(Movie* movie, uint32_t on);
uint32_t MovieFillSilence(Movie* movie);
/* After the last frame: feeds what waits in the sound ring to the channel and, once the ring is
 * empty, lets the channel start what it holds even below the amount it waits for. Returns the
 * milliseconds of the movie's sound not played yet (0 without sound); a caller that closes the
 * movie only at 0 lets the last frame's sound be heard. */
uint32_t MovieSoundLeft(Movie* movie);
void MovieStartClock(Movie* movie);

/* Moves the movie to `frame` (1 to frame count): the picture buffers, alpha planes and plane
 * toggle become what playing from the start to that frame leaves, the changed-block mask marks
 * the whole picture, and the frame is current and decoded, not yet shown. The clock restarts
 * so that the frame is due at once (the next MovieDecodeFrame only counts it as played). The
 * played track's sound restarts at the frame's time, with nothing counted as a sound skip.
 * Works paused (the movie stays paused) and for every kind of movie. Returns 1, or 0 with
 * MovieLastError set for a frame out of range or a movie that cannot seek (its reader ran dry);
 * the movie is then left as it was. */
uint32_t MovieSeek(Movie* movie, uint32_t frame);

typedef struct PlaybackSummary {
  uint32_t width, height, totalTime, fileRateNumerator, fileRateDenominator;
  uint32_t playedRateNumerator, playedRateDenominator, openTime, frames, framesPlayed;
  uint32_t skippedFrames, skippedBlits, soundSkips, blitTime, readTime, videoTime, audioTime;
  uint32_t idleReadTime, backgroundReadTime, deviceSpeed, slowestFrameTime;
  uint32_t secondSlowestFrameTime, slowestFrameNumber, secondSlowestFrameNumber;
  uint32_t averageDataRate, averageFrameSize, memoryUsed, inputMemory, highestInputMemory;
  uint32_t peakDataRate, peakFrame;
} PlaybackSummary;

typedef struct RealtimeStats {
  uint32_t frame, rateNumerator, rateDenominator, window, elapsed, video, audio, read, idleRead;
  uint32_t backgroundRead, blit, fillTarget, buffered, dataRate;
} RealtimeStats;

void MovieGetSummary(Movie* movie, PlaybackSummary* summary);
void MovieGetRealtime(Movie* movie, RealtimeStats* stats, uint32_t frames);

#ifdef __cplusplus
}
#endif

#endif
