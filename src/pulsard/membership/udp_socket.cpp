/*
 * Sends stored heartbeats over an unbound UDP socket from a dedicated thread, which also decides
 * whether the process may go on living. start() opens the socket and creates the thread; run()
 * then alternates one round of sends with eight half-second steps that check the main thread. The
 * shared state is the liveness counter, a few atomics set by other threads, and the largest gap
 * under its own mutex. The destructor stops and joins the thread before it closes the socket, so
 * no send can hit a closed descriptor.
 */
#include "pulsard/membership/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hb_common/util/hb_time.h"
#include "hb_common/util/byte_order.h"

namespace {

// Serves two counts: 8 steps of 0.5 s make a pass of about 4 s, and 8 passes, about 32 s, lie
// between processor samples. Changing it moves both.
constexpr int kStepsPerPass = 8;
constexpr int kMaxLoopsMainThreadIsDead = 720;
constexpr int kDebugLoopsMainThreadIsDead = 10;
// The hooks run on this stack too, so their frames must fit in it along with those of run().
constexpr std::size_t kHeartbeatThreadStack = 64 * 1024;
constexpr std::size_t kReservedOffset = 56;  // the packet's build time

timeval mono_now() {
  timeval t{0, 0};
  GET_MONOTONIC_TIME(t);
  return t;
}

}  // namespace

Hb_Rsock::Hb_Rsock(int port, HeartbeatStore& store, std::atomic<int>& main_thread_is_alive, HeartbeatThreadHooks hooks)
    : port_(port != 0 ? port : kDefaultDaemonPort),
      store_(store),
      main_thread_is_alive_(main_thread_is_alive),
      hooks_(std::move(hooks)) {
  const char* dbg = std::getenv("HB_DEBUG_BLOCKED_DAEMON");
  debugging_blocked_ = dbg != nullptr && std::strcmp(dbg, "YES") == 0;
}

Hb_Rsock::~Hb_Rsock() {
  if (thread_started_) {
    {
      // Setting the flag under the mutex keeps the notification from falling between the thread's
      // check of stop_ and its wait, which would cost up to half a second at shutdown.
      std::lock_guard<std::mutex> lock(mutex_);
      stop_.store(true);
    }
    cond_.notify_all();
    ::pthread_join(thread_, nullptr);
  }
  if (sock_ >= 0) ::close(sock_);
}

int Hb_Rsock::main_thread_limit(unsigned slowest_sec, bool debugging) {
  if (debugging) return kDebugLoopsMainThreadIsDead;
  if (slowest_sec == 0) return kMaxLoopsMainThreadIsDead;
  // Seconds become half-second steps, 30 for each second: 4 s gives 120 steps, or 60 s. From 24 s
  // upwards the result stays at 720.
  const long l = static_cast<long>(slowest_sec) * 15 * 1000000 / 500000;
  return l > kMaxLoopsMainThreadIsDead ? kMaxLoopsMainThreadIsDead : static_cast<int>(l);
}

timeval Hb_Rsock::max_gap() const {
  // A timeval has two fields; without the lock a reader could pair the seconds of one gap with the
  // microseconds of another.
  std::lock_guard<std::mutex> lock(gap_mutex_);
  return max_gap_;
}

bool Hb_Rsock::start() {
  // The error is passed in because the pthread calls return their code instead of setting errno. A
  // socket already opened stays in sock_ for the destructor to close.
  auto fail = [this](RsockStartStep step, int err) {
    failed_step_ = step;
    myError = err;
    return false;
  };
  sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0) return fail(RsockStartStep::kSocket, errno);
  socklen_t len = sizeof sndbuf_;
  if (::getsockopt(sock_, SOL_SOCKET, SO_SNDBUF, &sndbuf_, &len) != 0) return fail(RsockStartStep::kSendBufferSize, errno);
  len = sizeof rcvbuf_;
  if (::getsockopt(sock_, SOL_SOCKET, SO_RCVBUF, &rcvbuf_, &len) != 0)
    return fail(RsockStartStep::kReceiveBufferSize, errno);
  int on = 1;
  if (::setsockopt(sock_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return fail(RsockStartStep::kBroadcast, errno);
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) return fail(RsockStartStep::kThreadAttributes, rc);
  // Scheduling of its own, not the creator's: the thread takes its fixed priority
  // (above the main thread's) as it starts, so that heartbeats keep going while the
  // main thread is starved.
  if (int rc = ::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED); rc != 0 && hooks_.attribute_failed)
    hooks_.attribute_failed("pthread_attr_setinheritsched", rc);
  if (int rc = ::pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM); rc != 0 && hooks_.attribute_failed)
    hooks_.attribute_failed("pthread_attr_setscope", rc);
  if (int rc = ::pthread_attr_setstacksize(&attr, kHeartbeatThreadStack); rc != 0 && hooks_.attribute_failed)
    hooks_.attribute_failed("pthread_attr_setstacksize", rc);
  int rc = ::pthread_create(&thread_, &attr, &Hb_Rsock::thread_main, this);
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return fail(RsockStartStep::kThreadCreate, rc);
  // Set only after a successful create, since the destructor joins on this flag.
  thread_started_ = true;
  return true;
}

