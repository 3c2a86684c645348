/*
 * Keeps this daemon a member of the peer group and turns the group's notifications into the up and
 * down state of the peer nodes. do_init connects to the group daemon, puts its descriptor into the
 * read select and asks to join; from then on dispatch_gs runs the callbacks, which vote on
 * proposals and apply their outcome. Membership changes end in mark_up or take_down, which update
 * the node table, the up count and the peer links. gsi_state holds the token, the provider id and
 * the active level; a provider id of 0 means that the daemon's own join is not yet approved, and
 * several callbacks choose their path by it. Steps that can fail for a while are tried again
 * through sched_action.
 */
#include "tavd/gsi/gsi.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "proto/peer_grp/peer_grp_rc.h"
#include "dae/dae.h"
#include "tavd/alloc/misc.h"
#include "tavd/base/tavd_exit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/core/counters.h"
#include "tavd/core/dispatch.h"
#include "tavd/core/services.h"
#include "tavd/core/tavd_state.h"
#include "tavd/core/trace_points.h"
#include "tavd/ctrl/ctrl.h"
#include "tavd/env/env.h"
#include "tavd/env/function_level.h"
#include "tavd/log/log.h"
#include "tavd/peer/peer_channel.h"
#include "tavd/peer/peer_links.h"
#include "tavd/response/response.h"
#include "tavd/sched/sched.h"

gsi_state_t gsi_state;
gsi_hooks_t gsi_hooks;

namespace {

constexpr double kInitRetry = 5.0;
constexpr double kJoinRetry = 15.0;
constexpr double kStandAloneResponsiveness = 120.0;

constexpr double kChangeStateRetry = 15.0;
constexpr std::size_t kMaxStateValue = 256;

// g_join points to g_attrs, so both have static storage and the request stays whole after do_join
// returns.
peer_grp_group_attributes_t g_attrs;
peer_grp_join_request_t g_join;

// The state value this daemon proposed, while its outcome is awaited.
struct {
  // A copy of the caller's bytes, kept so that a retry after a collision can propose the same
  // value again.
  std::string value;
  bool waiting = false;
  int attempts = 0;
} g_proposal;

// A notification that does not fit (another type, another membership's token,
// a missing list, an unexpected delayed error) is this node's own group
// daemon and this daemon disagreeing about the group: the daemon stops through
// its assertion report and is started again afresh, rather than go on with a
// membership it never got. What a peer sends never reaches here unchecked:
// the group daemon takes it apart.
[[noreturn]] void unexpected(const char* file, int line, const char* what, long a = 0, long b = 0) {
  log_assert(file, line, TAVD_FILE_VERSION, a, b, what);
}
#define GSI_UNEXPECTED(...) unexpected(tavd_source_name(__FILE__), __LINE__, __VA_ARGS__)

// The hook, when set, takes the place of the library call and gets the same arguments except for
// the leave information, which is passed as null.
int vote(peer_grp_token_t token, int value, const peer_grp_state_t* state, int default_vote) {
  if (gsi_hooks.vote) return gsi_hooks.vote(token, value, state, default_vote);
  return peer_grp_vote(token, value, state, nullptr, default_vote);
}

// A failed vote is logged and the daemon goes on; other failed group calls here stop it.
void voted(int rc) {
  if (rc != 0) log_err(LOG_DEST_STDERR, TAVD_HERE, 137, rc, 0, "peer_grp_vote");
}

// The conversion to 16 bits turns a node number of -1 into 0xFFFF, so a test for -1 has to read
// the provider's own field, as parse_failure_leave does.
std::uint16_t node_of(const peer_grp_provider_t& p) { return static_cast<std::uint16_t>(p._gs_node_number); }

bool known_node(std::uint16_t node) { return peer_entry(DOMAIN_PEER, node) != nullptr; }

// Declared ahead because do_init and do_init_action refer to each other.
void do_join_action(std::uintptr_t, std::uintptr_t);
void do_init(int retry);

// Passes 1 so that do_init knows it runs from the scheduler and not from start-up.
void do_init_action(std::uintptr_t, std::uintptr_t) { do_init(1); }

// Only asks for membership: the answer comes later through gsi_approve_cb, gsi_reject_cb or
// gsi_error_cb, and the last two may schedule another call. Both structures are filled anew each
// time, so nothing of an earlier attempt remains.
void do_join() {
  count(CNT_GS_JOIN);
  ++gsi_state.join_attempt_number;
  g_attrs = peer_grp_group_attributes_t{};
  g_attrs.gs_version = 0;
  g_attrs.gs_sizeof_group_attributes = 44;
  g_attrs.gs_client_version = 0;
  g_attrs.gs_batch_control = PEER_GRP_BATCH_BOTH;
  g_attrs.gs_num_phases = PEER_GRP_N_PHASE;
  g_attrs.gs_source_reflection_num_phases = 1;
  g_attrs.gs_group_default_vote = PEER_GRP_VOTE_REJECT;
  g_attrs.gs_merge_control = PEER_GRP_DONTCARE_MERGE;
  g_attrs.gs_time_limit = 60;
  g_attrs.gs_source_reflection_time_limit = 30;
  g_attrs.gs_group_name = peer_group_name.c_str();
  g_attrs.gs_source_group_name = nullptr;
  g_attrs.gs_merge_default_vote = PEER_GRP_VOTE_APPROVE;
  g_join = peer_grp_join_request_t{};
  g_join.gs_group_attributes = &g_attrs;
  // The instance number carries the function level. Other members read it back in mark_up, and
  // parse_join_approve expects to find the same number in this daemon's own approved join.
  g_join.gs_provider_instance = static_cast<std::int16_t>(tavd_function_level());
  g_join.gs_provider_local_name = peer_group_name.c_str();
  g_join.gs_n_phase_protocol_callback = gsi_nphase_cb;
  g_join.gs_protocol_approved_callback = gsi_approve_cb;
  g_join.gs_protocol_rejected_callback = gsi_reject_cb;
  g_join.gs_announcement_callback = gsi_announce_cb;
  g_join.gs_merge_callback = [](const peer_grp_merge_notification_t*) {
    tavd_trace(TRC_GSI, 0, 90, "gsi: merge notification\n");
  };
  int rc = peer_grp_join(&gsi_state.peer_group_ID, &g_join);
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "peer_grp_join");
  tavd_trace(TRC_GSI, 0, 1, "gsi: Requested join to peer group, attempt number %d\n", gsi_state.join_attempt_number);
}

