/* sdl_player: a movie played inside a program's own SDL window, the smallest whole embedding of
 * libvexo. The frames go through CopyToBuffer straight into a streaming texture, the sound
 * through the library's built-in output on SDL's audio device. Esc or closing the window quits.
 *
 *   sdl_player intro.qvk
 *
 * Build: see examples/CMakeLists.txt, or
 *   cc sdl_player.c $(pkg-config --cflags --libs vexo sdl2) -o sdl_player */
#include <SDL.h>
#include <stdio.h>
#include <vexo/vexo.h>

/* True while the program should go on: no Esc, no window closed. */
static int HandleEvents(void) {
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_QUIT) return 0;
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) return 0;
  }
  return 1;
}

/* Converts the decoded frame into the texture and shows it. */
static void ShowFrame(Movie* movie, SDL_Renderer* renderer, SDL_Texture* texture) {
  void* pixels;
  int pitch;
  if (SDL_LockTexture(texture, NULL, &pixels, &pitch) != 0) return;
  /* The whole frame every time: a locked texture does not keep the previous picture. Never
   * skip: a skipped copy would leave the locked memory unwritten. */
  CopyToBuffer(movie, pixels, pitch, movie->height, 0, 0,
               kFormatBGR32 | kCopyWholeFrame | kCopyNeverSkip);
  SDL_UnlockTexture(texture);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, NULL, NULL);
  SDL_RenderPresent(renderer);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: sdl_player MOVIE\n");
    return 1;
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
    fprintf(stderr, "sdl_player: %s\n", SDL_GetError());
    return 1;
  }
  fprintf(stderr, "libvexo %s (built with headers %s)\n", VexoVersionString(), VEXO_VERSION_STRING);

  /* Sound through the built-in output, a ring on SDL's audio device; parameter 1 says that this
   * program keeps SDL's audio started. Without an audio device the movie plays silent. */
  if (!MovieSetSoundSystem(DirectSoundSoundSystem, 1))
    fprintf(stderr, "sdl_player: no sound device, playing without sound\n");

  Movie* movie = MovieOpen(argv[1], 0);
  if (!movie) {
    fprintf(stderr, "sdl_player: %s: %s\n", argv[1], MovieLastError());
    SDL_Quit();
    return 1;
  }

  SDL_Window* window =
      SDL_CreateWindow("sdl_player", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       (int)movie->width, (int)movie->height, SDL_WINDOW_RESIZABLE);
  SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : NULL;
  /* kFormatBGR32 writes B, G, R, 0 per pixel: SDL's RGB888 on a little-endian machine. */
  SDL_Texture* texture =
      renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                   (int)movie->width, (int)movie->height)
               : NULL;
  int status = 0;
  if (!texture) {
    fprintf(stderr, "sdl_player: %s\n", SDL_GetError());
    status = 1;
  }

  /* The movie's clock runs from the first decode. MovieWait returns 0 when the current frame is
   * due; until then the loop handles events and sleeps a little. */
  while (status == 0 && HandleEvents()) {
    if (MovieWait(movie) != 0) {
      SDL_Delay(2);
      continue;
    }
    if (MovieDecodeFrame(movie) != 0) {
      fprintf(stderr, "sdl_player: %s ends before its last frame\n", argv[1]);
      status = 1;
      break;
    }
    ShowFrame(movie, renderer, texture);
    if (movie->currentFrame == movie->frameCount) {
      /* Let the last frame stand for its time, then stop (MovieNextFrame would loop). */
      while (MovieWait(movie) != 0 && HandleEvents()) SDL_Delay(2);
      break;
    }
    MovieNextFrame(movie);
  }

  MovieClose(movie);
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}
