/* The display buffer: the surface a decoded frame is converted into and shown from, in one of
 * ten blit styles, with display-mode changes, placement, scaling, blitting, clearing and cursor
 * protection. The player opens one per movie on its window:
 *
 *   BlitBuffer* b = BlitBufferOpen(window, movie->width, movie->height, 0);
 *   if (!b) puts(BlitBufferLastError());
 *   BlitBufferPlace(b, 0, 0);
 *   per frame: if (BlitBufferLock(b)) { CopyToBuffer(movie, b->pixels, b->pitch, b->height, 0, 0,
 *              b->copyFlags | playerFlags); BlitBufferUnlock(b); }
 *              n = MovieGetRects(movie, b->copyFlags); BlitBufferBlit(b, movie->rects, n);
 *   BlitBufferClose(b);
 *
 * All calls belong to the thread that owns the window. The record is public so that the player
 * can read sizes, the copy flags and the locked pixels; only these functions write it. */
#ifndef VEXO_DISPLAY_H
#define VEXO_DISPLAY_H

#include <stdint.h>

#include "vexo/convert.h" /* the copy flags a buffer hands out */
#include "vexo/movie.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A window of the platform layer (created there; the display buffer only shows pixels in it). */
typedef struct VexoWindow VexoWindow;

/* Blit styles: the low 5 bits of the open flags (also the player's /B value). */
enum {
  kBlitAutomatic = 0,
  kBlitPrimary = 1, /* the window's pixels, written in place */
  kBlitMemory = 2,  /* a memory surface in the screen's format, drawn scaled */
  kBlitYV12Overlay = 3,
  kBlitYUY2Overlay = 4,
  kBlitUYVYOverlay = 5,
  kBlitYV12Offscreen = 6,
  kBlitYUY2Offscreen = 7,
  kBlitUYVYOffscreen = 8,
  kBlitRgbVideo = 9,   /* an RGB surface in the screen's format, video memory */
  kBlitRgbSystem = 10, /* the same in system memory */
  kBlitStyleMask = 0x1F,
  kBlitFullScreen = 0x00800000, /* change to the recorded display mode and take the screen */
};

/* ScalingCaps: bits 24-31 of a 32-bit word, a set bit is an ability. In the open flags they
 * are the abilities the caller needs. */
#define kScaleStretchXWhole 0x80000000u
#define kScaleStretchXAny 0x40000000u
#define kScaleShrinkXWhole 0x20000000u
#define kScaleShrinkXAny 0x10000000u
#define kScaleStretchYWhole 0x08000000u
#define kScaleStretchYAny 0x04000000u
#define kScaleShrinkYWhole 0x02000000u
#define kScaleShrinkYAny 0x01000000u
#define kScaleMask 0xFF000000u

/* Zero-filled at open. Platform objects are held as untyped pointers. */
typedef struct BlitBuffer {
  uint32_t width, height; /* the buffer's pixel size */
  uint32_t windowWidth,
      windowHeight;   /* outer window size showing the buffer at its on-screen size */
  uint32_t copyFlags; /* format code in bits 0-3 plus the kCopy... bits */
  uint8_t* pixels;    /* while locked: the first pixel; else null */
  int32_t pitch;      /* while locked: bytes between rows; else 0 */
  int32_t clientOffsetX, clientOffsetY;       /* client area inside the outer window */
  uint32_t screenWidth, screenHeight;         /* at open */
  uint32_t screenBitsPerPixel;                /* at open */
  uint32_t frameWidthTotal, frameHeightTotal; /* outer size minus client size */
  uint32_t scalingCaps;                       /* ScalingCaps of the chosen style */
  uint32_t onScreenWidth, onScreenHeight;
  void* surface;            /* the platform surface written to (styles 3-10) */
  int32_t screenX, screenY; /* screen position of the top-left pixel */
  int32_t clientX, clientY; /* the same inside the window's client area */
  VexoWindow* window;
  uint32_t isOverlay, isOffscreen;
  uint32_t overlayShown;
  uint32_t cursorMustHide; /* the cursor is drawn into the pixels the primary writes */
  uint32_t cursorHideCount;
  uint8_t* lockedMemory; /* surface memory of the last lock */
  uint32_t style;        /* 1..10 */
  uint32_t isPrimary;
  uint32_t holdsDevice;     /* holds a reference on the surface device */
  uint32_t holdsModeChange; /* holds a reference on the window-system mode change */
  void* memorySurface;      /* style 2 */
  uint8_t* memoryBits;
  uint32_t memoryPitch; /* (memoryWidth * bytesPerPixel + 3) & ~3 */
} BlitBuffer;