void do_join_action(std::uintptr_t, std::uintptr_t) { do_join(); }

void do_change_state_action(std::uintptr_t, std::uintptr_t) { do_change_state(); }

// Both outcomes of a state value change come here, also for a value another member proposed; with
// nothing waiting the call has no effect.
void proposal_ended(bool approved) {
  if (!g_proposal.waiting) return;
  g_proposal.waiting = false;
  tavd_trace(TRC_GSI, 0, 13, "gsi: own state value proposal %s after %d attempts\n", approved ? "approved" : "rejected",
             g_proposal.attempts);
}

// Sets the version and the level derived from it together, so that active_dfl always matches
// norq_active_version.
void set_version(std::uint32_t quick) {
  gsi_state.norq_active_version = quick;
  gsi_state.active_dfl = gsi_dfl_of_version(quick);
}

// retry is 0 for the first attempt at start-up and 1 for a scheduled one. A scheduled attempt also
// refreshes the utilization figures and announces the version through the hook.
void do_init(int retry) {
  count(CNT_GS_INIT);
  if (retry) get_utilization_stats();
  peer_grp_responsiveness_t resp{};
  resp.gs_responsiveness_type = 1;
  resp.gs_responsiveness_interval = 120;
  resp.gs_responsiveness_response_time_limit = 120;
  int fd = -1;
  int rc = peer_grp_setup(15, 8, &fd, 0, &resp, nullptr, gsi_responsiveness_cb, gsi_error_cb,
                          [](const peer_grp_query_notification_t*) {
                            tavd_trace(TRC_GSI, 0, 90, "gsi: query notification\n");
                          },
                          gsi_domain_control_cb);
  // These three codes mean that the group daemon cannot be reached yet, so the attempt is repeated
  // after 5 seconds. Any other failure ends the daemon below.
  if (rc == PEER_GRP_SOCK_CREATE_FAILED || rc == PEER_GRP_SOCK_INIT_FAILED || rc == PEER_GRP_CONNECT_FAILED) {
    tavd_trace(TRC_GSI, 0, 2, "gsi: group daemon not reachable (%d), again in 5 s\n", rc);
    sched_action(do_init_action, 0, kInitRetry);
    return;
  }
  if (rc != 0) log_assert_exit_x(TAVD_HERE, 0, rc, 0, "peer_grp_init");
  tavd_flags |= TAVD_F_GS_CONNECTED;
  gsi_state.gs_fd = fd;
  // From here on, input on the descriptor leads to dispatch_gs, which runs the callbacks given to
  // peer_grp_setup and peer_grp_join.
  add_read_select(fd, dispatch_gs, static_cast<std::uintptr_t>(fd));
  tavd_trace(TRC_GSI, 0, 3, "gsi: Initialized GS, sock=%d\n", fd);
  peer_grp_norq_version_t v{};
  // When the version cannot be read, the version and level stay as they were and the join goes
  // ahead all the same; gsi_domain_control_cb can raise them later.
  if (peer_grp_get_norq_active_version(&v) == 0) {
    tavd_trace(TRC_GSI, 0, 4, "gsi: NORQ Active Version, v=%d r=%d m=%d f=%d vrmf=0x%08x\n", v.version, v.release,
               v.modification, v.fix, v.quick_version);
    set_version(v.quick_version);
    if (retry && gsi_hooks.version_notice) gsi_hooks.version_notice();
  }
  do_join();
}

