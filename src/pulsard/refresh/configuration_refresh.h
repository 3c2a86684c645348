// Configuration refresh: a changed machines list taken over by a running topology
// daemon without a restart.
//
// A refresh goes through four periods. A request (controller refresh or SIGHUP) reads
// the list; a good new list puts the daemon into the quiescent state, in which module
// monitoring stops, the periodic packets carry the quiescent instance 0x7FFFFFFF so
// that the other daemons refresh too, and proclaims, joins and connectivity messages
// are dropped. When the quiesce interval has passed (at once in no-quiesce mode) the
// list is applied in one pass under the refresh lock: networks and adapters of the two
// lists are matched, the clients are told of every adapter that disappeared or
// appeared, and the per-network records are rebuilt, keeping the groups that survive.
// A grace period follows in which missed heartbeats are tolerated; at its end the
// leaders dissolve stale partners of moved adapters and monitoring resumes.
//
// The object owns the list in force and the list waiting to be applied; the reader's
// staging area (the daemon's configuration record) always holds the list in force
// outside a read, so the rest of the daemon reads one consistent configuration. A read
// that fails changes nothing: the list in force, the reader's state and a refresh
// already waiting are kept.
//
// Threading: every operation runs on the daemon's main thread, except
// is_in_quiescent_state and is_in_refresh_grace_period, which any thread may call
// (the heartbeating thread and packet signing ask).
#pragma once

#include <sys/time.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "pulsard/config/machines_config.h"
#include "pulsard/config/machines_list_reader.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/refresh/offset_maps.h"
#include "pulsard/refresh/refresh_services.h"
#include "pulsard/refresh/refresh_tables.h"

// The instance number of packets from a daemon in the quiescent state.
inline constexpr std::uint32_t kQuiescentMachinesInst = 0x7FFFFFFF;

// How a refresh request ended.
enum class refresh_request_result {
  kStarted,      // a new list was read: the quiescent state began (or began again)
  kNothingToDo,  // the list's instance did not change (or the waiting refresh was withdrawn)
  kRefused,      // the list could not be read or has errors: nothing changed
};

class ConfigurationRefresh {
 public:
  // The engine (networks installed from staging), the services, the reader's staging
  // area and state and its hooks must outlive this object. The object takes the list
  // in force from staging (initialize_refresh_startup, then incorporate_configuration).
  ConfigurationRefresh(ProtocolEngine& engine, ProtocolClock& clock, RefreshServices& services,
                       machines_config& staging, machines_reader_state& reader,
                       machines_reader_hooks reader_hooks = {});
  ~ConfigurationRefresh();
  ConfigurationRefresh(const ConfigurationRefresh&) = delete;
  ConfigurationRefresh& operator=(const ConfigurationRefresh&) = delete;

  // ---- Start-up ----
  // Quiescent state and grace period off, the tables and the refresh lock set up.
  void initialize_refresh_startup();
  // Takes the first list (already installed into the engine) as the list in force:
  // instance, configured nodes, the client adapter table, tunables, no-quiesce mode.
  void incorporate_configuration();

  // ---- Requests (controller refresh, SIGHUP) ----
  // Reads the list for a refresh; see refresh_request_result. A request while a
  // refresh waits reads the list again: a good one replaces the waiting one and
  // restarts the quiescent state. Writes 2523-300 for a refused list.
  refresh_request_result request_refresh();
  // The two halves of a request, for a caller that answers the controller itself:
  // the read (0: a new list waits, 10: nothing to do, and a waiting refresh whose list
  // was put back to the one in force is withdrawn; anything else: refused, nothing
  // changed), then, after 0, the quiescent state.
  int read_machines_refresh();
  void setup_quiescent_state();

