/* libvexo: everything a program needs to play Vexo movies (.qvk) inside its own window, from
 * files, file offsets, memory or its own archives, with the built-in sound output or its own.
 * Include this one header; docs/embedding.md walks through a whole player.
 *
 *   Movie* m = MovieOpen("intro.qvk", 0);
 *   if (!m) { fprintf(stderr, "%s\n", MovieLastError()); return; }
 *   for (;;) {                      // once per pass of the program's main loop
 *     if (MovieWait(m) != 0) continue;                 // not due yet
 *     MovieDecodeFrame(m);
 *     CopyToBuffer(m, pixels, pitch, m->height, 0, 0, kFormatRGBA32 | kCopyWholeFrame);
 *     ... show pixels ...
 *     if (m->currentFrame == m->frameCount) break;
 *     MovieNextFrame(m);
 *   }
 *   MovieClose(m);
 *
 * Threads. A movie belongs to the thread that opened it: call every function on a movie from
 * that thread, and open and close movies from one thread at a time (the one-shot settings, the
 * last-error text and the sound-system choice are process-wide). Beside it the engine runs two
 * background workers of its own, shared by all movies: a reader worker that tops up each
 * streaming movie's read-ahead ring (calling the reader's FillStep, and so a custom reader's
 * read callback) and a sound worker that feeds each movie's sound channel (calling the sound
 * channel's operations). Each does so holding that movie's client mutex, and the movie core
 * takes the same mutex on the caller's thread, so no two calls on one reader or one channel ever
 * run at once; calls for different movies may. Functions that may be called from any thread say
 * so in their comments. */
#ifndef VEXO_VEXO_H
#define VEXO_VEXO_H

#include "vexo/audio.h"
#include "vexo/container.h"
#include "vexo/convert.h"
#include "vexo/movie.h"
#include "vexo/reader.h"
#include "vexo/runtime.h"
#include "vexo/service.h"
#include "vexo/sound.h"
#include "vexo/sound_backends.h"
#include "vexo/version.h"
#include "vexo/video.h"

#endif