// A node of the group is up with its instance as its function level.
void mark_up(std::uint16_t node, std::int16_t instance) {
  dcfg_entry* e = peer_entry(DOMAIN_PEER, node);
  if (!e) return;
  // Counted on the change from down to up only, so a second notice for the same node does not
  // count it twice.
  if (!(e->status & PN_UP)) ++peer_up_count[DOMAIN_PEER];
  e->status = static_cast<std::uint16_t>((e->status | PN_UP) & ~PN_LEFT);
  e->func_level = static_cast<std::uint16_t>(instance);
  // For example, a member that joined with instance 10 is marked as back level, and one with
  // instance 11 has the mark removed.
  if (e->func_level <= 10) e->status |= PN_BACK_LEVEL;
  else e->status = static_cast<std::uint16_t>(e->status & ~PN_BACK_LEVEL);
  // Called last, so the hook finds the new status, level and up count in place.
  if (pci_hooks.node_status) pci_hooks.node_status(DOMAIN_PEER, node);
  tavd_trace(TRC_GSI, 0, 5, "gsi: node %u up, function level %d\n", node, instance);
}

// Members that left or stopped responding: down, and what was sent to them ends.
void take_down(const std::vector<std::uint16_t>& nodes) {
  // Two passes: every node is marked down first, and only then are links closed and recovery
  // started. What runs in the second pass therefore sees none of the departed nodes as still up.
  std::vector<std::uint16_t> left;
  for (std::uint16_t node : nodes) {
    dcfg_entry* e = peer_entry(DOMAIN_PEER, node);
    // Unknown nodes are passed over, and so is this node, whose own failure is dealt with in
    // gsi_announce_cb.
    if (!e || node == static_cast<std::uint16_t>(node_number_SR)) continue;
    if (e->status & PN_UP) {
      e->status = static_cast<std::uint16_t>((e->status & ~PN_UP) | PN_LEFT);
      --peer_up_count[DOMAIN_PEER];
      if (pci_hooks.node_status) pci_hooks.node_status(DOMAIN_PEER, node);
      left.push_back(node);
    } else {
      // The node was down already, so there is nothing to count or recover. This happens when a
      // node first announced as not responding is later removed by a failure leave; PN_LEFT, set
      // the first time, is cleared now.
      e->status = static_cast<std::uint16_t>(e->status & ~PN_LEFT);
    }
  }
  for (std::uint16_t node : left) {
    dcfg_entry* e = peer_entry(DOMAIN_PEER, node);
    peer_link* l = find_peer_link(DOMAIN_PEER, node);
    tavd_trace(TRC_GSI, 0, 6, "gsi: node %u down, %u fragments outstanding\n", node, l ? l->outstanding : 0u);
    // With nothing outstanding, recovery can start at once. Otherwise PN_RECOVERY is set before
    // the fragments are failed, so whatever runs from pci_fail_outstanding already finds the mark.
    if (!l || l->outstanding == 0) {
      if (gsi_hooks.peer_recovery) gsi_hooks.peer_recovery(node);
    } else {
      e->status |= PN_RECOVERY;
      pci_fail_outstanding(DOMAIN_PEER, node);
    }
    pci_close_peer_conn(DOMAIN_PEER, node);
  }
  // Runs once after all nodes are handled, even when none of them changed state.
  mcp_complete_response_queue();
}

