// The broadcast layer's part of the daemon's record of one metagroup: the
// ordered set of daemons that take part in a group, whose first member is the
// group leader (GL), with the group's identity and the broadcast layer's state
// (sequence numbers, acknowledgement and recovery state, timers and caches).
// The metagroup layer's record (MGGroup) derives from it, and the name
// server's from that; every record is one of those. The broadcast fields other
// than pbLazyAck, the water marks and the caches are set when the group is
// registered with the broadcast layer; nothing reads them before.
//
// Reference counted: the creator holds the first reference and the release
// that reaches 0 destroys the record (through the virtual destructor). Every
// record is in the list of all records (MGBuriedGroupList) from construction
// to destruction. Jobs and pending objects that may outlive a record hold its
// serial, never the bare pointer past the current call: FromSerial answers
// null once the record is gone. Dispatch thread only.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "peergrpd/broadcast/cache/pb_message_cache.h"
#include "peergrpd/broadcast/cache/pb_sticky_cache.h"
#include "peergrpd/broadcast/group/mg_node_info_list.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/gs_string.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

class MGNodeInfo;
class PBContainer;
class PBDriveMGRecovered;
class PBInactivityTimer;
class PBLazyAck;
class PBPendingBroadcast;
class PBPendingType1;
class PBRebroadcastTimer;
class PBReRecoverTimer;
class PBRePingTimer;
class PBRetransmissionTimer;
class PBSolicitRecoverTimer;
class TraceStream;

// Why the GL awaits acknowledgements.
enum EPBAckReason : std::uint32_t {
  kNotExpectingAcks = 0,
  kType4Broadcast = 1,
  kAckHack = 2,
  kInternalSync = 3,
};

class PBGroup {
 public:
  PBGroup(const PBGroup&) = delete;
  PBGroup& operator=(const PBGroup&) = delete;

  void incrementRefCount();
  // The release that reaches 0 destroys the record; a release at 0 stops the daemon.
  void decrementRefCount();

  // The GL's record, or null for an empty list; the name-server group
  // overrides these to leave out members presumed down.
  virtual MGNodeInfo* groupGL();
  virtual MGNodeInfo* initIterationMGNodeInfoList();
  virtual MGNodeInfo* iterateNextMGNodeInfoList();
  virtual void endIterationMGNodeInfoList();

  // The GL exists and has this node's number (incarnations not compared).
  bool amIGL();
  // Group number 0: the name-server group and the grovel group.
  bool isNSGroup() const { return currentGroupToken.groupNum == GroupId::kNsGroupNum; }
  bool NS_GroupIsDumpable() const {
    return !currentGroupToken.IsNotSet() && currentGroupToken.groupNum != GroupId::kNsGroupNum;
  }
  String* getName() { return &name; }
  std::uint16_t numberOfMGNodeInfoElements() const {
    return static_cast<std::uint16_t>(nodeInfoList.numberOfElements());
  }

  // The record's identity for holders that may outlive it.
  std::uint64_t Serial() const { return serial; }
  // The live record with that serial, or null.
  static PBGroup* FromSerial(std::uint64_t serial);

  // Over all records (the list of all records).
  static PBGroup* initIteration();
  static PBGroup* iterateNext();
  static void endIteration();

  // At most once a minute: the members whose acknowledgement is awaited.
  void DisplayNodesNotVoted();

  // The layer above has asked for the group's deletion and awaits its end:
  // members leaving meanwhile are not reported to the broadcast layer.
  virtual bool awaitingDeleteDone() const { return false; }

  String name;
  NodeId currentDomainId;
  GroupId currentGroupToken;
  MGNodeInfoList nodeInfoList;
  std::uint32_t refCount = 1;

  // Broadcast layer.
  bool weAreTheGL = false;
  bool groupIsInRecovery = false;
  bool callMGSent = false;
  PBContainer* pendingBroadcast = nullptr;
  std::uint32_t pendingAckCount = 0;
  timeval startBroadcastTime{};
  bool blackBalled = false;
  PBRebroadcastTimer* rebroadcastTimer = nullptr;
  PBPendingBroadcast* pbPendingBroadcast = nullptr;
  EPBAckReason ackReason = kNotExpectingAcks;
  PBInactivityTimer* inactivityTimer = nullptr;
  PBContainer* pendingMessage = nullptr;
  PBRetransmissionTimer* retransmissionTimer = nullptr;
  PBPendingType1* pbPendingType1 = nullptr;
  PBStickyCache stickyMessages;
  // Submissions made while another was pending, in order; each goes out once
  // the one before it is answered. A leader's failure drops the metagroup
  // ones and may leave the rest with none pending until the recovery ends.
  PBStickyCache waitingSubmissions;
  std::uint32_t pendingRecoverCount = 0;
  PBSolicitRecoverTimer* solicitRecoverTimer = nullptr;
  PBDriveMGRecovered* driveMGRecovered = nullptr;
  PBReRecoverTimer* reRecoverTimer = nullptr;
  PBRePingTimer* rePingTimer = nullptr;
  PBLazyAck* pbLazyAck = nullptr;
  SequenceNum highWaterMark;
  SequenceNum lowWaterMark;
  PBMessageCache recoveryCache;
  PBMessageCache futureMessages;

  // The rotation of rebroadcasts.
  std::int32_t ring_head_node_number = 0;
  std::int32_t total_num_nodes_to_be_sent = 0;
  std::int32_t num_nodes_already_sent = 0;

 protected:
  // Copies the name; enters the record into the list of all records.
  explicit PBGroup(const char* name);
  virtual ~PBGroup();
  // Out of the list of all records, then out of the broadcast layer; once.
  // A derived record's destructor calls it first, before its own teardown.
  void retire();
  // After DisplayNodesNotVoted has traced: the layers above add their own report.
  virtual void nodesNotVotedDisplayed() {}

 private:
  std::uint64_t serial;
  bool retired = false;
};

TraceStream& operator<<(TraceStream& ts, EPBAckReason r);
const char* EPBAckReasonName(EPBAckReason r);
