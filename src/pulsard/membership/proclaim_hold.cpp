// Proclaims held for a moment before a leader answers them.
//
// Leaders that form at the same time proclaim in the same round. A leader that
// joined the first higher group it heard would often join one that is itself
// about to join a higher group, and the two groups then merge in a further round
// several seconds later. So a leader that may join holds each proclaim from a
// higher group for a short while and then answers the highest one it heard; the
// others are handled after it, as they would be while it waits for its join. A
// proclaim from the highest configured adapter is answered at once: nothing can
// outrank it. A join request answers the held proclaims first, so the leader is
// as busy for it as it would have been without the hold.
#include <algorithm>

#include "pulsard/membership/id_text.h"
#include "pulsard/membership/protocol_engine.h"
#include "pulsard/protocol/member_order.h"

bool ProtocolEngine::outranks_every_configured_adapter(const GSgid_t& gid) {
  const server_state& s = cur();
  const std::uint32_t top = member_defined_addr(gid.w[0]);
  if (top == UNKNOWN_IP_ADDR) return false;
  for (int i = 0; i <= s.proclaim_list.last_id; ++i)
    if (member_compare_addresses(s.proclaim_list.id[i].w[0], top) > 0) return false;
  return true;
}

bool ProtocolEngine::hold_proclaim(const GSid_t& other_id, const GSgid_t& other_gid, const ccst_node* proclaimer,
                                   version msgvers) {
  const timeval& window = settings_.proclaim_hold;
  if (window.tv_sec <= 0 && window.tv_usec <= 0) return false;
  server_state& s = cur();
  const int o = CurAdap;
  // Only a proclaim that this leader would answer with a join waits.
  if (!s.i_am_the_leader || s.waiting || s.committing_leader || s.committing_client ||
      deadline_running(s.Tjoin_batch) || other_id == s.my_id || !member_higher_priority(other_gid, s.my_gid))
    return false;
  std::vector<held_proclaim>& held = held_proclaims_[o];
  if (held.size() >= kMaxHeldProclaims) {
    answer_held_proclaims(o);
    return false;
  }
  if (held.empty()) proclaim_hold_end_[o] = add_time(now(), window);
  held.push_back(held_proclaim{other_id, other_gid, proclaimer != nullptr, proclaimer ? *proclaimer : ccst_node{},
                               msgvers});
  trace("hold_proclaim", "Holding the proclaim of group %s (%zu held).\n", gsid_text(other_gid).c_str(),
        held.size());
  if (outranks_every_configured_adapter(other_gid)) answer_held_proclaims(o);
  return true;
}

void ProtocolEngine::answer_held_proclaims(int offset) {
  if (!valid_offset(offset) || held_proclaims_[offset].empty()) return;
  std::vector<held_proclaim> held = std::move(held_proclaims_[offset]);
  held_proclaims_[offset].clear();
  const int saved = CurAdap;
  CurAdap = offset;
  server_state& s = am_group[offset];
  // A round that began meanwhile (a proposal accepted, a commit run) drops them, as
  // the dispatcher drops proclaims then.
  if (adapter_enabled[offset] && !s.committing_client && !s.committing_leader) {
    std::stable_sort(held.begin(), held.end(), [](const held_proclaim& a, const held_proclaim& b) {
      return member_higher_priority(a.gid, b.gid);
    });
    trace("answer_held_proclaims", "Answering %zu held proclaims, the highest from group %s.\n", held.size(),
          gsid_text(held.front().gid).c_str());
    const round_mark before = mark_round(s);
    for (const held_proclaim& h : held) handle_proclaim(h.id, h.gid, h.has_node ? &h.node : nullptr, h.vers);
    if (round_differs(before, mark_round(s))) round_moved_ = true;
  }
  CurAdap = saved;
}

void ProtocolEngine::answer_due_proclaims() {
  const timeval t = now();
  for (int o = 0; o < kMaxOffsets; ++o)
    if (!held_proclaims_[o].empty() && !sooner(t, proclaim_hold_end_[o])) answer_held_proclaims(o);
}

bool ProtocolEngine::proclaim_hold_end(timeval& end) const {
  bool any = false;
  for (int o = 0; o < kMaxOffsets; ++o) {
    if (held_proclaims_[o].empty()) continue;
    if (!any || sooner(proclaim_hold_end_[o], end)) end = proclaim_hold_end_[o];
    any = true;
  }
  return any;
}