// A notification belongs to this daemon when it carries the token that peer_grp_join stored.
bool mine(peer_grp_token_t token) { return token == gsi_state.peer_group_ID; }

// Serves two cases. For this daemon's own join it takes the full list of current members and the
// group state; for another node's join it takes just the members that changed.
void parse_join_approve(const peer_grp_proposal_info_t* p) {
  // Read once at the start, because the provider id is set further down and a later test would
  // take the own join for somebody else's.
  bool own = gsi_state.tavd_provider_ID == 0;
  const peer_grp_membership_t* members;
  if (own) {
    if (node_of(p->gs_proposed_by) != static_cast<std::uint16_t>(node_number_SR) ||
        p->gs_proposed_by._gs_instance_number != static_cast<std::int16_t>(tavd_function_level()))
      GSI_UNEXPECTED("parse_join_approve_notify: proposer", node_of(p->gs_proposed_by),
                     p->gs_proposed_by._gs_instance_number);
    // GSI_UNEXPECTED does not return, so the state value can be read without another test when it
    // is stored below.
    if (!p->gs_current_state_value || p->gs_current_state_value->gs_length == 0)
      GSI_UNEXPECTED("parse_join_approve_notify: group state");
    members = p->gs_current_providers;
  } else {
    members = p->gs_changing_providers;
  }
  if (!(p->gs_whats_changed & PEER_GRP_UPDATED_MEMBERSHIP) || !members)
    GSI_UNEXPECTED("parse_join_approve_notify: membership", p->gs_whats_changed, members ? 1 : 0);
  if (own) {
    gsi_state.tavd_provider_ID = peer_grp_provider_id(p->gs_proposed_by);
    gsi_state.cur_group_state.assign(p->gs_current_state_value->gs_state, p->gs_current_state_value->gs_length);
  }
  std::vector<std::uint16_t> joined;
  for (unsigned i = 0; i < members->gs_count; ++i) {
    std::uint16_t node = node_of(members->gs_providers[i]);
    if (!known_node(node)) {
      // A member this daemon's peer-domain table does not know: the table is
      // not that of the group's domain; leave it on the next dispatch.
      tavd_trace(TRC_GSI, 0, 7, "gsi: member on node %u is not in the peer-domain table\n", node);
      // dispatch_gs tests this flag after peer_grp_dispatch and quits the group when it is clear.
      // Returning here also skips TAVD_F_JOINED and the joined hooks.
      tavd_flags &= ~TAVD_F_PEER_DOMAIN;
      return;
    }
    // The own node is in the list at its own join, but it has no peer state to raise.
    if (node == static_cast<std::uint16_t>(node_number_SR)) continue;
    mark_up(node, members->gs_providers[i]._gs_instance_number);
    joined.push_back(node);
  }
  // Set after the members are marked up, so what starts here finds the peers' state and levels
  // filled in.
  if (own) {
    tavd_flags |= TAVD_F_JOINED;
    if (tavd_services.tav_check_locks) tavd_services.tav_check_locks(-1, 1);
    pci_init_prm_SR();
  }
  // Another node's join sends it the registrations; at this daemon's own join
  // the members already serve theirs. Before anything, the messaging takes the
  // joined nodes' addresses (pci_peer_node_joined says why).
  if (!own && !joined.empty()) pci_peer_node_joined();
  // The hook runs per node, after all joined nodes are up and the messaging knows their addresses.
  if (!own && gsi_hooks.node_joined)
    for (std::uint16_t node : joined) gsi_hooks.node_joined(node);
}

// Handles leaves that the group itself proposes, which carry -1 as the proposer's node number. A
// leave proposed by a real provider is logged and changes nothing.
void parse_failure_leave(const peer_grp_proposal_info_t* p) {
  if (p->gs_proposed_by._gs_node_number != -1) {
    log_err(LOG_DEST_STDERR, TAVD_HERE, 137, peer_grp_provider_id(p->gs_proposed_by), 0, "failure leave");
    return;
  }
  if (!(p->gs_whats_changed & PEER_GRP_UPDATED_MEMBERSHIP) || !p->gs_changing_providers)
    GSI_UNEXPECTED("parse_failure_leave_notify: membership", p->gs_whats_changed, p->gs_changing_providers ? 1 : 0);
  // Only logged, since the leave codes are not used; the nodes to take down come from the list of
  // changing providers.
  if (p->gs_leave_info && p->gs_leave_info->gs_count != p->gs_changing_providers->gs_count)
    log_err(LOG_DEST_STDERR, TAVD_HERE, 137, static_cast<int>(p->gs_leave_info->gs_count),
            static_cast<int>(p->gs_changing_providers->gs_count), "leave codes");
  std::vector<std::uint16_t> nodes;
  for (unsigned i = 0; i < p->gs_changing_providers->gs_count; ++i)
    nodes.push_back(node_of(p->gs_changing_providers->gs_providers[i]));
  take_down(nodes);
}

