/* The movie container: a 44-byte header, the track table stored column by column, the frame
 * index (bit 0 of each entry marks a key frame), then the frames, each holding one audio
 * packet per track followed by the picture data. Every offset counts from the header's first
 * byte. These helpers parse and validate; they never read outside the bytes they are given.
 * They keep no state and allocate nothing: any thread. Returned messages are static texts. */
#ifndef VEXO_CONTAINER_H
#define VEXO_CONTAINER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kMovieHeaderSize = 44,
  kVideoFlagGray = 0x00020000,
  kVideoFlagAlpha = 0x00100000,
  kVideoFlagOptionMask = 0x70000000,
  kTrackStereo = 0x20000000,
  kTrackSixteenBit = 0x40000000,
};
#define kTrackPlayable 0x80000000u

typedef struct MovieHeader {
  char magic[4]; /* "QVK" and a version letter f, g, h or i */
  uint32_t size; /* movie length minus 8 */
  uint32_t frameCount;
  uint32_t largestFrameSize;
  uint32_t indexFrameCount; /* F: the index has F + 1 entries */
  uint32_t width;
  uint32_t height;
  uint32_t rateNumerator;
  uint32_t rateDenominator;
  uint32_t videoFlags;
  uint32_t audioTrackCount; /* N */
} MovieHeader;

/* One track: the three columns at the same position. */
typedef struct AudioTrackInfo {
  uint32_t largestDecodedBytes; /* column 1 */
  uint32_t rateAndFormat;       /* column 2: rate in bits 0-15, stereo, 16-bit, playable */
  uint32_t id;                  /* column 3 */
} AudioTrackInfo;

/* The opener's messages; every other refusal below has a text of its own. */
#define kMessageNotVexo "Not a Vexo file."
#define kMessageNoFrames "The file doesn't contain any compressed frames yet."
/* A file holding fewer bytes than its size field gives (cut short, or still being written). */
#define kMessageFileShort "The file is shorter than its size field says."

/* Reads the 44 header bytes (length is what is available). 1 when the magic is one of the
 * four accepted; 0 otherwise (not a movie, or fewer than 44 bytes). Checks nothing else. */
uint32_t MovieHeaderParse(const uint8_t* bytes, uint32_t length, MovieHeader* out);

/* The header's own consistency: null when sound, else the message that refuses the file, in
 * the order the opener meets them: no frames; a rate denominator of 0 (kMessageNotVexo); a
 * picture width or height of 0; an index frame count below the frame count; a movie longer
 * than 32-bit offsets reach or too short for its header, track table and index; a file
 * holding fewer than size + 8 bytes. fileLength is how many bytes the file holds from the
 * movie's first byte, or kUnknownFileLength (a memory movie). */
#define kUnknownFileLength 0xFFFFFFFFFFFFFFFFull
const char* MovieHeaderCheck(const MovieHeader* header, uint64_t fileLength);

/* Offset of the frame index, 44 + 12 N (exact once MovieHeaderCheck passed), and of its end,
 * 44 + 12 N + 4 (F + 1), formed in 64 bits. */
uint32_t FrameIndexOffset(const MovieHeader* header);
uint64_t FrameIndexEnd(const MovieHeader* header);

/* The index rules over the entries playback uses (0 to frame count, bit 0 cleared): the first
 * frame starts at or after the index end, entries never decrease, the last is at most
 * size + 8, and no frame is longer than the largest frame size (the frame buffer's size).
 * `index` holds the header's F + 1 entries. Null when sound, else the message. */
const char* FrameIndexCheck(const MovieHeader* header, const uint32_t* index);

/* Frames per second rounded to whole frames, (den / 2 + num) / den, at least 1: the length
 * of the peak window and of the statistics history. */
uint32_t MovieHistoryLength(uint32_t rateNumerator, uint32_t rateDenominator);

/* The densest stretch of H frames and the key-frame census, as the opener computes them over
 * a checked index. peakDataRate is the byte count of that stretch (saturated at 0xFFFFFFFF),
 * peakWindowStart its first frame (0-based). */
typedef struct FramePeak {
  uint32_t peakDataRate;
  uint32_t peakWindowStart;
  uint32_t keyFrames;    /* frames 0 .. frame count - 1 with the key bit */
  uint32_t allKeyFrames; /* 1 when that is every frame */
} FramePeak;
void FrameIndexPeak(const uint32_t* index, uint32_t frameCount, uint32_t historyLength,
                    FramePeak* out);

/* Frame k (0-based): offset and length, bit 0 cleared. */
uint32_t FrameOffset(const uint32_t* index, uint32_t k);
uint32_t FrameLength(const uint32_t* index, uint32_t k);
uint32_t FrameIsKey(const uint32_t* index, uint32_t k);

static inline uint32_t TrackRate(uint32_t column2) {
  return column2 & 0xFFFF;
}
static inline uint32_t TrackChannels(uint32_t column2) {
  return (column2 & kTrackStereo) ? 2 : 1;
}
static inline uint32_t TrackBits(uint32_t column2) {
  return (column2 & kTrackSixteenBit) ? 16 : 8;
}
static inline uint32_t TrackPlayable(uint32_t column2) {
  return (column2 & kTrackPlayable) ? 1 : 0;
}

/* The walk over one frame's audio packets. `track` is the position of the played track
 * (0xFFFFFFFF for none). On return: packet/packetLength the played track's packet (null, 0
 * when none or empty), picture/pictureLength the picture data. Returns 0 when the walk stops
 * early: a length field that does not fit in the frame, a packet longer than what is left, or
 * a played packet shorter than its 4-byte byte count. Then picture is null (no picture decode)
 * and packet is set only if the played track's packet was walked, whole, before the fault. */
typedef struct FrameParts {
  const uint8_t* packet;
  uint32_t packetLength;
  const uint8_t* picture;
  uint32_t pictureLength;
} FrameParts;
uint32_t FrameSplit(const uint8_t* frame, uint32_t frameLength, uint32_t trackCount, uint32_t track,
                    FrameParts* out);

#ifdef __cplusplus
}
#endif

#endif
