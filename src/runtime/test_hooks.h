// Hooks that only the tests use: a clock they drive, worker creation that fails on request, and a
// recording device they can starve. Outside the installed headers; the shared library does not
// export them (tests link the engine's static parts).
#pragma once

#include <cstdint>

#include "vexo/runtime.h"
#include "vexo/sound.h"

extern "C" {

// Replaces the clock's source; null restores the monotonic clock.
typedef uint32_t (*ClockSource)(void* context);
void ClockSetSource(ClockSource source, void* context);

// The next `count` CreateServiceThread calls fail as if no thread could be started.
void ServiceFailNextCreates(uint32_t count);

// Plays everything a recording channel holds at once, so that its next SoundReady finds it dry.
void RecordingSoundStarve(SoundChannel* channel);

}  // extern "C"
