// The health thread's initialisation on this host's interfaces and its address map:
// which interfaces take part in probing under each HA_NIM_NETMON_PING_LOCAL_ADAPTERS
// strategy, and a local address that no interface holds.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>

#include "fake_daemon.h"
#include "netmon/ip/netmon_thread.h"

namespace {

sockaddr_in addr(const char* dotted) { return netmon_test::ipv4(dotted, 0); }

// One health thread for the process (its thread waits on it until the end).
netmon_thread& health() {
  static netmon_thread* t = new netmon_thread([] { return timeval{0, 0}; }, [] { return false; }, {});
  return *t;
}

}  // namespace

TEST(NetmonMap, StrategiesDecideWhichInterfacesTakePart) {
  netmon_test::temp_dir dir;
  struct row {
    const char* strategy;
    int other_interface;  // what an interface the daemon did not list maps to
  } rows[] = {
      {nullptr, -1},
      {"ALL_OTHERS", 0x40000001},
      {"SAME_INTERFACE_TYPE", 'e' | ('t' << 8) | 0x40000000},
  };
  for (const row& r : rows) {
    if (r.strategy != nullptr)
      setenv("HA_NIM_NETMON_PING_LOCAL_ADAPTERS", r.strategy, 1);
    else
      unsetenv("HA_NIM_NETMON_PING_LOCAL_ADAPTERS");
    netmon_answer answer{};
    health().initIPv4(dir.path() + "/nmDiag.test", addr("127.0.0.1"), {addr("10.9.9.9")}, {}, &answer);
    ASSERT_EQ(answer.response, NIM_NETMON_ADAPTER_UNKNOWN) << "the loopback address is on this host";
    sockaddr_in local = addr("127.0.0.1"), listed = addr("10.9.9.9"), other = addr("10.8.8.8");
    const char* s = r.strategy != nullptr ? r.strategy : "default";
    if (r.strategy != nullptr && std::string(r.strategy) == "SAME_INTERFACE_TYPE") {
      EXPECT_EQ(health().map_address(&local, "lo"), 'l' | ('o' << 8)) << s;
      EXPECT_EQ(health().map_address(&listed, "eth9"), 'e' | ('t' << 8) | 0x40000000) << s;
    } else {
      EXPECT_EQ(health().map_address(&local, "lo"), 1) << s;
      EXPECT_EQ(health().map_address(&listed, "eth9"), 0x40000001) << s;
    }
    EXPECT_EQ(health().map_address(&other, "eth0"), r.other_interface) << s;
  }
  unsetenv("HA_NIM_NETMON_PING_LOCAL_ADAPTERS");
  netmon_answer answer{};
  health().initIPv4(dir.path() + "/nmDiag.test", addr("10.250.250.250"), {}, {}, &answer);
  EXPECT_EQ(answer.response, NIM_NETMON_ADAPTER_IS_MISCONFIGURED) << "an address on no interface must be misconfigured";
  EXPECT_NE(netmon_test::read_text(dir.path() + "/nmDiag.test").find("start writing"), std::string::npos);
}
