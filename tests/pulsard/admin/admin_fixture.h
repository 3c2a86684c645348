// One topology daemon's protocol engine with two IP networks, a client adapter table
// and recording stand-ins for the modules, the hooks and the daemon's services, for
// the tests of adapter administration, simulated death, forced-down handling and the
// adapter health runner.
//
// Node 1 (this node) has 10.0.0.1 on "ether_0" (offset 0) and 10.1.0.1 on "ether_1"
// (offset 1); node 2 has 10.0.0.2 and 10.1.0.2. ether_0 lists the service address
// 10.0.0.100 (any node) and 10.0.0.200 (node 2's).
#pragma once

#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pulsard/admin/adapter_admin.h"
#include "pulsard/admin/mon_adapters.h"
#include "pulsard/membership/protocol_engine.h"
#include "tests/pulsard/config/config_test_support.h"

namespace admin_test {

inline std::uint32_t ip(const char* a) { return ::inet_addr(a); }

// Monotonic time stands still until a test calls advance(), so timeouts depend on the test and not
// on its speed; wall time stays the real one. Starting at 1000000 seconds leaves room to step back
// an hour without going negative.
class ManualClock final : public ProtocolClock {
 public:
  timeval monotonic_now() override { return now; }
  timeval wall_now() override {
    timeval t;
    gettimeofday(&t, nullptr);
    return t;
  }
  void sleep_usec(long) override {}
  void advance(long sec) { now.tv_sec += sec; }
  timeval now{1000000, 0};
};

// Sends succeed and modules count as open, so the engine meets no transport failure here. Nothing
// is recorded: tests look at the hooks, the services and the engine's state instead.
class Port final : public ModulePort {
 public:
  bool send_msg(std::uint32_t, const std::uint8_t*, std::size_t, std::uint32_t) override { return true; }
  void start_hb(std::uint32_t, const std::uint8_t*, std::size_t, std::uint32_t, timeval) override {}
  void stop_hb(std::uint32_t) override {}
  void start_monitor(std::uint32_t, std::uint32_t, const GSgid_t&, timeval, int, std::uint32_t) override {}
  void stop_monitor(std::uint32_t) override {}
  bool is_open(std::uint32_t) override { return true; }
};

struct Hooks final : public ProtocolHooks {
  void adapter_notification(int offset, Hb_Adapter_Event event, const GSid_array& members) override {
    // last_id is the index of the last member, so the number of members is one more: a list with
    // last_id 1 is noted as 2.
    notifications.push_back({offset, event, members.last_id + 1});
  }
  void compute_node_reachability() override { ++reachability_computed; }
  void set_disabled_local_adapter_in_nct(int) override { ++nct_disabled; }
  void send_node_connectivity(int) override { ++node_connectivity; }
  void send_group_connectivity(int) override { ++group_connectivity; }
  void node_membership_stable() override { ++stable_reports; }
  // reachable and configured are inputs that a test sets for the code to read, unlike the counters
  // beside them, which the hooks raise.
  int number_of_reachable_nodes() override { return reachable; }
  int configured_node_count() override { return configured; }
  struct note {
    int offset;
    Hb_Adapter_Event event;
    int members;
  };
  std::vector<note> notifications;
  int reachability_computed = 0, nct_disabled = 0, node_connectivity = 0, group_connectivity = 0;
  int stable_reports = 0, reachable = 0, configured = -1;
};

struct Services final : public AdminServices {
  void send_config_update() override { ++config_updates; }
  void reply_config_adapter(ClientId client, Hb_Request_Status status) override {
    replies.push_back({client, status});
  }
  void send_node_new_group() override { ++node_new_groups; }
  // Any client counts as connected except the one stored in gone_client. As that starts at 0,
  // client id 0 counts as gone until a test stores another id.
  bool client_connected(ClientId c) override { return c != gone_client; }
  pid_t client_pid(ClientId) override { return 4242; }
  std::string client_name(ClientId) override { return "tester"; }
  // Opening is recorded by offset but closing by address, so the two lists can't be compared entry
  // by entry.
  bool open_module(int offset) override {
    opened.push_back(offset);
    return true;
  }
  void close_module(std::uint32_t a) override { closed.push_back(a); }
  bool module_is_open(std::uint32_t) override { return true; }
  void reopen_other_local_modules(int offset) override { reopened_others.push_back(offset); }
  void cancel_disable_timer(std::uint32_t) override {}
  void stop_monitor(std::uint32_t) override {}
  void reread_interfaces() override {}
  void refresh_adapter_information(int) override {}
  bool refresh_running() override { return false; }
  bool in_quiescent_state() override { return quiescent; }
  bool in_grace_period() override { return grace; }

