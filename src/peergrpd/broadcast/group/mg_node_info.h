// The record of one member of a metagroup: its node id and the per-member
// state of the broadcast layer and, in the name-server group, of the name
// server. A record belongs to its group's member list, which frees it, and is
// indexed by node in MGGroupsInNode. Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

class PBGroup;
class TraceStream;

struct ProcessInfo {
  std::uint32_t processId;
};

enum EDeleteType : std::uint16_t {
  kDeleteOnFailure = 0,
  kVoluntaryDelete = 1,
};

class MGNodeInfo : public NodeId {
 public:
  enum ENsNodeStatus : std::uint32_t {
    kUp = 0,
    kPresumedDown = 1,
    kUnDown = 2,
    kPotatoe = 3,
  };

  // Copies the id; removeOnAbort set, water marks Nil, status kUp. The creator
  // sets groupBackPointer before appending the record.
  explicit MGNodeInfo(const NodeId& id);
  virtual ~MGNodeInfo() = default;
  MGNodeInfo(const MGNodeInfo&) = delete;
  MGNodeInfo& operator=(const MGNodeInfo&) = delete;

  unsigned int removeOnAbort : 1;
  ProcessInfo* processInfo = nullptr;
  PBGroup* groupBackPointer = nullptr;
  SequenceNum highWaterMark;
  SequenceNum lastType1;
  bool pendingAck = false;
  bool pendingRecover = false;
  bool lookingForRevival = false;
  ENsNodeStatus nodeStatus = kUp;
  unsigned int needDumpStateMessageFrom : 1;
  unsigned int newDomainNode : 1;
};

// "nil" for null; in the name-server group the NodeId, status and flags,
// elsewhere the node number.
TraceStream& operator<<(TraceStream& ts, MGNodeInfo* n);
TraceStream& operator<<(TraceStream& ts, MGNodeInfo::ENsNodeStatus s);