  // ---- The engine's refresh hooks ----
  bool is_in_quiescent_state() const { return is_in_quiesce_state_.load(std::memory_order_relaxed); }
  bool is_in_refresh_grace_period() const { return is_in_refresh_grace_period_.load(std::memory_order_relaxed); }
  bool is_executing_refresh() const { return is_executing_refresh_; }
  // The instance number an outgoing packet of kind carries; kind outside 1..34 is a
  // fatal inconsistency.
  std::uint32_t get_outgoing_msg_instance_number(int kind) const;
  void set_force_machinesInst(std::uint32_t instance) { force_machinesInst_ = instance; }
  // True when the quiescent state drops an incoming packet of kind (traced).
  bool refresh_quiesce_must_ignore_message(int kind) const;
  // The configuration id the packets of the daemon-wide grace period may carry too.
  std::uint32_t machinesIdTmp() const { return static_cast<std::uint32_t>(reader_.machinesIdTmp); }
  // The node-wide work of the state checks: propagation rounds, and the application
  // when the quiesce interval passed (or at once in no-quiesce mode).
  void refresh_checks();
  // The daemon-wide grace period ended (the grace code calls it): the refresh grace
  // period ends, stale partners of moved adapters are dissolved, monitoring resumes.
  void reset_refresh_grace_period();
  // The grace period ended: packets under the configuration id that was replaced are
  // no longer accepted.
  void grace_period_ended() { reader_.machinesIdTmp = reader_.machinesId; }

  // The refresh grace period kept by the refresh itself (the services keep no
  // daemon-wide one); the engine's grace hooks may answer from it.
  bool own_grace_period_running() const { return Tgrace_own_.tv_sec != 0x7FFFFFFF; }
  // The heartbeat interval the command line gave (seconds; 0 none): it takes
  // precedence over the list's daemon-wide frequency.
  void set_command_line_frequency(int seconds) { command_line_frequency_ = seconds; }

  // ---- Inspection (status report, tests) ----
  unsigned long next_instance() const { return pending_ ? pending_->newInstance : 0; }
  // The service addresses the refresh being applied gives an offset (none between
  // refreshes).
  const GSid_array* new_service_list(int offset) const {
    return pending_ && offset >= 0 && offset < kMaxNetworks ? &pending_->service_list[offset] : nullptr;
  }
  const machines_config& configuration_in_force() const { return *in_force_; }
  const node_bitmap& configured_nodes() const { return configured_nodes_bitmap_; }
  bool no_quiesce_mode() const { return no_quiesce_mode_; }
  // Whether no offset in use has a local address (written to the logs when so).
  bool check_if_no_local_adapter();
  // Applies the waiting list now (the state check does this; tests call it).
  void do_refresh();

 private:
  struct working_copy;

  // refresh_request.cpp
  int read_for_refresh();
  void leave_quiescent_state();
  void send_refresh_propagate_msgs();
  void check_refresh_propagate_msgs();

  // do_refresh.cpp
  void prepare_tables();
  void fill_new_config_old_offsets();
  void save_data_struct_for_refresh();
  void restore_data_struct_for_refresh();
  void incorporate_tunables(bool is_refresh);
  void apply_offset_tunables();
  void handle_group_changes();
  void refresh_wrap_up();
  void deallocate_refresh();
  bool any_net_parameters_change() const;
  bool any_nim_pathname_change() const;
  bool any_service_address_change();
  void finish_refresh();

  // refresh_slides.cpp (adapter by adapter)
  void fill_adapter_in_grp();
  void issue_adapter_slide_events();
  void issue_adapter_slide_death_events();
  void handle_deleted_networks();
  void handle_deleted_adapters();
  void handle_adapter_slides();
  void handle_address_changes();
  void implement_address_change(int node, int offset, adapter_config_t_adapter_in_grp in_grp,
                                std::uint32_t new_address);
  void implement_address_change_in_new_networks(int node, int offset, std::uint32_t new_address);
  void implement_adapter_number_changes();
  void handle_added_adapters();
  void slide_networks();
  void handle_added_networks();

