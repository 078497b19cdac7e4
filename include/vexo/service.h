/* Background service threads: a worker wakes periodically and services its registered
 * clients in order of the priority each reports, holding the client's own mutex. The movie
 * core runs one reader worker (5 wake-ups a second) and one sound worker (20). */
#ifndef VEXO_SERVICE_H
#define VEXO_SERVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ServiceClient ServiceClient;
typedef struct ServiceThread ServiceThread; /* opaque */

typedef uint32_t (*ServiceNeed)(ServiceClient* client, uint32_t tick);
typedef void (*ServiceWork)(ServiceClient* client, uint32_t tick);

/* Embedded in its owner's record; the owner finds itself from the client's address. */
struct ServiceClient {
  ServiceClient* next;           /* registration list */
  void* mutex;                   /* recursive; null: never locked */
  ServiceClient* nextByPriority; /* per-pass ordered list */
  uint32_t priority;             /* last value need returned */
  ServiceNeed need;              /* 0: nothing to do this pass; larger is more urgent */
  ServiceWork work;              /* one unit of work */
};

/* The movie core runs its two workers through these; a program needs them only to take a movie's
 * client mutex (LockClient(&movie->soundClient)) around reading its own sound channel's state.
 * Workers are created, started, paused, stopped and destroyed from one thread at a time (the
 * main thread); the lock functions may be called from any thread. */

/* A worker waking wakeupsPerSecond times a second (1000 / wakeups ms apart), created
 * suspended: ResumeService starts it. Null when the thread cannot be made. */
ServiceThread* CreateServiceThread(uint32_t wakeupsPerSecond);
/* Start or resume a worker; pause it (waiting for a running pass to end) or two at once; stop
 * its thread; free it (stopped first); both. A destroyed worker is not used again. */
void ResumeService(ServiceThread* thread);
void PauseService(ServiceThread* thread);
void PauseServices(ServiceThread* a, ServiceThread* b);
void StopService(ServiceThread* thread);
void DestroyService(ServiceThread* thread);
void StopAndDestroyService(ServiceThread* thread);
void StopAndDestroyServices(ServiceThread* a, ServiceThread* b);
/* 0 created (not started), 1 running, 2 paused, 3 stopping, 4 pause requested. */
uint32_t ServiceState(const ServiceThread* thread);

/* Main thread only. Registering gives the client a recursive mutex; unregistering waits until
 * no pass can still be calling the client, closes its mutex and, with stopEmpty, stops and
 * destroys a worker left without clients. Either pair may be null.
 * Returns 1 when thread 1 was destroyed, 2 for thread 2, 3 for both, else 0. */
void RegisterClient(ServiceThread* thread, ServiceClient* client, ServiceNeed need,
                    ServiceWork work);
uint32_t UnregisterClients(ServiceThread* thread1, ServiceClient* client1, ServiceThread* thread2,
                           ServiceClient* client2, uint32_t stopEmpty);

/* A client's recursive mutex: wait for it, try it (1 when taken), release it, or take two in a
 * fixed order. Clients without a mutex (never registered) are not locked. YieldProcessor gives
 * the processor to another thread once. */
void LockClient(ServiceClient* client);
uint32_t TryLockClient(ServiceClient* client);
void UnlockClient(ServiceClient* client);
void LockClients(ServiceClient* a, ServiceClient* b);
void YieldProcessor(void);

#ifdef __cplusplus
}
#endif

#endif
