// Which local network a daemon packet received by a module belongs to.
#pragma once

#include <cstdint>
#include <vector>

#include "pulsard/protocol/packet.h"

struct offset_candidate {
  int offset;
  bool controlled;               // adapter_control
  GSid_t my_id;                  // the offset's adapter id
  std::uint32_t broadcast_mask;  // the offset's broadcast mask (network order)
};

// The chosen offset, or -1 for none. A packet matches an offset when it is addressed
// to the offset's adapter or to its subnet's broadcast address, or is an echo of the
// offset's own ping. When several match, the one addressed exactly, or whose subnet
// matches and that the sender named in fromOffset, wins (ambiguous set: *bitmap holds
// a bit for every matched offset and *logged is set when the choice should be logged).
int choose_packet_offset(const packet_str& p, const std::vector<offset_candidate>& offsets, std::uint64_t* bitmap,
                         bool* logged);
