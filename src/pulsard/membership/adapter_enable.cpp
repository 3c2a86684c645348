// The protocol side of enabling and disabling a local adapter. The services layer
// runs its fuller handlers through the hooks and falls back on these.
#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"

// A true return from the hook means it handled the request itself, so the protocol steps below run
// only when it returns false.
void ProtocolEngine::handle_enable_adapter(int offset) {
  if (hooks_->handle_enable_adapter(offset)) return;
  enable_adapter_protocol(offset);
}

void ProtocolEngine::handle_disable_adapter(int offset) {
  if (hooks_->handle_disable_adapter(offset)) return;
  disable_adapter_protocol(offset);
}

// Brings back an adapter that is under control but not enabled. A disable clears adapter_control,
// so an up report after it is ignored until a new enable request sets the flag again.
void ProtocolEngine::adapter_reported_up(int offset) {
  EngineScope scope(*this);
  if (offset < 0 || offset >= static_cast<int>(offsets_in_use) || !am_group[offset].in_use) return;
  if (!adapter_control[offset]) return;
  const int saved = CurAdap;
  CurAdap = offset;
  server_state& s = cur();
  s.adapter_state = Hb_Adapter_Up;
  if (!adapter_enabled[offset]) {
    info(691, "Kdw adapter returned to service, enabling adapter.\n");
    // enable_adapter_protocol enables a controlled adapter only when received_messages is above 0,
    // so one message is recorded by hand here. Left at 0, the call below would end in the failure
    // branch.
    s.received_messages = 1;
    handle_enable_adapter(offset);
  }
  CurAdap = saved;
}

// Enabling takes two calls. The first finds adapter_control 0, sets it, clears the message count
// and pings. A later call sets adapter_enabled only if something has arrived since: a count of 3
// enables the adapter, a count of 0 logs the failure and changes nothing.
void ProtocolEngine::enable_adapter_protocol(int offset) {
  EngineScope scope(*this);
  if (offset < 0 || offset >= kMaxOffsets) return;
  const int saved = CurAdap;
  CurAdap = offset;
  server_state& s = cur();
  info(0, "Request to enable adapter %s.\n", address_text(s.myself.address).c_str());
  if (!adapter_control[offset]) {
    if (send_receive_enabled[offset]) modules_->reopen_module(offset);
    adapter_control[offset] = 1;
    // The count is cleared before the pings go out, so messages from before this request cannot
    // satisfy the next call.
    s.received_messages = 0;
    s.lastNetmonStatus = NMS_UNSET;
    send_pings();
    s.Tping = now();
  } else if (adapter_enabled[offset]) {
    info(0, "Attempted to enable an already enabled adapter.\n");
  } else if (s.received_messages > 0) {
    adapter_enabled[offset] = 1;
    if (interfaces_ != nullptr) interfaces_->reread();
    s.adapter_state = Hb_Adapter_Up;
    initialize_state(ReEnabled);
    info(0, "Adapter has been successfully enabled.\n");
  } else {
    info(0, "Adapter Enable has Failed.\n");
  }
  CurAdap = saved;
}

void ProtocolEngine::disable_adapter_protocol(int offset) {
  EngineScope scope(*this);
  if (offset < 0 || offset >= kMaxOffsets) {
    report("disable_adapter", 75, "2523-074 Adapter offset %d is not valid.\n", offset);
    return;
  }
  const int saved = CurAdap;
  CurAdap = offset;
  server_state& s = cur();
  info(0, "Disabling adapter %s.\n", address_text(s.myself.address).c_str());
  if (s.adapter_state == Hb_Adapter_Up || s.adapter_state == Hb_Adapter_Unknown) s.adapter_state = Hb_Adapter_Down;
  // The leader is told while the old group and leader are still in place. A last_id of 0 is a
  // group of one, with nobody to tell.
  if (adapter_enabled[offset] && !hooks_->is_in_quiescent_state() && s.my_group.last_id > 0)
    notify_leader_of_node_death_3p(s.my_id, false);
  modules_->cancel_disable_timer(s.myself.address);
  if (adapter_enabled[offset]) {
    adapter_control[offset] = adapter_enabled[offset] = 0;
    s.received_messages = 0;
    // The death notice needs the members before my_group is cleared below, and it strips a flag
    // bit from each id, so it works on a copy.
    auto detail = std::make_unique<GSid_array>();
    copy_GSid_array(s.my_group, *detail);
    for (int i = 0; i <= detail->last_id; ++i) detail->id[i].w[1] &= ~kDiedBecauseRemovedFlag;
    if (!GSid_array_is_empty(*detail)) hooks_->adapter_notification(offset, Hb_Death, *detail);
    hooks_->set_disabled_local_adapter_in_nct(offset);
    clear_GSid_array(s.last_stable_group);
    stop_deadline(s.TifUnstableSetNCT);
    stop_deadline(s.Tunstable_quarantine);
    // A node-unstable period that has not run out starts again from now. With an interval of 30 s
    // begun 20 s ago, it ends 30 s from now instead of 10.
    const timeval t = now();
    if (!hbSimDeath && !delaySimDeath && deadline_running(Tnode_unstable) &&
        !after_time(t, Tnode_unstable, dw.Tnode_unstable_interval))
      Tnode_unstable = t;
    if (deadline_running(s.Treach_grace) && !after_time(t, s.Treach_grace, s.Treach_grace_interval))
      stop_deadline(Tnodereachability);
    else if (!hooks_->is_in_quiescent_state())
      hooks_->compute_node_reachability();
    clear_GSid_array(s.my_group);
    clear_GSid_array(s.last_group);
    disable_heartbeat_info(offset);
    if (modules_->is_open(s.myself.address)) modules_->stop_monitor(s.myself.address);
    s.death_in_family_retry_cnt = 0;
    daemon_timer_p->unschedule(s.death_in_family_timer_id);
    s.death_in_family_timer_id = 0;
    if (s.my_id.w[0] != s.myself.defined) s.my_id.w[0] = s.myself.defined;
    info(0, "Adapter has been successfully disabled.\n");
  } else {
    // An adapter between the two enable calls also lands here: withdrawing control cancels the
    // pending enable.
    adapter_control[offset] = 0;
    stop_deadline(s.TifUnstableSetNCT);
    stop_deadline(s.Tunstable_quarantine);
    info(0, "Attempted to disable an already disabled adapter.\n");
  }
  CurAdap = saved;
}
