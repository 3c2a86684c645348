/*
 * Carries out administrative requests on this node's adapters: enabling and disabling them,
 * changing their addresses, and taking the whole node out of the membership for a while. A request
 * is checked first and then applied to the engine's state for the network offset, the client
 * adapter table and the network module, which have to stay in step. Enabling takes two calls: the
 * first takes control and sends pings, and a later one enables the adapter once messages have
 * arrived. Clients' address requests are refused while the adapter is enabled. A simulated death
 * disables the adapters but keeps them controlled, so that ending it can reopen their modules.
 */
#include "pulsard/admin/adapter_admin.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "pulsard/admin/forced_down.h"
#include "pulsard/log/errlog.h"
#include "pulsard/log/errlog_templates.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/membership/id_text.h"
#include "hb_common/types/adapter_id.h"
#include "hb_common/util/hb_time.h"

namespace {

// A configure request that starts at retry 0 and keeps finding its address in use is tried six
// times, 10 seconds apart, and so is refused about 50 seconds after it came.
constexpr int kConfigureRetries = 5;
constexpr timeval kConfigureRetryDelay{10, 0};

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

std::string dotted(std::uint32_t a) { return address_text(a); }

}  // namespace

// Sets the engine's current offset for the scope of a request and restores it.
class AdapterAdmin::OffsetScope {
 public:
  OffsetScope(ProtocolEngine& e, int offset) : e_(e), scope_(e), saved_(e.current_offset()) {
    e_.set_current_offset(offset);
  }
  // The destructor body runs before scope_ is destroyed, so the offset is put back while the
  // engine scope is still held.
  ~OffsetScope() { e_.set_current_offset(saved_); }

 private:
  ProtocolEngine& e_;
  EngineScope scope_;
  int saved_;
};

// A configure request waiting for its address to become free. retries_ owns it, at most one per
// client, and the timer holds a bare pointer to it, so the timer has to be unscheduled before the
// record is freed.
struct AdapterAdmin::config_retry {
  AdapterAdmin* admin;
  ClientId client;
  int network;
  std::uint32_t address;
  int retries;
  timer_id_t timer;
};

AdapterAdmin::AdapterAdmin(ProtocolEngine& engine, mon_adapters_class& adapters, ProtocolHooks& hooks,
                           AdminServices& services, ProtocolClock& clock)
    : engine_(engine),
      adapters_(adapters),
      hooks_(hooks),
      services_(services),
      clock_(clock),
      started_(clock.monotonic_now()) {}

// The timers point at records that the map is about to free and, through them, at this object, so
// none may stay scheduled.
AdapterAdmin::~AdapterAdmin() {
  for (auto& [client, r] : retries_) engine_.timers().unschedule(r->timer);
}

// Formats into a fixed buffer; text beyond 1023 characters is cut.
void AdapterAdmin::info(int offset, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  print_imsg_text(0, offset, buf);
}

// Returns true for an offset outside 0 to kMaxOffsets - 1, after logging the error. Callers test
// it before they use the offset to look up any engine state.
bool AdapterAdmin::bad_offset(const char* function, int network) {
  if (network >= 0 && network < kMaxOffsets) return false;
  char buf[128];
  std::snprintf(buf, sizeof buf, "2523-074 Adapter offset %d is not valid.\n", network);
  print_error_text(function, 75, network, buf);
  return true;
}

// ---- Enabling and disabling ----------------------------------------------------------

