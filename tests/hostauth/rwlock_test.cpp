// Guards the cache's reader-writer lock: writers are preferred over new
// readers, promotion and demotion keep exclusion, and a cancelled waiter
// leaves the lock usable.
#include "hostauth/sync/rwlock.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred())
      return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

struct Counters {
  int count;
  int writers;
};

Counters counters(sec_rwlock_t l) {
  pthread_mutex_lock(&l->mutex);
  Counters c{l->count, l->writers};
  pthread_mutex_unlock(&l->mutex);
  return c;
}

class RwLock : public ::testing::Test {
 protected:
  void SetUp() override { sec__lock_init(&lock_); }
  void TearDown() override {
    for (auto &t : threads_)
      if (t.joinable())
        t.join();
    sec__lock_destroy(&lock_);
  }
  // Runs fn on a new thread; the flag turns true when fn has returned.
  std::atomic<bool> *spawn(std::function<void()> fn) {
    flags_.push_back(std::make_unique<std::atomic<bool>>(false));
    auto *flag = flags_.back().get();
    threads_.emplace_back([fn, flag] {
      fn();
      flag->store(true);
    });
    return flag;
  }
  sec_rwlock_desc lock_{};
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<std::atomic<bool>>> flags_;
};

TEST_F(RwLock, WaitingWriterKeepsNewReadersOutUntilItHasFinished) {
  sec__lock_read(&lock_);
  auto *second = spawn([this] { sec__lock_read(&lock_); });
  ASSERT_TRUE(eventually([&] { return second->load(); })) << "a second reader was refused a free share";

  std::atomic<bool> release_writer{false};
  auto *writer = spawn([&] {
    sec__lock_write(&lock_);
    while (!release_writer.load())
      std::this_thread::sleep_for(1ms);
    sec__unlock_write(&lock_);
  });
  ASSERT_TRUE(eventually([&] { return counters(&lock_).writers == 1; })) << "writer never queued";

  auto *third = spawn([this] {
    sec__lock_read(&lock_);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(third->load()) << "a new reader overtook a waiting writer";

  sec__unlock_read(&lock_);
  sec__unlock_read(&lock_);  // the second reader's share
  ASSERT_TRUE(eventually([&] { return counters(&lock_).count == -1; })) << "writer did not get the lock";
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(third->load()) << "a reader got in while the writer held the lock";

  release_writer = true;
  ASSERT_TRUE(eventually([&] { return writer->load() && third->load(); }));
  EXPECT_EQ(counters(&lock_).count, 1);
  sec__unlock_read(&lock_);
  EXPECT_EQ(counters(&lock_).count, 0);
}

TEST_F(RwLock, WriteReleaseWithoutWaitingWriterWakesEveryReader) {
  sec__lock_write(&lock_);
  std::vector<std::atomic<bool> *> readers;
  for (int i = 0; i < 4; i++)
    readers.push_back(spawn([this] { sec__lock_read(&lock_); }));
  std::this_thread::sleep_for(50ms);
  for (auto *r : readers)
    EXPECT_FALSE(r->load()) << "reader ran while the writer held the lock";
  sec__unlock_write(&lock_);
  ASSERT_TRUE(eventually([&] {
    for (auto *r : readers)
      if (!r->load())
        return false;
    return true;
  })) << "some readers stayed asleep after the write release";
  EXPECT_EQ(counters(&lock_).count, 4);
  for (int i = 0; i < 4; i++)
    sec__unlock_read(&lock_);
}

TEST_F(RwLock, OnlyReaderPromotesAtOnceAndDemotesBack) {
  sec__lock_read(&lock_);
  sec__lock_promote(&lock_);
  EXPECT_EQ(counters(&lock_).count, -1);
  EXPECT_EQ(sec__trylock_write(&lock_), -1);
  sec__lock_demote(&lock_);
  EXPECT_EQ(counters(&lock_).count, 1);
  sec__unlock_read(&lock_);
  EXPECT_EQ(counters(&lock_).count, 0);
}

TEST_F(RwLock, DemoteLetsWaitingWriterGoFirst) {
  sec__lock_write(&lock_);
  std::atomic<int> order{0};
  std::atomic<int> writer_at{-1};
  spawn([&] {
    sec__lock_write(&lock_);
    writer_at = order.fetch_add(1);
    sec__unlock_write(&lock_);
  });
  ASSERT_TRUE(eventually([&] { return counters(&lock_).writers == 1; }));
  sec__lock_demote(&lock_);
  int me = order.fetch_add(1);
  EXPECT_EQ(writer_at.load(), 0) << "demoting thread read before the waiting writer wrote";
  EXPECT_EQ(me, 1);
  sec__unlock_read(&lock_);
}

TEST_F(RwLock, TryWriteOnReaderHeldLockFailsWithoutSideEffects) {
  sec__lock_read(&lock_);
  EXPECT_EQ(sec__trylock_write(&lock_), -1);
  EXPECT_EQ(counters(&lock_).count, 1);
  EXPECT_EQ(counters(&lock_).writers, 0);
  sec__unlock_read(&lock_);
  EXPECT_EQ(sec__trylock_write(&lock_), 0);
  EXPECT_EQ(counters(&lock_).count, -1);
  sec__unlock_write(&lock_);
}

void *write_waiter(void *arg) {
  auto *l = static_cast<sec_rwlock_t>(arg);
  sec__lock_write(l);
  sec__unlock_write(l);
  return nullptr;
}

void *promote_waiter(void *arg) {
  auto *l = static_cast<sec_rwlock_t>(arg);
  sec__lock_read(l);
  sec__lock_promote(l);
  sec__unlock_write(l);
  return nullptr;
}

// A cancelled writer (plain or promoting) must not leave readers locked out.
class RwLockCancel : public RwLock, public ::testing::WithParamInterface<void *(*)(void *)> {};

TEST_P(RwLockCancel, CancelledWaitingWriterReleasesBlockedReaders) {
  sec__lock_read(&lock_);
  pthread_t waiter;
  ASSERT_EQ(pthread_create(&waiter, nullptr, GetParam(), &lock_), 0);
  ASSERT_TRUE(eventually([&] { return counters(&lock_).writers == 1; })) << "writer never queued";

  auto *blocked = spawn([this] { sec__lock_read(&lock_); });
  std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(blocked->load());

  ASSERT_EQ(pthread_cancel(waiter), 0);
  void *res = nullptr;
  ASSERT_EQ(pthread_join(waiter, &res), 0);
  EXPECT_EQ(res, PTHREAD_CANCELED);
  EXPECT_EQ(counters(&lock_).writers, 0) << "cancelled writer still counted as waiting";
  ASSERT_TRUE(eventually([&] { return blocked->load(); })) << "reader stayed blocked by a cancelled writer";
  sec__unlock_read(&lock_);
  sec__unlock_read(&lock_);
  EXPECT_EQ(counters(&lock_).count, 0);
}

INSTANTIATE_TEST_SUITE_P(WriteAndPromote, RwLockCancel, ::testing::Values(&write_waiter, &promote_waiter));

TEST_F(RwLock, ConcurrentReadersAndPromotingWritersNeverOverlap) {
  // Writers keep two words equal; readers must never see them differ and no
  // reader may be inside while a writer is.
  long a = 0, b = 0;
  std::atomic<int> inside_readers{0}, inside_writers{0};
  std::atomic<bool> fault{false};
  for (int t = 0; t < 6; t++) {
    spawn([&, t] {
      for (int i = 0; i < 2000; i++) {
        sec__lock_read(&lock_);
        inside_readers++;
        if (inside_writers.load() != 0 || a != b)
          fault = true;
        if ((i + t) % 50 == 0) {
          inside_readers--;
          sec__lock_promote(&lock_);
          if (inside_writers.fetch_add(1) != 0 || inside_readers.load() != 0)
            fault = true;
          a++;
          b++;
          inside_writers--;
          sec__lock_demote(&lock_);
          inside_readers++;
        }
        inside_readers--;
        sec__unlock_read(&lock_);
      }
    });
  }
  for (int t = 0; t < 2; t++) {
    spawn([&] {
      for (int i = 0; i < 500; i++) {
        sec__lock_write(&lock_);
        if (inside_writers.fetch_add(1) != 0 || inside_readers.load() != 0)
          fault = true;
        a += 2;
        b += 2;
        inside_writers--;
        sec__unlock_write(&lock_);
      }
    });
  }
  for (auto &t : threads_)
    t.join();
  EXPECT_FALSE(fault.load()) << "a reader and a writer held the lock together";
  EXPECT_EQ(a, b);
  EXPECT_EQ(counters(&lock_).count, 0);
  EXPECT_EQ(counters(&lock_).writers, 0);
}

}  // namespace
