// Background service threads: pass order, the 16-client window, removal, worker teardown,
// pausing against a running pass, and the suspended start. Workers here wake every 1 ms;
// waits are for events, never for a time.
#include "vexo/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Work order as (client id, tick).
struct Log {
  std::mutex m;
  std::vector<std::pair<int, uint32_t>> entries;
  void Add(int id, uint32_t tick) {
    std::lock_guard l(m);
    entries.emplace_back(id, tick);
  }
  std::vector<std::pair<int, uint32_t>> Copy() {
    std::lock_guard l(m);
    return entries;
  }
};

// A client that reports `priority` until served in the current tick (or every poll when
// `everyPoll` is set), and records what is done to it.
struct TestClient {
  ServiceClient client{};  // first: the worker hands back this address
  int id = 0;
  Log* log = nullptr;
  bool everyPoll = false;
  std::atomic<uint32_t> priority{1};
  std::atomic<uint32_t> servedTick{0};
  std::atomic<int> needs{0}, works{0};
  std::atomic<bool> removed{false};
  std::atomic<int> callsAfterRemoval{0};
  std::atomic<int> recursionFailures{0};
  std::function<void()> during;  // runs inside work

  static TestClient* From(ServiceClient* c) { return reinterpret_cast<TestClient*>(c); }

  static uint32_t Need(ServiceClient* c, uint32_t tick) {
    TestClient* t = From(c);
    ++t->needs;
    if (t->removed) ++t->callsAfterRemoval;
    return !t->everyPoll && t->servedTick == tick ? 0 : t->priority.load();
  }

  static void Work(ServiceClient* c, uint32_t tick) {
    TestClient* t = From(c);
    if (t->removed) ++t->callsAfterRemoval;
    // The worker holds the client's mutex; work may take it again, as FillStep does.
    LockClient(c);
    if (!TryLockClient(c)) ++t->recursionFailures;
    UnlockClient(c);
    UnlockClient(c);
    if (t->during) t->during();
    t->servedTick = tick;
    if (t->log) t->log->Add(t->id, tick);
    ++t->works;
  }

  void Register(ServiceThread* worker) { RegisterClient(worker, &client, Need, Work); }
};