void AdapterAdmin::handle_enable_adapter(int network) {
  if (bad_offset("handle_enable_adapter", network) || !valid(network)) return;
  OffsetScope scope(engine_, network);
  server_state& s = engine_.state_for_update(network);
  info(network, "Request to enable adapter %s.\n", dotted(s.myself.address).c_str());
  if (s.myself.address == UNKNOWN_IP_ADDR) {
    // Nothing local to enable on this network.
    info(network, "Adapter Enable has Failed.\n");
    return;
  }
  // First stage: the adapter is not under control yet. This call only takes control and asks for
  // traffic; it returns without enabling anything, and the outcome is decided by a later call that
  // finds the adapter controlled.
  if (!engine_.adapter_is_controlled(network)) {
    if (engine_.send_receive_is_enabled(network)) {
      // The client adapter table is made from the same list as the own adapters.
      PULSAR_CHECK(adapters_.find_by_address(s.myself.address) != kUnfilled);
      // The module is opened only while send and receive are on. An interface that was configured
      // down comes under control without one, and handle_ifconfig_up opens it later.
      services_.open_module(network);
      const char* ping = std::getenv("HA_NIM_NETMON_PING_LOCAL_ADAPTERS");
      if (!(ping && (std::strcmp(ping, "SAME_INTERFACE_TYPE") == 0 || std::strcmp(ping, "ALL_OTHERS") == 0)))
        services_.reopen_other_local_modules(network);
    }
    engine_.set_adapter_control(network, true);
    // Counting restarts here, so that only messages that arrive after control was taken can prove
    // the adapter in the second stage.
    s.received_messages = 0;
    s.lastNetmonStatus = NMS_UNSET;
    engine_.send_pings();
    s.Tping = now();
    return;
  }
  if (engine_.adapter_is_enabled(network)) {
    info(network, "Attempted to enable an already enabled adapter.\n");
    return;
  }
  // Second stage: a single received message is enough to show that the adapter works. With a count
  // of 0 it stays disabled and the request ends in the failure message below.
  if (s.received_messages > 0) {
    engine_.set_adapter_enabled(network, true);
    services_.reread_interfaces();
    fd_swap_on_enable(engine_, adapters_, network);
    services_.refresh_adapter_information(network);
  }
  if (engine_.adapter_is_enabled(network)) {
    services_.send_config_update();
    s.adapter_state = Hb_Adapter_Up;
    engine_.initialize_state(ReEnabled);
    info(network, "Adapter has been successfully enabled.\n");
  } else {
    info(network, "Adapter Enable has Failed.\n");
  }
}