// Does the periodic work of gsi_responsiveness_cb once there is no group daemon to call that, and
// schedules itself again every 120 seconds.
void stand_alone_responsiveness(std::uintptr_t, std::uintptr_t) {
  count(CNT_GS_RESP_CB);
  get_utilization_stats();
  log_test_default();
  if (tavd_services.shm_chk_shm_segs) tavd_services.shm_chk_shm_segs();
  sched_action(stand_alone_responsiveness, 0, kStandAloneResponsiveness);
}

}  // namespace

// Maps the group daemon's active version to a function level. For example, 0x2030305 gives 11,
// 0x2030304 and 0x2030300 give 10, and 0x20302ff gives 3.
std::uint16_t gsi_dfl_of_version(std::uint32_t v) {
  if (v > 0x2030304u) return 11;
  if (v >= 0x2030300u) return 10;
  return 3;
}

// Builds the first state value of a new group: 1 in bytes 0 and 1, four node digits from byte 4,
// the version text from byte 9, and zero elsewhere. gsi_status_group_state reads the same offsets,
// so the two must change together.
std::string gsi_group_state(int node_number, const std::string& cdb_version) {
  std::string s(kGroupStateSize, '\0');
  s[0] = 1;
  s[1] = 1;
  char pinst[8];
  // Always four digits for a node number from 0 up: node 7 gives 0007, and node 12345 is reduced
  // to 2345.
  std::snprintf(pinst, sizeof pinst, "%0*d", 4, node_number % 10000);
  std::memcpy(&s[4], pinst, 4);
  // At most 31 bytes are copied, so the text ends by byte 39; a version of 40 characters loses its
  // last 9.
  std::size_t n = cdb_version.size() < 31 ? cdb_version.size() : 31;
  std::memcpy(&s[9], cdb_version.data(), n);
  return s;
}

void gsi_init_cohort() { do_init(0); }

// Runs when the group descriptor is readable, and also carries out a departure from the peer
// domain that was decided elsewhere.
void dispatch_gs(std::uintptr_t) {
  int rc = peer_grp_dispatch(PEER_GRP_NONBLOCKING);
  // The group daemon gone: the daemon stops (exit code 0) and its controller
  // starts it again with the group daemon that follows.
  if (rc == PEER_GRP_DISPATCH_CONNECTION_LOST) log_assert_exit_x(TAVD_HERE, 0, rc, 0, "dispatch_gs");
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "peer_grp_dispatch");
  // Tested after the dispatch, because a callback run by it may have cleared the flag.
  if (tavd_flags & TAVD_F_PEER_DOMAIN) return;
  tavd_trace(TRC_GSI, 0, 8, "gsi: Quit GS, sock=%d\n", gsi_state.gs_fd);
  // Removed from the read select while gs_fd still holds the number; it becomes -1 only after the
  // quit.
  if (gsi_state.gs_fd >= 0 && in_read_select(gsi_state.gs_fd)) free_read_select(gsi_state.gs_fd);
  peer_grp_quit();
  gsi_state.gs_fd = -1;
  tavd_flags &= ~(TAVD_F_GS_CONNECTED | TAVD_F_JOINED);
  get_utilization_stats();
  // The group daemon makes no more responsiveness calls after the quit, so the periodic checks go
  // on from the scheduler.
  sched_action(stand_alone_responsiveness, 0, kStandAloneResponsiveness);
  if (gsi_hooks.quit) gsi_hooks.quit();
}

