// Guards the control loop's wait: it reports what select() would over the
// registered descriptors (readable, writable, a hang-up as readable) and
// nothing for a descriptor taken out of either set, whether the descriptors
// were registered before the wait set was made or after; a descriptor epoll
// cannot watch (a regular file) is waited on all the same.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tavd/core/dispatch.h"

namespace {

void nothing(std::uintptr_t) {}

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    a = sv[0];
    b = sv[1];
  }
  ~Pair() {
    if (a >= 0) close(a);
    if (b >= 0) close(b);
  }
};

// One wait: the ready descriptors as "r<fd>" and "w<fd>" in order.
std::string wait_once(bool use_write) {
  sigset_t mask;
  sigemptyset(&mask);
  fd_set r, w;
  int n = dispatch_wait(&r, &w, use_write, &mask);
  std::string out;
  int seen = 0;
  for (int fd = 0; fd < kTavdMaxFds; ++fd) {
    if (FD_ISSET(fd, &r)) out += " r" + std::to_string(fd), ++seen;
    if (use_write && FD_ISSET(fd, &w)) out += " w" + std::to_string(fd), ++seen;
  }
  EXPECT_EQ(n, seen) << "the count is that of the entries";
  return out;
}

std::string r(int fd) { return " r" + std::to_string(fd); }
std::string w(int fd) { return " w" + std::to_string(fd); }

TEST(DispatchWait, ReportsWhatSelectWouldOverTheRegisteredDescriptors) {
  init_dispatch_tables();
  Pair early, late, gone;
  ASSERT_LT(early.a, late.a);
  add_read_select(early.a, nothing, 0);  // before the wait set exists
  dispatch_wait_start();
  add_read_select(late.a, nothing, 0);
  add_read_select(gone.a, nothing, 0);

  ASSERT_EQ(write(early.b, "x", 1), 1);
  ASSERT_EQ(write(gone.b, "x", 1), 1);
  free_read_select(gone.a);
  EXPECT_EQ(wait_once(false), r(early.a)) << "a descriptor out of the set is not reported, though readable";

  ASSERT_EQ(write(late.b, "y", 1), 1);
  EXPECT_EQ(wait_once(false), r(early.a) + r(late.a)) << "still readable: reported again";

  char c;
  ASSERT_EQ(read(early.a, &c, 1), 1);
  ASSERT_EQ(read(late.a, &c, 1), 1);
  add_write_select(late.a, nothing, 0);
  EXPECT_EQ(wait_once(true), w(late.a)) << "writable once asked for";

  free_write_select(late.a);
  close(late.b);
  late.b = -1;
  EXPECT_EQ(wait_once(true), r(late.a)) << "the peer's hang-up reads as readable";

  // A regular file cannot be in an epoll set: from now on the wait is select's.
  char path[] = "/tmp/tavd_dispatch_test.XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  add_read_select(file, nothing, 0);
  std::string want = file < late.a ? r(file) + r(late.a) : r(late.a) + r(file);
  EXPECT_EQ(wait_once(false), want);
  free_read_select(file);
  close(file);
  EXPECT_EQ(wait_once(false), r(late.a));
  free_read_select(late.a);
  free_read_select(early.a);
}

}  // namespace
