// The file reader behind MovieReader's six operations. Positions are movie offsets kept here;
// the descriptor is read with pread at base offset + position, so a caller's descriptor keeps
// its own file offset. A custom source (MovieIO) takes the descriptor's place: the same
// operations, ring and locking, with its read callback as the device. Fields that other threads
// read without the reader's lock (buffered, free, fill target, exhausted, the two busy flags and
// the counters the statistics read) are accessed atomically.
#include "vexo/reader.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "vexo/runtime.h"

namespace {

constexpr uint32_t kOpenDescriptorFlag = 0x00800000;

uint32_t Get(const uint32_t& field) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(field)).load(std::memory_order_acquire);
}
void Set(uint32_t& field, uint32_t value) {
  std::atomic_ref<uint32_t>(field).store(value, std::memory_order_release);
}
void Add(uint32_t& field, uint32_t d) {
  std::atomic_ref<uint32_t>(field).fetch_add(d, std::memory_order_acq_rel);
}
void Sub(uint32_t& field, uint32_t d) {
  std::atomic_ref<uint32_t>(field).fetch_sub(d, std::memory_order_acq_rel);
}

void Lock(MovieReader* r) {
  if (r->lock) r->lock(&r->client);
}
void Unlock(MovieReader* r) {
  if (r->unlock) r->unlock(&r->client);
}

// Bytes of the movie after `position` (0 past the end).
uint32_t Left(const MovieReader* r, uint32_t position) {
  return position < r->dataSize ? r->dataSize - position : 0;
}

