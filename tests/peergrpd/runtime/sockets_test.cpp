// Guards the socket wrappers over real sockets: the listener's backlog, the
// connecting client's identity taken from the kernel (never from a path the
// client chose, which is left alone), socket paths over 107 bytes refused,
// stream send/receive, UDP in a private network namespace, and select()'s
// error mapping.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "peergrpd/runtime/sock_acpt.h"
#include "peergrpd/runtime/sock_local.h"
#include "peergrpd/runtime/sock_remote.h"
#include "peergrpd/runtime/sock_select.h"
#include "runtime_test_support.h"

namespace {
using rt_test::TempDir;

// The backlog the kernel reports for a listening UNIX socket, or -1.
int listenBacklog(const std::string& path) {
  // -x and -l pick listening UNIX sockets and -H drops the header line, so the first line read is
  // already the socket's.
  std::string cmd = "ss -xlH src " + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char line[512] = {};
  int backlog = -1;
  if (std::fgets(line, sizeof line, p)) {
    char type[32], state[32];
    int recvq = 0;
    // For a listening socket the fourth column, Send-Q, is the backlog: "u_str LISTEN 0 5 ..."
    // gives 5. A line that does not yield all four fields counts as no answer.
    if (std::sscanf(line, "%31s %31s %d %d", type, state, &recvq, &backlog) != 4) backlog = -1;
  }
  pclose(p);
  return backlog;
}

TEST(SockAcptTest, ListenBacklogIsClampedTo1Through128) {
  if (std::system("ss -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "ss is not installed";
  TempDir dir;
  struct Case {
    int asked, got;
  };
  // Values of 0 or less and values above 128 all become 128, so a request of 0 does not end up as
  // the smallest backlog.
  const Case cases[] = {{0, 128}, {500, 128}, {-3, 128}, {10, 10}, {1, 1}, {128, 128}};
  for (const auto& c : cases) {
    // The rounds share one name, so the socket file of the round before must be gone by the time
    // the next one binds; a leftover would make bind fail with EADDRINUSE.
    std::string path = dir.file("listen.sock");
    long h = -1;
    SockAcpt server(path.c_str(), &h, 1);
    ASSERT_EQ(server.Error(), SOCK_NO_ERROR);
    ASSERT_EQ(server.Listen(c.asked), Sock_Success);
    EXPECT_EQ(listenBacklog(path), c.got) << "Listen(" << c.asked << ")";
  }
  std::string path = dir.file("default.sock");
  long h = -1;
  // With 0 as the last argument the socket is already listening after construction, while the
  // rounds above pass 1 and call Listen themselves.
  SockAcpt server(path.c_str(), &h, 0);
  EXPECT_EQ(listenBacklog(path), 5) << "the constructor listens with 5";
}

TEST(SockAcptTest, IdentityComesFromTheKernel) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  // mkdtemp makes the directory with mode 0700. The child gives up root, so it needs search
  // permission on the directory and write permission on the socket file to connect; the two chmod
  // calls grant these.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  std::string path = dir.file("peergrpd.sock");
  long h = -1;
  SockAcpt server(path.c_str(), &h, 0);
  ASSERT_EQ(server.Error(), SOCK_NO_ERROR);
  ::chmod(path.c_str(), 0777);
  pid_t kid = fork();
  if (kid == 0) {
    // The group goes first: once setuid has dropped root, the process may no longer change its
    // group. The exit codes 10 and 11 tell in the client status which step failed.
    if (setgid(12345) != 0 || setuid(23456) != 0) _exit(10);
    long c = -1;
    if (SockLocal::open(path.c_str(), &c) != Sock_Success) _exit(11);
    char b;
    int got = 0;
    SockLocal::receive(c, &b, 1, &got);  // hold the connection until the server is done
    _exit(0);
  }
  long conn = -1;
  unsigned uid = 0, gid = 0;
  int available = -1;
  ASSERT_EQ(server.AcceptAndGetUserID(&conn, &uid, &gid, &available), Sock_Success);
  EXPECT_EQ(available, 1);
  EXPECT_EQ(uid, 23456u) << "the client's user must be what the kernel says";
  EXPECT_EQ(gid, 12345u);
  // Must come before waitpid. The child sits in receive until its peer closes, so waiting first
  // would hang the test.
  SockLocal::close(conn);
  int status = 0;
  ::waitpid(kid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "client status " << status;
}

TEST(SockAcptTest, APathTheClientBoundIsNeitherTrustedNorRemoved) {
  TempDir dir;
  std::string path = dir.file("server.sock");
  long h = -1;
  SockAcpt server(path.c_str(), &h, 0);
  ASSERT_EQ(server.Error(), SOCK_NO_ERROR);
  // A client binds its end to a path with group permissions, as an old client would.
  std::string clientPath = dir.file("client.sock");
  // Made with plain system calls because the client has to bind a name of its own before it
  // connects.
  int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, clientPath.c_str());
  // bind creates the file with 0777 & ~0117 = 0660. The mask belongs to the whole process, so it
  // is put back right after.
  mode_t old = ::umask(0117);
  ASSERT_EQ(::bind(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::umask(old);
  sockaddr_un srv {};
  srv.sun_family = AF_UNIX;
  std::strcpy(srv.sun_path, path.c_str());
  // connect returns as soon as the connection is queued in the listener's backlog, so client and
  // server can take turns in one thread.
  ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&srv), sizeof srv), 0);
  long conn = -1;
  // 99 is a start value that shows up in the checks below if the call leaves an output unset.
  unsigned uid = 99, gid = 99;
  int available = 0;
  ASSERT_EQ(server.AcceptAndGetUserID(&conn, &uid, &gid, &available), Sock_Success);
  EXPECT_EQ(available, 1);
  EXPECT_EQ(uid, geteuid());
  EXPECT_EQ(gid, getegid());
  EXPECT_TRUE(rt_test::FileExists(clientPath)) << "the daemon must not unlink a client's file";
  SockLocal::close(conn);
  ::close(c);
}

// A client that never bound has no path in its address, so an identity derived from the peer's
// name would have nothing to work with here.
TEST(SockAcptTest, AnUnboundClientStillHasAnIdentity) {
  TempDir dir;
  std::string path = dir.file("server.sock");
  long h = -1;
  SockAcpt server(path.c_str(), &h, 0);
  long c = -1;
  ASSERT_EQ(SockLocal::open(path.c_str(), &c), Sock_Success);
  long conn = -1;
  unsigned uid = 99, gid = 99;
  int available = 0;
  ASSERT_EQ(server.AcceptAndGetUserID(&conn, &uid, &gid, &available), Sock_Success);
  EXPECT_EQ(available, 1);
  EXPECT_EQ(uid, geteuid());
  SockLocal::close(conn);
  SockLocal::close(c);
}

TEST(SocketPaths, LongerThan107BytesAreRefused) {
  TempDir dir;
  // Leaves room for the padding: at 90 characters, plus the slash, 16 more are needed to reach
  // 107. A longer directory could make the unsigned subtraction in pathOf wrap around.
  if (dir.path().size() > 90) GTEST_SKIP() << "the temporary directory's path is too long";
  auto pathOf = [&](std::size_t total) {
    std::string p = dir.path() + "/";
    p += std::string(total - p.size(), 'p');
    return p;
  };
  // sun_path holds 108 bytes on Linux, one of them for the terminating NUL, so these two lengths
  // sit on either side of the limit.
  std::string ok = pathOf(107), tooLong = pathOf(108);
  ASSERT_EQ(ok.size(), 107u);
  long h = -1;
  {
    SockAcpt fits(ok.c_str(), &h, 0);
    EXPECT_EQ(fits.Error(), SOCK_NO_ERROR) << "107 bytes still fit a socket address";
    long c = -1;
    EXPECT_EQ(SockLocal::open(ok.c_str(), &c), Sock_Success);
    SockLocal::close(c);
  }
  SockAcpt refused(tooLong.c_str(), &h, 0);
  EXPECT_EQ(refused.Error(), SOCK_ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(h, -1);
  EXPECT_FALSE(rt_test::FileExists(tooLong));
  // Starts at a value that looks like a descriptor, so the -1 checked below must have been stored
  // by open. Error is therefore asked with an invalid handle and still has to know the reason.
  long c = 5;
  EXPECT_EQ(SockLocal::open(tooLong.c_str(), &c), Sock_Failure);
  EXPECT_EQ(SockLocal::Error(c), SOCK_ERROR_FILENAME_EXCED_RANGE);
  EXPECT_EQ(c, -1);
}

TEST(SockLocalTest, RoundTripAndEndOfStream) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int sent = 0;
  ASSERT_EQ(SockLocal::send(sv[0], "hello", 5, &sent), Sock_Success);
  EXPECT_EQ(sent, 5);
  // Zero-filled, so the five bytes received are followed by a NUL and can be compared as a string.
  char buf[16] = {};
  int got = 0;
  ASSERT_EQ(SockLocal::receive(sv[1], buf, 5, &got), Sock_Success);
  EXPECT_EQ(got, 5);
  EXPECT_STREQ(buf, "hello");
  // A peer that sends part of a record and goes away.
  SockLocal::send(sv[0], "abc", 3, &sent);
  SockLocal::close(sv[0]);
  EXPECT_EQ(SockLocal::receive(sv[1], buf, 10, &got), Sock_Success);
  EXPECT_EQ(got, 0) << "end of stream reads as 0 bytes";
  // Non-blocking with nothing to read.
  int sv2[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv2), 0);
  // 0 means non-blocking. The other end stays open and sends nothing, so a blocking receive would
  // never return.
  ASSERT_EQ(SockLocal::setblockmode(sv2[1], 0), Sock_Success);
  EXPECT_EQ(SockLocal::receive(sv2[1], buf, 1, &got), Sock_Failure);
  EXPECT_EQ(SockLocal::Error(sv2[1]), SOCK_ERROR_TRY_AGAIN);
  SockLocal::close(sv[1]);
  SockLocal::close(sv2[0]);
  SockLocal::close(sv2[1]);
}

