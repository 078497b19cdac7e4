/* The sound-system interface: a backend opens one output channel per movie and takes 16- or
 * 8-bit PCM in whatever pieces the device can take. The movie core feeds it from its sound ring
 * and serialises every call on a channel with the movie's sound-client lock: the operations run
 * on the sound worker and on the movie's thread, never two at once for one channel. A program
 * may write its own backend (docs/embedding.md, "Sound"). */
#ifndef VEXO_SOUND_H
#define VEXO_SOUND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SoundChannel SoundChannel;
struct Movie;

enum { kSoundChannelStateWords = 40 };

struct SoundChannel {
  /* The operations, in slot order. */
  uint32_t (*ready)(SoundChannel* ch);
  uint32_t (*getBuffer)(SoundChannel* ch, uint8_t** data, uint32_t* size);
  uint32_t (*submit)(SoundChannel* ch, uint32_t bytes);
  void (*setVolume)(SoundChannel* ch, uint32_t volume);
  void (*setPan)(SoundChannel* ch, uint32_t pan);
  uint32_t (*pause)(SoundChannel* ch, uint32_t on);
  uint32_t (*onOff)(SoundChannel* ch, uint32_t on);
  void (*close)(SoundChannel* ch);
  /* The submitted sound that the device has not played yet, in bytes of the channel's format (0
   * when switched off). With ending non-zero no more sound follows for now: the device starts
   * what it holds even below the amount it waits for, and plays silence after it. May be null. */
  uint32_t (*pending)(SoundChannel* ch, uint32_t ending);

  uint32_t blockInputBytes; /* 16-bit bytes that fill one backend block (doubled for 8-bit) */
  uint32_t fellBehind;      /* set by the backend when output ran dry; cleared by the movie core */
  uint32_t active;          /* 1 while switched on */
  uint32_t latencyMs;
  uint32_t clockSpeed; /* 16.16; 0 means real time */
  uint32_t rate;
  uint32_t bits;
  uint32_t channels;
  /* The backend's own state. */
  uint64_t state[kSoundChannelStateWords];
};

/* Fills the channel (zero-filling it first); non-zero on success. */
typedef uint32_t (*SoundChannelOpen)(SoundChannel* channel, uint32_t rate, uint32_t bits,
                                     uint32_t channels, uint32_t movieFlags, struct Movie* movie);
/* Checks that the backend can work; its channel-open function, or null. */
typedef SoundChannelOpen (*SoundSystemOpener)(uint32_t parameter);

#ifdef __cplusplus
}
#endif

#endif
