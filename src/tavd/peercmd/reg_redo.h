// Registrations by select string after new domain tables: a selection that
// names nodes (by name, group or id) may name other nodes now. Each one is
// validated again against the class; the nodes it no longer names lose the
// registration's resources there and end its match set, the nodes it names
// now get the match set. In the management domain the same for the peer
// domains (tracking blocks) of a globalized class's selection. Main thread.
#pragma once

#include <cstdint>
#include <functional>

struct cmd_trkng_blk;
struct peer_domain_trkng_blk;

// Every active registration of the local clients of `domain` (0 peer, 1
// management domain) after its tables changed; `redo` (the node groups changed)
// also re-selects the management domain's tracking blocks.
void cmdu_redo_reg_select(int domain, int redo);

// One management-domain registration by select string of a globalized class
// with a tracking block: validated again into a new tracking block, which
// replaces the old. Mode: 1 the targets that go lose the registration's resources
// (reason 5) and end their match set, the new ones get it; 0 the removed
// targets only lose the resources (reason 9) and nothing is sent; -1 as 0 but the
// added peer domains (not the plain nodes) get the match set. 0, or -1 when the
// select string no longer validates (the registration is left as it was).
int redo_reg_ptb(int domain, cmd_trkng_blk* reg, int mode);
// redo_reg_ptb for every such registration of the domain's local clients, mode 0
// when `flag` is 0 and -1 otherwise.
void cmdu_redo_reg_ptb(int domain, int flag);

// Sends for the management domain, set by the part that speaks to its nodes
// (empty: nothing is sent). A match set (or its end) of the registration to the
// targets of `to`: its peer-domain entries and its node list, or, when it has
// neither, every node of the registration's class; the node each peer-domain
// entry was sent to is written into its `pref_node`.
struct reg_redo_hooks_t {
  std::function<void(cmd_trkng_blk* reg, peer_domain_trkng_blk* to, bool has_select)> mgmt_sami;
};
extern reg_redo_hooks_t reg_redo_hooks;
