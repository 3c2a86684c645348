// Guards the log hand-over of pulsard: the main thread never waits for the log lock
// and parks pieces privately instead, other threads give a piece up after about
// 30 ms of a busy lock, the rings hold 999 pieces, and the message level table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "hb_common/util/log_queue.h"
#include "hb_common/util/message_levels.h"

namespace {

using Clock = std::chrono::steady_clock;

// The element is zeroed before the text goes in, so no byte of msg is left undefined. The number
// in the text is the piece's identity: the tests read it back to check which piece came out and in
// what order.
log_queue_elem piece(int n) {
  log_queue_elem e{};
  e.element_type = LOG_ELEM_SERVICE_TEXT;
  std::snprintf(e.msg, sizeof e.msg, "piece %d", n);
  return e;
}

TEST(LogQueue, RingHolds999AndKeepsOrderAcrossTheWrap) {
  auto q = std::make_unique<log_msg_queue>();
  // Three rounds send 2997 pieces through a ring that is full at 999, so slots must be reused. A
  // mistake in wrapping a position would show up in the second or third round as a wrong text or a
  // wrong full or empty state.
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 999; ++i) {
      ASSERT_FALSE(q->is_full()) << "full after " << i << " pieces";
      log_queue_elem e = piece(i);
      q->add_msg(&e);
    }
    EXPECT_TRUE(q->is_full()) << "the 999th piece fills the ring";
    for (int i = 0; i < 999; ++i) {
      log_queue_elem e;
      q->retrieve_msg(&e);
      ASSERT_EQ(std::string(e.msg), "piece " + std::to_string(i));
    }
    EXPECT_TRUE(q->is_empty());
  }
}

TEST(LogSharedQueue, MainThreadParksPiecesWhileSharedQueueIsFullAndMovesThemLater) {
  auto shared = std::make_unique<log_msg_shared_queue>();
  auto priv = std::make_unique<log_msg_queue>();
  // A null second argument is how a thread without a private queue calls add_msg. The pieces 0 to
  // 998 fill the shared queue exactly.
  for (int i = 0; i < 999; ++i) {
    log_queue_elem e = piece(i);
    ASSERT_TRUE(shared->add_msg(&e, nullptr));
  }
  // The number 1000 lies outside 0 to 998, so this piece can't be confused with one of those
  // already queued.
  log_queue_elem extra = piece(1000);
  EXPECT_FALSE(shared->add_msg(&extra, nullptr)) << "another thread loses a piece when the queue is full";
  // With a private queue given, true means only that the piece was kept. It is still parked here,
  // as the shared queue has no room for it.
  EXPECT_TRUE(shared->add_msg(&extra, priv.get())) << "the main thread keeps it privately";
  EXPECT_EQ(priv->size(), 1);
  log_queue_elem got;
  // Taking one piece leaves 998, which is just enough room for the single parked piece to move
  // over in the flush below.
  ASSERT_TRUE(shared->retrieve_msg(&got));
  EXPECT_STREQ(got.msg, "piece 0");
  EXPECT_TRUE(shared->add_msg(nullptr, priv.get())) << "a null piece only flushes";
  EXPECT_EQ(priv->size(), 0) << "the parked piece moved once there was room";
  EXPECT_EQ(shared->size(), 999);
  // Pieces 1 to 998 come out here, so the retrieve that follows must yield the parked one.
  for (int i = 1; i < 999; ++i) ASSERT_TRUE(shared->retrieve_msg(&got));
  ASSERT_TRUE(shared->retrieve_msg(&got));
  EXPECT_STREQ(got.msg, "piece 1000") << "the parked piece keeps its place after the earlier ones";
}

// The pieces of one text go in whole or not at all: with room for two pieces left, a
// three-piece line is dropped whole (never its first pieces without its end), and a
// two-piece line still fits.
TEST(LogSharedQueue, AllPiecesOfALineOrNone) {
  auto shared = std::make_unique<log_msg_shared_queue>();
  auto priv = std::make_unique<log_msg_queue>();
  // 997 of 999 places are taken, which leaves two: one too few for the three-piece line.
  for (int i = 0; i < 997; ++i) {
    log_queue_elem e = piece(i);
    ASSERT_TRUE(shared->add_msg(&e, nullptr));
  }
  const log_queue_elem line[3] = {piece(2000), piece(2001), piece(2002)};
  EXPECT_FALSE(shared->add_msgs(line, 3, nullptr)) << "a line that does not fit is dropped whole";
  EXPECT_EQ(shared->size(), 997) << "a line was cut after the pieces that fit";
  // The parked line isn't split either: the shared size stays at 997 although two of its pieces
  // would fit.
  EXPECT_TRUE(shared->add_msgs(line, 3, priv.get())) << "the main thread parks the whole line";
  EXPECT_EQ(priv->size(), 3);
  EXPECT_EQ(shared->size(), 997);
  // A second queue with nothing parked for it tests the exact fit: 997 + 2 = 999.
  auto other = std::make_unique<log_msg_shared_queue>();
  for (int i = 0; i < 997; ++i) {
    log_queue_elem e = piece(i);
    ASSERT_TRUE(other->add_msg(&e, nullptr));
  }
  EXPECT_TRUE(other->add_msgs(line, 2, nullptr));
  EXPECT_EQ(other->size(), 999);
}

