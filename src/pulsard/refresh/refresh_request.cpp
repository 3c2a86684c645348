// Refresh requests, the quiescent state and what the daemon's packets carry in it.
#include <cstring>

#include "pulsard/log/log_writer.h"
#include "pulsard/membership/id_text.h"
#include "hb_common/util/hb_time.h"
#include "pulsard/protocol/message_kinds.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "hb_common/util/fatal.h"
#include "pulsard/refresh/refresh_lock.h"
#include "pulsard/refresh/refresh_text.h"
#include "pulsard/refresh/working_copy.h"

namespace {

constexpr int kLastServerMessage = 34;

}  // namespace

void copy_machines_config(const machines_config& from, machines_config& to) {
  if (&from == &to) return;
  to.newInstance = from.newInstance;
  to.configId = from.configId;
  to.tunables = from.tunables;
  std::memcpy(to.netname, from.netname, sizeof to.netname);
  std::memcpy(to.nettype, from.nettype, sizeof to.nettype);
  std::memcpy(to.netparameters, from.netparameters, sizeof to.netparameters);
  std::memcpy(to.nim_pathname, from.nim_pathname, sizeof to.nim_pathname);
  std::memcpy(to.net_src_routing_enabled, from.net_src_routing_enabled, sizeof to.net_src_routing_enabled);
  std::memcpy(to.net_broadcast_enabled, from.net_broadcast_enabled, sizeof to.net_broadcast_enabled);
  for (int o = 0; o < kMaxNetworks; ++o) copy_GSid_array(from.service_list[o], to.service_list[o]);
  to.configuration = from.configuration;
  to.offsets_in_use = from.offsets_in_use;
  to.networks_over_limit = from.networks_over_limit;
  to.refresh_nodes_map = from.refresh_nodes_map;
  to.nim_types = from.nim_types;
  to.nim_locals = from.nim_locals;
  to.security_state = from.security_state;
  to.security_error_at_refresh = from.security_error_at_refresh;
}

ConfigurationRefresh::ConfigurationRefresh(ProtocolEngine& engine, ProtocolClock& clock, RefreshServices& services,
                                           machines_config& staging, machines_reader_state& reader,
                                           machines_reader_hooks reader_hooks)
    : engine_(engine),
      clock_(clock),
      services_(services),
      staging_(staging),
      reader_(reader),
      reader_hooks_(std::move(reader_hooks)),
      in_force_(std::make_unique<machines_config>()) {
  clear_bitmap(configured_nodes_bitmap_);
}

ConfigurationRefresh::~ConfigurationRefresh() = default;

timeval ConfigurationRefresh::quiesce_interval() const {
  return engine_.refresh_access().intervals->Trefresh_quiesce_interval;
}

timeval ConfigurationRefresh::propagate_interval() const {
  return engine_.refresh_access().intervals->Trefresh_propagate_interval;
}

void ConfigurationRefresh::initialize_refresh_startup() {
  is_in_quiesce_state_ = false;
  stop_deadline(Trefresh_quiesce);
  stop_deadline(Trefresh_propagate);
  is_in_refresh_grace_period_ = false;
  stop_deadline(Tgrace_own_);
  current_configuration.init();
  new_config_old_offset.init();
  new_configuration.init();
  reader_.pending_diff_instance = -2;
  am_group_refresh_lock_init();
}

// ---- Requests ----------------------------------------------------------------------

int ConfigurationRefresh::read_for_refresh() {
  const machines_reader_state before = reader_;
  machines_reader_hooks hooks = reader_hooks_;
  // A request while a refresh waits reads the list again.
  hooks.is_in_quiescent_state = [] { return false; };
  hooks.undo_initialize_refresh = nullptr;
  hooks.startup_clear_offsets = nullptr;
  int rc;
  {
    // The staging area is rewritten by the read; readers of the configuration in
    // force on other threads wait for the lock (bounded).
    am_group_refresh_lock();
    rc = read_machines(1, staging_, reader_, hooks);
    if (rc == kMachinesReadOk) {
      pending_ = std::make_unique<machines_config>();
      copy_machines_config(staging_, *pending_);
      pending_LE_mode_ = reader_.LE_mode;
      pending_machinesIdTmp_ = reader_.machinesIdTmp;
    }
    copy_machines_config(*in_force_, staging_);
    am_group_refresh_unlock();
  }
  if (rc != kMachinesReadOk) {
    // Nothing of a refused or idle read stays, but a different-instance notice it sent.
    const long pending_notice = reader_.pending_diff_instance;
    reader_ = before;
    if (rc == kMachinesNothingToDo) reader_.pending_diff_instance = pending_notice;
  }
  return rc;
}

