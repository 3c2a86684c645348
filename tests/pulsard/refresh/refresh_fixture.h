// One topology daemon's protocol engine and configuration refresh in-process, for the
// refresh tests: machines lists written to a private directory and read as the daemon
// reads them, the engine's networks installed from the list as at start-up, interface
// modules and local interfaces played by recorders, and the services a refresh calls
// recorded (client events, client table, interests, grace, module control). Nothing
// leaves the process; the clock is virtual (waits for a new second take no time).
#pragma once

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pulsard/config/machines_list_reader.h"
#include "pulsard/log/log_files.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/protocol/group_ring.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/refresh/removed_flag.h"
#include "hb_common/util/message_levels.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace refresh_test {

inline std::uint32_t addr(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

class VirtualClock final : public ProtocolClock {
 public:
  timeval monotonic_now() override { return tv(now_); }
  timeval wall_now() override { return tv(now_ + 1700000000LL * 1000000); }
  void sleep_usec(long u) override { now_ += u > 0 ? u : 0; }
  void advance(double seconds) { now_ += static_cast<long long>(seconds * 1e6); }

 private:
  static timeval tv(long long u) { return timeval{static_cast<time_t>(u / 1000000), static_cast<suseconds_t>(u % 1000000)}; }
  long long now_ = 5000LL * 1000000;
};

// Records what the engine asks of the modules; every send succeeds.
class RecordingModules final : public ModulePort {
 public:
  struct Sent {
    std::uint32_t from, to;
    int kind;
    std::uint32_t instance;
  };
  bool send_msg(std::uint32_t from, const std::uint8_t* p, std::size_t n, std::uint32_t to) override {
    int kind = -1;
    std::uint32_t inst = 0;
    decode_packet_header_for_test(p, n, kind, inst);
    sent.push_back({from, to, kind, inst});
    return true;
  }
  void start_hb(std::uint32_t, const std::uint8_t*, std::size_t, std::uint32_t, timeval) override {}
  void stop_hb(std::uint32_t) override {}
  void start_monitor(std::uint32_t, std::uint32_t, const GSgid_t&, timeval, int, std::uint32_t) override {}
  void stop_monitor(std::uint32_t) override {}
  bool is_open(std::uint32_t) override { return true; }
  // The kind (host-order packets, as this engine sends them) and instance of a packet.
  static bool decode_packet_header_for_test(const std::uint8_t* p, std::size_t n, int& kind, std::uint32_t& inst);
  std::vector<Sent> sent;
};

inline bool RecordingModules::decode_packet_header_for_test(const std::uint8_t* p, std::size_t n, int& kind,
                                                            std::uint32_t& inst) {
  if (n < PACKET_HEADER_SIZE) return false;
  std::int32_t k;
  std::memcpy(&k, p + 8, 4);
  std::uint32_t i;
  std::memcpy(&i, p + 72, 4);
  kind = k;
  inst = i;
  return true;
}

// The local interfaces: the node's own adapters, with the mask given per address.
class FakeInterfaces final : public LocalInterfaces {
 public:
  bool find(std::uint32_t address, local_interface& out) override {
    auto it = masks.find(address);
    if (it == masks.end()) return false;
    std::memset(&out, 0, sizeof out);
    std::snprintf(out.name, sizeof out.name, "eth%u", static_cast<unsigned>(names[address]));
    out.alias_address = address;
    out.subnet_mask = it->second;
    out.mtu_size = 1500;
    out.broadcast_capable = true;
    return true;
  }
  std::map<std::uint32_t, std::uint32_t> masks;  // address -> mask, network order
  std::map<std::uint32_t, int> names;
};

// The engine's refresh hooks answered by the refresh, as the daemon wires them.
class ForwardingHooks final : public ProtocolHooks {
 public:
  bool is_in_quiescent_state() override { return r && r->is_in_quiescent_state(); }
  bool is_in_refresh_grace_period() override { return r && r->is_in_refresh_grace_period(); }
  bool refresh_quiesce_must_ignore_message(int kind) override { return r && r->refresh_quiesce_must_ignore_message(kind); }
  bool outgoing_instance_override(int kind, std::uint32_t& inst) override {
    if (!r) return false;
    inst = r->get_outgoing_msg_instance_number(kind);
    return true;
  }
  std::uint32_t machinesIdTmp() override { return r ? r->machinesIdTmp() : 0; }
  void refresh_checks() override {
    if (r) r->refresh_checks();
  }
  bool is_in_grace_period() override { return r && r->own_grace_period_running(); }
  // The engine's own client events, recorded with the refresh's.
  void adapter_notification(int offset, Hb_Adapter_Event event, const GSid_array& members) override {
    if (events) events(offset, event, members);
  }
  ConfigurationRefresh* r = nullptr;
  std::function<void(int, Hb_Adapter_Event, const GSid_array&)> events;
};

struct Event {
  int offset;
  Hb_Adapter_Event event;
  std::vector<GSid_t> members;
};

// What the refresh asked of the rest of the daemon.
class RecordingServices final : public RefreshServices {
 public:
  void stop_monitoring() override { ++monitoring_stops; }
  void resume_monitoring() override { ++monitoring_resumes; }
  void shutdown_modules() override { ++module_shutdowns; }
  void restart_modules() override { ++module_restarts; }
  void restart_heartbeating() override {
    ++heartbeat_restarts;
    if (on_restart_heartbeating) on_restart_heartbeating();
  }
  void adapter_event(int offset, Hb_Adapter_Event event, const GSid_array& members) override {
    Event e{offset, event, {}};
    for (int i = 0; i < GSid_array_count(members); ++i) e.members.push_back(members.id[i]);
    events.push_back(e);
  }
  void replace_client_adapters(const std::vector<client_adapter_record>& t) override { client_table = t; }
  void remap_network_interests(const int* m) override { remap.assign(m, m + kMaxOffsets); }
  void node_configuration_changed(int node, bool configured) override { configured_changes[node] = configured; }
  void update_monitoring() override { ++monitoring_updates; }
  bool set_grace_period(timeval t) override {
    grace_requests.push_back(t);
    return keep_grace;
  }
  std::uint32_t local_subnet_mask(std::uint32_t a) override {
    auto it = interfaces->masks.find(a);
    return it == interfaces->masks.end() ? 0 : it->second;
  }
  void exit_daemon(int code) override { exits.push_back(code); }
  void send_node_connectivity(int o) override { node_connectivity.push_back(o); }
  void send_group_connectivity(int o) override { group_connectivity.push_back(o); }
  void end_key_change() override { ++key_change_ends; }

  FakeInterfaces* interfaces = nullptr;
  bool keep_grace = false;
  std::function<void()> on_restart_heartbeating;  // e.g. a controller request served meanwhile
  int monitoring_stops = 0, monitoring_resumes = 0, module_shutdowns = 0, module_restarts = 0, heartbeat_restarts = 0;
  int monitoring_updates = 0, key_change_ends = 0;
  std::vector<Event> events;
  std::vector<client_adapter_record> client_table;
  std::vector<int> remap;
  std::map<int, bool> configured_changes;
  std::vector<timeval> grace_requests;
  std::vector<int> exits;
  std::vector<int> node_connectivity, group_connectivity;
};

// One network of a list: name and adapters {node, interface, address}.
struct Net {
  std::string name;
  std::vector<std::tuple<int, std::string, std::string>> adapters;
};

// A machines list text.
inline std::string list_text(int instance, const std::vector<Net>& nets, bool no_quiesce = true,
                             const std::string& extra = "") {
  std::string l = "*InstanceNumber=" + std::to_string(instance) + "\n*configId=42\n*!TS_realm=CLUSTER\n";
  if (no_quiesce) l += "*!TS_environment=DOMAINMGR\n";
  l += "TS_Frequency=1\nTS_Sensitivity=4\n" + extra;
  for (const Net& n : nets) {
    l += "Network Name " + n.name + "\nNetwork Type ether\n";
    for (const auto& [node, iface, a] : n.adapters) l += std::to_string(node) + " " + iface + " " + a + "\n";
  }
  return l;
}

class RefreshFixture {
 public:
  // The daemon of node `me`; masks (network order) of the own addresses go in
  // interfaces before start().
  explicit RefreshFixture(int me) : me_(me) {
    ::setenv("HB_LOGDIR", dir.path().c_str(), 1);
    ::setenv("KZ_FFDC_ERRLOG", dir.file("errlog").c_str(), 1);
    ::setenv("KZ_FFDC_SYSLOG", "0", 1);
    ::setenv("HB_MACHINES_LIST", dir.file("machines.lst").c_str(), 1);
    print_level_init();
    log_ok = log_open("pulsar", false, nullptr, "C", {.redirect_std_streams = false}) == 0;
    services.interfaces = &interfaces;
    hooks.events = [this](int o, Hb_Adapter_Event e, const GSid_array& m) { services.adapter_event(o, e, m); };
  }
  ~RefreshFixture() {
    hooks.r = nullptr;
    refresh.reset();
    engine.reset();
    log_close();
  }

  void write(const std::string& text) { std::ofstream(dir.file("machines.lst")) << text; }
  void own(const std::string& address, int iface, unsigned prefix = 24) {
    const std::uint32_t a = addr(address);
    interfaces.masks[a] = htonl(prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix));
    interfaces.names[a] = iface;
  }

  // Reads the first list and installs its networks (this node's adapter is its local
  // adapter on each), as start-up does; false when the list was refused.
  bool start(const std::string& text) {
    write(text);
    reader.my_node_number = static_cast<short>(me_);
    if (read_machines(0, staging, reader) != 0) return false;
    EngineWiring w;
    w.clock = &clock;
    w.modules = &modules;
    w.interfaces = &interfaces;
    w.hooks = &hooks;
    EngineSettings es;
    es.my_node_number = static_cast<std::int16_t>(me_);
    es.machinesId = static_cast<std::uint32_t>(reader.machinesId);
    es.machinesInst = static_cast<std::uint32_t>(staging.newInstance);
    engine = std::make_unique<ProtocolEngine>(w, es);
    for (int o = 0; o < staging.offsets_in_use; ++o) {
      NetworkConfig cfg;
      cfg.offset = o;
      cfg.netname = staging.netname[o];
      cfg.nettype = staging.nettype[o];
      cfg.myself.number = me_;
      cfg.myself.defined = cfg.myself.address = UNKNOWN_IP_ADDR;
      for (const adapter_config_t& a : staging.configuration.on_offset(o)) {
        ccst_node n{};
        n.number = a.node_number;
        copy_node_text(n.type, a.type, sizeof n.type);
        copy_node_text(n.name, a.name, sizeof n.name);
        n.defined = n.address = a.addr;
        if (a.node_number == me_) {
          cfg.myself = n;
          cfg.subnet_mask = interfaces.masks.count(a.addr) ? interfaces.masks[a.addr] : htonl(0xFFFFFF00u);
        } else {
          cfg.others.push_back(n);
        }
      }
      cfg.tunables = offset_tunables{staging.tunables.per_offset_frequency[o], staging.tunables.frequency,
                                     staging.tunables.per_offset_sensitivity[o], staging.tunables.sensitivity};
      engine->install_network(cfg);
    }
    engine->finish_configuration();
    refresh = std::make_unique<ConfigurationRefresh>(*engine, clock, services, staging, reader);
    refresh->initialize_refresh_startup();
    refresh->incorporate_configuration();
    hooks.r = refresh.get();
    return true;
  }

  // The offset's group becomes the adapters of these nodes (ids with the offset's
  // instance words), stable, the highest address leading; the local adapter enabled.
  void form_group(int offset, std::initializer_list<int> nodes) {
    EngineScope scope(*engine);
    server_state& s = engine->state_for_update(offset);
    ProtocolEngine::refresh_view v = engine->refresh_access();
    v.adapter_control[offset] = v.adapter_enabled[offset] = 1;
    clear_GSid_array(s.my_group);
    const std::uint32_t inst = build_adapter_instance_number(0x1234, s.maskbits);
    for (int node : nodes) {
      std::uint32_t a = engine->lookup_adapter_address(node, offset);
      add_id_to_GSid_array(s.my_group, GSid_t{{a, inst}});
    }
    engine->set_current_offset(offset);
    group_resort(s.my_group);
    s.my_id = GSid_t{{s.myself.address, inst}};
    leader(s.my_group, s.my_leader);
    s.my_gid = GSgid_t{{s.my_leader.w[0], inst + 1}};
    s.my_gstatus = Hb_Group_Stable;
    s.i_am_the_leader = s.my_leader == s.my_id ? 1 : 0;
    neighbor(s.my_group, s.my_id, s.my_neighbor[EDownStream]);
    calc_neighbor(s.my_group, s.my_id, s.my_neighbor[EUpStream]);
    copy_GSid_array(s.my_group, s.last_group);
    copy_GSid_array(s.my_group, s.last_stable_group);
    engine->set_broadcast_capable(offset);
    engine->update_proclaim(offset);
  }

  // A refresh to text: the request, then the application (the state check's work).
  refresh_request_result refresh_to(const std::string& text, bool apply = true) {
    write(text);
    refresh_request_result r = refresh->request_refresh();
    if (r == refresh_request_result::kStarted && apply) refresh->refresh_checks();
    return r;
  }

  const server_state& st(int offset) { return engine->state(offset); }
  bool enabled(int offset) { return engine->refresh_access().adapter_enabled[offset] != 0; }
  bool controlled(int offset) { return engine->refresh_access().adapter_control[offset] != 0; }
  // The service log so far.
  std::string log() {
    std::ifstream in(serv_log_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<Event> events_of(Hb_Adapter_Event e) const {
    std::vector<Event> out;
    for (const Event& x : services.events)
      if (x.event == e) out.push_back(x);
    return out;
  }

  kz::test::TempDir dir;
  bool log_ok = false;
  VirtualClock clock;
  RecordingModules modules;
  FakeInterfaces interfaces;
  RecordingServices services;
  ForwardingHooks hooks;
  machines_config staging;
  machines_reader_state reader;
  std::unique_ptr<ProtocolEngine> engine;
  std::unique_ptr<ConfigurationRefresh> refresh;

 private:
  int me_;
};

}  // namespace refresh_test
