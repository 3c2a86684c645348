// The name server's directory requests: what the name server does with a
// lookup, an update and a delete of a group, from another daemon ("L", "U",
// "D") or from its own node. Dispatch thread only; the directory entries may
// be deleted by any of these calls.
#pragma once

#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/nameserver/directory/ns_group.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

// The lookup of `node`; on kOKReturnNow GL and token hold the answer.
NsGroup::ELookupResult fLookup(const char* name, NodeNum node, ELookup lookupType, NodeNum& GL, GroupId& token);
// 0 processed, -1 GL holds no node of the group, 1 no entry of that id and name.
int fUpdate(const char* name, GroupId token, NodeNum GL, SequenceNum seqno, int force);
// 0 processed, 1 no entry of that id and name.
int fDelete(const char* name, GroupId token, NodeNum node);
