// Guards the adapter health program runner: the program gets the adapter's address,
// the other local adapter of its base network, the network's addresses in the fixed
// hexadecimal form and the interface name; "up" counts as traffic (reported once
// while it stays up), "down" and a program that cannot be run are reported; one child
// at a time per network; no child for an adapter without an address or with sending
// and receiving forbidden. The program is a script of the test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "pulsard/admin/adapter_health.h"
#include "pulsard/config/machines_list_reader.h"
#include "tests/pulsard/admin/admin_fixture.h"

namespace {

using admin_test::Daemon;

std::string netname(int o) { return "ether_" + std::to_string(o); }
bool no_sim_death() { return false; }

// The daemon takes the program's path once, so every test of the process uses the
// same script file.
kz::test::TempDir& scripts() {
  static kz::test::TempDir dir;
  return dir;
}

class AdapterHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d.logs.ok);
    std::remove(scripts().file("args").c_str());
    write_script(1);
    ::setenv("HB_NETMON_PATH", scripts().file("health").c_str(), 1);
  }
  void write_script(int code) { write_script_text("echo \"$@\" >> " + scripts().file("args") + "\nexit " + std::to_string(code)); }
  void write_script_text(const std::string& body) {
    // A new file each time: a script still running keeps the old one.
    std::remove(scripts().file("health").c_str());
    scripts().write("health", "#!/bin/sh\n" + body + "\n");
    ::chmod(scripts().file("health").c_str(), 0755);
  }
  // Runs the program for offset 0 and collects its result.
  void run_once() {
    d.engine->set_current_offset(0);
    run_libnetmon(ctx);
    ASSERT_NE(d.engine->state(0).libnetmon_util_pid, 0) << "no child was started";
    for (int i = 0; i < 200 && d.engine->state(0).libnetmon_util_pid != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      check_return_from_libnetmon(ctx, true);
    }
    ASSERT_EQ(d.engine->state(0).libnetmon_util_pid, 0) << "the child's result was never collected";
  }
  int count(const std::string& text) {
    std::string log = d.logs.service_log();
    int n = 0;
    for (std::size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
  }
  Daemon d{CLUSTER, false};
  adapter_health_context ctx{*d.engine, netname, no_sim_death};
};

TEST(NetworkBaseName, PartBeforeTheLastUnderscore) {
  struct row {
    const char* name;
    const char* base;
  } rows[] = {{"ether_0", "ether"}, {"a_b_c", "a_b"}, {"token", "token"}, {"", ""}, {"_x", ""}};
  for (const row& r : rows) {
    char out[kNetNameLen];
    EXPECT_STREQ(get_net_basename(r.name, out), r.base) << r.name;
  }
}

TEST_F(AdapterHealth, ArgumentsAndAnUpAdapterCountedAsTraffic) {
  d.engine->set_adapter_enabled(1, true);
  const int before = d.engine->state(0).received_messages;
  run_once();
  run_once();
  EXPECT_EQ(d.engine->state(0).received_messages, before + 2) << "every 'up' counts as traffic";
  EXPECT_EQ(d.engine->state(0).lastNetmonStatus, NMS_UP);
  EXPECT_EQ(count("Netmon program returned. Local adapter is UP"), 1) << "reported once while it stays up";
  const std::string args = scripts().read("args");
  EXPECT_EQ(args.substr(0, args.find('\n')), "0x100000a 0x100010a 0200000A:6400000A:C800000A:FFFFFFFF eth0")
      << "address, the other adapter of the base network, the network's addresses, the interface";
}

TEST_F(AdapterHealth, DownAndUnrunnableProgramsAreReported) {
  write_script(0);
  run_once();
  EXPECT_EQ(d.engine->state(0).lastNetmonStatus, NMS_DOWN);
  EXPECT_EQ(count("Netmon program returned. Local adapter is DOWN"), 1);
  write_script(7);
  run_once();
  EXPECT_EQ(count("netmonAdapterHealth returned with error code 7"), 1);
  ::chmod(scripts().file("health").c_str(), 0644);
  run_once();
  EXPECT_EQ(count("Cannot execute netmon program"), 1);
}

TEST_F(AdapterHealth, OneChildAtATimeAndNoneWhenNotAllowed) {
  write_script_text("sleep 1\nexit 1");
  d.engine->set_current_offset(0);
  run_libnetmon(ctx);
  const pid_t first = d.engine->state(0).libnetmon_util_pid;
  ASSERT_NE(first, 0);
  run_libnetmon(ctx);
  EXPECT_EQ(d.engine->state(0).libnetmon_util_pid, first) << "a second child while the first runs";
  check_return_from_libnetmon(ctx, false);
  EXPECT_EQ(d.engine->state(0).libnetmon_util_pid, first) << "the result is not due before the interval";
  for (int i = 0; i < 300 && d.engine->state(0).libnetmon_util_pid != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    check_return_from_libnetmon(ctx, true);
  }

  d.engine->set_send_receive_enabled(0, false);
  run_libnetmon(ctx);
  EXPECT_EQ(d.engine->state(0).libnetmon_util_pid, 0) << "sending and receiving is forbidden";
  d.engine->set_send_receive_enabled(0, true);
  d.engine->state_for_update(0).myself.address = UNKNOWN_IP_ADDR;
  run_libnetmon(ctx);
  EXPECT_EQ(d.engine->state(0).libnetmon_util_pid, 0) << "an adapter without an address";
}

}  // namespace
