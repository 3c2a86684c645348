// Guards the daemon's control of interface-module processes, against a fake module
// process (pulsard_fake_nim): start with its command line and environment, open,
// heartbeat and monitor commands, the are-you-alive probe, restart of a module that
// dies and giving up after the threshold, refusal of an impostor on the module socket,
// restart after unexpected messages, adapter down reports, daemon packets handed
// to the protocol, and the watched neighbour's heartbeats sent back to the module
// only when they came from it and passed the signature check, and a shutdown that
// does not wait for the receive thread's time-out. The daemon side is a small fake
// of the protocol engine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_ffdc/errlog_entry.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/nim/nim_handlers_daemon.h"
#include "pulsard/protocol/packet_codec.h"
#include "hb_common/util/hb_time.h"
#include "hb_common/util/counting_semaphore.h"
#include "tests/pulsard/config/config_test_support.h"

namespace {

using namespace std::chrono_literals;

std::uint32_t ip(const char* s) { return inet_addr(s); }

class fake_daemon : public nim_daemon_hooks {
 public:
  Timer timer{10};
  std::string nim_path;
  std::string nim_parameters = "-p 9 -q";
  bool enabled = false, control = true, send_receive = true;
  int group = 1;
  int adapter_state = 0;
  int enables = 0, disables = 0, restarts = 0, deaths_reported = 0, diff_inst = 0;
  std::vector<int> processed;  // offsets of processed packets
  int cur = 0;
  nim_adapter types{16};
  nim_local_adapter locals{48};

