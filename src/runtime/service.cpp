// Background service threads. A worker sleeps for its period, then runs passes over its
// clients in priority order, holding its own lock for the pass and each client's recursive
// mutex around that client's work. The main thread pauses a worker by taking the worker's
// lock, which waits for a running pass to end.
#include "vexo/service.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "runtime/test_hooks.h"

namespace {

enum State : uint32_t {
  kCreated = 0,
  kRunning = 1,
  kPaused = 2,
  kStopping = 3,
  kPauseRequested = 4
};

// The worker's lock. A plain flag under a mutex rather than a std::mutex: a pause may be ended
// by a different thread from the one that began it.
class PassLock {
 public:
  void lock() {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return !held_; });
    held_ = true;
  }
  void unlock() {
    {
      std::lock_guard l(m_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
};

std::recursive_mutex* MutexOf(ServiceClient* c) {
  return c ? static_cast<std::recursive_mutex*>(c->mutex) : nullptr;
}

// The registration list is walked by the worker while the main thread links and unlinks.
ServiceClient* NextOf(ServiceClient* c) {
  return std::atomic_ref<ServiceClient*>(c->next).load(std::memory_order_acquire);
}
void SetNext(ServiceClient* c, ServiceClient* next) {
  std::atomic_ref<ServiceClient*>(c->next).store(next, std::memory_order_release);
}

constexpr int kClientsTriedAtOnce = 16;

}  // namespace

struct ServiceThread {
  std::atomic<uint32_t> state{kCreated};
  uint32_t periodMs = 0;
  PassLock passLock;
  std::atomic<ServiceClient*> clients{nullptr};
  uint32_t tick = 1;  // the worker's own
  uint32_t clientCount = 0;
  std::thread thread;

  // The wake event (auto-reset, signalled only to stop) and the gate of the suspended start.
  std::mutex eventMutex;
  std::condition_variable eventCv;
  bool signalled = false;
  bool started = false;

  void Start() {
    {
      std::lock_guard l(eventMutex);
      if (started) return;
      started = true;
    }
    eventCv.notify_all();
  }

  // Waits one period; true when woken to end instead.
  bool WaitForStop() {
    std::unique_lock l(eventMutex);
    if (!eventCv.wait_for(l, std::chrono::milliseconds(periodMs), [&] { return signalled; }))
      return false;
    signalled = false;
    return true;
  }

  void Pass();
  void Body();
};

void ServiceThread::Pass() {
  ++tick;
  for (;;) {
    // Poll every client into a list by descending need; among equals the one polled later
    // goes first.
    ServiceClient* ordered = nullptr;
    for (ServiceClient* c = clients.load(std::memory_order_acquire); c; c = NextOf(c)) {
      if (state.load() != kRunning) return;  // a pause or stop is waiting
      c->priority = c->need(c, tick);
      if (!c->priority) continue;
      ServiceClient** at = &ordered;
      while (*at && (*at)->priority > c->priority) at = &(*at)->nextByPriority;
      c->nextByPriority = *at;
      *at = c;
    }
    if (!ordered) return;

    // The most urgent of the first 16 whose mutex is free at once.
    ServiceClient* chosen = nullptr;
    int tried = 0;
    for (ServiceClient* c = ordered; c && tried < kClientsTriedAtOnce && !chosen;
         c = c->nextByPriority, ++tried) {
      if (TryLockClient(c)) chosen = c;
    }
    if (!chosen) {
      // The main thread holds them all for a short copy: poll again.
      std::this_thread::yield();
      continue;
    }
    chosen->work(chosen, tick);
    UnlockClient(chosen);
  }
}

void ServiceThread::Body() {
  {
    std::unique_lock l(eventMutex);
    eventCv.wait(l, [&] { return started; });
  }
  for (;;) {
    if (WaitForStop()) return;
    passLock.lock();
    if (state.load() == kRunning && clients.load(std::memory_order_acquire)) Pass();
    const bool stopping = state.load() == kStopping;
    passLock.unlock();
    if (stopping) return;
  }
}

namespace {

bool Unlink(ServiceThread* t, ServiceClient* c) {
  if (!t || !c) return false;
  ServiceClient* head = t->clients.load(std::memory_order_acquire);
  if (head == c) {
    t->clients.store(NextOf(c), std::memory_order_release);
    return true;
  }
  for (ServiceClient* p = head; p; p = NextOf(p)) {
    if (NextOf(p) == c) {
      SetNext(p, NextOf(c));
      return true;
    }
  }
  return false;
}

void CloseClientMutex(ServiceClient* c) {
  delete MutexOf(c);
  c->mutex = nullptr;
}

void Join(ServiceThread* t) {
  if (t->thread.joinable()) t->thread.join();
}

// Waits for any pass that may still be calling an unlinked client.
void Barrier(ServiceThread* t) {
  PauseService(t);
  ResumeService(t);
}

}  // namespace

extern "C" {

namespace {
std::atomic<uint32_t> failingCreates{0};
}  // namespace

void ServiceFailNextCreates(uint32_t count) {
  failingCreates.store(count);
}

ServiceThread* CreateServiceThread(uint32_t wakeupsPerSecond) {
  if (wakeupsPerSecond == 0) return nullptr;
  for (uint32_t n = failingCreates.load(); n != 0;) {
    if (failingCreates.compare_exchange_weak(n, n - 1)) return nullptr;
  }
  auto* t = new (std::nothrow) ServiceThread;
  if (!t) return nullptr;
  t->periodMs = 1000 / wakeupsPerSecond;
  try {
    t->thread = std::thread([t] { t->Body(); });
  } catch (const std::system_error&) {
    delete t;
    return nullptr;
  }
  return t;
}

void ResumeService(ServiceThread* t) {
  const uint32_t previous = t->state.exchange(kRunning);
  t->Start();
  if (previous == kPaused) t->passLock.unlock();
}

void PauseService(ServiceThread* t) {
  t->state.store(kPauseRequested);
  t->passLock.lock();
  t->state.store(kPaused);
}

void PauseServices(ServiceThread* a, ServiceThread* b) {
  // Workers never wait for one another's lock, so taking them one after the other cannot
  // deadlock; the total wait is that of the slower pass either way.
  if (a) a->state.store(kPauseRequested);
  if (b) b->state.store(kPauseRequested);
  if (a) a->passLock.lock();
  if (b) b->passLock.lock();
  if (a) a->state.store(kPaused);
  if (b) b->state.store(kPaused);
}

void StopService(ServiceThread* t) {
  {
    std::lock_guard l(t->eventMutex);
    t->signalled = true;
  }
  t->eventCv.notify_all();
  const uint32_t previous = t->state.exchange(kStopping);
  t->Start();  // a thread that never ran starts only to see the event and end
  if (previous == kPaused) t->passLock.unlock();
}

void DestroyService(ServiceThread* t) {
  if (!t) return;
  if (t->thread.joinable()) {
    if (t->state.load() != kStopping) StopService(t);
    Join(t);
  }
  delete t;
}

void StopAndDestroyService(ServiceThread* t) {
  StopService(t);
  Join(t);
  DestroyService(t);
}

void StopAndDestroyServices(ServiceThread* a, ServiceThread* b) {
  if (!a || !b) {
    if (a || b) StopAndDestroyService(a ? a : b);
    return;
  }
  StopService(a);
  StopService(b);
  Join(a);
  Join(b);
  DestroyService(a);
  DestroyService(b);
}

uint32_t ServiceState(const ServiceThread* t) {
  return t->state.load();
}

void RegisterClient(ServiceThread* t, ServiceClient* c, ServiceNeed need, ServiceWork work) {
  c->need = need;
  c->work = work;
  c->nextByPriority = nullptr;
  c->priority = 0;
  c->mutex = new std::recursive_mutex;
  SetNext(c, t->clients.load(std::memory_order_acquire));
  t->clients.store(c, std::memory_order_release);  // the client is complete before it is seen
  ++t->clientCount;
}

uint32_t UnregisterClients(ServiceThread* t1, ServiceClient* c1, ServiceThread* t2,
                           ServiceClient* c2, uint32_t stopEmpty) {
  const bool removed1 = Unlink(t1, c1), removed2 = Unlink(t2, c2);
  uint32_t code = 0;
  if (removed1 != removed2) {
    ServiceThread* t = removed1 ? t1 : t2;
    ServiceClient* c = removed1 ? c1 : c2;
    if (--t->clientCount == 0 && stopEmpty) {
      StopAndDestroyService(t);
      code = removed1 ? 1 : 2;
    } else {
      Barrier(t);
    }
    CloseClientMutex(c);
    return code;
  }
  if (!removed1) return 0;

  const bool empty1 = --t1->clientCount == 0, empty2 = --t2->clientCount == 0;
  if (stopEmpty && empty1 != empty2) {
    ServiceThread* gone = empty1 ? t1 : t2;
    ServiceThread* kept = empty1 ? t2 : t1;
    StopService(gone);
    PauseService(kept);
    Join(gone);
    DestroyService(gone);
    ResumeService(kept);
    code = empty1 ? 1 : 2;
  } else if (stopEmpty && empty1) {
    StopAndDestroyServices(t1, t2);
    code = 3;
  } else {
    PauseServices(t1, t2);
    ResumeService(t1);
    ResumeService(t2);
  }
  CloseClientMutex(c1);
  CloseClientMutex(c2);
  return code;
}

void LockClient(ServiceClient* c) {
  if (auto* m = MutexOf(c)) m->lock();
}

uint32_t TryLockClient(ServiceClient* c) {
  auto* m = MutexOf(c);
  return !m || m->try_lock() ? 1 : 0;
}

void UnlockClient(ServiceClient* c) {
  if (auto* m = MutexOf(c)) m->unlock();
}

void LockClients(ServiceClient* a, ServiceClient* b) {
  auto *ma = MutexOf(a), *mb = MutexOf(b);
  if (ma && mb) {
    std::lock(*ma, *mb);
  } else if (ma || mb) {
    (ma ? ma : mb)->lock();
  }
}

void YieldProcessor(void) {
  sched_yield();
}

}  // extern "C"
