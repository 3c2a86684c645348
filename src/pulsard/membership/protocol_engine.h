// The adapter membership protocol engine of one topology daemon.
//
// One engine is one node's protocol: the table of per-network records, the
// daemon-wide protocol values and the handlers of every membership message (proclaim,
// join, prepare-to-commit, commit and its relay, heartbeats, death reports,
// dissolution, pings), the state checks that expire the protocol's deadlines and the
// transport that builds, sends and receives daemon packets. It reaches the world only
// through the interfaces it is given (clock, modules, log, hooks, client adapter
// table, local interfaces, signer, fragmenter), so several engines can run in one
// process against a simulated network.
//
// Threading: everything here runs on the engine's main thread, the one that calls
// its public operations; no lock guards the state. The only data shared with another
// thread is the heartbeat store and the main-thread liveness count (both atomic).
// The protocol routines work on the network offset in CurAdap, as the daemon does;
// public entry points set it themselves.
#pragma once

#include <sys/time.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pulsard/membership/adapter_table.h"
#include "pulsard/membership/commit_fragmenter.h"
#include "pulsard/membership/heartbeat_store.h"
#include "pulsard/membership/local_interfaces.h"
#include "pulsard/membership/module_port.h"
#include "pulsard/membership/packet_signer.h"
#include "pulsard/membership/protocol_clock.h"
#include "pulsard/membership/protocol_hooks.h"
#include "pulsard/membership/protocol_log.h"
#include "pulsard/membership/reply_pacing.h"
#include "pulsard/membership/server_state.h"
#include "pulsard/protocol/group_ring.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/protocol/intervals.h"
#include "pulsard/protocol/packet.h"
#include "hb_common/util/byte_order.h"
#include "hb_common/util/rate_budget.h"
#include "hb_common/util/timer.h"

enum tsRealm : int { FELK = 0, TELVO = 1, CLUSTER = 2 };

// Daemon-wide settings read at start-up.
struct EngineSettings {
  tsRealm realm = CLUSTER;
  bool interop_enabled = false;
  std::uint32_t machinesId = 0;
  std::uint32_t machinesInst = 0;
  std::int16_t my_node_number = -1;
  int default_fibrillate = kDefaultFibrillate;
  int Tunstable_interval_global = kTunstableNotGiven;
  int cycle_mod = 4;                 // proclaim rounds per round to other subnets
  bool enable_death_trace = false;   // HB_ENABLE_DEATH_TR: error-log entry per lost neighbour
  std::string group_name = "pulsar";  // the subsystem; its control command is "<name>ctrl"
  bool spawn_refresh_command = false;  // run "<name>ctrl -r" for a peer of another instance
};

// The services and interfaces an engine reaches the world through. The engine does
// not own them; they must outlive it. Only clock and modules are required.
struct EngineWiring {
  ProtocolClock* clock = nullptr;
  ModulePort* modules = nullptr;
  ProtocolLog* log = nullptr;
  ProtocolHooks* hooks = nullptr;
  AdapterTable* adapters = nullptr;
  LocalInterfaces* interfaces = nullptr;
  PacketSigner* signer = nullptr;
  CommitFragmenter* fragmenter = nullptr;
  HeartbeatStore* heartbeat_store = nullptr;  // shared with the heartbeating thread
};

// One network as the machines list describes it, for install_network.
struct NetworkConfig {
  int offset = 0;
  std::string netname;
  std::string nettype;       // a type beginning "Geo_" never broadcasts
  ccst_node myself{};        // the local adapter; address UNKNOWN_IP_ADDR for none
  std::vector<ccst_node> others;  // the other nodes' adapters
  std::vector<std::uint32_t> service_addresses;
  std::uint32_t subnet_mask = 0;  // network order
  bool non_ip = false;
  bool broadcast_enabled = true;
  bool enable_config = false;  // adapter configuration exchange (address takeover)
  bool force_disabled = false;  // the local adapter is kept disabled by request (-D)
  offset_tunables tunables{{-1, 0}, -1, -1, -1};
};