/* Null when width or height is 0 or no style could be made (BlitBufferLastError tells why).
 * The buffer is placed at client (0, 0); close it with BlitBufferClose. */
BlitBuffer* BlitBufferOpen(VexoWindow* window, uint32_t width, uint32_t height, uint32_t flags);
/* Releases all the open took; null is ignored. */
void BlitBufferClose(BlitBuffer* buffer);
/* 1 with pixels and pitch set; 0 when the surface cannot be written (the frame is not drawn and
 * the next copy is a whole-frame copy). */
uint32_t BlitBufferLock(BlitBuffer* buffer);
uint32_t BlitBufferUnlock(BlitBuffer* buffer);
/* One process-wide text, overwritten by the next call; null for a null buffer. */
const char* BlitBufferStyleName(const BlitBuffer* buffer);
/* Why the last open failed; empty after a successful one. */
const char* BlitBufferLastError(void);

/* A surface's pixel format as the display layer reports it. fourCC packs its characters
 * first-in-lowest ('Y' | 'V' << 8 | '1' << 16 | '2' << 24), 0 for RGB formats; bitCount is the
 * stored size (16 for 5-5-5, 32 for 8-8-8 with a spare byte). */
typedef struct SurfacePixelFormat {
  uint32_t fourCC;
  uint32_t bitCount;
  uint32_t redMask, greenMask, blueMask, alphaMask;
} SurfacePixelFormat;
/* The destination format code of pixels in this format, or -1 when conversion has none. */
int32_t SurfaceFormatCode(const SurfacePixelFormat* format);

/* Records a display mode for the next open with kBlitFullScreen. depthChoice: 8, 16, 24, 32 for
 * that depth alone; 1 for 16, 32, 24; 2 for 32, 24, 16; 3 for 32, 24. */
void BlitBufferSetDisplayMode(uint32_t width, uint32_t height, uint32_t depthChoice);
/* The player's display-mode number (resolution n % 100 from 1 to 13, depth n / 100 from 0 to 6):
 * 1 with the mode filled in, 0 for a number outside the tables. */
uint32_t DisplayModeFromNumber(uint32_t n, uint32_t* width, uint32_t* height,
                               uint32_t* depthChoice);

/* Puts the buffer's top-left pixel at (x, y) of the window's client area; 0 for null. */
uint32_t BlitBufferPlace(BlitBuffer* buffer, int32_t x, int32_t y);
/* Adjusts a proposed outer window position so that the buffer starts on an aligned column
 * (and, for the primary, lies on the screen). */
void BlitBufferAlignWindow(const BlitBuffer* buffer, int32_t* windowX, int32_t* windowY);
/* Sets the on-screen size (0 = the screen's); 1 when both axes could take it. */
uint32_t BlitBufferSetScale(BlitBuffer* buffer, uint32_t width, uint32_t height);
/* Shows the rectangles (buffer pixels), or the whole buffer when rects is null; nothing for
 * count 0. */
void BlitBufferBlit(BlitBuffer* buffer, const MovieRect* rects, uint32_t count);
/* Fills the buffer with black in its format; 0 when it cannot be locked. */
uint32_t BlitBufferClear(BlitBuffer* buffer);

/* (x, y) in the window's client area (screen coordinates for a null window). Hides the cursor
 * when it overlaps the rectangle and returns how many hides that took, else 0. */
uint32_t HideCursorIfOver(VexoWindow* window, int32_t x, int32_t y, uint32_t width,
                          uint32_t height);
void ShowCursorTimes(uint32_t count);
/* 1 when the mouse cursor is drawn into the pixels that the primary style writes, so that a
 * picture written there must hide it first. */
uint32_t SoftwareCursorProbe(VexoWindow* window);

#ifdef __cplusplus
}
#endif

#endif
