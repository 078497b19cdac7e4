/* Memory blocks and the millisecond clock that every part of the engine uses.
 * Blocks come zero-filled and 32-byte aligned; the clock is read only by differences. */
#ifndef VEXO_RUNTIME_H
#define VEXO_RUNTIME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A zero-filled block of at least size bytes, 32-byte aligned; null for 0, for sizes the
 * header cannot be added to, or when memory runs out. The caller owns it: free it with MemFree
 * (not free). Any thread, as MemFree and ClockMs. */
void* MemAlloc(uint32_t size);
/* Frees a block from MemAlloc; null is ignored. */
void MemFree(void* block);

/* Milliseconds since the first call (monotonic), wrapping after about 49.7 days. */
uint32_t ClockMs(void);

#ifdef __cplusplus
}
#endif

#endif