// Casts this daemon's vote on a running proposal. Nothing is applied here: the membership changes
// when the approval arrives in gsi_approve_cb.
void gsi_nphase_cb(const peer_grp_protocol_notification_t* n) {
  if (n->gs_notification_type != PEER_GRP_N_PHASE_NOTIFICATION || !mine(n->gs_provider_token))
    GSI_UNEXPECTED("nphase_cb", n->gs_notification_type, n->gs_provider_token);
  const peer_grp_proposal_info_t* p = n->gs_proposal;
  if (!p) GSI_UNEXPECTED("nphase_cb: proposal");
  switch (n->gs_protocol_type) {
    case PEER_GRP_JOIN: {
      // Without a provider id this is the daemon's own join.
      if (gsi_state.tavd_provider_ID == 0) {
        get_utilization_stats();
        const peer_grp_state_t* cur = p->gs_current_state_value;
        // A first byte other than 0 means that the group already has a state, as gsi_group_state
        // always writes 1 there. Otherwise this daemon is to supply the first state and sends it
        // along with its vote.
        if (cur && cur->gs_length && cur->gs_state[0] != 0) {
          voted(vote(n->gs_provider_token, PEER_GRP_VOTE_APPROVE, nullptr, PEER_GRP_NULL_VOTE));
        } else {
          const char* ver = cdb_version_text();
          std::string st = gsi_group_state(node_number_SR, ver ? ver : "");
          // sv points into st, so st has to stay alive until the vote has returned.
          peer_grp_state_t sv{static_cast<unsigned>(st.size()), st.data()};
          voted(vote(n->gs_provider_token, PEER_GRP_VOTE_APPROVE, &sv, PEER_GRP_NULL_VOTE));
        }
        return;
      }
      // Another node is admitted only if the list is present, every joining node is in the peer
      // table and none has fragments outstanding. A node that comes back before its earlier
      // traffic has ended is thus rejected for now; it asks again after 15 seconds.
      bool ok = p->gs_changing_providers != nullptr;
      for (unsigned i = 0; ok && i < p->gs_changing_providers->gs_count; ++i) {
        std::uint16_t node = node_of(p->gs_changing_providers->gs_providers[i]);
        peer_link* l = find_peer_link(DOMAIN_PEER, node);
        if (!known_node(node) || (l && l->outstanding)) ok = false;
      }
      voted(vote(n->gs_provider_token, ok ? PEER_GRP_VOTE_APPROVE : PEER_GRP_VOTE_REJECT, nullptr,
                 PEER_GRP_NULL_VOTE));
      return;
    }
    case PEER_GRP_FAILURE_LEAVE:
      // The node has already failed, so the vote is to approve, and the default vote approves as
      // well.
      voted(vote(n->gs_provider_token, PEER_GRP_VOTE_APPROVE, nullptr, PEER_GRP_VOTE_APPROVE));
      return;
    case PEER_GRP_STATE_VALUE_CHANGE:
      // Nothing of this daemon proposes values; another member's proposal is let through.
      voted(vote(n->gs_provider_token, PEER_GRP_VOTE_APPROVE, nullptr, PEER_GRP_VOTE_APPROVE));
      return;
    default:
      voted(vote(n->gs_provider_token, PEER_GRP_VOTE_REJECT, nullptr, PEER_GRP_NULL_VOTE));
      return;
  }
}

// Applies a proposal the group has accepted. Other protocol types than the three below are
// ignored.
void gsi_approve_cb(const peer_grp_protocol_notification_t* n) {
  if (n->gs_notification_type != PEER_GRP_APPROVED_NOTIFICATION || !mine(n->gs_provider_token))
    GSI_UNEXPECTED("approve_cb", n->gs_notification_type, n->gs_provider_token);
  if (!n->gs_proposal) GSI_UNEXPECTED("approve_cb: proposal");
  if (n->gs_protocol_type == PEER_GRP_JOIN) parse_join_approve(n->gs_proposal);
  else if (n->gs_protocol_type == PEER_GRP_FAILURE_LEAVE) parse_failure_leave(n->gs_proposal);
  else if (n->gs_protocol_type == PEER_GRP_STATE_VALUE_CHANGE) proposal_ended(true);
}

void gsi_reject_cb(const peer_grp_protocol_notification_t* n) {
  if (n->gs_notification_type != PEER_GRP_REJECTED_NOTIFICATION || !mine(n->gs_provider_token))
    GSI_UNEXPECTED("reject_cb", n->gs_notification_type, n->gs_provider_token);
  if (n->gs_protocol_type == PEER_GRP_JOIN) {
    // Just the own join is asked for again; a rejected join of another node changes nothing here,
    // as no state was raised for it during the vote.
    if (gsi_state.tavd_provider_ID == 0) {
      tavd_trace(TRC_GSI, 0, 9, "gsi: own join rejected, again in 15 s\n");
      sched_action(do_join_action, 0, kJoinRetry);
    }
    return;
  }
  if (n->gs_protocol_type == PEER_GRP_STATE_VALUE_CHANGE) {
    tavd_trace(TRC_GSI, 0, 10, "gsi: state value change rejected\n");
    proposal_ended(false);
    return;
  }
  GSI_UNEXPECTED("reject_cb: protocol", n->gs_protocol_type);
}

