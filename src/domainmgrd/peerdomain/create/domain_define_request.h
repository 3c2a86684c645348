// What a client's define request of a peer domain asks for, read and checked
// before anything is made: the attributes (Name, the ports, QuorumType) and
// the options (the node names, their numbers, whether to go on without
// unreachable nodes, the quorum group's name). Everything in it comes from
// the client: every name is checked here and is later only an argument.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf/rm_defs.h"

namespace dmg {

inline constexpr unsigned kMaxDefineNodeNumber = 2047;
inline constexpr unsigned kMaxDefineNodes = kMaxDefineNodeNumber;

struct DomainDefineRequest {
  std::string name;
  // The topology port is handed to the topology subsystem's definition
  // (kzpulsarctrl -a -p) at each online. Its default 12347 lies outside the
  // ports the topology daemon takes (4880 to 4899, else 4890 after an error
  // line); the daemon's start program, not the domain, maps it to the
  // daemon's default so no error is logged (subsysctl/lib/topology_port.h).
  // The attribute keeps the domain's value: every node's daemon maps it the
  // same way, and a port in the daemon's range is used as it stands.
  unsigned tsPort = 12347, gsPort = 12348, tavPort = 657, quorumType = 0;
  std::vector<rm_attribute_value> given;  // the attributes as they came (borrowed)
  std::vector<std::string> nodeNames;
  std::vector<std::uint32_t> nodeNumbers;  // empty: 1, 2, ... in list order
  std::uint32_t continueWithout = 0;
  std::string groupName;
};

// The error to answer (owned by the caller), or null with *out filled.
// `nameTaken` says whether a domain of that name is defined here already.
cu_error_t* readDomainDefineRequest(const rm_attribute_value* attrs, unsigned count, const kz_structured_data_t* options,
                                    const std::function<bool(const std::string&)>& nameTaken, DomainDefineRequest* out);

}  // namespace dmg