// The main loop's input besides the local receive queues.
class InputSource {
 public:
  virtual ~InputSource() = default;
  // Waits at most timeout for input; true when input (or a signal) woke it.
  virtual bool wait(timeval timeout) = 0;
  // After a wake-up: a positive exit signal number, 0 for a handled signal, -1 when
  // the wake-up came from input.
  virtual int handle_caught_signals() { return -1; }
  // Serves the input that woke the loop (module packets go to deliver_packet at once)
  // and returns one local client request, or null.
  virtual std::unique_ptr<packet_str> serve(class ProtocolEngine& engine) = 0;
  // The loop returns when this becomes true (tests; the daemon never stops this way).
  virtual bool stop_requested() { return false; }
};

class ProtocolEngine {
 public:
  // The wiring must name a clock and a module port.
  ProtocolEngine(const EngineWiring& wiring, const EngineSettings& settings);
  ~ProtocolEngine();
  ProtocolEngine(const ProtocolEngine&) = delete;
  ProtocolEngine& operator=(const ProtocolEngine&) = delete;

  // ---- Configuration (start-up, before start_main_loop) ----
  // Sets up one network: allocates its record, fills the identity and the node
  // tables, applies the tunables. Returns false, changing nothing, for an offset
  // outside 0..47 or one already set up.
  bool install_network(const NetworkConfig& cfg);
  // After the last install_network: the daemon-wide intervals and offsets_in_use.
  void finish_configuration();

  // ---- Main loop ----
  // The start of the main loop: modules started, every local adapter disabled.
  void start_main_loop();
  // One pass: reads for at most a second and 100 packets, then the state checks;
  // a packet that moves a membership round on ends the pass early.
  void one_pass(InputSource& input);
  // Passes until input.stop_requested().
  void dispatch_loop_3p(InputSource& input);
  // The state checks (also run by one_pass).
  void check_state_3p();
  // How long the main loop may wait (at least 0.5 s).
  timeval get_wait_interval();

  // ---- Input ----
  // A daemon packet as a module received it from source_address (n wire bytes, any
  // byte order). Malformed packets are traced and dropped. True when it passed the
  // header, byte order and signature checks.
  bool deliver_packet(const void* bytes, std::size_t n, std::uint32_t source_address);
  // Only those checks, each refusal counted and reported as deliver_packet does; the
  // packet is not processed. For the heartbeats an interface module counts itself.
  bool check_packet(const void* bytes, std::size_t n, std::uint32_t source_address);
  // Takes and processes one packet from the fullest local receive queue; false when
  // none is queued.
  bool serve_local_queue_once();

  // ---- Reports of the interface modules ----
  // The module of offset found its adapter working (adapter status "up").
  void adapter_reported_up(int offset);
  // The module of offset lost the upstream neighbour's heartbeats.
  void neighbour_reported_dead(int offset);

  // ---- Inspection (tests, status reports) ----
  const server_state& state(int offset) const { return am_group[offset]; }
  server_state& state_for_update(int offset) { return am_group[offset]; }
  // The offset has a record of its own (not the placeholder of unused offsets).
  bool offset_allocated(int offset) const { return am_group.is_entry_allocated(offset); }
  bool adapter_is_enabled(int offset) const { return adapter_enabled[offset] != 0; }
  bool adapter_is_controlled(int offset) const { return adapter_control[offset] != 0; }
  Hb_Group_Status node_membership_status() const { return nodeMembershipStatus; }
  int main_thread_liveness() const { return main_thread_is_alive.load(); }
  std::atomic<int>& main_thread_alive_counter() { return main_thread_is_alive; }
  unsigned offsets() const { return offsets_in_use; }
  const EngineSettings& settings() const { return settings_; }
  Timer& timers() { return *daemon_timer_p; }
  // The largest detection time 2T x F of the configured networks (for the
  // heartbeating thread's main-thread limit).
  unsigned slowest_adapter_death_interval_sec() const { return dw.slowest_adapter_death_interval_sec; }
  // Packets dropped as malformed or hostile since start (traced each time).
  unsigned long dropped_packets() const { return dropped_packets_; }