TEST(SockLocalTest, ConnectingNowhereFailsAndLeaksNothing) {
  TempDir dir;
  // A start value other than -1 shows that a failed open overwrites the handle, leaving the caller
  // no stale number to close.
  long c = 7;
  EXPECT_EQ(SockLocal::open(dir.file("absent.sock").c_str(), &c), Sock_Failure);
  EXPECT_EQ(SockLocal::Error(c), SOCK_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(c, -1);
}

bool bringUpLoopback() {
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr {};
  std::strcpy(ifr.ifr_name, "lo");
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return ok;
}

// unshare moves the calling process into the new namespace, so this runs in a child and the test
// process keeps its network. In there the fixed ports cannot collide with a running daemon. Exit
// codes 1 to 7 name the failed step, 77 turns into a skip and 78, no loopback, counts as a
// failure.
TEST(SockRemoteTest, DefaultPortAndADatagramInAPrivateNetwork) {
  TempDir dir;
  int status = rt_test::RunInChild(
      [] {
        if (::unshare(CLONE_NEWNET) != 0) return 77;
        if (!bringUpLoopback()) return 78;
        long a = -1, b = -1;
        // Port 0 asks for the default, which getsockname must then show as 4893 rather than a port
        // picked by the kernel.
        if (SockRemote::open(0, &a) != Sock_Success) return 1;
        sockaddr_in addr {};
        socklen_t len = sizeof addr;
        ::getsockname(static_cast<int>(a), reinterpret_cast<sockaddr*>(&addr), &len);
        if (ntohs(addr.sin_port) != 4893) return 2;
        if (SockRemote::open(4894, &b) != Sock_Success) return 3;
        SockAddress to;
        to.address = "127.0.0.1";
        to.port = 4893;
        int sent = 0;
        if (SockRemote::send(b, to, "ping", 4, &sent) != Sock_Success || sent != 4) return 4;
        char buf[16] = {};
        int got = 0;
        SockAddress from;
        if (SockRemote::receive(a, &from, buf, sizeof buf, &got) != Sock_Success) return 5;
        if (got != 4 || std::strcmp(buf, "ping") != 0) return 6;
        // SockAddress carries ports in host byte order: 4893 went in without htons, and the
        // sender's 4894 comes out without ntohs.
        if (std::strcmp(from.address, "127.0.0.1") != 0 || from.port != 4894) return 7;
        SockRemote::close(a);
        SockRemote::close(b);
        return 0;
      },
      dir.file("out"));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission for a private network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed (see test); output: "
                                    << rt_test::ReadFile(dir.file("out"));
}

// Does nothing, but has to exist: the default action of SIGALRM ends the process, and an ignored
// signal would not interrupt the wait.
void onAlarm(int) {}

// Both halves run in a child because its standard output and error are captured; the handler and
// timer also stay out of the test process.
TEST(SockSelectTest, AnInterruptedWaitIsMappedButNotPrinted) {
  TempDir dir;
  int status = rt_test::RunInChild(
      [] {
        SockSelect::SockSelectInitialize();
        struct sigaction sa {};
        sa.sa_handler = onAlarm;  // no SA_RESTART: the wait ends with EINTR
        sigaction(SIGALRM, &sa, nullptr);
        itimerval it {};
        // 50000 microseconds are 50 ms, far inside the 5 second timeout below, so the wait ends by
        // the signal and not by running out.
        it.it_value.tv_usec = 50000;
        setitimer(ITIMER_REAL, &it, nullptr);
        timeval tv {5, 0};
        int rc = SockSelect::sockselect(0, nullptr, nullptr, nullptr, &tv);
        if (rc != -1 || errno != EINTR) return 1;
        return SockSelect::Error(0) == SOCK_ERROR_INTERRUPT ? 0 : 2;
      },
      dir.file("out"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(rt_test::ReadFile(dir.file("out")), "") << "an interrupted wait prints nothing";

  // Opening and closing a pipe gives a descriptor number that is valid for an fd_set but no longer
  // open. RunInChild may reuse that number for its output file, but closes it again before the
  // function runs.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  ::close(p[1]);
  int status2 = rt_test::RunInChild(
      [&] {
        fd_set r;
        FD_ZERO(&r);
        FD_SET(p[0], &r);
        timeval tv {0, 0};
        // The first argument of select is the highest descriptor plus one; with p[0] alone the bad
        // descriptor would not be looked at.
        int rc = SockSelect::sockselect(p[0] + 1, &r, nullptr, nullptr, &tv);
        return rc == -1 && SockSelect::Error(0) == SOCK_ERROR_BAD_FILE ? 0 : 1;
      },
      dir.file("out2"));
  EXPECT_EQ(WEXITSTATUS(status2), 0);
  EXPECT_NE(rt_test::ReadFile(dir.file("out2")).find("SockSelect::sockselect:  returned errno=9 "
                                                     "maperr=109"),
            std::string::npos);
}

TEST(SockErrors, SystemErrorsMapToLibraryCodes) {
  struct Case {
    int err;
    SOCK_ERROR code;
  };
  // The last row stands for errors without a code of their own, which become the general
  // SOCK_ERROR_SYSTEM_ERROR.
  const Case cases[] = {
      {0, SOCK_NO_ERROR},
      {EACCES, SOCK_ERROR_ACCESS_DENIED},
      {EAGAIN, SOCK_ERROR_TRY_AGAIN},
      {EINTR, SOCK_ERROR_INTERRUPT},
      {ENAMETOOLONG, SOCK_ERROR_FILENAME_EXCED_RANGE},
      {ECONNREFUSED, SOCK_ERROR_CONN_REFUSE},
      {EPIPE, SOCK_ERROR_PIPE_BROKEN},
      {EADDRINUSE, SOCK_ERROR_ADDR_INUSE},
      {ENOMEM, SOCK_ERROR_SYSTEM_ERROR},  // not listed
  };
  for (const auto& c : cases) EXPECT_EQ(map_error(c.err), c.code) << std::strerror(c.err);
}

}  // namespace
