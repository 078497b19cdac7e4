/* Memory blocks and the millisecond clock that every part of the engine uses.
 * Blocks come zero-filled and 32-byte aligned; the clock is read only by differences. */
#ifndef VEXO_RUNTIME_H
#define VEXO_RUNTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A zero-filled block of at least size bytes, 32-byte aligned; null for 0, for sizes the
 * header cannot be added to, or when memory runs out. Free it with MemFree. */
void* MemAlloc(uint32_t size);
/* Frees a block from MemAlloc; null is ignored. */
void MemFree(void* block);

/* Milliseconds since the first call (monotonic), wrapping after about 49.7 days. */
uint32_t ClockMs(void);

/* Replaces the clock's source (tests); null restores the monotonic clock. */
typedef uint32_t (*ClockSource)(void* context);
void ClockSetSource(ClockSource source, void* context);

#ifdef __cplusplus
}
#endif

#endif