// Takes an adapter out of its group and clears what the engine keeps about that membership. With
// ipat the address is about to move: the adapter counts as not monitored instead of down, and its
// module is closed. Without ipat only an adapter that was up or unknown becomes down; other states
// are kept.
void AdapterAdmin::disable_adapter(int network, bool ipat) {
  if (bad_offset("disable_adapter", network) || !valid(network)) return;
  OffsetScope scope(engine_, network);
  server_state& s = engine_.state_for_update(network);
  info(network, "Disabling adapter %s.\n", dotted(s.myself.address).c_str());
  if (ipat)
    s.adapter_state = Hb_Adapter_Not_Monitored;
  else if (s.adapter_state == Hb_Adapter_Up || s.adapter_state == Hb_Adapter_Unknown)
    s.adapter_state = Hb_Adapter_Down;
  // Both values are read before anything changes, because the later steps depend on how things
  // stood when the request came.
  const bool enabled = engine_.adapter_is_enabled(network);
  const bool refresh = services_.refresh_running();
  // The leader is told while the adapter can still send and my_group still holds the members. A
  // last_id of 0 means a group of one, with nobody to tell.
  if (enabled && !refresh && s.my_group.last_id > 0) {
    engine_.notify_leader_of_node_death_3p(s.my_id, false);
    // A serial link needs a moment to carry the message before its module goes.
    if (s.nonIpFlag) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  services_.cancel_disable_timer(s.myself.address);
  if (ipat) services_.close_module(s.myself.address);
  // An adapter that is not enabled may still be controlled, for example while it waits for its
  // first message after an enable request. Control and the two unstable clocks are dropped here;
  // the group and heartbeat state is left as it is.
  if (!enabled) {
    engine_.set_adapter_control(network, false);
    stop_deadline(s.TifUnstableSetNCT);
    stop_deadline(s.Tunstable_quarantine);
    info(network, "Attempted to disable an already disabled adapter.\n");
    return;
  }
  engine_.set_adapter_control(network, false);
  engine_.set_adapter_enabled(network, false);
  s.received_messages = 0;
  // The death notice works on a copy, since the flag is cleared for the notice only and my_group
  // itself is emptied further down.
  auto group = std::make_unique<GSid_array>();
  copy_GSid_array(s.my_group, *group);
  for (int i = 0; i <= group->last_id; ++i) group->id[i].w[1] &= ~kDiedBecauseRemovedFlag;
  if (!GSid_array_is_empty(*group)) hooks_.adapter_notification(network, Hb_Death, *group);
  const timeval t = now();
  // True while the reachability grace period has been started and has not yet run out.
  const bool reach_grace = deadline_running(s.Treach_grace) && !after_time(t, s.Treach_grace, s.Treach_grace_interval);
  // An address move within the grace period keeps the connectivity table and the last stable group
  // as they were. In all other cases the adapter is marked disabled there and the old group is
  // forgotten.
  if (!(ipat && reach_grace)) {
    hooks_.set_disabled_local_adapter_in_nct(network);
    clear_GSid_array(s.last_stable_group);
  }
  stop_deadline(s.TifUnstableSetNCT);
  stop_deadline(s.Tunstable_quarantine);
  // If the node's unstable period is still running, it starts again from now, so that it is
  // measured from the latest adapter loss. During a simulated death, running or postponed, it is
  // left alone.
  auto sd = engine_.simulated_death();
  if (!sd.hbSimDeath && !sd.delaySimDeath && deadline_running(sd.Tnode_unstable) &&
      !after_time(t, sd.Tnode_unstable, engine_.daemonwide().Tnode_unstable_interval))
    sd.Tnode_unstable = t;
  // Within the grace period the pending reachability check is cancelled instead of being run now.
  // Outside it, reachability is computed at once, except during a refresh.
  if (reach_grace)
    stop_deadline(engine_.node_reachability_deadline());
  else if (!refresh)
    hooks_.compute_node_reachability();
  clear_GSid_array(s.my_group);
  clear_GSid_array(s.last_group);
  engine_.disable_heartbeat_info(network);
  // The module's watch of the neighbour ends with the heartbeat: a module left
  // watching would later report that neighbour dead, and the report is acted on
  // whatever the adapter looks like, so a disabled adapter would report a death to a
  // group it has left.
  if (services_.module_is_open(s.myself.address)) services_.stop_monitor(s.myself.address);
  // A retry left scheduled would act for a group that the adapter is no longer in, so the count,
  // the timer and its id are reset together.
  s.death_in_family_retry_cnt = 0;
  engine_.timers().unschedule(s.death_in_family_timer_id);
  s.death_in_family_timer_id = 0;
  // The id goes back to the defined address, so an adapter that held a service address does not
  // rejoin under that one.
  if (s.my_id.w[0] != s.myself.defined) s.my_id.w[0] = s.myself.defined;
  info(network, "Adapter has been successfully disabled.\n");
  if (!refresh) send_connectivity_after_disable();
}

// The other networks tell their groups at once what this node can still reach.
void AdapterAdmin::send_connectivity_after_disable() {
  for (int o = 0; o < kMaxOffsets; ++o) {
    const server_state& s = engine_.state(o);
    // The adapter just disabled drops out here by itself, since it is no longer enabled. Networks
    // whose group is not stable are passed over too.
    if (!s.in_use || !engine_.adapter_is_enabled(o) || s.my_gstatus != Hb_Group_Stable) continue;
    OffsetScope scope(engine_, o);
    // A leader sends for its whole group, and only if there is another member to receive it
    // (last_id above 0); a plain member sends just its own connectivity.
    if (s.i_am_the_leader) {
      if (s.my_group.last_id > 0) {
        pulsar_imsg(579, prog(), static_cast<long>(o));
        hooks_.send_group_connectivity(o);
      }
    } else {
      pulsar_imsg(578, prog(), static_cast<long>(o));
      hooks_.send_node_connectivity(o);
    }
  }
}

void AdapterAdmin::handle_ifconfig_down(int network) {
  if (bad_offset("handle_ifconfig_down", network) || !valid(network)) return;
  server_state& s = engine_.state_for_update(network);
  if (!engine_.send_receive_is_enabled(network)) {
    info(network, "Adapter %s has already been configured down.\n", dotted(s.myself.address).c_str());
    return;
  }
  // This flag outlasts the disable: while it is off, handle_enable_adapter and stop_simulate_death
  // do not open the module again.
  engine_.set_send_receive_enabled(network, false);
  engine_.disable_heartbeat_info(network);
  services_.close_module(s.myself.address);
  info(network, "Adapter %s has been configured down.\n", dotted(s.myself.address).c_str());
  if (engine_.adapter_is_controlled(network)) {
    handle_disable_adapter(network);
    // Still watched, so that it comes back when configured up.
    engine_.set_adapter_control(network, true);
  }
}

void AdapterAdmin::handle_ifconfig_up(int network) {
  if (bad_offset("handle_ifconfig_up", network) || !valid(network)) return;
  server_state& s = engine_.state_for_update(network);
  if (engine_.send_receive_is_enabled(network)) {
    info(network, "Adapter %s has already been configured up.\n", dotted(s.myself.address).c_str());
    return;
  }
  // Only the module comes back here. The adapter itself stays disabled until an enable request
  // finds that messages have arrived.
  engine_.set_send_receive_enabled(network, true);
  info(network, "Adapter %s has been configured up.\n", dotted(s.myself.address).c_str());
  // An adapter without an address, or one missing from the client adapter table, has no module to
  // open.
  if (s.myself.address != UNKNOWN_IP_ADDR && adapters_.find_by_address(s.myself.address) != kUnfilled)
    services_.open_module(network);
}

// ---- Addresses ------------------------------------------------------------------------

void AdapterAdmin::handle_configure_adapter(ClientId client, int network, std::uint32_t address, int retries) {
  // Looked up before the checks because the log line below shows it even for a request that is
  // then refused. That line is logged under offset 0 when the given one is out of range.
  const std::uint32_t own = valid(network) ? engine_.state(network).myself.address : UNKNOWN_IP_ADDR;
  info(network >= 0 && network < kMaxOffsets ? network : 0, "Configuring adapter:  %s -> %s.\n", dotted(own).c_str(),
       dotted(address).c_str());
  auto answer = [&](Hb_Request_Status st) { services_.reply_config_adapter(client, st); };
  if (bad_offset("handle_configure_adapter", network)) return answer(HB_NO_SUCH_NETWORK);
  if (!valid(network) || own == UNKNOWN_IP_ADDR) return answer(HB_ADAPTER_NOT_CONFIG);
  if (engine_.adapter_is_enabled(network)) return answer(HB_ADAPTER_ENABLED);
  server_state& s = engine_.state_for_update(network);
  // A change to a service address has to start from the defined address. With defined address B
  // and current address S1, a request for S2 is refused, while one for B passes; S2 can follow
  // after that.
  if (address != s.myself.defined && s.myself.address != s.myself.defined) return answer(HB_INVALID_SERVICE_ADDRESS);
  if (address == s.myself.address) return answer(HB_SAME_ADDRESS);
  const std::uint32_t own_idx = adapters_.find_by_address(s.myself.address);
  if (own_idx == kUnfilled) return answer(HB_NO_SUCH_NETWORK);

  // The wanted address may belong to another adapter in the table, which has to give it up before
  // this one can take it, so that no two entries share an address.
  const std::uint32_t other_idx = adapters_.find_by_address(address);
  if (other_idx != kUnfilled) {
    int other_offset = -1;
    ccst_node* other = nullptr;
    for (int o = 0; o < kMaxOffsets && other == nullptr; ++o)
      if ((other = engine_.node_by_address(o, address)) != nullptr) other_offset = o;
    // An address of the client adapter table has its node record: both come from the
    // machines list.
    PULSAR_CHECK(other != nullptr);
    if (other_offset != network) {
      GSid_t probe{{address, 0}};
      const bool remote = other->number != engine_.settings().my_node_number;
      if (remote && adapter_is_in_GSid_array(engine_.state(other_offset).my_group, probe)) {
        // Still in use by a member of another network: try again later.
        if (retries >= kConfigureRetries) return answer(HB_INVALID_SERVICE_ADDRESS);
        // An earlier wait of the same client is cancelled first; otherwise the assignment below
        // would free its record while its timer still pointed there. No answer goes out yet: the
        // client gets it when a later try succeeds or is refused.
        client_removed(client);
        auto r = std::make_unique<config_retry>(config_retry{this, client, network, address, retries + 1, 0});
        r->timer = engine_.timers().delta_schedule(handle_config_adap_timer_fct, r.get(), now(), kConfigureRetryDelay);
        retries_[client] = std::move(r);
        return;
      }
      bool changed = false;
      // A true result means that the other adapter could not be moved back, and the request is
      // refused before this adapter's own entry has changed.
      if (engine_.move_address_back_to_boot(address, changed)) return answer(HB_INVALID_SERVICE_ADDRESS);
    } else {
      // An adapter's own defined address cannot be taken from it, as it would have nothing to fall
      // back to.
      if (other->defined == address) return answer(HB_INVALID_SERVICE_ADDRESS);
      // The other adapter of this network gives the service address up.
      const std::uint32_t boot = other->defined;
      adapters_.modify_address(other_idx, boot);
      engine_.set_node_address(network, *other, boot);
      const mon_adapter_entry e = adapters_.retrieve_entry_by_index(other_idx);
      // The new configuration gets a single entry that puts the other adapter at its boot address;
      // last_node is the index of the last entry, so 0 stands for one. If no network is found for
      // the boot address, the requested offset is used.
      config_entry& c = s.my_new_config.node[0];
      std::memset(&c, 0, sizeof c);
      c.defined = c.address = boot;
      std::memcpy(c.type, e.type, sizeof c.type);
      c.adapter = -static_cast<Hb_Adapter_Number>(e.adapter_number);
      int boot_offset = engine_.address_to_network_offset(boot);
      c.network = static_cast<std::int16_t>(boot_offset < kMaxOffsets ? boot_offset : network);
      s.my_new_config.last_node = 0;
    }
  }
  // The table and the node record are changed together, because later lookups go from the address
  // in one to the entry in the other.
  adapters_.modify_address(own_idx, address);
  engine_.set_node_address(network, s.myself, address);
  clear_GSid_array(s.last_stable_group);
  services_.send_config_update();
  answer(HB_REQUEST_SUCCESSFUL);
}

// Runs when a wait is over and tries the request again with its raised retry count. If the client
// has disconnected meanwhile, the request is dropped without any change.
void AdapterAdmin::handle_config_adap_timer_fct(void* par) {
  auto* r = static_cast<config_retry*>(par);
  AdapterAdmin* self = r->admin;
  auto it = self->retries_.find(r->client);
  if (it == self->retries_.end() || it->second.get() != r) return;
  // The record leaves the map before the retry, since handle_configure_adapter may store a new one
  // for the same client. The local owner keeps the old record alive until this function returns.
  std::unique_ptr<config_retry> owned = std::move(it->second);
  self->retries_.erase(it);
  if (!self->services_.client_connected(owned->client)) return;
  self->handle_configure_adapter(owned->client, owned->network, owned->address, owned->retries);
}

// Also called by handle_configure_adapter to clear the way for a new wait. A client with nothing
// waiting is no error.
void AdapterAdmin::client_removed(ClientId client) {
  auto it = retries_.find(client);
  if (it == retries_.end()) return;
  engine_.timers().unschedule(it->second->timer);
  retries_.erase(it);
}

// Puts the adapter back on its defined address. If it is there already, the steps change no
// address but the answer is still success.
void AdapterAdmin::handle_unconfigure_adapter(ClientId client, int network) {
  auto answer = [&](Hb_Request_Status st) { services_.reply_config_adapter(client, st); };
  if (bad_offset("handle_unconfigure_adapter", network)) return answer(HB_NO_SUCH_NETWORK);
  if (!valid(network) || engine_.state(network).myself.address == UNKNOWN_IP_ADDR)
    return answer(HB_ADAPTER_NOT_CONFIG);
  if (engine_.adapter_is_enabled(network)) return answer(HB_ADAPTER_ENABLED);
  server_state& s = engine_.state_for_update(network);
  const std::uint32_t old = s.myself.address;
  const std::uint32_t own_idx = adapters_.find_by_address(old);
  if (own_idx == kUnfilled) return answer(HB_NO_SUCH_NETWORK);
  adapters_.modify_address(own_idx, s.myself.defined);
  // Other entries that still hold the address just given up are only logged; they are not changed,
  // and the request goes on.
  for (std::uint32_t i = 0; i < adapters_.size_of_mon_adapters(); ++i)
    if (i != own_idx && adapters_[i].address == old)
      ccst_printf("handle_unconfigure_adapter", "Multiple adapters with same address: adp %d %d addr 0x%x\n",
                  static_cast<int>(own_idx), static_cast<int>(i), old);
  engine_.set_node_address(network, s.myself, s.myself.defined);
  clear_GSid_array(s.last_stable_group);
  services_.send_config_update();
  answer(HB_REQUEST_SUCCESSFUL);
}

void AdapterAdmin::handle_swap_adapters(ClientId client, int network, std::uint32_t address) {
  auto answer = [&](Hb_Request_Status st) { services_.reply_config_adapter(client, st); };
  if (bad_offset("handle_swap_adapters", network)) return answer(HB_NO_SUCH_NETWORK);
  if (!valid(network) || engine_.state(network).myself.address == UNKNOWN_IP_ADDR)
    return answer(HB_ADAPTER_NOT_CONFIG);
  if (engine_.adapter_is_enabled(network)) return answer(HB_ADAPTER_ENABLED);
  const server_state& s = engine_.state(network);
  const std::uint32_t own_idx = adapters_.find_by_address(s.myself.address);
  const std::uint32_t other_idx = adapters_.find_by_address(address);
  if (own_idx == kUnfilled || other_idx == kUnfilled) return answer(HB_ADAPTER_NOT_CONFIG);
  // Kept from before the swap for the log line below.
  const std::uint32_t own_address = s.myself.address;
  adapters_.swap_adapters(own_idx, other_idx);
  // If the other address is also local, the send and receive settings of the two offsets change
  // places, so that a configured-down adapter stays down after the swap. An address on another
  // node matches no offset and leaves the settings alone.
  for (int o = 0; o < kMaxOffsets; ++o) {
    if (!engine_.state(o).in_use || engine_.state(o).myself.address != address) continue;
    bool mine = engine_.send_receive_is_enabled(network), theirs = engine_.send_receive_is_enabled(o);
    engine_.set_send_receive_enabled(network, theirs);
    engine_.set_send_receive_enabled(o, mine);
    info(network, "Adapter swap:  offset: number (address)  %d: %d (%s) <-> %d: %d (%s).\n", network,
         static_cast<int>(adapters_[own_idx].adapter_number), dotted(own_address).c_str(), o,
         static_cast<int>(adapters_[other_idx].adapter_number), dotted(address).c_str());
    break;
  }
  services_.send_config_update();
  answer(HB_REQUEST_SUCCESSFUL);
}

// Moves a local adapter to a service address without a client's request. A failed lookup or an
// address already in the table returns false after the disable, which leaves the adapter disabled
// but controlled at its old address.
bool AdapterAdmin::fake_boot_to_service(int offset, std::uint32_t service_address) {
  if (bad_offset("fake_boot_to_service", offset) || !valid(offset)) return false;
  server_state& s = engine_.state_for_update(offset);
  if (s.my_group.last_id >= 0)
    disable_adapter(offset, true);
  else
    engine_.set_adapter_enabled(offset, false);
  // disable_adapter gives control up, so it is taken again here for both branches.
  engine_.set_adapter_control(offset, true);
  const std::uint32_t own_idx = adapters_.find_by_address(s.myself.address);
  if (own_idx == kUnfilled) {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, "1.14", TS_MIGRATE_ER, 1, fid, nullptr, {});
    std::string text = "2523-227 Cannot find adapter number for address " + dotted(s.myself.address) +
                       " when trying to force a boot-to-service transition. FFDC id [" + fid + "].\n";
    print_error_text("fake_boot_to_service", 228, offset, text.c_str());
    return false;
  }
  if (adapters_.find_by_address(service_address) != kUnfilled) {
    Hb_FFDC_Id fid;
    print_errlog_fields(__FILE__, __LINE__, "1.14", TS_MIGRATE_ER, 1, fid, nullptr, {});
    std::string text = "2523-228 Address " + dotted(service_address) +
                       " is already in use when trying to force a boot-to-service transition for address " +
                       dotted(s.myself.address) + ". FFDC id [" + fid + "].\n";
    print_error_text("fake_boot_to_service", 229, offset, text.c_str());
    return false;
  }
  // Kept for the log line, because set_node_address replaces it.
  const std::uint32_t boot = s.myself.address;
  adapters_.modify_address(own_idx, service_address);
  engine_.set_node_address(offset, s.myself, service_address);
  handle_enable_adapter(offset);
  pulsar_imsg(759, prog(), static_cast<long>(offset), dotted(boot).c_str(), dotted(service_address).c_str());
  services_.send_config_update();
  return true;
}

