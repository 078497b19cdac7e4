/* The video decoder: turns one frame's picture data into FramePlanes (luma, two half-size
 * chroma planes, optional alpha), predicting from the previous picture, and marks the
 * changed 16x16 blocks. Called by the movie core once per decoded frame; a program needs these
 * only to decode pictures itself. They keep no state of their own (the caller owns every buffer):
 * any thread, one call per set of buffers at a time. */
#ifndef VEXO_VIDEO_H
#define VEXO_VIDEO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kVideoStreamCount = 9,
  kFlagVersionCompat = 0x8000, /* versions f, g, h: no luma size word, sign-magnitude colours */
  kFlagSwapChroma = 0x10000,   /* versions f, g: conversion takes the chroma planes the other way */
  kFlagGrayscale = 0x20000,    /* no chroma planes in the data */
  kFlagDecodeAlpha = 0x100000,
};

/* The decoder flags a file's version letter (the fourth byte of its header) brings: versions f
 * and g kFlagVersionCompat | kFlagSwapChroma, h kFlagVersionCompat, i none. */
static inline uint32_t VideoVersionFlags(char version) {
  return version == 'f' || version == 'g' ? (uint32_t)kFlagVersionCompat | kFlagSwapChroma
         : version == 'h'                 ? (uint32_t)kFlagVersionCompat
                                          : 0u;
}

/* The planes of a picture, as bits of DecodeFrameVideoChecked's result. */
enum {
  kVideoPlaneAlpha = 1,
  kVideoPlaneLuma = 2,
  kVideoPlaneChroma1 = 4, /* the first chroma plane (red difference) */
  kVideoPlaneChroma2 = 8, /* the second (blue difference) */
};

/* The sizes of a picture's planes. Chroma width is ((w + 1) / 2) padded to 8; aligned width
 * twice that; likewise heights. Sizes are formed in 64 bits by those who multiply them; a size
 * past 32 bits saturates (aligned 0xFFFFFFFF), so that planning buffers from it fails. */
typedef struct PictureSizes {
  uint32_t chromaWidth, chromaHeight;
  uint32_t alignedWidth, alignedHeight;
  uint32_t blocksAcross; /* aligned width / 16 */
  uint32_t blockCount;   /* blocks across x aligned height / 16 */
} PictureSizes;
void PictureSizesCompute(uint32_t width, uint32_t height, PictureSizes* out);

/* Bytes of value-stream work buffer `stream` (0..8: BlockTypes, SubBlockTypes, Colors,
 * Patterns, MotionX, MotionY, DcIntra, DcInter, Runs) for pictures of this aligned width. */
uint32_t VideoStreamBufferSize(uint32_t stream, uint32_t alignedWidth);

/* Decodes one frame's picture data (dataLength bytes; bits past the end read as zero) into
 * newPicture (luma, then first chroma, then second chroma, back to back at the aligned sizes)
 * and newAlpha, predicting from the previous ones (which may be the same buffers when every
 * frame is a key frame). Marks changedBlockMask (block count + 1 bytes); never clears it.
 * streamBuffers[i] holds VideoStreamBufferSize(i, alignedWidth) bytes.
 * Invalid data never makes it read or write outside these buffers: a plane stops at its first
 * fault (a chunk larger than its stream, a value its stream does not hold, a motion source or
 * Scaled area outside the plane, ...) and keeps what it had written; the next plane starts
 * where its size word or the stopped plane's reader says. Sizes that do not belong together
 * (aligned sizes not multiples of 16 or below the picture's) decode nothing. */
void DecodeFrameVideo(uint8_t* newPicture, const uint8_t* previousPicture, uint8_t* newAlpha,
                      const uint8_t* previousAlpha, uint8_t* changedBlockMask, uint32_t width,
                      uint32_t height, uint32_t alignedWidth, uint32_t alignedHeight,
                      const uint8_t* data, uint32_t dataLength, uint32_t keyFrame,
                      uint8_t* const streamBuffers[kVideoStreamCount], uint32_t flags,
                      uint32_t headerFlags);

/* DecodeFrameVideo, telling which planes it abandoned at damaged data: the kVideoPlane* bits of
 * every plane that stopped at a fault (its remaining blocks keep what the buffer held), 0 when
 * each plane it decoded ran to its last block. Planes it does not decode (alpha without
 * kFlagDecodeAlpha, chroma under kFlagGrayscale) and sizes that do not belong together count as
 * nothing abandoned. The picture written is the same as DecodeFrameVideo's. */
uint32_t DecodeFrameVideoChecked(uint8_t* newPicture, const uint8_t* previousPicture,
                                 uint8_t* newAlpha, const uint8_t* previousAlpha,
                                 uint8_t* changedBlockMask, uint32_t width, uint32_t height,
                                 uint32_t alignedWidth, uint32_t alignedHeight, const uint8_t* data,
                                 uint32_t dataLength, uint32_t keyFrame,
                                 uint8_t* const streamBuffers[kVideoStreamCount], uint32_t flags,
                                 uint32_t headerFlags);

#ifdef __cplusplus
}
#endif

#endif
