/* The movie reader: the one path by which movie bytes come from a file. Header tables are read
 * directly; frame data streams through a read-ahead ring that a background worker and the
 * main thread top up in 4096-byte blocks. Lives inside the Movie record. */
#ifndef VEXO_READER_H
#define VEXO_READER_H

#include <stdint.h>

#include "vexo/service.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MovieReader MovieReader;

/* Custom I/O: a program's own source of movie bytes (an archive, a pack file, a network cache).
 * OpenIOReader streams from it exactly as the file reader streams from a file: header tables
 * first, then frame data in 4096-byte blocks through the read-ahead ring. The callbacks run on
 * the thread that calls the movie functions and on the engine's reader worker, never two at a
 * time for one movie (the movie's reader mutex is held around each); they must not call back
 * into the movie. */
typedef struct MovieIO {
  void* context; /* handed to both callbacks, never read by the engine */
  /* Copies up to size bytes from offset (counted from the movie's first byte) into dest and
   * returns how many it copied: fewer only at the end of the data or on an error, after which
   * the movie plays what it has and reports a read error, as for a cut file. */
  uint32_t (*read)(void* context, uint64_t offset, void* dest, uint32_t size);
  /* Called once, when the engine no longer needs the source; may be null. */
  void (*close)(void* context);
} MovieIO;

enum { kReaderBlock = 4096 };
#define kReaderCurrentPosition 0xFFFFFFFFu

struct MovieReader {
  /* The six operations, in this order. */
  uint32_t (*ReadAt)(MovieReader* r, uint32_t offset, void* dest, uint32_t size);
  uint32_t (*ReadStream)(MovieReader* r, uint32_t frame, uint32_t offset, void* dest,
                         uint32_t size);
  uint32_t (*RoundBufferSize)(MovieReader* r, uint32_t size);
  void (*SetBuffer)(MovieReader* r, void* ring, uint32_t size, uint32_t dataSize,
                    uint32_t simulatedRate);
  uint32_t (*FillStep)(MovieReader* r); /* bytes read; 0 nothing to do; 0xFFFFFFFF lock busy */
  void (*CloseReader)(MovieReader* r);

  void* owner;         /* the Movie holding this reader */
  uint32_t exhausted;  /* a device read came up short: the device is read no more, but what
                          the ring holds is still handed out */
  uint32_t readingNow; /* 1 while FillStep is inside its device read */
  uint32_t deviceBytes;
  uint32_t mainBusy;       /* written by the movie core, with a relaxed atomic store (other
                              threads read it without the lock) */
  uint32_t deviceTime;     /* ms inside device reads, throttling included */
  uint32_t foregroundTime; /* ms inside ReadStream */
  uint32_t idleReadTime;
  uint32_t backgroundReadTime;
  uint32_t ringSize;
  uint32_t highestFill;
  uint32_t fillTarget;
  uint32_t buffered; /* changed atomically */
  int32_t file;      /* descriptor */
  uint32_t devicePosition;
  uint32_t consumerPosition;
  uint8_t* ringRead;
  uint32_t free; /* changed atomically */
  uint8_t* ringStart;
  uint8_t* ringEnd;
  uint8_t* ringWrite;
  uint32_t handleGiven;
  uint64_t baseOffset; /* file position of movie offset 0 */
  uint32_t dataSize;
  uint32_t simulatedRate;
  int32_t throttleBalance;

  /* Installed by the movie core; each may be absent. They act on this reader's client. */
  void (*lock)(ServiceClient* client);
  uint32_t (*tryLock)(ServiceClient* client);
  void (*unlock)(ServiceClient* client);
  void (*yield)(void);
  ServiceClient client;
  uint32_t lastServiceTick; /* the reader worker's tick of its last FillStep for this reader */
  uint32_t lastFillResult;  /* what that FillStep returned */
  MovieIO io;               /* a custom source (OpenIOReader); read is null for a file */
};

/* Opens the file reader. With flag 0x800000 `name` points to an int holding an open
 * descriptor positioned at the movie's first byte (it is not closed); otherwise it is a path.
 * Returns 1 or 0. Thread: the one that opens the movie; the reader's operations then run as the
 * MovieReader record says (ReadAt, ReadStream, SetBuffer and CloseReader on that thread,
 * FillStep also on the reader worker, all under the reader's client mutex). */
uint32_t OpenFileReader(MovieReader* reader, const void* name, uint32_t flags);

/* A reader opener: fills *reader (zero-filling it first) from `name` and the open flags and
 * returns 1, or returns 0 when it cannot open the source. OpenFileReader and OpenIOReader are
 * two; MovieSetReaderOpener installs one for the next MovieOpen. */
typedef uint32_t (*MovieReaderOpener)(MovieReader* reader, const void* name, uint32_t flags);

/* The file reader over a custom source: `io` points to a MovieIO, which is copied (the caller's
 * record may go once MovieOpen returns). Returns 0, with nothing to close, when io or its read
 * callback is null; after 1 the engine calls io->close exactly once, when the movie closes or,
 * if MovieOpen fails later or reads the whole movie into memory at open, before MovieOpen
 * returns. Use it through MovieSetReaderOpener(OpenIOReader) and
 * MovieOpen(&io, kOpenReplacementReader | ...). Thread: the one that opens the movie. */
uint32_t OpenIOReader(MovieReader* reader, const void* io, uint32_t flags);

/* The next four serve the movie core; a program reads a movie's reader through them at most.
 * How many bytes the file holds from the movie's first byte (what MovieHeaderCheck compares
 * the size field with); 0xFFFFFFFFFFFFFFFF when the descriptor cannot tell (a pipe). */
uint64_t ReaderFileLength(const MovieReader* reader);

/* (buffered + 1) * 100 / (fill target + 1), in 64 bits; safe to call without the lock. */
uint32_t ReaderFillPercent(const MovieReader* reader);

/* The reader worker's client, for the movie core to wrap in its ServiceNeed/ServiceWork.
 * Need: 0 when exhausted or when the last FillStep of this tick found nothing to do;
 * 0xFFFFFFFF - fill% below half full (the emptier first); otherwise 0 once serviced in this
 * tick, else 0x80000000 - the tick of its last service (the longest waiting first).
 * Work: one FillStep, noting the tick and its result. Both run on the reader worker with the
 * reader's client mutex held. */
uint32_t ReaderServiceNeed(MovieReader* reader, uint32_t tick);
void ReaderServiceWork(MovieReader* reader, uint32_t tick);

#ifdef __cplusplus
}
#endif

#endif