// Holds the shared queue's lock from another thread, as a slow logging thread would.
class BusyLock {
 public:
  // Only a reference is kept, so the mutex must outlive this object.
  explicit BusyLock(std::mutex& m) : m_(m) {}
  // Returns only once the new thread owns the lock; otherwise a test could reach the queue before
  // it is busy. Call it once per object: assigning to a thread that is still joinable ends the
  // program, and held_ is not reset.
  void hold_for(std::chrono::milliseconds d) {
    t_ = std::thread([this, d] {
      std::lock_guard<std::mutex> g(m_);
      held_ = true;
      std::this_thread::sleep_for(d);
    });
    while (!held_) std::this_thread::yield();
  }
  // Joining waits out the rest of the hold, so the lock is free once the object is gone.
  // Destroying a joinable std::thread would end the program.
  ~BusyLock() {
    if (t_.joinable()) t_.join();
  }

 private:
  std::mutex& m_;
  std::thread t_;
  // Written by the holding thread and polled by the caller, so it has to be atomic.
  std::atomic<bool> held_{false};
};

// Deriving from the queue gives the test access to its own mutex, so that BusyLock can hold the
// very lock that add_msg needs.
struct SharedQueueAccess : log_msg_shared_queue {
  std::mutex& lock() { return mutex; }
};

TEST(LogSharedQueue, BusyLockMainThreadNeverWaitsOtherThreadsGiveUpAfterAbout30ms) {
  auto shared = std::make_unique<SharedQueueAccess>();
  auto priv = std::make_unique<log_msg_queue>();
  std::mutex& m = shared->lock();
  {
    // The inner block matters: leaving it joins the holder, so the flush after it finds the lock
    // free.
    BusyLock busy(m);
    busy.hold_for(std::chrono::milliseconds(300));
    log_queue_elem e = piece(1);
    auto t0 = Clock::now();
    EXPECT_TRUE(shared->add_msg(&e, priv.get()));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(150)) << "the main thread waited on the log lock";
    EXPECT_EQ(priv->size(), 1);
    t0 = Clock::now();
    EXPECT_FALSE(shared->add_msg(&e, nullptr)) << "a busy lock for 300 ms must cost the piece";
    auto waited = Clock::now() - t0;
    // The lower bound leaves some slack under the 30 ms. The upper one stays below the 300 ms
    // hold, so waiting until the holder lets go would fail.
    EXPECT_GE(waited, std::chrono::milliseconds(25));
    EXPECT_LT(waited, std::chrono::milliseconds(290)) << "it waited for the lock's holder instead of giving up";
  }
  // Only the piece parked by the first call arrives. The one given up left nothing behind, hence a
  // size of 1 and not 2.
  EXPECT_TRUE(shared->add_msg(nullptr, priv.get()));
  EXPECT_EQ(shared->size(), 1);
}

TEST(LogSharedQueue, LoggingThreadWakesOnFirstPiece) {
  auto shared = std::make_unique<log_msg_shared_queue>();
  std::atomic<bool> taken{false};
  std::thread logger([&] {
    log_queue_elem e;
    // The 50 tries bound the loop so that join always returns. They must also outlast the 50 ms
    // pause below, so retrieve_msg has to wait on an empty queue rather than return false at once.
    for (int i = 0; i < 50 && !taken; ++i)
      if (shared->retrieve_msg(&e)) taken = std::strcmp(e.msg, "piece 7") == 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  log_queue_elem e = piece(7);
  EXPECT_TRUE(shared->add_msg(&e, nullptr));
  logger.join();
  EXPECT_TRUE(taken.load());
}

TEST(MessageLevels, WhichMessagesAreWrittenAtWhichLevel) {
  // The level table is set up before the first lookup.
  print_level_init();
  struct Case {
    // From this level upwards the message is written. For {505, 1} the loop expects false at level
    // 0 and true at levels 1 and 2.
    int msg, lowest_level;
  } cases[] = {{501, 0}, {505, 1}, {1, 2}, {923, 0}, {872, 1}, {500, 2}, {543, 2}, {629, 2}, {765, 2}};
  for (auto c : cases) {
    for (int level = 0; level <= 2; ++level)
      EXPECT_EQ(message_is_logged(c.msg, level), level >= c.lowest_level)
          << "message " << c.msg << " at informational level " << level;
  }
  // Numbers just outside the listed messages, 924 after 923 and 0 before 1, are not written even
  // at the highest level tried.
  EXPECT_FALSE(message_is_logged(924, 2));
  EXPECT_FALSE(message_is_logged(0, 2));
}

}  // namespace
