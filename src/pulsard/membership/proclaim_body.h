// Body of GROUP_PROCLAIM, a leader advertising its group.
//
//   0   i32  last_id   1                                                   message order
//   4   8    id 0      the proclaimer's adapter id (id_codec.h)
//   12  8    id 1      its group id
//   20  node record of the proclaimer (node_record_wire.h): the 304-byte form while
//       interoperability is on, else the 112-byte form; absent on non-IP networks.
// The body travels in the sender's order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pulsard/membership/ccst_node.h"
#include "pulsard/membership/node_record_wire.h"
#include "hb_common/types/adapter_id.h"
#include "hb_common/util/byte_cursor.h"

inline constexpr std::size_t kProclaimIdsSize = 20;

bool encode_proclaim_body(ByteWriter& w, const GSid_t& id, const GSgid_t& gid, const ccst_node* node,
                          NodeRecordForm form);

enum class ProclaimBodyError { kNone, kBadList, kBadNodeRecord };

struct proclaim_body {
  int last_id;
  GSid_t id;   // entry 0 when present
  bool has_node;
  ccst_node node;
};

// Reads a body of len bytes written in order: the member list (any length within
// limits) and, when bytes follow it, a node record of the given form.
ProclaimBodyError decode_proclaim_body(const std::uint8_t* data, std::size_t len, ByteOrder order, NodeRecordForm form,
                                       proclaim_body& out);