// Reads size bytes at movie offset `at`; fewer only at the end of the file or on an error.
uint32_t DeviceRead(MovieReader* r, uint32_t at, void* dest, uint32_t size) {
  auto* out = static_cast<uint8_t*>(dest);
  uint32_t done = 0;
  if (r->io.read) {
    while (done < size) {
      // A source that claims more than it was asked for is held to what was asked.
      const uint32_t n = std::min(
          r->io.read(r->io.context, uint64_t{at} + done, out + done, size - done), size - done);
      if (n == 0) break;
      done += n;
    }
    return done;
  }
  while (done < size) {
    const size_t chunk = std::min<uint32_t>(size - done, 1u << 30);
    const ssize_t n =
        pread(r->file, out + done, chunk, static_cast<off_t>(r->baseOffset + at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  return done;
}

// Holds a device read of n bytes begun at t0 to the simulated rate. The balance carries what
// one wait overshot into the next, so many reads average out at the rate.
void ThrottleRead(MovieReader* r, uint32_t n, uint32_t t0) {
  const int64_t expected = int64_t{n} * 1000 / r->simulatedRate;
  const uint32_t now = ClockMs();
  int64_t balance = int64_t{r->throttleBalance} + expected - int64_t{now - t0};
  balance = std::clamp<int64_t>(balance, INT32_MIN, INT32_MAX);
  while (balance > 0) {
    YieldProcessor();
    const uint32_t waited = ClockMs() - now;
    if (waited >= balance) {
      balance -= waited;
      break;
    }
  }
  r->throttleBalance = static_cast<int32_t>(std::max<int64_t>(balance, INT32_MIN));
}

uint32_t ReadAt(MovieReader* r, uint32_t offset, void* dest, uint32_t size) {
  Lock(r);
  if (offset != kReaderCurrentPosition) r->devicePosition = offset;
  const uint32_t n = DeviceRead(r, r->devicePosition, dest, size);
  r->devicePosition += n;
  r->consumerPosition = r->devicePosition;
  Set(r->fillTarget, std::min(Left(r, r->consumerPosition), r->ringSize));
  Unlock(r);
  return n;
}

uint32_t ReadStream(MovieReader* r, uint32_t /*frame*/, uint32_t offset, void* dest,
                    uint32_t size) {
  // An exhausted reader still hands out what its ring holds: a file cut short keeps every
  // byte that was read ahead of the cut. Only a new position reads the device again.
  const uint32_t tStart = ClockMs();
  bool locked = false;
  if (offset != kReaderCurrentPosition && offset != r->consumerPosition) {
    Lock(r);
    locked = true;
    if (r->consumerPosition < offset && offset <= r->devicePosition) {
      // Already in the ring: hand the skipped bytes back as free space.
      const uint32_t d = offset - r->consumerPosition;
      r->consumerPosition = offset;
      Add(r->free, d);
      Sub(r->buffered, d);
      size_t at = static_cast<size_t>(r->ringRead - r->ringStart) + d;
      if (at > r->ringSize) at -= r->ringSize;  // exactly at the end is left for the copy loop
      r->ringRead = r->ringStart + at;
    } else {
      r->devicePosition = r->consumerPosition = offset;
      Set(r->free, r->ringSize);
      Set(r->buffered, 0);
      r->ringRead = r->ringWrite = r->ringStart;
      // Where the device came up short says nothing about another position: a seek back into
      // a file cut short reads again (and finds the cut again when it gets there).
      Set(r->exhausted, 0);
    }
  }

  auto* out = static_cast<uint8_t*>(dest);
  uint32_t wanted = size, delivered = 0;
  for (;;) {
    uint32_t n = std::min(Get(r->buffered), wanted);
    if (n > 0) {
      wanted -= n;
      r->consumerPosition += n;
      delivered += n;
      const auto tail = static_cast<uint32_t>(r->ringEnd - r->ringRead);
      if (tail <= n) {
        if (tail) std::memcpy(out, r->ringRead, tail);
        out += tail;
        r->ringRead = r->ringStart;
        Sub(r->buffered, tail);
        Add(r->free, tail);
        n -= tail;
      }
      if (n) std::memcpy(out, r->ringRead, n);
      out += n;
      r->ringRead += n;
      Sub(r->buffered, n);
      Add(r->free, n);
    }
    if (wanted == 0) break;
    if (!locked) {
      // The worker may have added blocks meanwhile.
      Lock(r);
      locked = true;
      continue;
    }
    if (Get(r->exhausted)) break;  // the device has nothing more: a short delivery
    // The ring is empty, so the device stands at the consumer position: read the rest directly.
    const uint32_t t0 = ClockMs();
    const uint32_t got = DeviceRead(r, r->devicePosition, out, wanted);
    if (got < wanted) Set(r->exhausted, 1);
    r->devicePosition += got;
    r->consumerPosition += got;
    Add(r->deviceBytes, got);
    delivered += got;
    if (r->simulatedRate) ThrottleRead(r, got, t0);
    Add(r->deviceTime, ClockMs() - t0);
    break;
  }

  r->foregroundTime += ClockMs() - tStart;
  // Within one block of its target the ring counts as full.
  const uint32_t buffered = Get(r->buffered);
  const uint32_t target = std::min(Left(r, r->consumerPosition), r->ringSize);
  Set(r->fillTarget, uint64_t{buffered} + kReaderBlock > target ? buffered : target);
  if (locked) Unlock(r);
  return delivered;
}

uint32_t RoundBufferSize(MovieReader*, uint32_t size) {
  return (size + 4095u) & ~4095u;
}

void SetBuffer(MovieReader* r, void* ring, uint32_t size, uint32_t dataSize,
               uint32_t simulatedRate) {
  Lock(r);
  size &= ~4095u;
  if (!ring) size = 0;
  r->ringStart = r->ringRead = r->ringWrite = static_cast<uint8_t*>(ring);
  r->ringEnd = r->ringStart + size;
  r->ringSize = size;
  Set(r->free, size);
  Set(r->buffered, 0);
  r->dataSize = dataSize;
  r->simulatedRate = simulatedRate;
  Unlock(r);
}

uint32_t FillStep(MovieReader* r) {
  if (Get(r->exhausted)) return 0;
  // Without lock callbacks the reader is unshared and needs no lock.
  if (r->tryLock && !r->tryLock(&r->client)) {
    if (r->yield) r->yield();
    return 0xFFFFFFFFu;
  }
  uint32_t result = 0;
  if (Get(r->free) >= kReaderBlock && Left(r, r->devicePosition) >= kReaderBlock) {
    const uint32_t t0 = ClockMs();
    const uint32_t busyBefore = Get(r->mainBusy);
    Set(r->readingNow, 1);
    const uint32_t n = DeviceRead(r, r->devicePosition, r->ringWrite, kReaderBlock);
    Set(r->readingNow, 0);
    if (n < kReaderBlock) Set(r->exhausted, 1);
    Add(r->deviceBytes, n);
    r->devicePosition += n;
    r->ringWrite += n;
    if (r->ringWrite == r->ringEnd) r->ringWrite = r->ringStart;
    Sub(r->free, n);
    Add(r->buffered, n);
    Set(r->highestFill, std::max(Get(r->highestFill), Get(r->buffered)));
    if (r->simulatedRate) ThrottleRead(r, n, t0);
    const uint32_t elapsed = ClockMs() - t0;
    Add(r->deviceTime, elapsed);
    if (!busyBefore && !Get(r->mainBusy)) {
      Add(r->idleReadTime, elapsed);
    } else {
      Add(r->backgroundReadTime, elapsed);
    }
    result = n;
  } else {
    // No room for a block, or less than a block of the file left (ReadStream reads that tail
    // directly): the ring is as full as it gets.
    Set(r->fillTarget, Get(r->buffered));
  }
  if (r->tryLock) Unlock(r);
  return result;
}

void CloseReader(MovieReader* r) {
  Lock(r);
  if (!r->handleGiven && r->file >= 0) close(r->file);
  r->file = -1;
  if (r->io.read) {
    // Once only: the source is the caller's, and this may be the last thing the engine does
    // with it.
    void (*closeSource)(void*) = r->io.close;
    r->io.read = nullptr;
    r->io.close = nullptr;
    if (closeSource) closeSource(r->io.context);
  }
  Unlock(r);
}

void InstallOperations(MovieReader* r) {
  r->ReadAt = ReadAt;
  r->ReadStream = ReadStream;
  r->RoundBufferSize = RoundBufferSize;
  r->SetBuffer = SetBuffer;
  r->FillStep = FillStep;
  r->CloseReader = CloseReader;
}

}  // namespace

extern "C" {

uint32_t OpenFileReader(MovieReader* r, const void* name, uint32_t flags) {
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->file = -1;
  if (!name) return 0;
  if (flags & kOpenDescriptorFlag) {
    const int fd = *static_cast<const int*>(name);
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return 0;  // reading by position needs a seekable descriptor
    r->file = fd;
    r->handleGiven = 1;
    r->baseOffset = static_cast<uint64_t>(at);
  } else {
    const int fd = open(static_cast<const char*>(name), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    r->file = fd;
  }
  InstallOperations(r);
  return 1;
}

uint32_t OpenIOReader(MovieReader* r, const void* io, uint32_t /*flags*/) {
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  r->file = -1;
  const auto* source = static_cast<const MovieIO*>(io);
  if (!source || !source->read) return 0;
  r->io = *source;
  InstallOperations(r);
  return 1;
}

uint64_t ReaderFileLength(const MovieReader* r) {
  struct stat st;
  if (r->file < 0 || fstat(r->file, &st) != 0 || !S_ISREG(st.st_mode)) return 0xFFFFFFFFFFFFFFFFull;
  const auto size = static_cast<uint64_t>(st.st_size);
  return size > r->baseOffset ? size - r->baseOffset : 0;
}

uint32_t ReaderFillPercent(const MovieReader* r) {
  const uint64_t pct = (uint64_t{Get(r->buffered)} + 1) * 100 / (uint64_t{Get(r->fillTarget)} + 1);
  return static_cast<uint32_t>(std::min<uint64_t>(pct, 0xFFFFFFFFu));
}

uint32_t ReaderServiceNeed(MovieReader* r, uint32_t tick) {
  // A reader that cannot get fuller must not keep the pass going.
  if (Get(r->exhausted)) return 0;
  const bool servicedNow = r->lastServiceTick == tick;
  if (servicedNow && r->lastFillResult == 0) return 0;
  const uint32_t pct = ReaderFillPercent(r);
  if (pct < 50) return 0xFFFFFFFFu - pct;
  return servicedNow ? 0 : 0x80000000u - r->lastServiceTick;
}

void ReaderServiceWork(MovieReader* r, uint32_t tick) {
  r->lastFillResult = r->FillStep(r);
  r->lastServiceTick = tick;
}

}  // extern "C"