  Timer& timers() override { return timer; }
  timeval now() override {
    timeval t{0, 0};
    GET_MONOTONIC_TIME(t);
    return t;
  }
  int hb_socket() override { return 4890; }
  std::uint32_t machines_inst() override { return 42; }
  realm daemon_realm() override { return realm::CLUSTER; }
  bool sim_death_active() override { return false; }
  bool dms_armed() override { return false; }
  bool interop_enabled() override { return false; }
  bool in_grace_period() override { return false; }
  bool packet_signing_on() override { return false; }
  int offsets_in_use() override { return 1; }
  int current_offset() override { return cur; }
  void set_current_offset(int o) override { cur = o; }
  int udp_socket() override { return -1; }
  bool offset_in_use(int o) override { return o == 0; }
  bool is_non_ip(int) override { return false; }
  std::uint32_t own_address(int o) override { return o == 0 ? ip("127.0.0.1") : UNKNOWN_IP_ADDR; }
  std::string own_interface_name(int) override { return "lo"; }
  std::string own_device_name(int) override { return ""; }
  std::string network_name(int) override { return "ip_net_0"; }
  std::string configured_nim_path(int) override { return nim_path; }
  std::string configured_nim_parameters(int) override { return nim_parameters; }
  const nim_adapter& nim_types() override { return types; }
  const nim_local_adapter& nim_locals() override { return locals; }
  std::string client_iface;  // the client adapter table's interface name; "" none
  bool client_adapter_interface(std::uint32_t, std::string& out) override {
    out = client_iface;
    return !client_iface.empty();
  }
  bool broadcast_enabled(int) override { return true; }
  std::vector<std::uint32_t> ping_addresses(int) override { return {ip("127.0.0.1"), ip("127.0.0.2")}; }
  bool single_configured_node(int) override { return false; }
  GSid_t my_id(int) override { return {{ip("127.0.0.1"), 8u << 27}}; }
  GSgid_t my_gid(int) override { return {{ip("127.0.0.1"), (8u << 27) | 5}}; }
  GSid_t upstream_neighbor(int) override { return {{ip("127.0.0.3"), 0}}; }
  GSid_t downstream_neighbor(int) override { return {{ip("127.0.0.2"), 0}}; }
  int group_size(int) override { return group; }
  timeval hb_send_interval(int) override { return {1, 0}; }
  timeval hb_rcv_interval(int) override { return {0, 100000}; }
  int sensitivity(int) override { return 2; }
  int max_ptc_retry(int) override { return 2; }
  std::uint32_t broadcast_mask(int) override { return ip("0.0.0.255"); }
  bool committing(int) override { return false; }
  int quiesce_grace_count(int) override { return 0; }
  void set_adapter_state(int, int s) override { adapter_state = s; }
  bool adapter_enabled(int) override { return enabled; }
  bool adapter_control(int) override { return control; }
  bool send_receive_enabled(int) override { return send_receive; }
  void set_adapter_control(int) override { control = true; }
  void clear_adapter_enabled(int) override { enabled = false; }
  int address_to_network_offset(std::uint32_t a) override { return a == ip("127.0.0.1") ? 0 : kNoNetworkOffset; }
  void handle_enable_adapter(int) override {
    enabled = true;
    ++enables;
  }
  void handle_disable_adapter(int) override {
    enabled = false;
    ++disables;
  }
  void restart_heartbeat(int) override { ++restarts; }
  void neighbour_reported_dead(int) override { ++deaths_reported; }
  // The fake engine: packets of the other byte order and forged ones (word 1 of
  // from_id 0xBAD) refused; one to the own address processed on offset 0, any other
  // counted as for another network.
  int other_order = 0, invalid = 0;
  raw_delivery deliver_raw_packet(const std::uint8_t* bytes, std::size_t n, std::uint32_t, bool check_only) override {
    if (get_packet_endian(bytes, n) != 1234) {
      ++other_order;
      return raw_delivery::refused;
    }
    packet_str p{};
    ByteOrder sender = kHostOrder;
    if (decode_packet(bytes, n, p, sender) != PacketError::kNone) return raw_delivery::refused;
    if (p.from_id.w[1] == 0xBAD) {
      ++invalid;
      return raw_delivery::refused;
    }
    if (check_only) return raw_delivery::accepted;
    if (p.to_id.w[0] == own_address(0))
      processed.push_back(0);
    else
      ++diff_inst;
    return raw_delivery::accepted;
  }
  // The same check on the wire bytes (word 1 of from_id at byte 24, this host's order).
  bool heartbeat_signature_passes(const std::uint8_t* bytes, std::size_t n) override {
    std::uint32_t w = 0;
    if (n >= 28) std::memcpy(&w, bytes + 24, 4);
    return n >= 28 && w != 0xBAD;
  }
};

nim_timing fast_timing() {
  nim_timing t;
  t.open_response = {2, 0};
  t.open_retry = {0, 200000};
  t.dead_check = {0, 200000};
  t.dead_check_waiting = {0, 100000};
  t.death_wait = {2, 0};
  t.alive_answer = {0, 200000};
  t.alive_periods = 3;
  t.receive_poll_ms = 100;
  t.send_idle_ms = 20;
  t.shutdown_pause_ms[0] = 100;
  t.shutdown_pause_ms[1] = 200;
  return t;
}

class NimControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(d_.ok);
    const char* bin = std::getenv("HA_BUILD_BIN");
    ASSERT_NE(bin, nullptr) << "HA_BUILD_BIN must name the build's bin directory";
    daemon_.nim_path = std::string(bin) + "/pulsard_fake_nim";
    record_ = d_.dir.file("record");
    ::setenv("FAKE_NIM_RECORD", record_.c_str(), 1);
    ::setenv("HB_SOCKETDIR", d_.dir.path().c_str(), 1);
    ::setenv("HB_NIM_LOG_LEVEL", "3", 1);
    ::unsetenv("FAKE_NIM_ON_OPEN");
    ::unsetenv("FAKE_NIM_ALIVE");
    ::unsetenv("FAKE_NIM_VERSION");
    ::unsetenv("FAKE_NIM_ON_START_HB");
    ::unsetenv("FAKE_NIM_CONNECT_DELAY_MS");
    ::unsetenv("FAKE_NIM_EXTRA_STATUS");
    ::unsetenv("FAKE_NIM_ON_MONITOR");
    ::unsetenv("FAKE_NIM_EOF_LINGER_MS");
    nim_control_init(&daemon_, fast_timing());
  }
  void TearDown() override {
    NIM_control* c = nim_control_get_first();
    if (c) shutdown_NIMs();
    nim_remove_socket_dir();
  }

  // Runs the daemon's main-loop steps for the module controls until pred holds.
  bool drive(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (selectCounter.waitForCount({0, 20000}) > 0) selectCounter.decrementCount();
      nim_check_all_incoming();
      daemon_.timer.execute_events(daemon_.now());
      if (pred()) return true;
    }
    return pred();
  }
  std::string record() const {
    std::ifstream in(record_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool recorded(const std::string& what) const { return record().find(what) != std::string::npos; }
  int count_recorded(const std::string& what) const {
    std::string r = record();
    int n = 0;
    for (auto p = r.find(what); p != std::string::npos; p = r.find(what, p + 1)) ++n;
    return n;
  }
  std::vector<kz::ffdc::ErrlogEntry> errlog() const {
    std::vector<kz::ffdc::ErrlogEntry> out;
    std::istringstream in(d_.dir.read("errlog"));
    std::string line;
    while (std::getline(in, line))
      if (auto e = kz::ffdc::decode_entry(line)) out.push_back(*e);
    return out;
  }
  bool errlog_has(const char* label) const {
    for (const auto& e : errlog())
      if (e.text.find(label) != std::string::npos) return true;
    return false;
  }
  NIM_control* start() {
    auto* c = new NIM_control();
    c->init(0);
    c->run();
    c->open(0);
    return c;
  }

  pulsard_test::LoggedDir d_;
  fake_daemon daemon_;
  std::string record_;
};

TEST_F(NimControlTest, StartOpenAndHeartbeatCommands) {
  NIM_control* c = start();
  EXPECT_EQ(c->state(), NIM_STATE_WAIT_OPEN);
  ASSERT_TRUE(drive([&] { return daemon_.enables == 1; })) << "the module's up report never enabled the adapter\n"
                                                          << record();
  EXPECT_EQ(c->state(), NIM_STATE_OPEN);
  EXPECT_EQ(daemon_.adapter_state, kHbAdapterUp);
  EXPECT_TRUE(recorded("argv -l 3 -p 9 -q")) << record();
  EXPECT_TRUE(recorded("env HA_NIM_LOGFILENAME=nim.pulsar.lo HA_NIM_REALM=CLUSTER")) << record();
  EXPECT_TRUE(recorded("open local=127.0.0.1 locals=0 remotes=2 max=12420 bcast=1")) << record();

  char hb[80] = {};
  c->start_hb(sizeof hb, hb);
  EXPECT_EQ(c->state(), NIM_STATE_HEARTBEATING);
  c->start_monitor();
  c->stop_hb();
  EXPECT_EQ(c->state(), NIM_STATE_OPEN);
  c->stop_hb();  // nothing to stop: silently nothing
  c->stop_monitor();
  c->close();
  EXPECT_EQ(c->state(), NIM_STATE_NOT_CONNECTED);
  c->start_hb(sizeof hb, hb);  // wrong state: nothing sent
  ASSERT_TRUE(drive([&] { return recorded("close 127.0.0.1"); })) << record();
  EXPECT_TRUE(recorded("start_hb dest=127.0.0.2:4890 len=80 ms=1000")) << record();
  EXPECT_TRUE(recorded("start_monitor up=127.0.0.3 ms=100 sensitivity=2 inst=42")) << record();
  EXPECT_TRUE(recorded("stop_hb 127.0.0.2")) << record();
  EXPECT_TRUE(recorded("stop_monitor 127.0.0.3")) << record();
  EXPECT_EQ(count_recorded("start_hb"), 1) << "start_hb in NOT_CONNECTED must send nothing";
  EXPECT_NE(d_.service_log().find("start_hb(): unexpected state: NIM_STATE_NOT_CONNECTED"), std::string::npos);
}

// The send thread waits for the module to connect; the open must follow the
// connection, not the end of the thread's idle period.
TEST_F(NimControlTest, OpenGoesOutAsSoonAsTheModuleConnects) {
  nim_timing slow_idle = fast_timing();
  slow_idle.send_idle_ms = 10000;
  nim_control_init(&daemon_, slow_idle);
  const auto started = std::chrono::steady_clock::now();
  NIM_control* c = start();
  ASSERT_TRUE(drive([&] { return daemon_.enables == 1; }, 5s))
      << "the open waited for the send thread's idle period\n" << record();
  EXPECT_EQ(c->state(), NIM_STATE_OPEN);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// Stopping a module joins its receive thread; the thread's wait must end then,
// not at its time-out, whether the module has connected (it keeps its socket
// open a while after end of file, as one busy with a command does) or not.
TEST_F(NimControlTest, ShutdownDoesNotWaitForTheReceiveThreadsTimeOut) {
  nim_timing long_wait = fast_timing();
  long_wait.receive_poll_ms = 10000;
  nim_control_init(&daemon_, long_wait);
  ::setenv("FAKE_NIM_EOF_LINGER_MS", "3000", 1);
  struct Case {
    const char* what;
    const char* connect_delay_ms;
  } cases[] = {{"not yet connected", "3000"}, {"connected", "0"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ::setenv("FAKE_NIM_CONNECT_DELAY_MS", k.connect_delay_ms, 1);
    const int enables = daemon_.enables;
    NIM_control* c = start();
    if (std::string(k.connect_delay_ms) == "0") {
      ASSERT_TRUE(drive([&] { return daemon_.enables == enables + 1; })) << record();
    }
    std::this_thread::sleep_for(300ms);  // the receive thread well into its wait
    const auto began = std::chrono::steady_clock::now();
    c->shutdown(true);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "the shutdown waited out the receive thread's wait";
    EXPECT_EQ(c->state(), NIM_STATE_WAIT_DEATH);
    ::kill(c->get_nim_pid(), SIGKILL);
    ASSERT_TRUE(drive([&] { return nim_control_get_first() == nullptr; })) << "the control was not deleted";
  }
  ::unsetenv("FAKE_NIM_EOF_LINGER_MS");
}

TEST_F(NimControlTest, ProbeForLifeKeepsStatisticsAndGivesUpOnSilence) {
  ::setenv("HA_NIM_ARE_YOU_ALIVE_PERIOD", "1", 1);
  NIM_control* c = start();
  ASSERT_TRUE(drive([&] { return c->alive_counter() >= 1; }, 4s)) << "no answer to the probe\n" << record();
  EXPECT_EQ(c->get_statistics().missed_hbs_total, 3u);
  EXPECT_GE(c->get_statistics().packets_sent, 1u);
  ::unsetenv("HA_NIM_ARE_YOU_ALIVE_PERIOD");

  // A module that stops answering is told to exit and started again.
  pid_t first = c->get_nim_pid();
  ::setenv("FAKE_NIM_ALIVE", "ignore", 1);
  c->shutdown(false);  // restart with the new setting
  ASSERT_TRUE(drive([&] { return c->get_nim_pid() != first && c->get_nim_pid() > 1; })) << record();
  pid_t second = c->get_nim_pid();
  ASSERT_TRUE(drive([&] { return errlog_has("TS_NIM_NO_RESP_ER"); }, 6s))
      << "an unresponsive module was not reported\n" << d_.service_log();
  ASSERT_TRUE(drive([&] { return c->get_nim_pid() != second && c->get_nim_pid() > 1; }))
      << "the unresponsive module was not restarted";
}

TEST_F(NimControlTest, DeadModuleIsRestartedThenGivenUp) {
  ::setenv("FAKE_NIM_ON_OPEN", "die:7", 1);
  daemon_.enabled = true;
  NIM_control* c = start();
  int index = c->index();
  ASSERT_TRUE(drive([&] { return errlog_has("TS_NIM_DIED_ER"); })) << d_.service_log();
  EXPECT_NE(d_.service_log().find("process pid"), std::string::npos);
  bool found_exit7 = false;
  for (const auto& e : errlog())
    if (e.text.find("TS_NIM_DIED_ER") != std::string::npos && e.detail.size() >= 4 && e.detail[0] == 7)
      found_exit7 = true;
  EXPECT_TRUE(found_exit7) << "the exit value 7 should be in the entry";
  // Three deaths (the default threshold): the control gives up and disables the adapter.
  ASSERT_TRUE(drive([&] { return nim_control_get_first() == nullptr; }, 8s))
      << "the control was not given up after three deaths";
  EXPECT_EQ(count_recorded("open local"), 3);
  EXPECT_EQ(daemon_.adapter_state, kHbAdapterNoNim);
  EXPECT_GE(daemon_.disables, 1);
  EXPECT_NE(d_.service_log().find("Deleting NIM control for interface lo, index " + std::to_string(index)),
            std::string::npos);
}

TEST_F(NimControlTest, ProgramThatCannotRunCountsAsDeaths) {
  daemon_.nim_path = d_.dir.file("no-such-module");
  ::setenv("HA_NIM_DEAD_COUNTER_THRESHOLD", "2", 1);
  daemon_.enabled = true;
  start();
  ASSERT_TRUE(drive([&] { return nim_control_get_first() == nullptr; }, 8s));
  int died = 0;
  for (const auto& e : errlog())
    if (e.text.find("TS_NIM_DIED_ER") != std::string::npos) {
      ++died;
      EXPECT_EQ(e.detail[0], 2) << "exit value is the errno of the failed exec (ENOENT)";
    }
  EXPECT_EQ(died, 2);
  ::unsetenv("HA_NIM_DEAD_COUNTER_THRESHOLD");
}

// The module program runs as root: whether the network names it or the module-type
// table does for the adapter's interface, one that others could replace is not run.
TEST_F(NimControlTest, OnlyAModuleProgramOthersCannotReplaceIsChosen) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files owners";
  auto program = [&](const char* name, mode_t mode) {
    std::string p = d_.dir.file(name);
    std::ofstream(p) << "#!/bin/sh\n";
    EXPECT_EQ(::chown(p.c_str(), 0, 0), 0);
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  };
  const std::string good = program("good_nim", 0755), writable = program("writable_nim", 0777);
  struct Case {
    const char* what;
    bool from_type_table;
    std::string path;
    std::string chosen;
  } cases[] = {
      {"network path", false, good, good},
      {"network path others may write", false, writable, kNoNimDefined},
      {"module-type path", true, good, good},
      {"module-type path others may write", true, writable, kNoNimDefined},
  };
  for (const Case& c : cases) {
    daemon_.types.clear();
    daemon_.locals.clear();
    daemon_.client_iface = "";
    daemon_.nim_path = c.path;
    if (c.from_type_table) {
      daemon_.nim_path = good;  // what the network would give
      daemon_.types.add_entry("special", c.path.c_str(), "-x");
      daemon_.locals.add_entry("lo", "special");
      daemon_.client_iface = "lo";
    }
    NIM_control control;
    control.init(0);
    EXPECT_EQ(std::string(control.pathname()), c.chosen) << c.what;
  }
}

TEST_F(NimControlTest, ImpostorOnTheModuleSocketIsRefused) {
  ::setenv("FAKE_NIM_CONNECT_DELAY_MS", "600", 1);
  NIM_control* c = start();
  std::string path = nim_comm_socket_name(nim_socket_dir().c_str(), daemon_.nim_path.c_str(), c->get_nim_pid());
  // The directory is private to the daemon.
  struct stat st;
  ASSERT_EQ(::stat(nim_socket_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the module socket directory must be private";
  int impostor = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  bool connected = false;
  for (int i = 0; i < 50 && !connected; ++i) {
    connected = ::connect(impostor, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (!connected) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(connected) << "could not reach " << path;
  char buf[1];
  EXPECT_EQ(::recv(impostor, buf, 1, 0), 0) << "the impostor's connection must be closed";
  ::close(impostor);
  ASSERT_TRUE(drive([&] { return daemon_.enables == 1; })) << "the real module was not taken after the impostor\n"
                                                          << record();
  EXPECT_NE(d_.service_log().find("it is not the module started for it"), std::string::npos);
}

TEST_F(NimControlTest, UnexpectedMessagesRestartTheModule) {
  ::setenv("FAKE_NIM_VERSION", "2.0", 1);
  ::setenv("FAKE_NIM_EXTRA_STATUS", "4", 1);
  NIM_control* c = start();
  pid_t first = c->get_nim_pid();
  // Six responses of a newer version: the fifth is logged and the module restarted.
  ASSERT_TRUE(drive([&] { return errlog_has("TS_NIM_ERROR_MSG_ER"); }, 8s)) << d_.service_log();
  EXPECT_EQ(daemon_.enables, 0) << "a response of a newer version must not be acted on";
  ASSERT_TRUE(drive([&] { return c->get_nim_pid() != first && c->get_nim_pid() > 1; }));
  EXPECT_NE(d_.service_log().find("2523-278 NIM (lo) sent unexpected messages."), std::string::npos);
}

TEST_F(NimControlTest, AdapterDownDisablesAtOnceOrAfterTheDelay) {
  ::setenv("FAKE_NIM_ON_START_HB", "local_down", 1);
  NIM_control* c = start();
  ASSERT_TRUE(drive([&] { return daemon_.enables == 1; }));
  char hb[40] = {};
  c->start_hb(sizeof hb, hb);
  ASSERT_TRUE(drive([&] { return daemon_.disables == 1; })) << "a down report while heartbeating disables at once";
  EXPECT_EQ(c->state(), NIM_STATE_OPEN);
  EXPECT_TRUE(errlog_has("TS_LOC_DOWN_ST"));
  EXPECT_EQ(daemon_.adapter_state, kHbAdapterDown);
  shutdown_NIMs();

  // Not heartbeating: the disable waits for receive interval x sensitivity (0.2 s here).
  ::setenv("FAKE_NIM_ON_OPEN", "ok_down", 1);
  daemon_.enabled = true;
  start();
  ASSERT_TRUE(drive([&] { return d_.service_log().find("adapter as disabled in 0 seconds") != std::string::npos; }))
      << d_.service_log();
  EXPECT_EQ(daemon_.disables, 1) << "not yet disabled";
  ASSERT_TRUE(drive([&] { return daemon_.disables == 2; }, 3s)) << "the delayed disable never came";
}

TEST_F(NimControlTest, DaemonPacketsReachTheProtocolOrAreDropped) {
  ::setenv("FAKE_NIM_ON_START_HB", "packets", 1);
  NIM_control* c = start();
  ASSERT_TRUE(drive([&] { return daemon_.enables == 1; }));
  char hb[40] = {};
  c->start_hb(sizeof hb, hb);
  ASSERT_TRUE(drive([&] { return daemon_.processed.size() == 1 && daemon_.diff_inst == 1; }))
      << "processed " << daemon_.processed.size() << " packets, " << daemon_.diff_inst << " for another network";
  EXPECT_EQ(daemon_.processed[0], 0);
  EXPECT_EQ(daemon_.other_order, 1) << "the packet of the other byte order reached the engine";
}

// The module passes up three heartbeats of the group it watches: from the
// neighbour, from another address, and from the neighbour but forged. Only the
// first goes back to be counted, at once, while the main thread does not run; the
// second is an ordinary packet; the third is refused and counted as invalid once
// the main thread runs. Neither the first nor the third is processed.
TEST_F(NimControlTest, OnlyTheNeighboursAuthenticHeartbeatGoesBackToTheModule) {
  ::setenv("FAKE_NIM_ON_MONITOR", "heartbeats", 1);
  NIM_control* c = start();
  ASSERT_TRUE(drive([&] { return daemon_.enables == 1; }));
  char hb[40] = {};
  c->start_hb(sizeof hb, hb);
  const int invalid_before = daemon_.invalid;
  c->start_monitor(ip("127.0.0.2"), GSgid_t{{ip("127.0.0.2"), 0x1234}}, {1, 0}, 4, 42);
  for (int i = 0; i < 50 && !recorded("hb_verified"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(recorded("hb_verified src=127.0.0.2")) << "with the main thread held up, the neighbour's heartbeat "
                                                       "was not sent back\n" << record();
  EXPECT_EQ(daemon_.invalid, invalid_before);
  ASSERT_TRUE(drive([&] { return daemon_.invalid == invalid_before + 1; }))
      << "the forged heartbeat was not counted as invalid\n" << record();
  drive([] { return false; }, 300ms);
  EXPECT_EQ(count_recorded("hb_verified"), 1) << record();
  EXPECT_EQ(daemon_.processed.size(), 1u) << "only the heartbeat from another address is an ordinary packet";
}

// The report, its retries and the stop of heartbeat and watch are the protocol's
// (tested with the protocol engine); module control hands the report over once and
// takes the watch for ended.
TEST_F(NimControlTest, ADeadNeighbourIsHandedToTheProtocolOnce) {
  ::setenv("FAKE_NIM_ON_START_HB", "remote_down", 1);
  NIM_control* c = start();
  ASSERT_TRUE(drive([&] { return daemon_.enables == 1; }));
  char hb[40] = {};
  c->start_hb(sizeof hb, hb);
  ASSERT_TRUE(drive([&] { return daemon_.deaths_reported >= 1; })) << record();
  drive([] { return false; }, 300ms);
  EXPECT_EQ(daemon_.deaths_reported, 1);
}

}  // namespace
