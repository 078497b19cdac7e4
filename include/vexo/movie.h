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
 * The record is public so that programs, conversion and the player can read it (width, height,
 * frameCount, currentFrame, ...); only the movie core writes it (conversion writes its own skip
 * fields). It is owned by the engine from MovieOpen to MovieClose. */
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

/* Movie::soundTrack when the movie plays no sound track. */
#define kNoSoundTrack 0xFFFFFFFFu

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
  uint32_t soundTrack; /* 0-based position, kNoSoundTrack for none */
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

  /* Damaged picture data. */
  uint32_t abandonedPlanes; /* the planes of the current frame's picture that its decode
                               abandoned at damaged data (kVideoPlane* bits, see vexo/video.h;
                               they keep what the buffer held); 0 when the picture decoded whole
                               or the frame has none */
} Movie;

/* The picture buffer holding the newest decoded picture (luma, then the two chroma planes at the
 * aligned sizes), and its alpha plane (null without). Owned by the movie, rewritten by the next
 * decode. */
static inline uint8_t* MovieNewestPicture(const Movie* m) {
  return m->planeToggle ? m->pictureB : m->pictureA;
}
static inline uint8_t* MovieNewestAlpha(const Movie* m) {
  return m->planeToggle ? m->alphaB : m->alphaA;
}

/* Functions taking a Movie run on the thread that opened it (see vexo/vexo.h for the two
 * background workers beside it); a null movie is ignored (result 0). Opens, closes and the
 * process-wide setters run on one thread at a time. */

/* Opens a movie: `name` is a path; with kOpenDescriptor a pointer to an int holding an open,
 * seekable descriptor at the movie's first byte; with kOpenMemory a whole movie in memory; with
 * kOpenReplacementReader whatever the installed reader opener takes. Checks the header and
 * index, allocates all the movie needs, fills the read-ahead ring and fetches frame 1 (not yet
 * decoded). Returns the movie, owned by the caller until MovieClose; null on failure, with
 * MovieLastError telling why. A caller's memory, descriptor or custom source is never freed or
 * closed by the engine (a custom source gets its close callback, see OpenIOReader). */
Movie* MovieOpen(const void* name, uint32_t flags);
/* Stops the movie's sound, unregisters it from the workers (a worker left without movies
 * stops), closes its reader and frees everything MovieOpen made, the record included. */
void MovieClose(Movie* movie);
/* The text of the last failure ("" after a successful open), process-wide. Static storage owned
 * by the engine, valid until the next call that sets it; never free it. */
const char* MovieLastError(void);
/* Sets the last-error text (copied, at most 255 bytes); null sets "". For a program's own
 * messages shown the same way. */
void MovieSetError(const char* text);

/* One-shot settings consumed by the next open that asks for them with its flag, process-wide:
 * the playback rate in frames per second as a fraction (kOpenFrameRate; sound follows it), the
 * read-ahead ring's size in bytes (kOpenIOSize), a simulated device speed in bytes per second
 * (kOpenSimulatedRate), and the ID of the sound track to play (kOpenSoundTrack; every open
 * forgets it, used or not). */
void MovieSetFrameRate(uint32_t numerator, uint32_t denominator);
void MovieSetIOSize(uint32_t bytes);
void MovieSetSimulatedRate(uint32_t bytesPerSecond);
void MovieSetSoundTrack(uint32_t id);
/* Installs the sound system for the movies opened afterwards: calls opener(parameter) and keeps
 * the channel-open function it returns. Returns 1 when a sound system is installed, 0 when the
 * opener is null, returned null with none installed before, or differs from the installed one
 * after a channel was opened (it cannot be exchanged then). */
uint32_t MovieSetSoundSystem(SoundSystemOpener opener, uint32_t parameter);
/* Installs the replacement reader opener for the next open, which calls it instead of
 * OpenFileReader when given kOpenReplacementReader; every open that reads through a reader
 * (not kOpenMemory) clears it again, used or not. Null clears it. With kOpenReplacementReader
 * and none installed, MovieOpen fails with "Error opening file.". For custom I/O install
 * OpenIOReader and pass a MovieIO as the name. */