// Turns every out-of-range result into kMaxOffsets, so callers have one value to test for not
// found; a result of -1, for instance, becomes kMaxOffsets.
int AdapterAdmin::address_to_network_offset(std::uint32_t address) {
  int o = engine_.address_to_network_offset(address);
  return o < 0 || o > kMaxOffsets ? kMaxOffsets : o;
}

// ---- Simulated death ------------------------------------------------------------------

// The longest of every network's period: long enough for each group to see the node
// leave and, on a network of several nodes, to settle without it.
timeval AdapterAdmin::simulated_death_period() const {
  // Networks that need 20 and 35 seconds give 35; with no network in use the period is 0.
  long longest = 0;
  for (int o = 0; o < kMaxOffsets; ++o) {
    const server_state& s = engine_.state(o);
    if (!s.in_use) continue;
    longest = std::max(longest, simulate_death_seconds(s.Thbeat_send_interval, s.FIBRILLATE, s.all_nodes.last_node));
  }
  return timeval{static_cast<time_t>(longest), 0};
}

bool AdapterAdmin::simulating_death() const { return const_cast<ProtocolEngine&>(engine_).simulated_death().hbSimDeath != 0; }

// Gives whole seconds. With a period of 60, a death that began 25 seconds ago has 35 left, and one
// that began 70 seconds ago has 0 rather than -10. Nothing remains when no death is being
// simulated.
void AdapterAdmin::simulated_death_times(long& period, long& remaining) {
  auto sd = engine_.simulated_death();
  period = static_cast<long>(engine_.daemonwide().Tsimdeath_interval.tv_sec);
  remaining = 0;
  if (!sd.hbSimDeath || !deadline_running(sd.Tsimdeath)) return;
  long elapsed = static_cast<long>(now().tv_sec - sd.Tsimdeath.tv_sec);
  remaining = period - elapsed;
  if (remaining < 0) remaining = 0;
}

