// Addresses left on the local adapters when the daemon starts (the address-takeover
// realm only): the machines list describes every local adapter by its boot address,
// but an interface may already carry a service address of its network, the boot
// address of another adapter of the same base network (a swap), or another node's
// takeover address (a cascading address). The start-up pass makes the client adapter
// table and the own node records describe the interfaces as they are; enabling an
// adapter later corrects a mismatch between interface and address the same way.
//
// Networks whose names share the part before their last "_" form one base network;
// its first offset is its service adapter. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "pulsard/admin/mon_adapters.h"
#include "pulsard/membership/protocol_engine.h"

struct forced_down_context {
  ProtocolEngine& engine;
  mon_adapters_class& adapters;
  int my_node_number;
  int telvo_version;                        // the product version in the list, -1 none
  std::function<std::string(int)> netname;  // a network offset's name
};

// The start-up pass, after the local interfaces were read and before their facts
// are applied; nothing when "HB_FORCED_DOWN_DISABLED" is "YES".
void force_down_implementation(forced_down_context& ctx);

// The correction when the local adapter of enabled_offset is enabled: when its
// interface is listed under another adapter's entry, the two entries change places,
// unless that adapter is under the daemon's control.
void fd_swap_on_enable(ProtocolEngine& engine, mon_adapters_class& adapters, int enabled_offset);

// The client adapter index of (node, offset), kUnfilled none.
std::uint32_t get_adap_idx_by_node_and_offset(const mon_adapters_class& adapters, int node, int offset);
