// Whole-file locks with a bounded blocking wait. Linux has no timed lock
// request, so a contended request is handed to a short-lived helper thread
// that blocks in the kernel on the caller's descriptor while the caller waits
// on a condition until the deadline; on time-out the helper is cancelled.
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"

namespace hostauth {
namespace {

// Open-file-description locks where the kernel has them, classic ones otherwise.
// A classic lock belongs to the process: two threads of one daemon would not
// exclude each other, and closing any descriptor of the file (another thread
// reading it by name) would drop the lock under its holder. Both kinds
// exclude each other, so other programs' classic locks still count.
struct LockCmds {
  int set;
  int setw;
};

LockCmds cmds(bool ofd) { return ofd ? LockCmds{F_OFD_SETLK, F_OFD_SETLKW} : LockCmds{F_SETLK, F_SETLKW}; }

struct flock whole_file(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof(fl));
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  fl.l_pid = 0;
  return fl;
}

struct Waiter {
  int fd;
  int cmd;
  int unlock_cmd;
  short type;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool done;
  int rc;
  int err;
  pthread_t thread;
  bool have_thread;
};

void *wait_in_kernel(void *arg) {
  auto *w = static_cast<Waiter *>(arg);
  struct flock fl = whole_file(w->type);
  int rc;
  do {
    rc = fcntl(w->fd, w->cmd, &fl);  // a cancellation point
  } while (rc == -1 && errno == EINTR);
  int err = errno;
  int old;
  pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
  pthread_mutex_lock(&w->mutex);
  w->done = true;
  w->rc = rc;
  w->err = err;
  pthread_cond_signal(&w->cond);
  pthread_mutex_unlock(&w->mutex);
  return nullptr;
}

void drop_lock(int fd, int cmd) {
  struct flock fl = whole_file(F_UNLCK);
  while (fcntl(fd, cmd, &fl) == -1 && errno == EINTR) {
  }
}

// Stops the helper and, when it did get the lock nobody will use, drops it.
// Runs with w->mutex held; releases it.
void stop_helper(Waiter *w, int unlock_cmd, bool keep_if_done) {
  pthread_mutex_unlock(&w->mutex);
  if (w->have_thread) {
    pthread_cancel(w->thread);
    pthread_join(w->thread, nullptr);
    w->have_thread = false;
  }
  if (!(keep_if_done && w->done && w->rc == 0))
    drop_lock(w->fd, unlock_cmd);
}

void cancelled_while_waiting(void *arg) {
  auto *w = static_cast<Waiter *>(arg);
  stop_helper(w, w->unlock_cmd, false);
}

timespec deadline_monotonic(const timespec &start_rt) {
  // The request may wait until the whole seconds of the clock exceed those of
  // the start by two, that is for one to two seconds.
  timespec now_rt, now_mono;
  clock_gettime(CLOCK_REALTIME, &now_rt);
  clock_gettime(CLOCK_MONOTONIC, &now_mono);
  long long end_rt_ns = (static_cast<long long>(start_rt.tv_sec) + 2) * 1000000000LL;
  long long now_rt_ns = static_cast<long long>(now_rt.tv_sec) * 1000000000LL + now_rt.tv_nsec;
  long long left = end_rt_ns - now_rt_ns;
  if (left < 0)
    left = 0;
  long long end_mono = static_cast<long long>(now_mono.tv_sec) * 1000000000LL + now_mono.tv_nsec + left;
  timespec d;
  d.tv_sec = static_cast<time_t>(end_mono / 1000000000LL);
  d.tv_nsec = static_cast<long>(end_mono % 1000000000LL);
  return d;
}

bool past(const timespec &deadline) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

bool contended(int err) { return err == EAGAIN || err == EACCES || err == EINTR; }

// Fallback when no helper thread can be made: short sleeps, never a spin.
int poll_until(int fd, int cmd, short type, const timespec &deadline) {
  long sleep_ns = 1000000;  // 1 ms, doubling to 50 ms
  for (;;) {
    struct flock fl = whole_file(type);
    if (fcntl(fd, cmd, &fl) == 0)
      return 0;
    if (!contended(errno))
      return errno;
    if (past(deadline))
      return EAGAIN;
    timespec ts{0, sleep_ns};
    nanosleep(&ts, nullptr);
    sleep_ns = sleep_ns * 2 > 50000000 ? 50000000 : sleep_ns * 2;
  }
}

int lock_whole(int fildes, short type, const char *call, const char *subroutine) {
  if (fildes < 0)
    return err_param(kInternal, subroutine, 1, static_cast<std::uint32_t>(fildes));
  timespec start_rt;
  clock_gettime(CLOCK_REALTIME, &start_rt);

  bool ofd = true;
  struct flock fl = whole_file(type);
  int rc = fcntl(fildes, F_OFD_SETLK, &fl);
  if (rc == -1 && errno == EINVAL) {
    ofd = false;  // a kernel without description locks
    fl = whole_file(type);
    rc = fcntl(fildes, F_SETLK, &fl);
  }
  if (rc == 0)
    return 0;
  if (!contended(errno))
    return err_internal(kInternal, call, errno, subroutine);

  LockCmds c = cmds(ofd);
  timespec deadline = deadline_monotonic(start_rt);

  Waiter w;
  w.fd = fildes;
  w.cmd = c.setw;
  w.unlock_cmd = c.set;
  w.type = type;
  w.done = false;
  w.rc = -1;
  w.err = 0;
  w.have_thread = false;
  pthread_mutex_init(&w.mutex, nullptr);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&w.cond, &ca);
  pthread_condattr_destroy(&ca);