// slept_sec is how long the client has already been away, or -1 to ask for no simulated death;
// lower values are ignored. Any accepted request also clears the mark of a lost critical client.
void AdapterAdmin::handle_simulate_death(ClientId, int slept_sec) {
  if (slept_sec < -1) return;
  auto sd = engine_.simulated_death();
  sd.important_client_died = 0;
  const bool stop = slept_sec == -1;
  if (sd.delaySimDeath) {
    // A client that asks for no simulated death (a group daemon restarted
    // with it disabled) while its predecessor's exit left one waiting for a
    // commit or a grace period to end: the node still leaves the membership
    // when they end, as it does when the exit finds nothing under way, but
    // for no time at all. So every node whose critical client went away
    // comes back the same way, whatever the protocol was doing at the time.
    if (stop) {
      // Only the length becomes 0. delaySimDeath stays set, so resume_pending_simulated_death
      // still carries the death out.
      simdeath_length_ = timeval{0, 0};
      engine_.daemonwide().Tsimdeath_interval = simdeath_length_;
    }
    return;
  }
  const timeval period = simulated_death_period();
  // A client that slept through the whole period has nothing left to wait for.
  // Nor has one whose previous incarnation ended before this daemon started:
  // the node's death went with the topology daemon before this one, and the
  // other nodes see it before they take this node's adapters in again (they
  // miss its heartbeats, and a restarted adapter's proclaim has its upstream
  // neighbour report the old member dead), so keeping the node out for the
  // period would only hold a domain's restart up for a minute. Both times are
  // whole seconds: a death counts as earlier only with a second to spare.
  const long running = static_cast<long>(now().tv_sec - started_.tv_sec);
  // For a daemon that has run 5 seconds, a client away for 7 counts as gone before the start,
  // while one away for 6 does not.
  const bool died_before_start = !stop && slept_sec >= running + 2;
  const bool slept_enough = !stop && (period.tv_sec < slept_sec || died_before_start);
  // A period of 60 with 20 seconds slept leaves 40. The difference can be negative only when
  // slept_enough is true, and then it is not used.
  const timeval rest{period.tv_sec - (stop ? 0 : slept_sec), 0};
  // With a death already running, a stop ends it and a shorter sleep restarts its clock with the
  // rest. A client that slept enough changes nothing, and the running death continues.
  if (sd.hbSimDeath) {
    if (stop)
      stop_simulate_death();
    else if (!slept_enough)
      execute_simulate_death(rest, false);
    return;
  }
  // No death is needed, but a node whose membership is stable still sends its new group.
  if (slept_enough) {
    if (sd.nodeMembershipStatus == Hb_Group_Stable) services_.send_node_new_group();
    return;
  }
  if (stop) return;
  execute_simulate_death(rest, false);
}

