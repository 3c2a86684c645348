// What the peer messaging keeps per node of each domain beyond the domain
// table's entry: the node's peer session, its fragments at the library, its
// queue of send blocks for the next pass, its partial message and its class
// definition fetches. The node's state word and function level are the
// entry's status and func_level (bits below). Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "proto/tav_peer/reassembly.h"
#include "tavd/cdef/cdef_fetch.h"
#include "tavd/nodes/domains.h"

struct log_conn_cb;
struct send_msg_blk;

// Node state bits (dcfg_entry::status).
enum : std::uint16_t {
  PN_UP = 0x1,
  PN_LEFT = 0x2,             // went down through the group daemon
  PN_RECOVERY = 0x4,         // went down with fragments outstanding: recover at the last
  PN_REMOVING = 0x8,
  PN_BACK_LEVEL = 0x10,      // function level 10 or less
  PN_ADDED = 0x20,           // added to the library (management domains)
  PN_MN_UNREPORTED = 0x40,   // managed node up, its peer-domain notice not yet in
  PN_SUSPEND_PENDING = 0x80,
  PN_SUSPENDED = 0x100,
};

// A node's peer message anchor (pool 3): its logical connection, the send
// blocks queued to it and the message it is receiving. The domain's array of
// anchors by node number is peer_links(domain).
struct peer_link {
  log_conn_cb* session = nullptr;
  std::uint32_t outstanding = 0;           // fragments handed to the library, not settled
  std::vector<send_msg_blk*> queue;        // for the next send pass
  tpeer::Reassembler partial;
  std::uint8_t partial_conv = 0;           // the partial message's conversion
  cdef_peer cdef;                          // fetches asked of this node
  std::vector<std::uint8_t> cdef_file;     // pieces of the file being received
  std::uint32_t cdef_expected = 0;
};

// The node's link, made on first use (node below 0xFFFF), or none.
peer_link* peer_link_of(int domain, std::uint16_t node);
peer_link* find_peer_link(int domain, std::uint16_t node);
// The table entry of a node, or none.
dcfg_entry* peer_entry(int domain, std::uint16_t node);
// Nodes of each domain marked up.
extern int peer_up_count[DOMAIN_COUNT];
// Every link of a domain with its node number.
template <class Fn>
void for_each_peer_link(int domain, Fn fn);
std::vector<peer_link*>& peer_links(int domain);
// Forgets a node's link when nothing of it is at the library any more (the
// node left the domain); false when it is kept.
bool forget_peer_link(int domain, std::uint16_t node);
// Drops every link (tests).
void reset_peer_links_for_testing();

template <class Fn>
void for_each_peer_link(int domain, Fn fn) {
  std::vector<peer_link*>& v = peer_links(domain);
  for (std::size_t n = 0; n < v.size(); ++n)
    if (v[n]) fn(static_cast<std::uint16_t>(n), *v[n]);
}