int ConfigurationRefresh::read_machines_refresh() {
  if (is_executing_refresh_) {
    // A controller request served from inside the application (the protocol polls the
    // controller while it sends): read the list once this one is in force.
    ccst_printf("read_machines_refresh", "A refresh is being applied; the request is served when it is done.\n");
    deferred_request_ = true;
    return kMachinesNothingToDo;
  }
  const int rc = read_for_refresh();
  if (rc == kMachinesNothingToDo && pending_ && is_in_quiescent_state()) {
    // The list was put back to the one in force: the waiting refresh is withdrawn.
    ccst_printf("read_machines_refresh",
                "The machines list holds the configuration in force again; the refresh to instance %lu is withdrawn.\n",
                pending_->newInstance);
    leave_quiescent_state();
  }
  return rc;
}

refresh_request_result ConfigurationRefresh::request_refresh() {
  EngineScope scope(engine_);
  const int saved = engine_.current_offset();
  const int rc = read_machines_refresh();
  refresh_request_result result;
  if (rc == kMachinesReadOk) {
    setup_quiescent_state();
    result = refresh_request_result::kStarted;
  } else if (rc == kMachinesNothingToDo) {
    result = refresh_request_result::kNothingToDo;
  } else {
    print_error("daemon_refresh_handler", 301, refresh_prog(), static_cast<long>(saved));
    result = refresh_request_result::kRefused;
  }
  engine_.set_current_offset(saved);
  return result;
}

// ---- Quiescent state ----------------------------------------------------------------

void ConfigurationRefresh::setup_quiescent_state() {
  if (!pending_) return;
  is_in_quiesce_state_ = true;
  Trefresh_quiesce = now();
  services_.stop_monitoring();
  send_refresh_propagate_msgs();
}

void ConfigurationRefresh::leave_quiescent_state() {
  is_in_quiesce_state_ = false;
  stop_deadline(Trefresh_quiesce);
  stop_deadline(Trefresh_propagate);
  pending_.reset();
  reader_.machinesIdTmp = reader_.machinesId;
  reader_.is_migration_refresh = false;
  services_.end_key_change();
  services_.resume_monitoring();
}

void ConfigurationRefresh::send_refresh_propagate_msgs() {
  ccst_printf("send_refresh_propagate_msgs", "Sending refresh propagation messages\n");
  EngineScope scope(engine_);
  const int saved = engine_.current_offset();
  ProtocolEngine::refresh_view v = engine_.refresh_access();
  for (int o = 0; o < kMaxNetworks; ++o) {
    server_state& s = engine_.state_for_update(o);
    if (!s.in_use || !v.adapter_enabled[o]) continue;
    engine_.set_current_offset(o);
    if (s.i_am_the_leader) {
      engine_.send_propagation_proclaim();
      s.Tproclaim = now();
      services_.send_group_connectivity(o);
    } else {
      services_.send_node_connectivity(o);
    }
  }
  engine_.set_current_offset(saved);
  Trefresh_propagate = now();
}

void ConfigurationRefresh::check_refresh_propagate_msgs() {
  if (deadline_running(Trefresh_propagate) && after_time(now(), Trefresh_propagate, propagate_interval()))
    send_refresh_propagate_msgs();
}

std::uint32_t ConfigurationRefresh::get_outgoing_msg_instance_number(int kind) const {
  const std::uint32_t inst = engine_.settings().machinesInst;
  // Only the daemon's own packets come here: an unknown kind is its own error.
  PULSAR_ASSERT(kind >= 1 && kind <= kLastServerMessage);
  if (force_machinesInst_ != 0) return force_machinesInst_;
  if (!is_in_quiescent_state()) return inst;
  switch (kind) {
    case HEART_BEAT:
    case GROUP_PROCLAIM:
    case NODE_CONNECTIVITY:
    case GROUP_CONNECTIVITY:
    case REFRESH_PROPAGATION:
      print_info_routine("get_outgoing_msg_instance_number", "Sending message type %s with seq no %d\n",
                         daemon_msg_type_name(kind), static_cast<int>(kQuiescentMachinesInst));
      return kQuiescentMachinesInst;
    default:
      return inst;
  }
}

bool ConfigurationRefresh::refresh_quiesce_must_ignore_message(int kind) const {
  if (!is_in_quiescent_state()) return false;
  switch (kind) {
    case JOIN_REQUEST:
    case GROUP_PROCLAIM:
    case NODE_CONNECTIVITY:
    case GROUP_CONNECTIVITY:
      print_info_routine("refresh_quiesce_must_ignore_message", "Message type %s ignored\n",
                         daemon_msg_type_name(kind));
      return true;
    default:
      return false;
  }
}

void ConfigurationRefresh::refresh_checks() {
  if (is_in_quiescent_state() && deadline_running(Trefresh_quiesce) && pending_ &&
      (no_quiesce_mode_ || after_time(now(), Trefresh_quiesce, quiesce_interval())))
    do_refresh();
  if (is_in_quiescent_state()) check_refresh_propagate_msgs();
  if (deadline_running(Tgrace_own_) && after_time(now(), Tgrace_own_, Tgrace_own_interval_)) {
    stop_deadline(Tgrace_own_);
    reset_refresh_grace_period();
  }
}