// Starts a simulated death, postpones it, or restarts the clock of one that is running. The node
// counts as unstable from here on in all three cases.
void AdapterAdmin::execute_simulate_death(timeval for_how_long, bool delayed_flag) {
  auto sd = engine_.simulated_death();
  sd.nodeMembershipStatus = Hb_Group_Unstable;
  // A postponed run keeps the length stored earlier, which handle_simulate_death may have set to 0
  // in the meantime.
  if (!delayed_flag) {
    simdeath_length_ = for_how_long;
    engine_.daemonwide().Tsimdeath_interval = for_how_long;
  }
  bool committing = false;
  for (int o = 0; o < kMaxOffsets; ++o) {
    const server_state& s = engine_.state(o);
    if (s.in_use && engine_.adapter_is_enabled(o) && (s.committing_client || s.committing_leader)) committing = true;
  }
  // Adapters are not pulled out in the middle of a commit, a quiescent state or a grace period.
  // Only the flag is set, and resume_pending_simulated_death tries again later.
  if (services_.in_quiescent_state() || services_.in_grace_period() || committing) {
    sd.delaySimDeath = 1;
    return;
  }
  engine_.disable_heartbeat_info();
  print_imsg_text(0, engine_.current_offset(),
                  ("Started simulating death for " + std::to_string(engine_.daemonwide().Tsimdeath_interval.tv_sec) +
                   " seconds\n")
                      .c_str());
  // The adapters are down already, so only the clock restarts. Going through the loop again would
  // find them disabled and overwrite was_up_before_simulate_death with 0.
  if (sd.hbSimDeath) {
    sd.Tsimdeath = now();
    stop_deadline(sd.Tnode_unstable);
    stop_deadline(sd.Tdefault_node_unstable);
    return;
  }
  for (int o = 0; o < kMaxOffsets; ++o) {
    server_state& s = engine_.state_for_update(o);
    if (!s.in_use) continue;
    if (engine_.adapter_is_enabled(o)) {
      s.was_up_before_simulate_death = 1;
      handle_disable_adapter(o);
      // Disabling drops control, and stop_simulate_death passes over adapters that are not
      // controlled, so it is taken back here.
      engine_.set_adapter_control(o, true);
    } else {
      s.was_up_before_simulate_death = 0;
    }
    if (s.myself.address != UNKNOWN_IP_ADDR) services_.close_module(s.myself.address);
  }
  sd.hbSimDeath = 1;
  sd.Tsimdeath = now();
  // Stopped after the loop, which also covers a Tnode_unstable that disable_adapter restarted
  // while hbSimDeath was still 0.
  stop_deadline(sd.Tnode_unstable);
  stop_deadline(sd.Tdefault_node_unstable);
}