// Acts on members that ran out of time or did not respond, without waiting for the failure leave
// that may follow. Other announcements are ignored.
void gsi_announce_cb(const peer_grp_announcement_notification_t* n) {
  if (n->gs_notification_type != PEER_GRP_ANNOUNCEMENT_NOTIFICATION || !mine(n->gs_provider_token))
    GSI_UNEXPECTED("announce_cb", n->gs_notification_type, n->gs_provider_token);
  if (!(n->gs_summary_code & (PEER_GRP_TIME_LIMIT_EXCEEDED | PEER_GRP_RESPONSIVENESS_NO_RESPONSE))) return;
  if (!n->gs_announced_providers) GSI_UNEXPECTED("announce_cb: providers");
  std::vector<std::uint16_t> nodes;
  for (unsigned i = 0; i < n->gs_announced_providers->gs_count; ++i) {
    std::uint16_t node = node_of(n->gs_announced_providers->gs_providers[i]);
    if (!known_node(node)) continue;
    // The group regards this very daemon as not responding: it logs that and exits, whatever other
    // nodes are in the list.
    if (node == static_cast<std::uint16_t>(node_number_SR)) {
      log_entry(TAVD_EL_NOT_RESPONDING, TAVD_HERE, {});
      tavd_exit(1);
    }
    log_err(LOG_DEST_STDERR, TAVD_HERE, 162, get_node_name_from_number(DOMAIN_PEER, node));
    nodes.push_back(node);
  }
  take_down(nodes);
}

void gsi_error_cb(const peer_grp_delayed_error_notification_t* n) {
  if (n->gs_notification_type != PEER_GRP_DELAYED_ERROR_NOTIFICATION)
    GSI_UNEXPECTED("error_cb", n->gs_notification_type, n->gs_protocol_type);
  if (n->gs_protocol_type == PEER_GRP_JOIN && n->gs_delayed_return_code == PEER_GRP_DUPLICATE_INSTANCE_NUMBER) {
    // The group still holds this node's earlier daemon: asked again.
    tavd_trace(TRC_GSI, 0, 11, "gsi: join refused (%d), again in 15 s\n", n->gs_delayed_return_code);
    sched_action(do_join_action, 0, kJoinRetry);
    get_utilization_stats();
    return;
  }
  // The proposal stays waiting, so the scheduled action sends the same value again and
  // gsi_change_state refuses a new one meanwhile.
  if (n->gs_protocol_type == PEER_GRP_STATE_VALUE_CHANGE && n->gs_delayed_return_code == PEER_GRP_COLLIDE) {
    tavd_trace(TRC_GSI, 0, 14, "gsi: state value proposal collided, again in 15 s\n");
    sched_action(do_change_state_action, 0, kChangeStateRetry);
    return;
  }
  GSI_UNEXPECTED("error_cb", n->gs_protocol_type, n->gs_delayed_return_code);
}

// Returns 0 when the proposal was taken on, 1 when the daemon is not both connected and joined,
// and 2 while an earlier proposal awaits its outcome. 0 does not mean approved: the value may
// still collide or be rejected. A length of 256 is accepted, 257 fails the assertion.
int gsi_change_state(const void* value, std::size_t length) {
  TAVD_ASSERT(length <= kMaxStateValue, static_cast<long>(length), static_cast<long>(kMaxStateValue),
              "gsi_change_state: value length");
  if ((tavd_flags & (TAVD_F_GS_CONNECTED | TAVD_F_JOINED)) != (TAVD_F_GS_CONNECTED | TAVD_F_JOINED)) return 1;
  if (g_proposal.waiting) return 2;
  g_proposal.value.assign(static_cast<const char*>(value), length);
  // Must be set before do_change_state, which returns at once when nothing is waiting.
  g_proposal.waiting = true;
  g_proposal.attempts = 0;
  do_change_state();
  return 0;
}

