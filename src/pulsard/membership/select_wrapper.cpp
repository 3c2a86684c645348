#include "pulsard/membership/select_wrapper.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace {

void pause_200ms() {
  timespec ts{0, 200 * 1000 * 1000};
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

Hb_Select_Base::Hb_Select_Base() {
  FD_ZERO(&rd_fds);
  FD_ZERO(&wr_fds);
  FD_ZERO(&ex_fds);
}

void Hb_Select_Base::rd_zero() {
  FD_ZERO(&rd_fds);
  rd_count = 0;
  rd_fds_ptr = nullptr;
}
void Hb_Select_Base::rd_clr(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  if (FD_ISSET(fd, &rd_fds) && --rd_count == 0) rd_fds_ptr = nullptr;
  FD_CLR(fd, &rd_fds);
}
void Hb_Select_Base::rd_set(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  if (!FD_ISSET(fd, &rd_fds)) ++rd_count;
  FD_SET(fd, &rd_fds);
  rd_fds_ptr = &rd_fds;
}
int Hb_Select_Base::rd_isset(int fd) { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &rd_fds) ? 1 : 0; }

void Hb_Select_Base::wr_zero() {
  FD_ZERO(&wr_fds);
  wr_count = 0;
  wr_fds_ptr = nullptr;
}
void Hb_Select_Base::wr_clr(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  if (FD_ISSET(fd, &wr_fds) && --wr_count == 0) wr_fds_ptr = nullptr;
  FD_CLR(fd, &wr_fds);
}
void Hb_Select_Base::wr_set(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  if (!FD_ISSET(fd, &wr_fds)) ++wr_count;
  FD_SET(fd, &wr_fds);
  wr_fds_ptr = &wr_fds;
}
int Hb_Select_Base::wr_isset(int fd) { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &wr_fds) ? 1 : 0; }

void Hb_Select_Base::ex_zero() {
  FD_ZERO(&ex_fds);
  ex_count = 0;
  ex_fds_ptr = nullptr;
}
void Hb_Select_Base::ex_clr(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  if (FD_ISSET(fd, &ex_fds) && --ex_count == 0) ex_fds_ptr = nullptr;
  FD_CLR(fd, &ex_fds);
}
void Hb_Select_Base::ex_set(int fd) {
  if (fd < 0 || fd >= FD_SETSIZE) return;
  if (!FD_ISSET(fd, &ex_fds)) ++ex_count;
  FD_SET(fd, &ex_fds);
  ex_fds_ptr = &ex_fds;
}
int Hb_Select_Base::ex_isset(int fd) { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &ex_fds) ? 1 : 0; }

void Hb_Select_Base::non_blocking_timeout() {
  wait_time = timeval{0, 0};
  wait_time_ptr = &wait_time;
}
void Hb_Select_Base::timeout(const timeval& t) {
  wait_time = t;
  wait_time_ptr = &wait_time;
}
void Hb_Select_Base::blocking_timeout() { wait_time_ptr = nullptr; }

namespace {
std::atomic<Hb_Select::Reporter> g_reporter{nullptr};
std::atomic<Hb_Select::CallReporter> g_call_reporter{nullptr};
}  // namespace

Hb_Select::Hb_Select() { non_blocking_timeout(); }

Hb_Rc Hb_Select::wait() {
  for (;;) {
    // select() changes the sets and the time; work on copies so the object can be
    // waited on again.
    fd_set r = rd_fds, w = wr_fds, x = ex_fds;
    timeval t = wait_time;
    int n = ::select(FD_SETSIZE, rd_fds_ptr ? &r : nullptr, wr_fds_ptr ? &w : nullptr, ex_fds_ptr ? &x : nullptr,
                     wait_time_ptr ? &t : nullptr);
    if (n >= 0) {
      last_count_ = n;
      if (rd_fds_ptr) rd_fds = r;
      if (wr_fds_ptr) wr_fds = w;
      if (ex_fds_ptr) ex_fds = x;
      return Hb_Success;
    }
    const int e = errno;
    if (e == EBADF)
      myError = kSelectBadDescriptor;
    else if (e == EINVAL)
      myError = kSelectBadValue;
    else if (e == EFAULT)
      myError = kSelectBadPointer;
    else if (e != EINTR && e != EAGAIN)
      myError = kSelectUnexpected;
    pause_200ms();
    if (e != EINTR && e != EAGAIN) {
      if (CallReporter r = g_call_reporter.load(); r != nullptr)
        r(__FILE__, __LINE__, "Hb_Select::wait(): select()", static_cast<long>(n), static_cast<long>(e));
      return Hb_Failure;
    }
  }
}

Hb_Rc Hb_Select::wait(Hb_Boolean& ready) {
  Hb_Rc rc = wait();
  ready = rc == Hb_Success && last_count_ > 0 ? Hb_True : Hb_False;
  return rc;
}

void Hb_Select::set_reporter(Reporter r) { g_reporter.store(r); }
void Hb_Select::set_call_reporter(CallReporter r) { g_call_reporter.store(r); }

long Hb_Select::Error() {
  const char* text = error_text(myError);
  if (Reporter r = g_reporter.load(); r != nullptr && *text != '\0') r(static_cast<int>(45 + myError), text);
  return myError;
}

const char* Hb_Select::error_text(long code) {
  switch (code) {
    case kSelectBadDescriptor: return "2523-045 Bad Socket Descriptor.";
    case kSelectInternalData: return "2523-046 Internal Data Error.";
    case kSelectCaughtSignal: return "2523-047 Caught Signal.";
    case kSelectBadValue: return "2523-048 Select data value not valid.";
    case kSelectBadPointer: return "2523-049 Select data pointer not valid.";
    case kSelectUnexpected: return "2523-050 Unexpected error from select.";
    default: return "";
  }
}