void AdapterAdmin::execute_delayed_simulate_death() { execute_simulate_death(simdeath_length_, true); }

void AdapterAdmin::resume_pending_simulated_death() {
  auto sd = engine_.simulated_death();
  if (!sd.delaySimDeath) return;
  // Cleared before the call, because execute_simulate_death sets it again if something is still
  // under way; clearing it afterwards would lose that.
  sd.delaySimDeath = 0;
  execute_delayed_simulate_death();
}

// Ends the death and lets the adapters come back. Modules are reopened here, but enabling is left
// to later enable requests.
void AdapterAdmin::stop_simulate_death() {
  auto sd = engine_.simulated_death();
  stop_deadline(sd.Tsimdeath);
  sd.hbSimDeath = 0;
  // The return is marked only if the membership is still unstable.
  if (sd.nodeMembershipStatus == Hb_Group_Unstable) sd.backFromSimDeath = 1;
  stop_deadline(sd.Tnode_unstable);
  // From here the node waits on the default unstable clock, and the ordinary one is stopped.
  sd.Tdefault_node_unstable = now();
  print_imsg_text(0, engine_.current_offset(), "Finished simulating death\n");
  for (int o = 0; o < kMaxOffsets; ++o) {
    server_state& s = engine_.state_for_update(o);
    if (!s.in_use || s.myself.address == UNKNOWN_IP_ADDR || !engine_.adapter_is_controlled(o) ||
        !engine_.send_receive_is_enabled(o))
      continue;
    // An adapter that is already enabled has its unstable clocks restarted if its group is
    // unstable, so that time spent in the simulated death does not count.
    if (engine_.adapter_is_enabled(o)) {
      if (s.my_gstatus == Hb_Group_Unstable) s.Tunstable = s.TifUnstableSetNCT = now();
    } else {
      services_.open_module(o);
    }
  }
}

void AdapterAdmin::critical_client_lost() {
  execute_simulate_death();
  // Set even when the death was postponed; it stays until a client reports through
  // handle_simulate_death.
  engine_.simulated_death().important_client_died = 1;
}