  struct reply {
    ClientId client;
    Hb_Request_Status status;
  };
  std::vector<reply> replies;
  std::vector<int> opened, reopened_others;
  std::vector<std::uint32_t> closed;
  int config_updates = 0, node_new_groups = 0;
  bool quiescent = false, grace = false;
  ClientId gone_client = 0;
};

// The engine keeps pointers to the members below and the table's hooks capture this, so a Daemon
// has to stay where it was constructed. Tests may hold several at once, each with its own engine
// and table.
class Daemon {
 public:
  explicit Daemon(tsRealm realm = CLUSTER, bool with_admin = true) {
    print_info_level = LONG_INFO;
    EngineWiring w;
    w.clock = &clock;
    w.modules = &port;
    w.hooks = &hooks;
    w.adapters = &table;
    EngineSettings s;
    s.realm = realm;
    s.my_node_number = 1;
    s.machinesId = 7;
    s.machinesInst = 1;
    engine = std::make_unique<ProtocolEngine>(w, s);
    for (int o = 0; o < 2; ++o) {
      NetworkConfig c;
      c.offset = o;
      c.netname = "ether_" + std::to_string(o);
      c.nettype = "ether";
      c.subnet_mask = ip("255.255.255.0");
      c.myself = node(1, o);
      c.others.push_back(node(2, o));
      if (o == 0) {
        c.service_addresses.push_back(ip("10.0.0.100"));
        c.service_addresses.push_back(ip("10.0.0.200"));
      }
      engine->install_network(c);
    }
    // Both networks are installed before the configuration is finished, and control is set only
    // after that.
    engine->finish_configuration();
    // As the main loop starts: modules watched, adapters waiting for traffic.
    for (int o = 0; o < 2; ++o) {
      engine->set_adapter_enabled(o, false);
      engine->set_adapter_control(o, true);
    }
    // The list's service addresses with their owners: any node, node 2.
    for (GSid_array& l : service_lists) clear_GSid_array(l);
    add_id_to_GSid_array(service_lists[0], GSid_t{{ip("10.0.0.100"), 0xFFFFFFFF}});
    add_id_to_GSid_array(service_lists[0], GSid_t{{ip("10.0.0.200"), 2}});
    table.init_mon_adapters(4);
    // An adapter's number is 48 times its node plus its offset: node 1 has 48 and 49, node 2 has
    // 96 and 97. These four entries fill the table initialised just above, and tests look them up
    // by those numbers.
    for (int o = 0; o < 2; ++o)
      for (int n = 1; n <= 2; ++n) table.fill_mon_adapter_entry_t(48 * n + o, address(n, o), ("eth" + std::to_string(o)).c_str());
    // The first hook records exchanges of two entries and the second one-way moves. The values are
    // table indexes, not adapter numbers, so tests compare them with the result of
    // find_by_adap_no().
    table.set_interest_hooks([this](std::uint32_t a, std::uint32_t b) { swaps.push_back({a, b}); },
                             [this](std::uint32_t a, std::uint32_t b) { moves.push_back({a, b}); });
    // The daemon has run an hour: a client's death the tests report came
    // after its start (make_admin gives one that starts now).
    clock.advance(-3600);
    // The administration is made at 996400 seconds and the clock then returns to 1000000. Without
    // with_admin the pointer stays null, so enable() can't be used until make_admin() has run.
    if (with_admin) make_admin();
    clock.advance(3600);
  }
  // The administration as the daemon makes it at its start, now.
  void make_admin() { admin = std::make_unique<AdapterAdmin>(*engine, table, hooks, services, clock); }

  // The offset is the second part and the node the last: address(2, 1) is 10.1.0.2.
  static std::uint32_t address(int n, int o) {
    return ip(("10." + std::to_string(o) + ".0." + std::to_string(n)).c_str());
  }
  // The defined and the current address start equal. Taking over a service address changes only
  // address, so tests can still find the boot address in defined.
  static ccst_node node(int n, int o) {
    ccst_node c{};
    c.number = n;
    std::snprintf(c.type, sizeof c.type, "eth%d", o);
    std::snprintf(c.name, sizeof c.name, "node%d", n);
    c.defined = c.address = address(n, o);
    return c;
  }
  // Brings the local adapter of offset into its (singleton) group.
  void enable(int o) {
    // The adapter is put under control and given one received message before the administration is
    // asked to enable it, since the constructor leaves it waiting for traffic. Needs admin to
    // exist.
    engine->set_adapter_control(o, true);
    engine->state_for_update(o).received_messages = 1;
    admin->handle_enable_adapter(o);
  }
  // HB_TRY_AGAIN also stands for no reply at all; a test that must tell the two apart looks at
  // services.replies.
  Hb_Request_Status last_reply() const { return services.replies.empty() ? HB_TRY_AGAIN : services.replies.back().status; }

  // Declaration order matters: members are destroyed in reverse, so admin goes before the engine,
  // the engine before the table, hooks, port and clock it points to, and the logs last.
  pulsard_test::LoggedDir logs;
  ManualClock clock;
  Port port;
  Hooks hooks;
  Services services;
  mon_adapters_class table;
  std::unique_ptr<ProtocolEngine> engine;
  std::unique_ptr<AdapterAdmin> admin;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> swaps, moves;
  GSid_array service_lists[kMaxOffsets];
};

}  // namespace admin_test
