/*
 * Carries out what a configuration refresh asks for by forwarding each request to the daemon
 * object concerned, and connects the refresh to the daemon at start-up. Most requests are simple
 * hand-offs that do nothing when the object behind them is absent. The real work is in moving the
 * clients' interest lists, which are keyed by table index or network offset, when a new
 * configuration renumbers either. start_configuration_refresh runs first and ends by marking the
 * services started; until then, requests that would repeat start-up work are held back.
 */
#include "pulsard/main/engine_refresh.h"

#include "pulsard/admin/mon_adapters.h"
#include "pulsard/clients/interest_lists.h"
#include "pulsard/config/local_interfaces.h"
#include "pulsard/connectivity/connectivity_layer.h"
#include "pulsard/connectivity/nct_shared_memory.h"
#include "pulsard/log/log_files.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/main/controller_requests.h"
#include "pulsard/main/daemon_clients.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/main/engine_hooks.h"
#include "pulsard/main/engine_interfaces.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/refresh/configuration_refresh.h"
#include "pulsard/services/memory_pinning.h"
#include "pulsard/services/scheduling.h"
#include "pulsard/signing/packet_signing.h"

namespace {

// The peer of another configuration instance last seen, for the clients' notice.
std::uint32_t g_diff_instance_address = 0;

// Interest lists parked beyond every adapter number while the table is rebuilt.
constexpr std::uint32_t kParkedInterests = 0x10000000;
// Lists moved to this index are given up: nothing below moves them back to an adapter.
constexpr std::uint32_t kDroppedInterests = 0x20000000;

}  // namespace

void engine_refresh_services::stop_monitoring() { nim_stop_monitoring(); }
void engine_refresh_services::resume_monitoring() { nim_resume_monitoring(); }
void engine_refresh_services::shutdown_modules() { shutdown_NIMs(); }
void engine_refresh_services::restart_modules() { restart_NIMs(); }

// Stop comes before resume, so heartbeating begins anew instead of being resumed on top of what is
// running.
void engine_refresh_services::restart_heartbeating() {
  nim_stop_heartbeating();
  nim_resume_heartbeating();
}

// The hooks object is used without a null check, here and in update_monitoring, so it must exist
// before the refresh calls either.
void engine_refresh_services::adapter_event(int offset, Hb_Adapter_Event event, const GSid_array& members) {
  d_.hooks->adapter_notification(offset, event, members);
}

AdapterTable* engine_refresh_services::client_adapters() { return d_.mon_adapters.get(); }

// Swaps in the new table while each client's interests follow their adapter to its new index.
// Example: old entries A, B, C at 0, 1, 2 become B, D, A. B's list parks at slot 0 and A's at slot
// 2, C's is dropped, and after the rebuild the parked lists land on 0 and 2, leaving D with none.
// Moving directly would run B's list into A's, still at 0.
void engine_refresh_services::replace_client_adapters(const std::vector<client_adapter_record>& table) {
  // Start-up built the table itself.
  if (!started_ || !d_.mon_adapters) return;
  mon_adapters_class& t = *d_.mon_adapters;
  const bool moves = d_.clients && d_.clients->started();
  const std::uint32_t old_size = t.size_of_mon_adapters();
  // Entries beyond the limit are cut off. Interests of an old adapter named only by such an entry
  // are dropped with the rest.
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(table.size(), kMaxClientAdapters));
  // Each new entry's interests are parked, what no entry takes over is dropped, then
  // the parked lists go to their new entries.
  if (moves) {
    ClientMonitor& m = d_.clients->monitor();
    for (std::uint32_t i = 0; i < n; ++i)
      if (table[i].from_index != kNoAdapterIndex && table[i].from_index < old_size)
        m.move_adapter_interests(table[i].from_index, kParkedInterests + i);
    // Everything still at an old index belongs to an adapter that no new entry claimed. This has
    // to follow the parking loop, or it would also drop the lists being kept.
    for (std::uint32_t j = 0; j < old_size; ++j) m.move_adapter_interests(j, kDroppedInterests);
    m.move_adapter_interests(kParkedInterests + n, kDroppedInterests);
  }
  t.empty_mon_adapters();
  t.init_mon_adapters(n);
  for (std::uint32_t i = 0; i < n; ++i) t.fill_mon_adapter_entry_t(table[i].adapter_number, table[i].address, table[i].type);
  if (moves) {
    ClientMonitor& m = d_.clients->monitor();
    // The final indices are free by now, since each old index was emptied above.
    for (std::uint32_t i = 0; i < n; ++i) m.move_adapter_interests(kParkedInterests + i, i);
  }
}

