#include "crypto/pk/crt_helper.h"

#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
};
static_assert(sizeof(std::atomic<int>) == sizeof(int), "the job word is a futex");

// How long the caller spins for the helper's half before it sleeps: about the
// time a sleeping thread takes to wake, which is what the helper may still owe.
constexpr auto kSpin = std::chrono::microseconds(60);

// How long a helper woken ahead spins for its job before it sleeps again:
// longer than a sleeping thread takes to wake and the caller's work up to
// its offer, short enough that a job that never comes costs little.
constexpr auto kAheadSpin = std::chrono::microseconds(150);

std::atomic<bool> gOn{true};
std::atomic<Helper *> gHelper{nullptr};
std::atomic<bool> gFailed{false};    // this process could not start one
// A thread is starting the helper. A flag, not a mutex: a fork while another
// thread holds it leaves the child a flag its fork handler clears, where a
// mutex would stay locked for good.
std::atomic<bool> gStarting{false};
thread_local Helper *tOffered = nullptr;  // the helper this thread's offer went to

int *word(Helper *h) { return reinterpret_cast<int *>(&h->state); }

void futexWait(Helper *h, int expected) {
  syscall(SYS_futex, word(h), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(Helper *h) { syscall(SYS_futex, word(h), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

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
      const auto until = std::chrono::steady_clock::now() + kAheadSpin;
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
    futexWait(h, v);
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
  // A helper woken ahead is awake already, or about to be: no second wake.
  if (h->state.exchange(kOffered, std::memory_order_acq_rel) != kAhead) futexWake(h);
  tOffered = h;
  return true;
}

void crtHelperWakeAhead() {
  if (!gOn.load(std::memory_order_relaxed) || gFailed.load(std::memory_order_relaxed)) return;
  Helper *h = gHelper.load(std::memory_order_acquire);
  if (h == nullptr && (h = start()) == nullptr) return;
  // Only an idle helper: one that holds a job, or is awake, is left alone.
  int v = kIdle;
  if (h->state.compare_exchange_strong(v, kAhead, std::memory_order_acq_rel)) futexWake(h);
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
