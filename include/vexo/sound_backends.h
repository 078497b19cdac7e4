/* The sound backends, installed with MovieSetSoundSystem (opener, parameter). The player takes
 * DirectSoundSoundSystem by default and WaveOutSoundSystem for /Z; RecordingSoundSystem needs no
 * device and keeps what it is given, for tests and for `vexo play`. These are libvexo's built-in
 * sound output (SDL's audio device under the first two). Openers and channel opens run on the
 * thread that opens movies; the channel operations as vexo/sound.h says. */
#ifndef VEXO_SOUND_BACKENDS_H
#define VEXO_SOUND_BACKENDS_H

#include <stdint.h>

#include "vexo/sound.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One looping 0.6 s ring per channel on the audio device. Parameter 0: the backend starts and
 * stops the audio system itself; non-zero: the host keeps it started. Null when there is no audio
 * device. Call it only while no channel of this backend is open. */
SoundChannelOpen DirectSoundSoundSystem(uint32_t parameter);

/* Sixteen blocks of about 1/16 s per channel on the audio device. The parameter is ignored; it
 * never fails (a channel open fails instead when there is no device). */
SoundChannelOpen WaveOutSoundSystem(uint32_t parameter);

/* Parameter bits of the recording backend, to play a missing or failing device. */
enum {
  kRecordingNoDevice = 1, /* the opener returns null */
  kRecordingFailOpen = 2, /* every channel open fails */
  kRecordingFailOn = 4    /* switching a channel on again after it was switched off fails */
};

/* A device that plays in real time by ClockMs: it starts when it holds 0.6 s, raises fellBehind
 * when it runs dry, and records every byte submitted. The parameter bits take effect for the
 * channels opened afterwards. */
SoundChannelOpen RecordingSoundSystem(uint32_t parameter);

typedef struct RecordingSoundInfo {
  const uint8_t* data; /* every byte submitted, in order; valid until the next submit or close */
  uint32_t bytes;
  uint32_t rate, bits, channels;
  uint32_t starts;     /* times output started (first fill, and after each refill) */
  uint32_t fellBehind; /* times it ran dry while playing */
  uint32_t switchedOff;
  uint32_t pauses;
} RecordingSoundInfo;

/* What an open recording channel was given; with a null channel, what the last closed recording
 * channel was given (kept until the next one closes). 0 when there is nothing. Call it while no
 * feeding runs. */
uint32_t RecordingSoundGet(const SoundChannel* channel, RecordingSoundInfo* info);
/* Writes RecordingSoundGet's bytes as a PCM WAV file; 1 on success. */
uint32_t RecordingSoundWriteWav(const SoundChannel* channel, const char* path);

#ifdef __cplusplus
}
#endif

#endif
