/* The audio decoder: turns the coded blocks of one track's packet into 16-bit PCM, through the
 * inverse real transform, cross-fading consecutive blocks. One decoder per played track. */
#ifndef VEXO_AUDIO_H
#define VEXO_AUDIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct AudioDecoder AudioDecoder;

/* A decoder for one track: sampleRate is the track's 16-bit rate field, channels 1 or 2,
 * compact always 1. One MemAlloc block owned by the caller, released with MemFree; null when
 * memory runs out. A decoder is used by one thread at a time; different decoders may run at
 * once. The movie core makes its own: a program needs these only to decode packets itself. */
AudioDecoder* AudioDecoderCreate(uint32_t sampleRate, uint32_t channels, uint32_t compact);

/* Forgets the blocks decoded so far: the next block starts without a cross-fade, as the first
 * block of a track does (used when playback jumps to another place in the movie). */
void AudioDecoderReset(AudioDecoder* decoder);

/* Decodes the block at input; the packet's bytes end at inputEnd. On 1: *outSamples is the
 * decoder's output (valid until the next call), *outBytes the bytes of PCM it holds, *nextInput
 * the next block. Returns 0 when the block would start at or read past inputEnd: nothing is
 * produced (*outBytes = 0) and the caller drops the rest of the packet. Out pointers may be null.
 */
uint32_t AudioDecodeBlock(AudioDecoder* decoder, int16_t** outSamples, uint32_t* outBytes,
                          const uint8_t* input, const uint8_t* inputEnd, const uint8_t** nextInput);

#ifdef __cplusplus
}
#endif

#endif