  // ---- Protocol-side adapter administration (the services' handlers call these) ----
  void enable_adapter_protocol(int offset);
  void disable_adapter_protocol(int offset);
  void handle_enable_adapter(int offset);
  void handle_disable_adapter(int offset);
  // The per-network switches the services' adapter administration sets (offsets
  // outside 0..47 are ignored; send_receive reads false for them).
  void set_adapter_control(int offset, bool on) { if (valid_offset(offset)) adapter_control[offset] = on; }
  void set_adapter_enabled(int offset, bool on) { if (valid_offset(offset)) adapter_enabled[offset] = on; }
  bool send_receive_is_enabled(int offset) const { return valid_offset(offset) && send_receive_enabled[offset] != 0; }
  void set_send_receive_enabled(int offset, bool on) { if (valid_offset(offset)) send_receive_enabled[offset] = on; }
  // The daemon-wide state of a simulated death and of the node membership, which the
  // services start, stop and delay; the state checks end a simulated death when
  // Tsimdeath + its interval (in daemonwide()) have passed.
  struct simulated_death_refs {
    int& hbSimDeath;
    int& delaySimDeath;
    timeval& Tsimdeath;
    timeval& Tnode_unstable;
    timeval& Tdefault_node_unstable;
    Hb_Group_Status& nodeMembershipStatus;
    int& important_client_died;
    // The node is back from a simulated death and its node membership has not
    // been stable since: the quiet period of Tnode_unstable does not end the
    // instability then (below).
    int& backFromSimDeath;
  };
  simulated_death_refs simulated_death() {
    return {hbSimDeath, delaySimDeath, Tsimdeath, Tnode_unstable, Tdefault_node_unstable, nodeMembershipStatus,
            important_client_died, backFromSimDeath};
  }
  daemonwide_timing& daemonwide() { return dw; }
  const daemonwide_timing& daemonwide() const { return dw; }
  // The node record of the offset that holds address (current or defined), or null.
  ccst_node* node_by_address(int offset, std::uint32_t address);
  // A node record of the offset takes a new current address: the address table
  // follows (its boot address stays entered) and the change is logged.
  void set_node_address(int offset, ccst_node& node, std::uint32_t new_address);
  unsigned long invalid_messages() const { return numInvalidMesg; }

  // ---- Used by the later protocol parts (fragments, connectivity, grace) ----
  // Applies a commit (from a COMMIT or a reassembled fragmented commit).
  void handle_commit_3p(const GSid_t& other_id, const GSgid_t& other_gid, const GSid_array& group,
                        const timeval* grace_interval, version msgvers);
  Hb_Rc GSsend(const GSid_t& from_id, const GSgid_t& from_group, const GSid_t& to_id, const GSgid_t& to_group,
               int kind, const std::uint8_t* message, int len, Hb_Group_Status status, version vers);
  int current_offset() const { return CurAdap; }
  void set_current_offset(int offset) { CurAdap = offset; }
  Hb_Group_Status last_packet_status() const { return other_gstatus; }
  version getSmallestMsgVersion();
  // The daemon-wide deadline of the next node reachability computation (started by
  // the connectivity and grace code, expired by the state checks).
  timeval& node_reachability_deadline() { return Tnodereachability; }
  // A new adapter id and group id for the current offset's adapter (instance numbers
  // from this engine's clock; may wait for the next second).
  void new_group(const GSid_t& oldid, const GSgid_t& oldgid, GSid_t& newid, GSgid_t& newgid) {
    make_new_group(oldid, oldgid, newid, newgid);
  }
  // A remote adapter that holds service_address goes back to its defined address in
  // every table (changed tells whether anything moved); true when the address is a
  // local adapter's and must not move.
  bool move_address_back_to_boot(std::uint32_t service_address, bool& changed);
  ProtocolClock& clock() { return *clock_; }
  AdapterTable* adapter_table() { return adapters_; }

  // ---- Protocol routines the services layer calls (start-up, refresh, adapter
  // administration, module responses). They work on the current offset: the caller
  // sets it with set_current_offset first and holds an EngineScope for the call.
  void initialize_state(InitReason reason);
  void GSbroadcast(const GSid_t& from_id, const GSgid_t& from_group, const GSid_array& group, int kind,
                   const std::uint8_t* message, int len, Hb_Group_Status status);
  void disable_heartbeat_info(int offset);
  void disable_heartbeat_info();
  void set_broadcast_capable(int adap);
  void update_proclaim(int offset);
  void send_ptc();
  void send_heartbeat();
  void notify_leader_of_node_death_3p(const GSid_t& dead_node, bool is_retry);
  void dissolve_propagate();
  void send_pings();
  bool prepare_disabled_adapter_for_pings();
  void initialize_disable_ping();
  void cancel_protocols();

