// What the movie core's files share: the process-wide state of the opener, the allocation plan,
// and the small helpers of the frame pipeline and the statistics. Only src/movie/ includes it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexo/container.h"
#include "vexo/movie.h"

namespace vexo::movie {

inline constexpr uint32_t kNone = 0xFFFFFFFFu;
// MemAlloc adds its own header to what it is asked for: no block can be larger than this.
inline constexpr uint64_t kLargestAllocation = 0xFFFFFFFFull - 64;

inline uint32_t Saturate32(uint64_t v) {
  return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Indices of the seven history arrays.
enum HistoryArray : uint32_t {
  kHistoryTime,
  kHistoryAudio,
  kHistoryVideo,
  kHistoryBlit,
  kHistoryForeground,
  kHistoryIdle,
  kHistoryBackground,
};

// Bits of Movie::workersRegistered: which workers hold a client of this movie.
enum : uint32_t { kReaderClientRegistered = 1, kSoundClientRegistered = 2 };

// Fields that the main thread and a worker both touch outside a common lock are read and
// written whole, with relaxed atomics: a stale value only delays one decision by a frame.
inline uint32_t LoadShared(const uint32_t& v) {
  return __atomic_load_n(&v, __ATOMIC_RELAXED);
}
inline void StoreShared(uint32_t& v, uint32_t value) {
  __atomic_store_n(&v, value, __ATOMIC_RELAXED);
}

// Display options 3, 4 and 5 double the picture across, 1, 2, 4 and 5 double it down.
inline uint32_t OptionScaleX(uint32_t option) {
  return option >= 3 && option <= 5 ? 2 : 1;
}
inline uint32_t OptionScaleY(uint32_t option) {
  return option == 1 || option == 2 || option == 4 || option == 5 ? 2 : 1;
}
inline uint32_t MovieOption(const Movie* m) {
  return (m->flags & kOpenOptionMask) >> kOpenOptionShift;
}

inline bool HasSoundTrack(const Movie* m) {
  return m->soundTrack != kNoSoundTrack;
}
// Frame data held wholly in memory: a preloaded file or the caller's memory movie. Such a movie
// has no read-ahead ring to top up.
inline bool HasAllFrames(const Movie* m) {
  return m->preload != nullptr;
}

// The allocation plan: buffers entered one by one, then carved out of one MemAlloc that also
// holds a record in front of them. Sizes are 64-bit so that a header's dimensions cannot wrap
// them; a plan whose total does not fit a MemAlloc fails like a failed allocation.
using PlanAssign = void (*)(void* slot, uint8_t* address);
void PlanAlloc(void* slot, PlanAssign assign, uint64_t size);
template <class T>
void PlanAlloc(T*& slot, uint64_t size) {
  PlanAlloc(
      &slot,
      [](void* s, uint8_t* address) { *static_cast<T**>(s) = reinterpret_cast<T*>(address); },
      size);
}
// One MemAlloc of the record (recordSize bytes, rounded up) and every planned buffer; each slot
// receives its buffer's address. The plan is emptied either way. *memoryUsed grows by what was
// asked for. Null when memory runs out or the sizes are too large.
void* AllocPlanned(uint64_t recordSize, uint32_t* memoryUsed);

// The pieces of the frame pipeline that seeking shares. FetchFrame makes frame n's bytes
// (1 <= n <= frame count) the frame data, through the reader when streaming. DecodeSound decodes
// the played track's packet into the sound ring, dropping soundDiscard bytes first and what does
// not fit. DecodePicture decodes frame k's (0-based) picture into the buffer not holding the
// newest picture and flips the plane toggle.
void FetchFrame(Movie* m, uint32_t n);
void DecodeSound(Movie* m, const uint8_t* packet, uint32_t length);
void DecodePicture(Movie* m, const FrameParts& parts, uint32_t k);
// The channel switched off and on again with an empty ring and no preroll, the decoder reset:
// the sound starts afresh from what is decoded next (a seek). Nothing counts as a skip.
void RestartSoundEmpty(Movie* m);

// Time accounting run by MovieWait, MoviePause, MovieNextFrame and the statistics calls.
void AccountBlitTime(Movie* m, uint32_t now);
void AccountSlowestFrame(Movie* m, uint32_t now);

// The sound worker's client callbacks.
uint32_t SoundClientNeed(ServiceClient* client, uint32_t tick);
void SoundClientWork(ServiceClient* client, uint32_t tick);

// The test hooks' access to the worker pointers.
ServiceThread* ReaderWorker();
ServiceThread* SoundWorker();

}  // namespace vexo::movie