// Sends the stored proposal, for the first time or again. The test lets a scheduled retry fall
// through quietly if the proposal has ended in the meantime.
void do_change_state() {
  if (!g_proposal.waiting) return;
  ++g_proposal.attempts;
  peer_grp_state_change_request_t r;
  r.gs_num_phases = PEER_GRP_N_PHASE;
  r.gs_time_limit = 60;
  r.gs_new_state_value = {static_cast<unsigned>(g_proposal.value.size()), g_proposal.value.data()};
  int rc = gsi_hooks.change_state ? gsi_hooks.change_state(gsi_state.peer_group_ID, &r)
                                  : peer_grp_change_state_value(gsi_state.peer_group_ID, &r);
  // A collision can be returned directly, as here, or arrive later in gsi_error_cb; both lead to
  // the same retry after 15 seconds.
  if (rc == PEER_GRP_COLLIDE) {
    tavd_trace(TRC_GSI, 0, 14, "gsi: state value proposal collided, again in 15 s\n");
    sched_action(do_change_state_action, 0, kChangeStateRetry);
    return;
  }
  if (rc != 0) log_assert(TAVD_HERE, rc, 0, "peer_grp_change_state_value");
  tavd_trace(TRC_GSI, 0, 15, "gsi: state value of %zu bytes proposed, attempt %d\n", g_proposal.value.size(),
             g_proposal.attempts);
}

void gsi_domain_control_cb(const peer_grp_domain_control_notification_t* n) {
  if (n->gs_notification_type != PEER_GRP_DOMAIN_NOTIFICATION) GSI_UNEXPECTED("domain_control_cb", n->gs_notification_type);
  if (n->gs_domain_event_type != PEER_GRP_DOMAIN_VERSION) return;
  // The version only moves up here: an equal or lower one is dropped without a notice.
  if (n->gs_version.quick_version <= gsi_state.norq_active_version) return;
  // Saved before set_version overwrites it, for the comparison below.
  std::uint16_t old_level = gsi_state.active_dfl;
  set_version(n->gs_version.quick_version);
  tavd_trace(TRC_GSI, 0, 12, "gsi: active version 0x%08x, level %u\n", gsi_state.norq_active_version,
             gsi_state.active_dfl);
  // A higher version need not raise the level. From 0x2030300 to 0x2030302 the level stays 10 and
  // only version_notice runs; going on to 0x2030305 raises it to 11, and level_rose runs first.
  if (gsi_hooks.level_rose && gsi_state.active_dfl > old_level) gsi_hooks.level_rose(old_level, gsi_state.active_dfl);
  if (gsi_hooks.version_notice) gsi_hooks.version_notice();
}

// Called by the group library to check that the daemon still responds. The regular housekeeping is
// done on the same occasion, and the answer is always OK.
int gsi_responsiveness_cb(const peer_grp_responsiveness_notification_t*) {
  count(CNT_GS_RESP_CB);
  get_utilization_stats();
  log_test_default();
  if (tavd_services.shm_chk_shm_segs) tavd_services.shm_chk_shm_segs();
  return PEER_GRP_CALLBACK_OK;
}

void gsi_status_group_state() {
  const std::string& s = gsi_state.cur_group_state;
  // Covers a daemon that has not joined yet, whose state is empty, and keeps the fixed offsets
  // below within the string.
  if (s.size() < kGroupStateSize) {
    dae_status_printf("Peer group state: none\n");
    return;
  }
  char pinst[6] = {};
  // Takes the four node digits and the byte after them, which gsi_group_state leaves as zero.
  std::memcpy(pinst, s.data() + 4, 5);
  pinst[5] = 0;
  // The length is bounded to 32 bytes, so a text without a terminating zero does not run on past
  // its field.
  std::string ver(s.data() + 9, strnlen(s.data() + 9, 32));
  dae_status_printf("Peer group state: version %d, last change %d, change argument %d, flags 0x%x, PINST node %s, "
                    "CDB version %s\n",
                    static_cast<unsigned char>(s[0]), static_cast<unsigned char>(s[1]),
                    static_cast<unsigned char>(s[2]), static_cast<unsigned char>(s[3]), pinst, ver.c_str());
}

// Clears the state, the proposal and the hooks. Actions already scheduled stay; a left-over
// proposal retry then finds nothing waiting and returns.
void gsi_reset_for_testing() {
  gsi_state = gsi_state_t{};
  g_proposal.value.clear();
  g_proposal.waiting = false;
  g_proposal.attempts = 0;
  gsi_hooks = gsi_hooks_t{};
}
