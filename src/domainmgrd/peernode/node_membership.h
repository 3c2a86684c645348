// Nodes added to and removed from the domain this node is online in: the node
// class's define and undefine requests. Only the daemon group's leader does
// the work (another node redirects the request there). It holds the control
// point's write lock and then the domain's versioned-update write lock for the
// whole change, records the nodes, their interfaces and the regenerated
// topology in one update and has the daemon group commit it on every online
// node.
//  - Adding: the new nodes are harvested (identity, version, key, names,
//    interfaces), screened (unreachable, too old, duplicates), numbered,
//    committed, then seeded with the whole configuration (InitConfig). With
//    continueOnError the nodes that could be used are added and the others
//    listed (2632-074); otherwise any problem adds none (2632-077).
//  - Removing: only nodes that are offline in the domain (2632-026 for the
//    others); a node whose stop is under way is waited for (up to 90
//    seconds), before any lock is taken. A removed node's configuration is
//    taken away (RemoveConfig) only after the removal was committed, so a
//    failed removal never leaves a defined node without its configuration.
// Threads: framework request threads; the remote work runs one session
// thread per node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf/rm_defs.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace dmg {

// An add request as checked: the names of the nodes in request order (the
// Name attribute first) and the number each asks for (0: automatic).
struct NodeAddRequest {
  std::vector<std::string> names;
  std::vector<std::uint32_t> numbers;
  std::uint32_t continueOnError = 0;
};

// Checks the attributes and options of an add request: none and *out
// filled, or the error of the first failed check (the caller releases it).
cu_error_t* parseNodeAddRequest(const rm_attribute_value* values, unsigned count, const kz_structured_data_t* options,
                                NodeAddRequest* out);

// Checks the options of a remove request against the domain's active version:
// none and *force, or the error.
cu_error_t* parseNodeRemoveOptions(const kz_structured_data_t* options, norq_version_t activeVersion,
                                   const std::string& activeText, bool* force);

// Whether the quorum rules let a removal go ahead without force: quorum
// types 2 and 3 are judged by `haveQuorum`, the others by the daemon group's
// membership state (1 majority, 0 half, -1 minority); half needs
// `removedNodeGone` (a removed node answered that it is not in the domain).
bool removalQuorumOk(unsigned quorumType, int membershipState, bool haveQuorum, bool removedNodeGone);

class PeerNodeRccp;

// The node class's define and undefine requests (2632-012 without an online
// domain); each completes the response.
void addNodes(PeerNodeRccp* c, norq_rmf2v::RMDefineResourceResponse* rsp, kz_structured_data_t* options,
              rm_attribute_value* values, unsigned count);
void removeNodes(PeerNodeRccp* c, norq_rmf2v::RMUndefineResourcesResponse* rsp, kz_structured_data_t* options,
                 kz_resource_handle_t* handles, unsigned count);

}  // namespace dmg