void* Hb_Rsock::thread_main(void* self) {
  auto* r = static_cast<Hb_Rsock*>(self);
  if (r->hooks_.thread_setup) r->hooks_.thread_setup();
  r->run();
  if (r->hooks_.thread_teardown) r->hooks_.thread_teardown();
  return nullptr;
}

bool Hb_Rsock::sleep_half_second() {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns the predicate's value, so a timeout or spurious wakeup with stop_ unset never
  // reads as a stop.
  return !cond_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_.load(); });
}

void Hb_Rsock::stop_daemon(const char* why, int main_thread_seconds) {
  if (hooks_.stop_daemon) {
    hooks_.stop_daemon(why, main_thread_seconds);
    return;
  }
  std::fprintf(stderr, "heartbeating thread: the daemon stops (%s, %d s)\n", why, main_thread_seconds);
  ::sleep(1);
  std::abort();
}

void Hb_Rsock::run() {
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) ticks = 100;
  timeval last_run = mono_now();
  bool first_sample = true;
  clock_t t0 = 0, c0 = 0;
  unsigned passes = 0;
  while (!stop_.load()) {
    // Processor use over the last 8 passes.
    tms usage{};
    // The first successful sample only sets the baseline; a failed times() is tried again on the
    // next pass.
    if (first_sample) {
      clock_t t = ::times(&usage);
      if (t != static_cast<clock_t>(-1)) {
        t0 = t;
        c0 = usage.tms_utime + usage.tms_stime;
        first_sample = false;
      }
    } else if (passes % kStepsPerPass == 0) {
      clock_t t = ::times(&usage);
      clock_t c = usage.tms_utime + usage.tms_stime;
      if (t != static_cast<clock_t>(-1)) {
        // The integer division means at least 16 whole seconds must have passed. At 100 ticks a
        // second, a 32 s window is 3200 ticks and trips above 2880 ticks of processor time, summed
        // over all threads of the process.
        if (t > t0 && (t - t0) / ticks > 15 && 100 * (c - c0) > 90 * (t - t0)) {
          stop_daemon("processor", 0);
          return;
        }
        t0 = t;
        c0 = c;
        if (hooks_.resource_sample) hooks_.resource_sample();
      }
    }
    ++passes;

    const bool keep_time = hooks_.is_encrypting && hooks_.is_encrypting();
    const std::uint32_t secs = static_cast<std::uint32_t>(::time(nullptr));
    store_.for_each_sendable([&](std::uint8_t* packet, std::size_t n, std::uint32_t to_address) {
      // The length check keeps the four-byte write inside the packet: it needs at least 60 bytes.
      if (!keep_time && n >= kReservedOffset + 4) store_u32(packet + kReservedOffset, secs, kHostOrder);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(static_cast<std::uint16_t>(port_));
      to.sin_addr.s_addr = to_address;
      // MSG_DONTWAIT keeps a full send buffer from stalling the liveness checks; the store is told
      // whether the whole datagram was accepted.
      return ::sendto(sock_, packet, n, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
             static_cast<ssize_t>(n);
    });

    // Worked out anew each pass, so a changed detection time takes effect from the next pass.
    const int limit = main_thread_limit(slowest_sec_.load(), debugging_blocked_);
    loops_limit_.store(limit);
    for (int step = 0; step < kStepsPerPass; ++step) {
      // This thread only raises the counter; it stays below the limit only while other code lowers
      // it.
      const int alive = main_thread_is_alive_.fetch_add(1) + 1;
      if (alive >= limit) {
        if (debugging_blocked_) std::abort();
        // Half-second steps back to seconds: a limit of 120 reports 60.
        stop_daemon("main thread", limit / 2);
        return;
      }
      // Comes after the liveness check, so the switch is not re-armed once the limit is reached.
      // An expiry of 0 leaves it alone.
      if (hooks_.rearm_dead_man_switch && dms_expire_ms_.load() > 0) hooks_.rearm_dead_man_switch(dms_expire_ms_.load());
      const timeval now = mono_now();
      const timeval gap = subtract_time(now, last_run);
      last_run = now;
      {
        std::lock_guard<std::mutex> lock(gap_mutex_);
        if (sooner(max_gap_, gap)) max_gap_ = gap;
      }
      if (hooks_.step) hooks_.step(now, gap);
      // Leaving here skips both the pass count and the sleep; a gap of 1.9 s does not trigger it.
      if (gap.tv_sec > 1) break;  // held up for 2 s or more: heartbeats go out again now
      store_.count_pass();
      if (!sleep_half_second()) return;
    }
  }
}