// Takes one new offset per old offset: a negative value drops the interests, an offset mapped to
// itself keeps them. Each move must find its target already vacated, or two networks' lists would
// meet.
void engine_refresh_services::remap_network_interests(const int* to) {
  if (!d_.clients || !d_.clients->started()) return;
  ClientMonitor& m = d_.clients->monitor();
  bool source[kMaxOffsets] = {}, target[kMaxOffsets] = {};
  for (int o = 0; o < kMaxOffsets; ++o) {
    if (to[o] < 0) {
      m.invalidate_network_interests(o);
    } else if (to[o] != o && to[o] < kMaxOffsets) {
      source[o] = true;
      target[to[o]] = true;
    }
  }
  // Moves into offsets nobody leaves first, again and again; what is left are cycles
  // (networks trading offsets), taken through an offset nobody uses.
  bool done[kMaxOffsets] = {};
  // With 0 to 1, 1 to 2 and 2 removed, the first pass skips 0 because 1 has not left yet, then
  // moves 1 to 2; the second pass moves 0 to 1. The loop ends after a pass that moves nothing.
  for (bool progress = true; progress;) {
    progress = false;
    for (int o = 0; o < kMaxOffsets; ++o) {
      if (!source[o] || done[o]) continue;
      const int t = to[o];
      bool t_pending = source[t] && !done[t];
      if (t_pending) continue;
      m.move_network_interests(o, t);
      done[o] = progress = true;
    }
  }
  // A spare must be neither left nor entered by any move and be mapped to -1, so its own interests
  // were already invalidated above.
  int spare = -1;
  for (int o = kMaxOffsets - 1; o >= 0 && spare < 0; --o)
    if (!source[o] && !target[o] && to[o] == -1) spare = o;
  for (int o = 0; o < kMaxOffsets; ++o) {
    if (!source[o] || done[o]) continue;
    // Each remaining member of the cycle comes through here in turn, so without a spare the whole
    // cycle loses its interests.
    if (spare < 0) {
      ccst_printf("remap_network_interests", "No free network offset: the network interests of offset %d are dropped.\n", o);
      m.invalidate_network_interests(o);
      done[o] = true;
      continue;
    }
    // One cycle: o's list parks at spare, the others follow backwards, spare ends at to[o].
    m.move_network_interests(o, spare);
    // The hole is the offset just vacated. For 0 to 1, 1 to 2, 2 to 0: list 0 parks at the spare,
    // 2 moves into 0, 1 moves into 2, then nobody but 0 itself wants 1, the search ends and the
    // spare's list goes to 1.
    int hole = o;
    for (int guard = 0; guard < kMaxOffsets; ++guard) {
      int from = -1;
      for (int p = 0; p < kMaxOffsets; ++p)
        if (source[p] && !done[p] && p != o && to[p] == hole) from = p;
      if (from < 0) break;
      m.move_network_interests(from, hole);
      done[from] = true;
      hole = from;
    }
    m.move_network_interests(spare, to[o]);
    done[o] = true;
  }
}

void engine_refresh_services::node_configuration_changed(int node, bool configured) {
  if (node < 0 || node >= HB_MAX_NODES) return;
  if (configured_nodes_.empty()) configured_nodes_.assign(HB_MAX_NODES, false);
  configured_nodes_[static_cast<std::size_t>(node)] = configured;
  // The complete set is passed on, not the single change. Changes made before started() are only
  // recorded, and go out with the first change after it.
  if (started_ && d_.clients) d_.clients->set_configured_nodes(configured_nodes_);
}

void engine_refresh_services::update_monitoring() { d_.hooks->update_monitoring(); }

// False means there is no connectivity layer and no grace period was set.
bool engine_refresh_services::set_grace_period(timeval how_long) {
  if (!d_.connectivity) return false;
  d_.connectivity->grace().set_grace_period(how_long);
  return true;
}

bool engine_refresh_services::is_in_grace_period() { return d_.connectivity && d_.connectivity->is_in_grace_period(); }

void engine_refresh_services::deactivate_grace_period() {
  if (d_.connectivity) d_.connectivity->deactivate_grace_period();
}

void engine_refresh_services::set_node_grace_period(timeval how_long) {
  if (d_.connectivity) d_.connectivity->grace().set_node_grace_period(how_long);
}

