// Guards the local host identities: only interfaces that are up count,
// loopback identities come last (or not at all with option 0x1), other
// interfaces' identities first with the last seen first, and option 0x2 gives
// address texts only. Each case runs in a private network namespace set up by
// the test (host "this node" with a loopback and a veth pair).
#include "hostauth/locid/local_ids.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support.h"

namespace {

using Lines = std::vector<std::string>;

struct Outcome {
  bool ran = false;
  int rc = -1;
  Lines ids;  // "type family name"
};

// Runs `setup` (shell commands) in a new network namespace of a child process,
// then lists the identities with `options` there.
Outcome in_namespace(const std::string &setup, int options) {
  Outcome out;
  int fds[2];
  if (pipe(fds) != 0)
    return out;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (unshare(CLONE_NEWNET) != 0)
      _exit(77);
    if (!setup.empty() && system(setup.c_str()) != 0)
      _exit(78);
    sec_locid_s *list = nullptr;
    int rc = sec_get_locid_list(&list, options);
    std::ostringstream text;
    text << rc << "\n";
    for (sec_locid_s *e = list; e != nullptr; e = e->sls_next)
      text << e->sls_type << " " << e->sls_family << " " << e->sls_name << "\n";
    sec_release_locid_list(list);
    std::string s = text.str();
    (void)!write(fds[1], s.data(), s.size());
    _exit(0);
  }
  close(fds[1]);
  std::string all;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0)
    all.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return out;
  std::istringstream in(all);
  std::string line;
  std::getline(in, line);
  out.rc = std::atoi(line.c_str());
  while (std::getline(in, line))
    out.ids.push_back(line);
  out.ran = true;
  return out;
}

class LocalIds : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "network namespaces need root";
    Outcome probe = in_namespace("", 0x3);
    if (!probe.ran)
      GTEST_SKIP() << "cannot create a network namespace here";
  }
};

TEST_F(LocalIds, NothingIsUpInAFreshNamespace) {
  Outcome o = in_namespace("", 0);
  ASSERT_TRUE(o.ran);
  EXPECT_EQ(o.rc, 0);
  EXPECT_TRUE(o.ids.empty()) << "a loopback that is down contributed " << o.ids.size() << " identities";
}

TEST_F(LocalIds, OnlyLoopbackUp) {
  Outcome plain = in_namespace("ip link set lo up", 0x2);
  ASSERT_TRUE(plain.ran);
  EXPECT_EQ(plain.rc, 0);
  EXPECT_EQ(plain.ids, (Lines{"2 2 127.0.0.1", "2 10 ::1"}));

  Outcome none = in_namespace("ip link set lo up", 0x1);
  ASSERT_TRUE(none.ran);
  EXPECT_EQ(none.rc, 0);
  EXPECT_TRUE(none.ids.empty()) << "option 0x1 must leave loopback out";

  Outcome named = in_namespace("ip link set lo up", 0);
  ASSERT_TRUE(named.ran);
  ASSERT_GE(named.ids.size(), 2u);
  EXPECT_EQ(named.ids[0], "2 2 127.0.0.1") << "a loopback address comes before its name";
  if (named.ids.size() == 3) {
    EXPECT_EQ(named.ids[1].substr(0, 4), "1 2 ") << "the name of 127.0.0.1 follows it";
    EXPECT_EQ(named.ids[2], "2 10 ::1");
  }
}

TEST_F(LocalIds, InterfacesThatAreDownContributeNothingAndOthersComeFirst) {
  std::string setup =
      "ip link set lo up && ip link add hav0 type veth peer name hav1 && "
      "ip addr add 10.250.1.1/24 dev hav0 && ip addr add 10.250.2.1/24 dev hav1 && "
      "ip -6 addr add fd00:250::1/64 dev hav0 nodad && ip link set hav0 up";
  Outcome o = in_namespace(setup, 0x2);
  ASSERT_TRUE(o.ran) << "namespace set-up failed";
  EXPECT_EQ(o.rc, 0);
  // getifaddrs lists IPv4 before IPv6: the IPv6 address is seen last and
  // so stands first; loopback identities close the list.
  EXPECT_EQ(o.ids, (Lines{"2 10 fd00:250::1", "2 2 10.250.1.1", "2 2 127.0.0.1", "2 10 ::1"}));
  for (const std::string &id : o.ids)
    EXPECT_EQ(id.find("10.250.2.1"), std::string::npos) << "an interface that is down was listed";

  Outcome nolo = in_namespace(setup, 0x3);
  ASSERT_TRUE(nolo.ran);
  EXPECT_EQ(nolo.ids, (Lines{"2 10 fd00:250::1", "2 2 10.250.1.1"}));
}

TEST(LocalIdList, ArgumentsAndReleaseOfForeignElements) {
  sec_locid_s stray{};
  sec_locid_s *set = &stray;
  EXPECT_EQ(sec_get_locid_list(&set, 0), 23);
  EXPECT_EQ(hatest::recorded_id(), "2650-951");
  sec_locid_s *l = nullptr;
  EXPECT_EQ(sec__add_locid_to_list(&l, "b", 2, 2, 0), 0);
  EXPECT_EQ(sec__add_locid_to_list(&l, "a", 1, 2, 0), 0);
  EXPECT_EQ(sec__add_locid_to_list(&l, "z", 2, 2, 1), 0);
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->sls_name, "a");
  EXPECT_STREQ(l->sls_next->sls_name, "b");
  EXPECT_STREQ(l->sls_next->sls_next->sls_name, "z");
  EXPECT_EQ(sec__add_locid_to_list(&l, "", 2, 2, 0), 23);
  EXPECT_EQ(sec__add_locid_to_list(&l, "x", 3, 2, 0), 23);
  // An element without the magic, and what follows it, is not the list's to free.
  sec_locid_s foreign{};
  foreign.sls_name = const_cast<char *>("not ours");
  l->sls_next->sls_next->sls_next = &foreign;
  EXPECT_EQ(sec_release_locid_list(l), 0);
  EXPECT_STREQ(foreign.sls_name, "not ours");
}

}  // namespace
