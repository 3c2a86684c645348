// Which attributes of a resource persistent query go to the resource manager.
// NodeNameList and ActivePeerDomain are the daemon's own (made from the
// class's NodeIDs and from the domain it is in): the manager is never asked
// for them, and the daemon puts them into the answer itself.
//
// The manager's record (code 0x4013: length, code, count, ids) carries, after
// its counted ids, one word the manager does not read: 0x7FFFFF00 with the bits
// below. It travels with the record to peers, so every node that runs the
// query answers the daemon's attributes the same way.
#pragma once

#include <cstdint>
#include <vector>

struct rsrc_class_ctrl;

enum : std::uint32_t {
  QA_PEER_DOMAIN = 0x1,   // ActivePeerDomain was asked for
  QA_NODE_IDS_TOO = 0x2,  // NodeIDs was named beside NodeNameList: both are answered
  QA_CARRIER = 0x4,       // the one id sent only names the resources: its value is not answered
};
inline constexpr std::uint32_t kQueryAttrsMark = 0x7FFFFF00;

struct manager_query {
  std::vector<std::int32_t> ids;  // ascending, never empty
  std::uint32_t asked = 0;        // QA_* bits
  bool node_names = false;        // NodeIDs is answered as NodeNameList
};

// The manager's part of a query of `client_ids` (ascending, as validated: the
// pseudo ids for what the client named) on a class's resources (`klass` false)
// or on the class; `node_names` is the validation's node-name flag.
manager_query split_query_attrs(const rsrc_class_ctrl* cls, bool klass, const std::vector<std::int32_t>& client_ids,
                                bool node_names);

// The bits of a manager record made by the formatter (`rec`, `len` bytes; 0
// when the record carries no mark).
std::uint32_t query_attrs_asked(const std::uint8_t* rec, std::uint32_t len);