void MovieSetReaderOpener(MovieReaderOpener opener);

/* Makes frame n (1-based, clamped to 1 .. frame count) current, reading its bytes; frame 1
 * restarts the sound. For playing on, MovieNextFrame is the call to use. */
void MovieReadFrame(Movie* movie, uint32_t n);
/* Decodes the current frame once: its sound into the sound ring, its picture into the newest
 * picture buffer (MovieNewestPicture), marking changed blocks; starts the clock at the first
 * decode. Returns 1 when the movie's data could not be read (a cut file: readError is set and
 * nothing is decoded), else 0 (also when the frame was already decoded). */
uint32_t MovieDecodeFrame(Movie* movie);
/* Moves to the next frame (after the last, frame 1 again) and reads its bytes; restarts the
 * sound when its output ran dry. */
void MovieNextFrame(Movie* movie);
/* 0 when the current frame is due by the movie's clock (or the movie plays as fast as it can,
 * or nothing was decoded yet); 1 while it is not due or the movie is paused, after giving the
 * read-ahead ring one top-up. Call it whenever the program is idle. */
uint32_t MovieWait(Movie* movie);
/* Pauses (pause != 0) or resumes picture and sound; on resuming the schedule restarts from now.
 * Returns the paused state. */
uint32_t MoviePause(Movie* movie, uint32_t pause);
/* Splits the blocks changed since the last shown frame into at most 8 rectangles in
 * movie->rects (display coordinates) and returns their count; 0 after a skipped copy. blitFlags
 * are the display buffer's copy flags (vexo/convert.h): kCopyScaledSurface asks for one
 * rectangle, kCopyShownFromBuffer for none. */
uint32_t MovieGetRects(Movie* movie, uint32_t blitFlags);
/* Moves decoded sound from the movie's sound ring into its channel as far as the channel takes
 * it. The sound worker calls it; a program need not. Any thread: it only tries the movie's sound
 * lock and returns at once when another thread holds it. */
void MovieServiceSound(Movie* movie);
/* Switches the movie's sound channel off (emptying the sound ring) or on (with a preroll of
 * silence); returns the channel's state afterwards, 0 without a sound track. */
uint32_t MovieSoundOnOff(Movie* movie, uint32_t on);
/* Puts silence in front of the buffered sound up to the preroll; returns the bytes added. */
uint32_t MovieFillSilence(Movie* movie);
/* After the last frame: feeds what waits in the sound ring to the channel and, once the ring is
 * empty, lets the channel start what it holds even below the amount it waits for. Returns the
 * milliseconds of the movie's sound not played yet (0 without sound); a caller that closes the
 * movie only at 0 lets the last frame's sound be heard. */
uint32_t MovieSoundLeft(Movie* movie);
/* Starts the movie's clock now if it is not running (the first decode does this). */
void MovieStartClock(Movie* movie);

/* Moves the movie to `frame` (1 to frame count): the picture buffers, alpha planes and plane
 * toggle become what playing from the start to that frame leaves, the changed-block mask marks
 * the whole picture, and the frame is current and decoded, not yet shown. The clock restarts
 * so that the frame is due at once (the next MovieDecodeFrame only counts it as played). The
 * played track's sound restarts at the frame's time, with nothing counted as a sound skip.
 * Works paused (the movie stays paused) and for every kind of movie. In a file cut short every
 * frame before the cut can be reached, also after playing met the cut (readError is cleared;
 * playing on meets the cut again). Returns 1, or 0 with MovieLastError set for a frame out of
 * range or one the file does not hold whole; the movie is then left as it was (a read failing
 * in the middle of the seek, which a file shrinking meanwhile can cause, sets readError). */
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

/* Fill the caller's record with the statistics of the whole playback so far, or of the last
 * `frames` frames (0: as many as the history holds, about a second). */
void MovieGetSummary(Movie* movie, PlaybackSummary* summary);
void MovieGetRealtime(Movie* movie, RealtimeStats* stats, uint32_t frames);

#ifdef __cplusplus
}
#endif

#endif
