#include "crypto/pk/crt_helper.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace ha::crypto {

namespace {

// The job word: who holds the job and whether anyone sleeps on it.
enum State : int {
  kIdle = 0,     // no job
  kOffered = 1,  // offered, not begun (the caller may still take it back)
  kRunning = 2,  // the helper runs it
  kWaiting = 3,  // the helper runs it and the caller sleeps until it is done
  kDone = 4,     // done; the caller resets the word to kIdle
  kAhead = 5,    // no job, but one is near: the helper is awake and spins for it
};

struct Helper {
  std::atomic<int> state{kIdle};
  std::atomic<bool> taken{false};  // an operation holds the helper
  void (*job)(void *) = nullptr;
  void *arg = nullptr;
  // What waking ahead pays, learnt as the process runs (nanoseconds, moving
  // averages; a race between two callers only blurs them a little): how long
  // the helper takes to run once woken, and how long callers take from
  // their notice to their offer.
  std::atomic<std::int64_t> wokenAt{0};  // when the last wake was sent, 0 when measured
  std::atomic<std::int64_t> wakeNs{0};
  std::atomic<std::int64_t> leadNs{0};
};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the job word is a futex");

// How long the caller spins for the helper's half before it sleeps: about the
// time a sleeping thread takes to wake, which is what the helper may still owe.
constexpr auto kSpin = std::chrono::microseconds(60);

// How long a helper woken ahead spins for its job before it sleeps again:
// longer than a sleeping thread takes to wake and the caller's work up to
// its offer, short enough that a job that never comes costs little.
constexpr auto kAheadSpin = std::chrono::microseconds(150);
// ... but never much longer than callers have been taking to offer: past
// that the caller has most likely lost its processor, and the helper would
// only spin against it.
constexpr std::int64_t kAheadSpinFloorNs = 30000;

std::atomic<bool> gOn{true};
std::atomic<Helper *> gHelper{nullptr};
std::atomic<bool> gFailed{false};    // this process could not start one
// A thread is starting the helper. A flag, not a mutex: a fork while another
// thread holds it leaves the child a flag its fork handler clears, where a
// mutex would stay locked for good.
std::atomic<bool> gStarting{false};
thread_local Helper *tOffered = nullptr;  // the helper this thread's offer went to
thread_local std::int64_t tNoticeAt = 0;  // when this thread last said an offer was near

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A moving average over about the last eight samples. A sample past a
// millisecond is no wake-up nor lead but a thread that lost its processor,
// or a notice no offer followed: left out.
constexpr std::int64_t kSampleLimitNs = 1000000;
void average(std::atomic<std::int64_t> &avg, std::int64_t sample) {
  if (sample < 0 || sample > kSampleLimitNs) return;
  const std::int64_t old = avg.load(std::memory_order_relaxed);
  avg.store(old == 0 ? sample : old + (sample - old) / 8, std::memory_order_relaxed);
}

int *word(Helper *h) { return reinterpret_cast<int *>(&h->state); }

// True when the thread slept and was woken (not when the word had changed).
bool futexWait(Helper *h, int expected) {
  return syscall(SYS_futex, word(h), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0) == 0;
}

void futexWake(Helper *h) { syscall(SYS_futex, word(h), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

// Wakes the sleeping helper, noting when, so that it learns how long a
// wake-up takes.
void wakeHelper(Helper *h) {
  h->wokenAt.store(nowNs(), std::memory_order_relaxed);
  futexWake(h);
}

void *helperLoop(void *p) {
  auto *h = static_cast<Helper *>(p);
  for (;;) {
    int v = h->state.load(std::memory_order_acquire);
    if (v == kOffered) {
      if (!h->state.compare_exchange_strong(v, kRunning, std::memory_order_acq_rel)) continue;
      h->job(h->arg);
      if (h->state.exchange(kDone, std::memory_order_acq_rel) == kWaiting) futexWake(h);
      continue;
    }
    if (v == kAhead) {
      const auto lead = std::chrono::nanoseconds(2 * h->leadNs.load(std::memory_order_relaxed));
      const auto until = std::chrono::steady_clock::now() +
                         std::min<std::chrono::nanoseconds>(kAheadSpin, std::max<std::chrono::nanoseconds>(
                                                                           lead, std::chrono::nanoseconds(kAheadSpinFloorNs)));
      for (int i = 0; h->state.load(std::memory_order_acquire) == kAhead; ++i) {
#if defined(__x86_64__)
        __builtin_ia32_pause();
#endif
        if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) {
          // No job came: back to sleep (unless it came just now).
          v = kAhead;
          h->state.compare_exchange_strong(v, kIdle, std::memory_order_acq_rel);
          break;
        }
      }
      continue;
    }
    if (futexWait(h, v)) {
      const std::int64_t sent = h->wokenAt.exchange(0, std::memory_order_relaxed);
      if (sent != 0) average(h->wakeNs, nowNs() - sent);
    }
  }
  return nullptr;
}

// A forked child has no helper thread: it starts its own when it needs one.
void forgetInChild() {
  gHelper.store(nullptr, std::memory_order_relaxed);
  gFailed.store(false, std::memory_order_relaxed);
  gStarting.store(false, std::memory_order_relaxed);
  tOffered = nullptr;
}

// Registered as the program loads, before any thread can start a helper or
// fork, so that no child ever inherits a start half made.
const bool gForkHandler = pthread_atfork(nullptr, nullptr, forgetInChild) == 0;

Helper *make() {
  // One processor gains nothing from a second thread; a process whose
  // children would not forget the helper uses none.
  if (!gForkHandler || std::thread::hardware_concurrency() < 2) {
    gFailed.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  // Never freed: the helper lives as long as the process.
  auto *h = new Helper;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  // The thread starts with every signal blocked: the process's handlers and
  // signal waits stay with its own threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t t;
  const int rc = pthread_create(&t, &attr, helperLoop, h);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete h;
    gFailed.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  gHelper.store(h, std::memory_order_release);
  return h;
}

// Null while another thread starts it: that operation runs on one thread.
Helper *start() {
  if (gStarting.exchange(true, std::memory_order_acquire)) return nullptr;
  Helper *h = gHelper.load(std::memory_order_acquire);
  if (h == nullptr && !gFailed.load(std::memory_order_relaxed)) h = make();
  gStarting.store(false, std::memory_order_release);
  return h;
}

}  // namespace

void rsaCrtTwoThreads(bool on) { gOn.store(on, std::memory_order_relaxed); }

bool crtHelperOffer(void (*job)(void *), void *arg) {
  if (!gOn.load(std::memory_order_relaxed) || gFailed.load(std::memory_order_relaxed)) return false;
  Helper *h = gHelper.load(std::memory_order_acquire);
  if (h == nullptr && (h = start()) == nullptr) return false;
  if (h->taken.exchange(true, std::memory_order_acquire)) return false;
  h->job = job;
  h->arg = arg;
  if (tNoticeAt != 0) {
    average(h->leadNs, nowNs() - tNoticeAt);
    tNoticeAt = 0;
  }
  // A helper woken ahead is awake already, or about to be: no second wake.
  if (h->state.exchange(kOffered, std::memory_order_acq_rel) != kAhead) wakeHelper(h);
  tOffered = h;
  return true;
}

void crtHelperWakeAhead() {
  if (!gOn.load(std::memory_order_relaxed) || gFailed.load(std::memory_order_relaxed)) return;
  Helper *h = gHelper.load(std::memory_order_acquire);
  if (h == nullptr && (h = start()) == nullptr) return;
  tNoticeAt = nowNs();
  // Woken ahead, the helper spins for the time the caller still takes less
  // its own wake-up; woken by the offer, the caller waits for that wake-up
  // at the end. The cheaper of the two: when the helper wakes in much less
  // than half that time, the offer wakes it.
  if (2 * h->wakeNs.load(std::memory_order_relaxed) < h->leadNs.load(std::memory_order_relaxed)) return;
  // Only an idle helper: one that holds a job, or is awake, is left alone.
  int v = kIdle;
  if (h->state.compare_exchange_strong(v, kAhead, std::memory_order_acq_rel)) wakeHelper(h);
}

void crtHelperFinish() {
  Helper *h = tOffered;
  tOffered = nullptr;
  if (h == nullptr) return;
  int v = kOffered;
  if (h->state.compare_exchange_strong(v, kIdle, std::memory_order_acq_rel)) {
    // Not begun: it is the caller's again.
    h->job(h->arg);
  } else {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0; h->state.load(std::memory_order_acquire) != kDone; ++i) {
#if defined(__x86_64__)
      __builtin_ia32_pause();
#endif
      if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) {
        v = kRunning;
        if (h->state.compare_exchange_strong(v, kWaiting, std::memory_order_acq_rel)) {
          while (h->state.load(std::memory_order_acquire) == kWaiting) futexWait(h, kWaiting);
        }
      }
    }
    h->state.store(kIdle, std::memory_order_relaxed);
  }
  h->job = nullptr;
  h->arg = nullptr;
  h->taken.store(false, std::memory_order_release);
}

}  // namespace ha::crypto
