// The management domain's messaging: the nodes of the management-domain tables
// (the managed nodes at a management server, domain 1; the servers at a managed
// node, domain 2) added to the reliable-messaging library with their addresses,
// their reachability as far as their messages show it, and the notices a
// managed node sends its servers (its peer domain, its classes) and a server
// takes in. Main thread.
//
// The library authenticates these datagrams with the same domain key as the
// peer domain's (see tavd/peer/peer_channel.h); without the key nothing starts.
// It has no heartbeats for management domains: a node added is taken as up, a
// fragment to it that runs out of retries takes it down (its commands answered
// with the unreachable-node error) and anything it delivers takes it up again.
// A node that is down is still sent to: that send is how it is found again.
#pragma once

#include <cstdint>

#include "proto/tav_peer/reassembly.h"

struct log_conn_cb;

// Opens the library for the management domains and adds the tables' nodes
// (start-up with a table, and every new table of either domain).
void pci_init_prm_DM();
// A management-domain node left its table: it leaves the library, its work
// ends as for an unconfigured node.
void pci_rm_DM_node(int domain, std::uint16_t node);

// A managed node's peer domain to one server of domain 2 (0: every server).
void pci_send_mn_pd_notification(std::uint16_t node, int in_peer_domain);
// Kinds 5 and 6 at a management server: the managed node's peer domain.
void rcv_mn_pd_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);

// Wires the management-domain parts into the daemon.
void tavd_mgmt_register();
