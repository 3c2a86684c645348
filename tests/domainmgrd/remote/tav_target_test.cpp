// A remote operation's target: addresses kept in the order of preference the
// callers ask for, the address cursor that a run advances (wrapping once with
// several addresses, three times with one), names resolved to the IPv4
// address a run pings, names that resolve to nothing refused with 2632-043,
// and a run with nothing to ping.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/remote/tav_target.h"

namespace {

using namespace dmg;

TEST(TAVTargetInfo, InsertModesOrderTheAddresses) {
  const char* given[] = {"10.0.0.1", "10.0.0.2"};
  TAVTargetInfo t("n1", 7, given, 2);
  t.addIpAddr("10.0.0.3", 2);    // least preferred
  t.addIpAddr("10.0.0.4", 1);    // most preferred
  t.addIpAddr("10.0.0.5", 0);    // after the preferred ones
  t.addIpAddr("10.0.0.6", 255);  // left out
  std::vector<std::string> got;
  for (int i = 0; i < t.getNumIpAddrs(); ++i) got.push_back(t.getIpAddr(i));
  EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.4", "10.0.0.1", "10.0.0.2", "10.0.0.5", "10.0.0.3"}));
  EXPECT_EQ(t.setCurIpAddr("10.0.0.2"), 1);
  EXPECT_STREQ(t.getCurIpAddr(), "10.0.0.2");
  EXPECT_EQ(t.setCurIpAddr("10.9.9.9"), 0);
  EXPECT_EQ(t.matchIpAddr("fe80::1"), 0);
}

TEST(TAVTargetInfo, AddressCursorWrapsOnceWithSeveralAndThriceWithOne) {
  const char* one[] = {"10.0.0.1"};
  TAVTargetInfo single("a", 1, one, 1);
  int wraps = 0;
  for (int i = 0; i < 10 && single.getCurIpAddr(); ++i) {
    single.nextIpIndex();
    if (single.getCurIpAddr()) ++wraps;
  }
  EXPECT_EQ(wraps, 3);
  const char* two[] = {"10.0.0.1", "10.0.0.2"};
  TAVTargetInfo pair("b", 2, two, 2);
  int steps = 0;
  while (pair.getCurIpAddr() && steps < 10) {
    pair.nextIpIndex();
    ++steps;
  }
  EXPECT_EQ(steps, 4) << "each address twice";
}

TEST(TAVTargetInfo, NameThatDoesNotResolveIsRefused) {
  try {
    const char* bad[] = {"no-such-host.invalid"};
    TAVTargetInfo t("x", 0, bad, 1);
    ADD_FAILURE() << "constructed";
  } catch (const norq_base::CErrorException& e) {
    EXPECT_EQ(e.getError()->cu_msg_num, kMsgUnresolved);
  }
}

// A host whose name has an IPv6 address listed before its IPv4 one: the
// target takes the IPv4 address, which the run's echo requests reach. With
// the IPv6 one it would be reported unreachable although it answers. The
// host table is replaced for a child process alone (a mount namespace of
// its own), so nothing else on the machine sees it.
TEST(TAVTargetInfo, ANameResolvesToItsIPv4AddressWhenAnIPv6OneComesFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  char path[] = "/tmp/dmg_hosts_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  std::string hosts = path;
  std::ofstream(hosts) << "::1 dualstack-node\n127.0.0.1 dualstack-node\n";
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    std::string got = "no namespace";
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0) {
      try {
        const char* name[] = {"dualstack-node"};
        TAVTargetInfo t("dualstack-node", 0, name, 1);
        got = t.getIpAddr(0);
      } catch (...) {
        got = "refused";
      }
    }
    if (::write(fds[1], got.data(), got.size()) < 0) _exit(2);
    _exit(0);
  }
  ::close(fds[1]);
  char buf[128] = {};
  ssize_t n = ::read(fds[0], buf, sizeof buf - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::unlink(path);
  std::string got(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (got == "no namespace") GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(got, "127.0.0.1");
}

// With nothing to ping the run does not start: disabled targets stay as
// they were made ready (done, nothing added), and an enabled target without
// an address of its own is reported unreachable.
TEST(TAVTargetVector, ARunWithNothingToPingStartsNothing) {
  TAVTargetVector v;
  const char* a[] = {"10.0.0.1"};
  for (int i = 0; i < 3; ++i) {
    auto* t = new TAVTargetInfo("t", static_cast<std::uint64_t>(i), a, 1);
    t->disable();
    v.addTarget(t);
  }
  v.doParallelOperation(nullptr, "disabled");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.getTargetByIndex(static_cast<unsigned>(i))->getState(), TGT_DONE);
  EXPECT_EQ(v.getNumErrors(), 0u);

  auto* bare = new TAVTargetInfo("bare", 9, nullptr, 0);
  v.addTarget(bare);
  v.doParallelOperation(nullptr, "no address");
  EXPECT_EQ(bare->getState(), TGT_FAILED);
  ASSERT_EQ(v.getNumErrors(), 1u);
  std::string key;
  cu_error_t* e = v.getError(0, &key);
  EXPECT_EQ(key, "bare");
  EXPECT_EQ(e->cu_msg_num, kMsgPingFailed);
  cu_rel_error_1(e);
}

}  // namespace
