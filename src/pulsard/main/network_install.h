// Building the protocol engine's networks from the machines list just read.
#pragma once

struct pulsar_daemon;

// The node number of this host: the one given with -n, else the node whose adapter in
// the list carries one of the local interface addresses (all_adapters must be read);
// -1 when neither names one.
short find_my_node_number(const pulsar_daemon& d);

// Installs every network of the list into the engine (the local adapter is this node's
// adapter on it, the others its peers) and finishes the engine's configuration.
void install_networks(pulsar_daemon& d);

// Fills the client adapter table with every adapter of the list (adapter number node
// x 48 + offset) and tells the client layer which nodes are configured.
void build_client_adapter_table(pulsar_daemon& d);

// Whether a network type names a serial (non-IP) link.
bool is_non_ip_network_type(const char* nettype);
