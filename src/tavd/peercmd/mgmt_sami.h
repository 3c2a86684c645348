// Select-and-monitor in the management domain: a management-domain
// registration by select string has its match set kept by the managed nodes
// that serve its resources (one node of each managed peer domain of its
// tracking block, the plain nodes of its node list, or every managed node of
// its class), which report what matches to this server. Main thread.
#pragma once

struct cmd_trkng_blk;
struct peer_domain_trkng_blk;

// A match set (or its end, without `has_select`) of `reg` to the targets of
// `to`, asking for a full relisting with `relist`; each peer-domain entry's
// `pref_node` becomes the node it went to (its preferred node when the one it
// names is out of reach). The number of nodes queued.
int mgmt_sami_to(cmd_trkng_blk* reg, peer_domain_trkng_blk* to, bool has_select, bool relist);

// The match set that a registration's local select-and-monitor block starts
// (or ends) goes to the registration's managed nodes too.
void mgmt_sami_to_managed(cmd_trkng_blk* sami_ctb, cmd_trkng_blk* reg_ctb);