void engine_refresh_services::rebuild_node_connectivity(const node_bitmap&, unsigned) {
  if (d_.connectivity) d_.connectivity->configure(d_.nct_shm.get());
}

void engine_refresh_services::set_current_node_connections(int offset) {
  if (d_.connectivity) d_.connectivity->connectivity().set_current_node_connections(offset);
}

void engine_refresh_services::publish_node_connectivity() {
  if (!d_.connectivity || d_.connectivity->nct() == nullptr) return;
  d_.connectivity->nct()->start_update();
  d_.connectivity->nct()->end_update();
}

void engine_refresh_services::send_node_connectivity(int offset) {
  if (d_.connectivity) d_.connectivity->send_node_connectivity(offset);
}

void engine_refresh_services::send_group_connectivity(int offset) {
  if (d_.connectivity) d_.connectivity->send_group_connectivity(offset);
}

void engine_refresh_services::reread_local_interfaces() {
  reread_local_interfaces_or_exit(d_);
  // Comes after the re-read so that it is given the current interfaces.
  set_adapter_information(*d_.interfaces);
}

std::uint32_t engine_refresh_services::local_subnet_mask(std::uint32_t address) {
  local_adapter_facts f = match_local_adapter(address);
  // Zero stands for an address that matches no local adapter.
  return f.found ? f.subnet_mask : 0;
}

void engine_refresh_services::end_key_change() {
  if (d_.signing) d_.signing->end_key_change();
}

void engine_refresh_services::apply_fixed_priority(int priority) {
  // Any priority of zero or less is passed on as -1.
  if (started_) pulsar_sched_setprio(priority > 0 ? priority : -1);
}

void engine_refresh_services::apply_pinning(int pin_request) {
  if (started_) pulsar_pinning(pin_request);
}

void engine_refresh_services::set_max_log_length(int lines) {
  // A limit of zero or less leaves the current one in force. Unlike priority and pinning, this
  // also applies before started().
  if (lines > 0) max_log_length = lines;
}

void engine_refresh_services::exit_daemon(int code) { pulsar_exit(code); }

void engine_refresh_services::configuration_applied() {
  if (d_.rsock) d_.rsock->set_slowest_adapter_death_interval(d_.engine->slowest_adapter_death_interval_sec());
  apply_dms_trip_period();
}

// Keeps only the latest peer. The address stays in this file and the instance goes to the reader;
// the send_diff_instnum hook later joins the two into one notice.
void remember_diff_instance(std::uint32_t address, std::uint32_t instance) {
  pulsar_daemon* d = the_daemon();
  if (d == nullptr) return;
  g_diff_instance_address = address;
  d->reader.pending_diff_instance = static_cast<long>(instance);
}

void start_configuration_refresh(pulsar_daemon& d) {
  // Built before the refresh, which is given a reference to it.
  d.refresh_services = std::make_unique<engine_refresh_services>(d);
  machines_reader_hooks rh;
  rh.sec_status = [&d](int is_refresh, int state) {
    if (d.signing) (void)d.signing->secStatus(is_refresh != 0, state != 0);
  };
  // Without a signing object there is no key to be out of date, so the check passes.
  rh.sec_check_latest_key = [&d] { return !d.signing || d.signing->secCheckLatestKey(); };
  rh.send_diff_instnum = [&d](long inst) {
    // With no client layer running the notice is discarded.
    if (!d.clients || !d.clients->started()) return;
    Hb_Diff_Instance_Info info{};
    info.addr = g_diff_instance_address;
    info.machinesInst = static_cast<std::uint32_t>(inst);
    d.clients->monitor().send_diff_instnum_mon_messages(0x100, info);
  };
  d.refresh = std::make_unique<ConfigurationRefresh>(*d.engine, d.clock, *d.refresh_services, d.config, d.reader, rh);
  d.refresh->set_command_line_frequency(d.startup.frequency);
  d.refresh->initialize_refresh_startup();
  d.refresh->incorporate_configuration();
  // Must follow incorporate_configuration: the first list then passes through without changing the
  // client table, priority or pinning a second time.
  d.refresh_services->started();
  // Installed last, so a request arriving through this entry finds the first configuration already
  // in force. Both callbacks hold the daemon by reference.
  set_refresh_entry(refresh_entry{[&d] { return d.refresh->read_machines_refresh(); },
                                  [&d] { d.refresh->setup_quiescent_state(); }});
}