void WaitFor(const std::function<bool()>& condition) {
  while (!condition()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

TEST(Service, PassServesByPriorityEqualsInRegistrationOrder) {
  Log log;
  const uint32_t priorities[] = {5, 9, 1, 9, 7};
  std::vector<TestClient> clients(5);
  ServiceThread* worker = CreateServiceThread(1000);
  ASSERT_NE(worker, nullptr);
  for (int i = 0; i < 5; ++i) {
    clients[i].id = i;
    clients[i].log = &log;
    clients[i].priority = priorities[i];
    clients[i].Register(worker);
  }
  ResumeService(worker);
  WaitFor([&] { return log.Copy().size() >= 15; });
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(UnregisterClients(worker, &clients[i].client, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(UnregisterClients(worker, &clients[4].client, nullptr, nullptr, 1), 1u);

  // Polled newest first, a client goes before those of equal or lower need: among the two 9s
  // the one registered first (polled later) is served first.
  const std::vector<int> order = {1, 3, 4, 0, 2};
  auto entries = log.Copy();
  for (size_t pass = 0; pass < 3; ++pass) {
    for (size_t k = 0; k < 5; ++k) {
      EXPECT_EQ(entries[pass * 5 + k].first, order[k]) << "pass " << pass;
      EXPECT_EQ(entries[pass * 5 + k].second, entries[pass * 5].second);
    }
  }
  for (const TestClient& c : clients) EXPECT_EQ(c.recursionFailures, 0);
}

TEST(Service, AtMostSixteenClientsAreTriedAtOnce) {
  // 17 clients all in need; the main thread holds the 16 most urgent. The 17th is free but
  // outside the window until one of the others stops asking.
  std::vector<TestClient> clients(17);
  ServiceThread* worker = CreateServiceThread(1000);
  ASSERT_NE(worker, nullptr);
  for (int i = 0; i < 17; ++i) {
    clients[i].id = i;
    clients[i].priority = 100 + i;
    clients[i].everyPoll = i > 0;
    clients[i].Register(worker);
  }
  for (int i = 1; i < 17; ++i) LockClient(&clients[i].client);
  ResumeService(worker);
  WaitFor([&] { return clients[0].needs >= 300; });  // many polls of all 17
  EXPECT_EQ(clients[0].works, 0);

  clients[16].priority = 0;
  WaitFor([&] { return clients[0].works >= 1; });
  for (int i = 1; i < 17; ++i) {
    EXPECT_EQ(clients[i].works, 0) << i;
    clients[i].priority = 0;
    UnlockClient(&clients[i].client);
  }
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(UnregisterClients(worker, &clients[i].client, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(UnregisterClients(worker, &clients[16].client, nullptr, nullptr, 1), 1u);
}

TEST(Service, RemovedClientIsNeverCalledAgain) {
  TestClient a, b;
  ServiceThread* worker = CreateServiceThread(1000);
  ASSERT_NE(worker, nullptr);
  a.Register(worker);
  b.Register(worker);
  ResumeService(worker);
  WaitFor([&] { return a.works >= 3 && b.works >= 3; });

  EXPECT_EQ(UnregisterClients(worker, &a.client, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(a.client.mutex, nullptr);
  a.removed = true;
  const int works = b.works;
  WaitFor([&] { return b.works >= works + 20; });
  EXPECT_EQ(a.callsAfterRemoval, 0);
  EXPECT_EQ(UnregisterClients(worker, &b.client, nullptr, nullptr, 1),
            1u);  // the last one: worker gone
}

struct Teardown {
  int clients1, clients2;  // registered on each worker; one of each is removed
  uint32_t stopEmpty;
  uint32_t code;
};

class ServiceTeardown : public testing::TestWithParam<Teardown> {};

TEST_P(ServiceTeardown, DestroysTheWorkersLeftEmpty) {
  const Teardown& p = GetParam();
  ServiceThread* workers[2] = {CreateServiceThread(1000), CreateServiceThread(1000)};
  std::vector<TestClient> clients[2] = {std::vector<TestClient>(p.clients1),
                                        std::vector<TestClient>(p.clients2)};
  for (int w = 0; w < 2; ++w) {
    for (TestClient& c : clients[w]) c.Register(workers[w]);
    ResumeService(workers[w]);
  }
  for (int w = 0; w < 2; ++w) WaitFor([&] { return clients[w][0].works >= 2; });

  EXPECT_EQ(UnregisterClients(workers[0], &clients[0][0].client, workers[1], &clients[1][0].client,
                              p.stopEmpty),
            p.code);
  clients[0][0].removed = clients[1][0].removed = true;
  // Whatever survives keeps working for its other clients; the rest is torn down.
  for (int w = 0; w < 2; ++w) {
    const bool destroyed = p.code & (1u << w);
    if (destroyed) continue;
    if (clients[w].size() > 1) {
      const int works = clients[w][1].works;
      WaitFor([&] { return clients[w][1].works > works + 2; });
      for (size_t i = 1; i < clients[w].size(); ++i)
        UnregisterClients(workers[w], &clients[w][i].client, nullptr, nullptr, 0);
    }
    StopAndDestroyService(workers[w]);
  }
  for (int w = 0; w < 2; ++w) EXPECT_EQ(clients[w][0].callsAfterRemoval, 0);
}

INSTANTIATE_TEST_SUITE_P(Service, ServiceTeardown,
                         testing::Values(Teardown{1, 1, 1, 3}, Teardown{1, 2, 1, 1},
                                         Teardown{2, 1, 1, 2}, Teardown{2, 2, 1, 0},
                                         Teardown{1, 1, 0, 0}));

TEST(Service, PauseWaitsForTheRunningPass) {
  TestClient c;
  std::atomic<bool> inWork{false}, release{false}, finished{false};
  c.during = [&] {
    if (finished) return;
    inWork = true;
    while (!release) std::this_thread::yield();
    finished = true;
  };
  ServiceThread* worker = CreateServiceThread(1000);
  ASSERT_NE(worker, nullptr);
  c.Register(worker);
  ResumeService(worker);
  WaitFor([&] { return inWork.load(); });

  std::atomic<bool> paused{false};
  bool finishedAtPause = false;
  std::thread pauser([&] {
    PauseService(worker);
    finishedAtPause = finished;
    paused = true;
  });
  WaitFor([&] { return ServiceState(worker) == 4; });  // asked, and waiting on the pass
  EXPECT_FALSE(paused);
  release = true;
  pauser.join();
  EXPECT_TRUE(finishedAtPause);
  EXPECT_EQ(ServiceState(worker), 2u);

  // Paused: no pass runs. The pause ends from another thread than the one that began it.
  const int needs = c.needs;
  ResumeService(worker);
  WaitFor([&] { return c.needs > needs; });
  EXPECT_EQ(UnregisterClients(worker, &c.client, nullptr, nullptr, 1), 1u);
}

TEST(Service, SuspendedWorkerRunsNothingAndStillStops) {
  TestClient c;
  ServiceThread* worker = CreateServiceThread(1000);
  ASSERT_NE(worker, nullptr);
  c.Register(worker);
  EXPECT_EQ(ServiceState(worker), 0u);
  EXPECT_EQ(UnregisterClients(worker, &c.client, nullptr, nullptr, 1), 1u);  // started only to end
  EXPECT_EQ(c.needs, 0);
  EXPECT_EQ(CreateServiceThread(0), nullptr);
}

TEST(Service, ClientLocksAreRecursiveAndNullIsAlwaysFree) {
  ServiceClient none{};
  LockClient(&none);
  EXPECT_EQ(TryLockClient(&none), 1u);
  EXPECT_EQ(TryLockClient(nullptr), 1u);
  UnlockClient(&none);

  TestClient a, b;
  ServiceThread* worker = CreateServiceThread(1000);
  a.Register(worker);
  b.Register(worker);
  LockClients(&a.client, &b.client);
  EXPECT_EQ(TryLockClient(&a.client), 1u);  // again, by its owner
  std::thread other([&] { EXPECT_EQ(TryLockClient(&b.client), 0u); });
  other.join();
  UnlockClient(&a.client);
  UnlockClient(&a.client);
  UnlockClient(&b.client);
  EXPECT_EQ(UnregisterClients(worker, &a.client, nullptr, nullptr, 1), 0u);
  EXPECT_EQ(UnregisterClients(nullptr, nullptr, worker, &b.client, 1), 2u);
}

}  // namespace