  // ---- Exit ----
  // Disables every enabled local adapter before the daemon exits (unless
  // HB_DONT_DISABLE_ADAPTERS_ON_EXIT is "YES"), so that the groups re-form at once,
  // then gives the modules a second to send what that caused. Main thread.
  void disable_adapters_for_exit();

  // ---- What a configuration refresh rebuilds between two passes of the main loop
  // (the refresh code only, on the main thread, holding an EngineScope) ----
  struct refresh_view {
    int* adapter_control;        // per offset, 48 entries each
    int* adapter_enabled;
    int* adapter_force_disable;
    int* send_receive_enabled;
    int* broadcast_enabled;
    Hb_Boolean* net_broadcast_enabled;
    std::string* netname;
    std::string* nettype;
    server_state_group* table;
    unsigned* offsets_in_use;
    daemonwide_timing* intervals;
    timeval* Trefresh;  // the last start of the refresh command for a peer's instance
  };
  refresh_view refresh_access();
  // A refresh renumbers or removes networks: the records, and what the commit
  // fragments hold for them, move or go together.
  void move_offsets(const server_state_offset_pair* pairs);
  void deallocate_offset(int offset);
  // The configuration id and instance the engine's packets carry from now on.
  void set_configuration_instance(std::uint32_t machinesId, std::uint32_t machinesInst);
  // The current offset's GROUP_PROCLAIM over its original proclaim tables, sent even
  // when the group holds every configured adapter (a refresh's propagation round).
  void send_propagation_proclaim();
  // A new group id for the current offset's adapter (may wait for the next second).
  void new_group_id(const GSid_t& oldid, const GSgid_t& oldgid, GSid_t& newid, GSgid_t& newgid) {
    make_new_group(oldid, oldgid, newid, newgid);
  }

  // Lookups on the current offset (or the one given).
  std::int16_t lookup_node_number(std::uint32_t address);
  std::int16_t lookup_node_number(int offset, std::uint32_t address);
  std::uint32_t lookup_defined_addr(std::uint32_t address);
  std::uint32_t lookup_defined_addr(int offset, std::uint32_t address);
  std::uint32_t lookup_adapter_address(int lookup_node, int offset);
  // The first in-use offset whose tables hold address; 48 when none.
  int address_to_network_offset(std::uint32_t address);

 private:
  friend class EngineScope;

  server_state& cur() { return am_group[CurAdap]; }
  static bool valid_offset(int offset) { return offset >= 0 && offset < kMaxOffsets; }
  timeval now() { return clock_->monotonic_now(); }
  timeval wall_now() { return clock_->wall_now(); }
  bool grace() { return hooks_->is_in_grace_period(); }