  // Helpers (refresh_slides.cpp).
  bool old_in_use(int o) const;
  bool is_local(int node) const { return node == my_node_; }
  refr_adapter* address_to_adapter_config_t(int offset, std::uint32_t address);
  ccst_node* lookup_node_t_by_node(int offset, int node);
  ccst_node* get_saved_node_t(int offset, int node);
  bool is_there_local_enabled_adapter_after_refresh(int offset);
  void death_on(int offset, int node, GSid_array& dead);
  void send_death(int offset, const GSid_array& dead, bool removed);
  void prepare_death_notification_for_adapter(int offset, int node, const GSid_array& group, GSid_array& dead,
                                              GSid_array& new_group);
  void remove_deleted_and_slid_adapters_in_GSid_array(int offset, GSid_array& group, bool remote_only);
  void remove_slid_adapters_in_GSid_array(int offset, GSid_array& group);
  std::uint32_t real_adapter_number(int offset_of_record, int node, bool& found);
  void carry_client_entry(std::uint32_t real, std::uint32_t new_number, std::uint32_t new_address, bool readdress);
  void add_client_entry(const refr_adapter& a, std::uint32_t number);
  ccst_node node_of(const refr_adapter& a) const;
  bool nim_tables_differ() const;

  timeval now() { return clock_.monotonic_now(); }
  timeval quiesce_interval() const;
  timeval propagate_interval() const;

  ProtocolEngine& engine_;
  ProtocolClock& clock_;
  RefreshServices& services_;
  machines_config& staging_;
  machines_reader_state& reader_;
  machines_reader_hooks reader_hooks_;
  int my_node_ = -1;
  int command_line_frequency_ = 0;

  // The list in force, the list waiting to be applied (null: none).
  std::unique_ptr<machines_config> in_force_;
  std::unique_ptr<machines_config> pending_;
  int pending_LE_mode_ = 0;
  int in_force_LE_mode_ = 0;
  unsigned long pending_machinesIdTmp_ = 0;

  // Refresh state.
  std::atomic<bool> is_in_quiesce_state_{false};
  std::atomic<bool> is_in_refresh_grace_period_{false};
  timeval Trefresh_quiesce{0x7FFFFFFF, 0};
  timeval Trefresh_propagate{0x7FFFFFFF, 0};
  bool no_quiesce_mode_ = false;
  bool is_executing_refresh_ = false;
  // A request served while a list was being applied, run once the application ends.
  bool deferred_request_ = false;
  std::uint32_t force_machinesInst_ = 0;
  bool any_refresh_topology_change = false;
  bool any_network_added_deleted = false;
  bool any_adapter_slide = false;
  node_bitmap configured_nodes_bitmap_{};

  // The comparison tables and offset maps of the refresh being applied.
  refr_adapter_table current_configuration;
  refr_adapter_table new_config_old_offset;
  refr_adapter_table new_configuration;
  offset_maps maps_;
  // The old list's names (the engine's, by old offset) for the comparison.
  char old_netname_[kMaxNetworks][kNetNameLen] = {};
  bool old_in_use_[kMaxNetworks] = {};
  bool old_is_ip_[kMaxNetworks] = {};

  // Working copies by old offset, the slide lists by new offset.
  std::array<std::unique_ptr<working_copy>, kMaxNetworks> work_;
  std::array<std::unique_ptr<GSid_array>, kMaxNetworks> slide_dissolve_group_;      // by old offset
  std::array<GSid_array*, kMaxNetworks> new_added_slide_join_group_{};              // by new offset
  std::array<std::unique_ptr<GSid_array>, kMaxNetworks> new_slide_dissolve_group_;  // by new offset, until grace ends
  GSgid_t new_slide_gid_[kMaxNetworks] = {};
  bool rebuild_nct_row_[kMaxNetworks] = {};
  int max_entries_ = 0;
  std::vector<client_adapter_record> new_mon_adapters_;
  std::vector<bool> new_mon_set_;  // by adapter number: a record is in new_mon_adapters_
  int previous_fixed_priority_ = -1;
  int previous_pin_request_ = 0;
  // The refresh grace period when the services keep no daemon-wide one.
  timeval Tgrace_own_{0x7FFFFFFF, 0};
  timeval Tgrace_own_interval_{0, 0};
};

// A whole copy of a reader's staging area.
void copy_machines_config(const machines_config& from, machines_config& to);