  int result;
  if (pthread_create(&w.thread, nullptr, wait_in_kernel, &w) != 0) {
    int err = poll_until(fildes, c.set, type, deadline);
    result = err == 0 ? 0 : (contended(err) ? -1 : err);
  } else {
    w.have_thread = true;
    pthread_mutex_lock(&w.mutex);
    pthread_cleanup_push(cancelled_while_waiting, &w);
    while (!w.done) {
      if (pthread_cond_timedwait(&w.cond, &w.mutex, &deadline) == ETIMEDOUT)
        break;
    }
    pthread_cleanup_pop(0);
    if (w.done) {
      pthread_mutex_unlock(&w.mutex);
      pthread_join(w.thread, nullptr);
      w.have_thread = false;
      result = w.rc == 0 ? 0 : (contended(w.err) ? -1 : w.err);
    } else {
      stop_helper(&w, c.set, true);
      result = (w.done && w.rc == 0) ? 0 : -1;
    }
  }
  pthread_cond_destroy(&w.cond);
  pthread_mutex_destroy(&w.mutex);
  if (result == 0)
    return 0;
  if (result == -1)
    return err_nolock();
  return err_internal(kInternal, call, result, subroutine);
}

}  // namespace
}  // namespace hostauth

using namespace hostauth;

kz_int32_t sec__readlock_file(int fildes, const char *subroutine) {
  return lock_whole(fildes, F_RDLCK, "fcntl(F_RDLCK)", subroutine);
}

kz_int32_t sec__writelock_file(int fildes, const char *subroutine) {
  return lock_whole(fildes, F_WRLCK, "fcntl(F_WRLCK)", subroutine);
}

kz_int32_t sec__unlock_file(int fildes, const char *subroutine) {
  if (fildes < 0)
    return err_param(kInternal, subroutine, 1, static_cast<std::uint32_t>(fildes));
  int cmd = F_OFD_SETLKW;
  for (;;) {
    struct flock fl = whole_file(F_UNLCK);
    if (fcntl(fildes, cmd, &fl) == 0)
      return 0;
    if (errno == EINTR)
      continue;
    if (errno == EINVAL && cmd == F_OFD_SETLKW) {
      cmd = F_SETLKW;  // no description locks here; the lock is a classic one
      continue;
    }
    return err_internal(kInternal, "fcntl(F_UNLCK)", errno, subroutine);
  }
}
