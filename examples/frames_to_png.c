/* frames_to_png: writes a movie's frames as PNG files with alpha, FRAME_00001.png and on, at
 * the movie's display size. Frames are 1-based; with no range every frame is written.
 *
 *   frames_to_png MOVIE OUTDIR [FIRST [COUNT]]
 *
 * Build: see examples/CMakeLists.txt, or
 *   cc frames_to_png.c $(pkg-config --cflags --libs vexo libpng) -o frames_to_png */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <vexo/vexo.h>

/* Writes width x height RGBA pixels (4 bytes each, rows back to back) to path; 1 on success. */
static int WritePng(const char* path, const unsigned char* rgba, uint32_t width, uint32_t height) {
  FILE* file = fopen(path, "wb");
  if (!file) return 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  int ok = 0;
  if (info && !setjmp(png_jmpbuf(png))) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, rgba + (size_t)y * width * 4);
    png_write_end(png, NULL);
    ok = 1;
  }
  png_destroy_write_struct(&png, &info);
  if (fclose(file) != 0) ok = 0;
  return ok;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    fprintf(stderr, "usage: frames_to_png MOVIE OUTDIR [FIRST [COUNT]]\n");
    return 1;
  }
  /* kOpenAlpha decodes the alpha plane when the movie has one. */
  Movie* movie = MovieOpen(argv[1], kOpenAlpha);
  if (!movie) {
    fprintf(stderr, "frames_to_png: %s: %s\n", argv[1], MovieLastError());
    return 1;
  }
  const uint32_t first = argc > 3 ? (uint32_t)strtoul(argv[3], NULL, 10) : 1;
  uint32_t count = argc > 4 ? (uint32_t)strtoul(argv[4], NULL, 10) : movie->frameCount;
  if (first < 1 || first > movie->frameCount) {
    fprintf(stderr, "frames_to_png: frame %s is not in 1..%u\n", argv[3],
            (unsigned)movie->frameCount);
    MovieClose(movie);
    return 1;
  }
  if (count > movie->frameCount - first + 1) count = movie->frameCount - first + 1;

  /* A picture depends on the ones before it: MovieSeek decodes from the last key frame. */
  if (first > 1 && !MovieSeek(movie, first)) {
    fprintf(stderr, "frames_to_png: %s\n", MovieLastError());
    MovieClose(movie);
    return 1;
  }
  const uint32_t width = movie->width, height = movie->height;
  /* The movie has an alpha plane when it was decoded with one; otherwise the fourth byte of
   * kFormatRGBA32 is 0 and the pictures are made opaque below. */
  const int hasAlpha = movie->alphaA != NULL;
  unsigned char* rgba = malloc((size_t)width * height * 4);
  int status = rgba ? 0 : 1;
  for (uint32_t frame = first; status == 0 && frame < first + count; ++frame) {
    if (MovieDecodeFrame(movie) != 0) {
      fprintf(stderr, "frames_to_png: %s ends before frame %u\n", argv[1], (unsigned)frame);
      status = 1;
      break;
    }
    /* The whole frame, never skipped for lateness (this program keeps no clock). */
    CopyToBuffer(movie, rgba, (int32_t)(width * 4), height, 0, 0,
                 kFormatRGBA32 | kCopyWholeFrame | kCopyNeverSkip);
    if (!hasAlpha)
      for (size_t i = 3; i < (size_t)width * height * 4; i += 4) rgba[i] = 255;
    char path[4096];
    snprintf(path, sizeof path, "%s/frame_%05u.png", argv[2], (unsigned)frame);
    if (!WritePng(path, rgba, width, height)) {
      fprintf(stderr, "frames_to_png: cannot write %s\n", path);
      status = 1;
    }
    if (frame < movie->frameCount) MovieNextFrame(movie);
  }
  free(rgba);
  MovieClose(movie);
  return status;
}