  // Log helpers: the catalog texts without their "program[offset]: " prefix.
  void info(int catalog, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void report(const char* function, int catalog, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
  void trace(const char* function, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void drop(const char* function, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  std::string group_text(const GSid_array& g);
  std::string group_hw_text(const GSid_array& g);
  void time_line(const char* label, const timeval& t);

  // ---- Network set-up and lookups (network_setup.cpp) ----
  void build_node_tables(server_state& s);
  static std::uint32_t defined_addr_for_ordering(std::uint32_t address);
  static void instance_clock_now(timeval& t);
  static void instance_clock_sleep(long usec);
  static const InstanceClock& instance_clock();
  void print_addr_change(std::uint32_t old_addr, std::uint32_t new_addr, std::uint32_t defined_addr);
  void rekey_node_address(server_state& s, ccst_node& node, std::uint32_t new_address);

  // ---- Per-network state (initialize_state.cpp) ----
  void init_group(InitReason reason);
  void make_new_group(const GSid_t& oldid, const GSgid_t& oldgid, GSid_t& newid, GSgid_t& newgid);
  void ring_from_group(server_state& s);

  // ---- Transport (transport.cpp) ----
  void PROCbroadcast(int kind, H_table_str* local_table, H_table_str* nonlocal_table, int force);
  struct broadcast_list {
    int last_address;
    std::uint32_t subnet[256];
    GSid_t mayor[256];
  };
  void get_broadcast_list(const GSid_array& group, broadcast_list& list);
  std::unique_ptr<packet_str> GSread_local(ByteOrder& order);
  [[noreturn]] void printMessageQueues();
  void GSdrainqueue();
  // 0 when the packet is of this configuration instance; 1 when it is not (it is
  // then ignored), after answering a configured sender and starting a refresh.
  int check_diff_mach_inst(const packet_str& p, std::uint32_t source_address);
  // The node a configured address of any network in use belongs to, or -1.
  std::int16_t configured_node_of(std::uint32_t address);
  // Whether the packet came from a configured node and names an adapter of that
  // node as its sender (a local delivery is this node's own).
  bool sender_of_configuration(const packet_str& p, std::uint32_t source_address);
  // Whether a line caused by outside input still fits the log's share.
  bool outside_line_allowed(const char* function);
  // A packet from a configured node's address failed the key check as made with
  // another key. A packet proves nothing of its claimed sender: the administrator
  // is told of the node only once its packets have failed for kKeyFailureSustained
  // with none passing (a healthy node's own packets keep passing in between), and
  // once per such episode.
  void note_other_key(std::uint32_t source_address);
  // deliver_packet's checks: the header into packet, its byte order, the signature
  // (a refusal counted and reported), the body; true when all passed.
  bool admit_packet(const void* bytes, std::size_t n, std::uint32_t source_address, packet_str& packet,
                    ByteOrder& order);
  // A packet from the address passed the key check: an episode of failures ends.
  void note_key_passed(std::uint32_t source_address);
  static constexpr timeval kKeyFailureSustained{30, 0};
  // Refusals further apart than this are not one episode.
  static constexpr timeval kKeyFailureQuiet{15, 0};
  int is_broadcast_packet(const packet_str& p, int offset);
  int is_packet_from_myself(const packet_str& p, int offset);
  static std::uint32_t BCAST_MASK_OF_ID(const GSid_t& id);
  int choose_offset(const packet_str& p);
  void main_thread_sending_a_heartbeat(int offset);
  bool fill_heartbeat_info(int offset, const packet_str& p, const std::uint8_t* bytes, std::size_t n);
  void send_refresh_propagation(const packet_str& p);
  void cleanup_refresh_proc();
  void start_refresh_dispatcher();

  // ---- Dispatch (dispatch.cpp) ----
  void process_message_3p(packet_str* packptr, ByteOrder order, std::uint32_t source_address);
  bool sender_is_acceptable(const packet_str& p, std::uint32_t source_address);
  void dispatch_kind(packet_str& p, ByteOrder order);

  // ---- State checks (state_checks.cpp) ----
  bool check_offset(int& numEnabledAdapters, bool& anyGroupUnstable);  // false: end the call
  void self_death(const char* tmpl, int catalog);
  void node_wide_checks(int numEnabledAdapters, bool anyGroupUnstable);
  void verify_time_of_day_change();

  // ---- Proclaim and join (proclaim_join.cpp) ----
  void initialize_proclaim(int offset);
  void figure_out_who_changed(const GSid_array& old_group, const GSid_array& cur_group);
  void handle_proclaim(const GSid_t& other_id, const GSgid_t& other_gid, const ccst_node* proclaimer,
                       version msgvers);
  bool is_node_t_in_group(const GSid_array& grp, const ccst_node* node_ptr, int adap, std::uint32_t& addr_in_grp);
  bool handle_proclaim_from_bounced_adapter(const GSid_t& other_id, std::uint32_t addr_in_grp,
                                            const GSgid_t& other_gid);
  void handle_join_3p(const GSid_t& other_id, const GSgid_t& other_gid, const std::uint8_t* data, int message_len,
                      version msgvers, ByteOrder order, bool resort);
  bool exists_duplicated_address(const GSid_array& data);
  void handle_bad_message_3p(const GSid_t& other_id, const GSgid_t& other_gid);
  void send_bad_message(const GSid_t& other_id, const GSgid_t& other_gid, version vers);
  void remove_from_working_tables(std::uint32_t address);

  // ---- Prepare-to-commit (prepare_commit.cpp) ----
  bool re_send_ptc();
  void handle_ptc_3p(const GSid_t& from_id, const GSid_t& to_id, const GSgid_t& from_gid, const GSgid_t& to_gid,
                     const std::uint8_t* data, int datalen, version msgvers, ByteOrder order);
  void send_ptc_nak2(const GSid_t& dest_id, const GSgid_t& dest_gid, std::uint32_t reason);
  void handle_ptc_ack_3p(const GSid_t& from_id, version msgvers);
  void handle_ptc_nak_3p(const GSid_t& from_id);
  void handle_ptc_nak2(const GSid_t& from_id, const std::uint8_t* data, int len, ByteOrder order);
  void count_ptc_answer(const GSid_t& from_id, bool is_ack, bool is_nak2, version msgvers, const std::uint8_t* data,
                        int len, ByteOrder order);
  void build_group();
  void send_ptc_to(const rec_struct& rec, std::vector<std::uint8_t>& buf);
  void stop_member_activity();
  void end_death_report_chain();
  // A death round in group: neither the dead adapter nor the members asked are vouched
  // for until they answer (note_answer, ProtocolHooks::group_in_doubt); the next
  // commit or re-initialisation of the offset ends it.
  void start_doubt(const GSid_t& dead, const std::vector<GSid_t>& asked, const GSgid_t& group);
  void note_answer(int offset, const packet_str& p);
  void end_doubt();

  // ---- Commit (commit.cpp) ----
  void commit_group();
  void handle_commit_broadcast_3p(const GSid_t& other_id, const GSgid_t& other_gid, const GSid_array& group,
                                  const timeval* grace_interval, version msgvers);
  void handle_commit_ack_3p(const GSid_t& from_id, const GSgid_t& from_gid, bool is_ack);
  void handle_commit_broadcast_ack_3p(const GSid_t& from_id, const GSgid_t& from_gid, bool is_ack);
  bool re_send_commit();
  bool re_send_commit_broadcast();
  void handle_broadcast_message_3p(int message, const GSid_t& other_id, const GSgid_t& other_gid,
                                   const std::uint8_t* data, version msgvers, int message_len, ByteOrder order);
  std::uint32_t max_bcast_size() const;

  // ---- Applying a commit (apply_commit.cpp) ----
  bool apply_commit_addresses();
  bool handle_config_entries_not_in_group();
  void send_commit_ack(const GSid_t& other_id, const GSgid_t& other_gid, version msgvers);

  // ---- Heartbeats, death and dissolution (heartbeat_death.cpp) ----
  void handle_heartbeat(const GSid_t& other_id, const GSgid_t& other_gid, const packet_str& p, ByteOrder order);
  void lookfor_heartbeat_3p();
  void handle_death_3p(const std::uint8_t* data, int len, const GSid_t& other_id, const GSgid_t& other_gid,
                       ByteOrder order);
  void handle_dissolve_3p(const GSid_t& other_id, const GSgid_t& other_gid);
  void handle_not_neighbor(const GSid_t& other_id, const GSgid_t& other_gid);
  void send_ping(const GSid_t& entry);
  void handle_ping(const GSid_t& other_id, const GSgid_t& other_gid);
  static void retry_death_in_family_fct(void* arg);
  void retry_death_in_family(int offset);

  // ---- Wiring ----
  ProtocolClock* clock_;
  ModulePort* modules_;
  ProtocolLog* log_;
  ProtocolHooks* hooks_;
  AdapterTable* adapters_;
  LocalInterfaces* interfaces_;
  PacketSigner* signer_;
  CommitFragmenter* fragmenter_;
  HeartbeatStore* hb_store_;
  std::unique_ptr<ProtocolLog> own_log_;
  std::unique_ptr<ProtocolHooks> own_hooks_;
  std::unique_ptr<PacketSigner> own_signer_;
  std::unique_ptr<CommitFragmenter> own_fragmenter_;
  std::unique_ptr<HeartbeatStore> own_hb_store_;
  EngineSettings settings_;

  // ---- Daemon-wide protocol values ----
  // The timer table comes before the records, so it outlives them: releasing a record
  // cancels the record's pending timers on it.
  std::unique_ptr<Timer> daemon_timer_p;
  server_state_group am_group;
  int CurAdap = 0;
  int adapter_control[kMaxOffsets] = {};
  int adapter_enabled[kMaxOffsets] = {};
  int adapter_force_disable[kMaxOffsets] = {};
  int send_receive_enabled[kMaxOffsets] = {};
  int broadcast_enabled[kMaxOffsets] = {};
  Hb_Boolean net_broadcast_enabled[kMaxOffsets] = {};
  std::string netname[kMaxOffsets];
  std::string nettype[kMaxOffsets];
  unsigned offsets_in_use = 0;
  std::int16_t my_node_number = -1;
  timeval Tcurtime{0, 0};
  GSid_array dead_list{};
  GSid_array joined_list{};
  int someone_died = 0;
  int someone_joined = 0;
  int GSMonch = 0;
  int maxGroupMember = -1;
  int beenStable = 0;
  int hbSimDeath = 0;
  int delaySimDeath = 0;
  Hb_Group_Status nodeMembershipStatus = Hb_Group_Unstable;
  Hb_Group_Status other_gstatus = Hb_Group_Unstable;
  daemonwide_timing dw{};
  timeval Tnode_unstable{kNeverSeconds, 0};
  timeval Tdefault_node_unstable{kNeverSeconds, 0};
  timeval Tnodereachability{kNeverSeconds, 0};
  timeval Tsimdeath{kNeverSeconds, 0};
  timeval TreadSecAgain{kNeverSeconds, 0};
  timeval TauthFailure{kNeverSeconds, 0};
  timeval TauthFailure_interval{60, 0};
  timeval Tcompute_resources{kNeverSeconds, 0};
  timeval Trefresh{kNeverSeconds, 0};
  timeval Trefresh_interval{120, 0};
  timeval TdmsReset{kNeverSeconds, 0};
  unsigned long numAuthFailure = 0;
  unsigned long numInvalidMesg = 0;
  // The sources of refused packets named (2523-233) while TauthFailure runs.
  static constexpr std::size_t kMaxNamedAuthSources = 256;
  std::set<std::uint32_t> auth_failure_sources_;
  int important_client_died = 0;
  int backFromSimDeath = 0;
  TimeOfDayWatch tod_watch_;
  pid_t refresh_pid = 0;
  int refresh_unfinished_polls = 0;
  std::atomic<int> main_thread_is_alive{0};
  unsigned long dropped_packets_ = 0;
  struct key_failures {
    timeval first{};  // the first refusal of the episode
    timeval last{};   // the latest refusal
    bool told = false;
  };
  std::map<std::int16_t, key_failures> key_failures_;  // configured nodes only
  // Trace lines of dropped packets, and the 705/707/923 lines of packets of another
  // configuration: any address may send them, and a flood would otherwise fill and
  // wrap the service log (the drops beyond the budget are counted and said).
  LogBudget drop_log_{20, 200};
  // Answers to peers of another configuration instance, at most 10 a second to one
  // sender: each answer is a packet sent for one received, and forged sources would
  // otherwise turn this node into a reflector.
  ReplyPacing refresh_replies_{timeval{1, 0}, 10};
  // The refresh command was not found, and the log said so.
  bool refresh_command_missing_said_ = false;
  // Arguments of the per-offset timer entries (death-report retries).
  struct offset_timer_arg {
    ProtocolEngine* engine;
    int offset;
  };
  offset_timer_arg timer_args_[kMaxOffsets] = {};
  // Offsets whose group is in doubt after a death round (start_doubt), and that group.
  bool in_doubt_[kMaxOffsets] = {};
  GSgid_t doubt_gid_[kMaxOffsets] = {};
  // The source address of the packet being processed (UNKNOWN for local deliveries).
  std::uint32_t packet_source_ = UNKNOWN_IP_ADDR;
  // Set when a packet moved its offset's membership round on (a group committed,
  // a round ended, a join batch opened, a proclaim fell due): the reading pass
  // ends there so the state checks act on it instead of after the rest of the pass.
  bool round_moved_ = false;
  // The input of the pass running (null outside one_pass): the state checks read
  // what is already waiting there before a leader reports its group's connectivity.
  InputSource* pass_input_ = nullptr;
  // Serves input that is already waiting, without waiting for more.
  void read_waiting_input();
  struct round_mark {
    GSgid_t gid;
    Hb_Group_Status status;
    bool leader, waiting, committing_leader, committing_client, batch_open;
    timeval proclaim;
  };
  static round_mark mark_round(const server_state& s);
  static bool round_differs(const round_mark& a, const round_mark& b);
};

// Makes an engine the one that the process-wide ordering lookups and instance clock
// consult while one of its operations runs (several engines share a process in
// tests). Entry points of the engine open one; nesting is allowed.
class EngineScope {
 public:
  explicit EngineScope(ProtocolEngine& e);
  ~EngineScope();
  EngineScope(const EngineScope&) = delete;
  EngineScope& operator=(const EngineScope&) = delete;

 private:
  ProtocolEngine* saved_;
};
