/* Pixel conversion: writes the movie's newest decoded picture into a caller's buffer in one of
 * fifteen destination formats, with display options, grayscale and red/blue exchange, and
 * decides whether a late frame's copy is skipped. Called by the player after MovieDecodeFrame. */
#ifndef VEXO_CONVERT_H
#define VEXO_CONVERT_H

#include <stdint.h>

#include "vexo/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Destination formats: the low 4 bits of the copy flags. */
enum {
  kFormatNone = 0,
  kFormatBGR24 = 1, /* B, G, R */
  kFormatRGB24 = 2, /* R, G, B */
  kFormatBGR32 = 3, /* B, G, R, 0 */
  kFormatRGB32 = 4, /* R, G, B, 0 */
  kFormatBGRA32 = 5,
  kFormatRGBA32 = 6,
  kFormat4444 = 7,
  kFormat1555 = 8,
  kFormat555 = 9,
  kFormat565 = 10,
  /* Codes 11 and 12 pack exactly as their tables build them, red in the top field and blue in
   * the low one: 11 is red 5 bits at 11, green 5 at 6, blue 6 at 0 (masks 0xF800, 0x07C0,
   * 0x003F); 12 is red 4 bits at 12, green 6 at 6, blue 6 at 0 (masks 0xF000, 0x0FC0,
   * 0x003F). The display buffer hands out these codes for surfaces with exactly these masks. */
  kFormat556 = 11,
  kFormat466 = 12,
  kFormatYUY2 = 13,
  kFormatUYVY = 14,
  kFormatYV12 = 15,
};

/* Copy flags beyond the format. */
enum {
  kCopyFormatMask = 0x0000000F,
  kCopySwapRedBlue = 0x00010000,
  kCopyGrayscale = 0x00020000,
  kCopyNoSimd = 0x00040000,
  kCopyNeverSkip = 0x00080000,
  /* Set by a display buffer in the copy flags it hands out, for MovieGetRects: */
  kCopyShownFromBuffer = 0x04000000, /* primary or overlay: no rectangles need blitting */
  kCopyScaledSurface = 0x08000000, /* off-screen or memory surface opened with a scaling request */
  kCopyOptionMask = 0x70000000,    /* the display option 0-7 */
  kCopyOptionShift = 28,
};
#define kCopyWholeFrame 0x80000000u

/* Converts the newest decoded picture into the caller's buffer `dest` (owned by the caller;
 * rows destPitch bytes apart) at (x, y), in the format of the low 4 bits of flags, whole with
 * kCopyWholeFrame or else only the changed 16x16 blocks. The buffer holds the display size
 * (movie->width x movie->height) at (x, y); destHeight is its height in rows (format 15 puts the
 * chroma planes after that many luma rows). Returns 0 for a null movie or destination; 1 when
 * the frame was late (skipped, nothing written, or copied anyway under kCopyNeverSkip);
 * otherwise 0. A negative pitch addresses a bottom-up buffer (dest its lowest row in memory).
 * Thread: the movie's. */
int32_t CopyToBuffer(Movie* movie, void* dest, int32_t destPitch, uint32_t destHeight, uint32_t x,
                     uint32_t y, uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif
