// The monitoring daemons' peer group in the group daemon: every daemon of a
// peer domain joins the group "tav_peers" (option -T) as a provider of
// instance 11, its function level. The approval of its own join starts the
// peer messaging; other members' joins mark their nodes up, failure leaves and
// unresponsive members mark them down and end what was sent to them; the
// group's state value carries the class-definition database version; the
// active product version sets the domain's function level. Main thread: every
// callback comes from peer_grp_dispatch in the control loop.
//
// Notifications that do not fit what the daemon asked for (another membership,
// an unexpected kind, missing lists) are traced and dropped, never fatal.
#pragma once

#include <cstdint>
#include <string>

#include "platform/peer_grp/peer_grp.h"

// The domain's active function level from the product version.
std::uint16_t gsi_dfl_of_version(std::uint32_t quick_version);

// The group state value a first member proposes: version 1, last change 1,
// argument 0, flags 0, this node's number as four digits, the database version.
inline constexpr std::size_t kGroupStateSize = 41;
std::string gsi_group_state(int node_number, const std::string& cdb_version);

struct gsi_state_t {
  peer_grp_token_t peer_group_ID = -1;
  std::int32_t tavd_provider_ID = 0;   // own provider id once joined
  int join_attempt_number = 0;
  std::string cur_group_state;
  std::uint32_t norq_active_version = 0;
  std::uint16_t active_dfl = 3;
  int gs_fd = -1;
};
extern gsi_state_t gsi_state;

// What the layers above do when the membership changes (empty: skipped).
struct gsi_hooks_t {
  // Another node joined (not at this daemon's own join): the peer-domain
  // registrations and the class list go to it.
  void (*node_joined)(std::uint16_t node) = nullptr;
  // The active function level rose.
  void (*level_rose)(std::uint16_t old_level, std::uint16_t new_level) = nullptr;
  // The active version was read again on a retry of the connection, or rose:
  // the management servers hear it.
  void (*version_notice)() = nullptr;
  // The daemon left the group services (no longer in a peer domain).
  void (*quit)() = nullptr;
  // A node went down with nothing outstanding: recover now.
  void (*peer_recovery)(std::uint16_t node) = nullptr;
  // The vote call (tests replace it).
  int (*vote)(peer_grp_token_t token, int vote, const peer_grp_state_t* state, int default_vote) = nullptr;
  // The state-value proposal call (tests replace it).
  int (*change_state)(peer_grp_token_t token, const peer_grp_state_change_request_t* request) = nullptr;
};
extern gsi_hooks_t gsi_hooks;

// Start-up in a peer domain: connect and join (retried every 5 s while the
// group daemon cannot be reached).
void gsi_init_cohort();
void dispatch_gs(std::uintptr_t fd);

// The callbacks (tests call them with notifications they made).
void gsi_nphase_cb(const peer_grp_protocol_notification_t* n);
void gsi_approve_cb(const peer_grp_protocol_notification_t* n);
void gsi_reject_cb(const peer_grp_protocol_notification_t* n);
void gsi_announce_cb(const peer_grp_announcement_notification_t* n);
void gsi_error_cb(const peer_grp_delayed_error_notification_t* n);
void gsi_domain_control_cb(const peer_grp_domain_control_notification_t* n);
int gsi_responsiveness_cb(const peer_grp_responsiveness_notification_t* n);

// Proposes `value` as the group's new state value (at most 256 bytes): 1 when
// the daemon is not both connected and joined, 2 while a proposal of it
// waits for its outcome, else 0. A proposal that collides with another
// member's goes again after 15 s. Nothing of the daemon proposes one today:
// the group state is set by the first member's join.
int gsi_change_state(const void* value, std::size_t length);
void do_change_state();

// The status report's group state line.
void gsi_status_group_state();
void gsi_reset_for_testing();
