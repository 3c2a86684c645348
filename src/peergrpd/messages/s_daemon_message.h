// One daemon-to-daemon group message: a message this daemon builds to send, a
// message it received, or a local callback it queued for itself. It belongs
// to one group and usually to one protocol, and holds the message's container
// (one reference) and its own copy of the header.
//
// Outgoing: the typed constructor and one builder (Create*, PrimeGroupInfo);
// the group sends it. Incoming: the group wraps every received container in
// one and queues it; ReadMessage handles it later, in arrival order, after a
// validation that bounds every count, length and offset by the message's
// length: a malformed message, or one that names what this daemon does not
// know, is traced and dropped, never asserted on. Builders write the layout
// of the level they stamp (never level 1: 2 up to code level 13, 3 above).
//
// The group owns queued messages; a message never owns its group or
// protocol. Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/messages/msg_cursor.h"
#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_level.h"
#include "peergrpd/values/boolean.h"

class PBContainer;
class SGroup;
class SGroupAttributes;
class SProviderMessage;
class SStateValue;
class STSuppNames;
class SVProtocol;
class SVSuppMember;
class TraceStream;

class SDaemonMessage {
 public:
  enum ESDaemonMsgType : int {
    kJoinRequestMsg = 0,
    kLeaveRequestMsg = 1,
    kExpelRequestMsg = 2,
    kFailingProviderMsg = 3,
    kFailingNodeMsg = 4,
    kStateRequestMsg = 5,
    kPBMRequestMsg = 6,
    kSourceReflectionMsg = 7,
    kMergeRequestMsg = 8,
    kPrimeRequestMsg = 9,
    kVoteSubmissionMsg = 10,
    kAnnouncementRequestMsg = 11,
    kJoinRefusalMsg = 12,
    kPrimeGroupInfoMsg = 13,
    kFirstPhaseBcastMsg = 14,
    kNPhaseBcastMsg = 15,
    kApprovedBcastMsg = 16,
    kRejectedBcastMsg = 17,
    kOnePhaseBcastMsg = 18,
    kWeAreGroupLeaderMsg = 19,
    kMetaGroupInsertMsg = 20,
    kMetaGroupDeleteMsg = 21,
    kChangeAttrRequestMsg = 22,
    kVeryFirstDaemonMessage = 0,
    kFirstRequestMsg = 0,
    kLastRequestMsg = 11,
    kFirstResponseMsg = 12,
    kLastResponseMsg = 13,
    kFirstBcastMsg = 14,
    kLastProtocolBcastMsg = 18,
    kLastBcastMsg = 18,
    kLastCallbackMsg = 21,
    kLastOriginalMsgs = 21,
    kVeryLastDaemonMessage = 22,
  };
  enum ESuppMGinfo : int {
    kSuppMsgGoingToGL = 0x01,
    kSuppMsgIsBcast = 0x10,
    kSuppMsgBcastType2 = 0x20,
    kSuppMsgBcastType3 = 0x40,
    kSuppMsgBcastType4 = 0x80,
  };
  enum ESuppBcastContents : int {
    kBcastHasMembership = 0x1,
    kBcastHasStateValue = 0x2,
    kBcastHasPBM = 0x4,
    kBcastHasSourceState = 0x8,
    kBcastHasExpelInfo = 0x10,
    kBcastHasLeaveInfo = 0x20,
    kBcastHasFailureInfo = 0x40,
    kBcastHasAnnouncementInfo = 0x80,
    kBcastHasChangeAttrInfo = 0x100,
    kBcastHasVoterList = 0x200,
    kBcastHasStateValueList = 0x400,
    kBcastHasPBMList = 0x800,
    kBcastHasAllVoterInfoList = 0xE00,
  };
  enum EVoteMsgContents : int {
    kVoteHasNormal = 1,
    kVoteHasStateValue = 2,
    kVoteHasPBM = 4,
    kVoteHasFailures = 8,
    kVoteApproved = 16,
    kVoteHasVoteList = 32,
    kVoteHasMsgList = 64,
    kVoteHasStateList = 128,
    kVoteHasAllList = 224,
  };

  // An empty outgoing message (a prime group info or join refusal follows).
  explicit SDaemonMessage(SGroup* group);
  // A typed outgoing message with the protocol's token and the proposer's id
  // (the default id for no proposer).
  SDaemonMessage(ESDaemonMsgType type, SGroup* group, SVProtocol* protocol, const SProtocolToken& token,
                 SVSuppMember* proposer);
  // A received message: takes a reference on the container and queues itself
  // on the group's incoming queue. sourceNode is the daemon it came from.
  SDaemonMessage(SGroup* group, PBContainer* container, SVProtocol* protocol, NodeNum sourceNode);
  // A local callback (leadership, node inserted, node deleted): queues itself.
  SDaemonMessage(SGroup* group, ESDaemonMsgType type, NodeNum node);
  // A future copy: takes over the copied message's container reference and
  // queues itself on the group's future queue.
  explicit SDaemonMessage(SDaemonMessage* other);
  virtual ~SDaemonMessage();
  SDaemonMessage(const SDaemonMessage&) = delete;
  SDaemonMessage& operator=(const SDaemonMessage&) = delete;

  // ---- request builders (each answers the payload length, 0 when refused)
  virtual int CreateJoinRequest(SGroupAttributes* attributes);
  virtual int CreateExpelRequest(int count, unsigned short phases, unsigned short timeLimit,
                                 unsigned int reason, SProviderId* targets, unsigned short deactPhase,
                                 STSuppNames* deactFlag);
  virtual int CreateLeaveRequest(unsigned int leaveCode, unsigned short phases, unsigned short timeLimit);
  virtual int CreateFailureRequest(int numFailures, int* why, SProviderId* failedProvs);
  virtual int CreateStateRequest(SStateValue* state, unsigned short phases, unsigned short timeLimit);
  virtual int CreatePBMRequest(SProviderMessage* pbm, unsigned short phases, unsigned short timeLimit);
  virtual int CreateChangeAttrRequest(SGroupAttributes* attributes, unsigned short phases,
                                      unsigned short timeLimit);
  virtual int CreatePrimeRequest();
  virtual int CreateAnnouncementRequest(int why);
  // Turns the join request held into a refusal for its proposer (bad attributes).
  virtual int RefuseJoinRequest();
  virtual int RefuseJoinRequest(SProviderId* pId, SProtocolToken* pTok, int error);
  // Builds the group's state; sends it unless it is a refusal (nodes null:
  // one broadcast without votes, else one message per node, last first).
  virtual int PrimeGroupInfo(NodeNum* nodes, int numNodes, Boolean refusal, int error);
  // Builds a vote submission, sends it to the GL (not sticky) and clears the
  // protocol's voter lists; answers the length.
  virtual int CreateVoteSubmission(SVote::ESuppVoteValue vote, SVote::ESuppVoteValue defVote, int numVoters,
                                   SStateValue* state, SProviderMessage* pbm, int numFailures,
                                   SVote::ESuppVoteValue* failureVotes, SProviderId* failedProvs);
  virtual int CreateVoteSubmission();
  // An illegal combination of contents is a fatal inconsistency of this daemon.
  virtual int CreateProtocolBcast(int reqType, int contents, int protocolState, int memberCount,
                                  int announceCount, int expelFlagLen);

  // The most providers a group may have so that every broadcast naming them
  // all (a join's membership, the priming of a newcomer) fits one message,
  // whatever its state values; and the most failed providers one failure
  // broadcast can name.
  static int MaxGroupProviders();
  static int MaxFailuresPerBroadcast();
  // Whether an expel request of that many expellees and that deactivate flag
  // fits one message in the layout this daemon writes; its broadcast, smaller
  // by the request header, then fits as well.
  static bool ExpelRequestFits(int count, std::uint32_t flagLength);

  // The deactivate phase is taken as 16 bits, as the expel is built. A
  // one-phase expel that names any phase but its own (or none) stops every
  // expellee's daemon at the deactivation ("1 == _deactPhase"); the phase
  // comes from another daemon's message or a client's request, so such an
  // expel is dropped here rather than let stop the group's daemons.
  static bool ExpelPhaseFits(std::uint32_t phases, std::uint32_t deactPhase) {
    return (phases & 0xFFFFu) != 1 || (deactPhase & 0xFFFFu) <= 1;
  }

  // ---- trace output
  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);
  virtual TraceStream& WriteMessageType(TraceStream& ts);
  virtual TraceStream& WriteContentFlag(TraceStream& ts, int contents);
  virtual TraceStream& WriteMessageRequest(TraceStream& ts);
  virtual TraceStream& WriteRejectSummaryCode(TraceStream& ts, int code);

  // ---- reading (request_dispatch.cpp)
  // Takes this message off its queue, handles it, answers the next one.
  virtual SDaemonMessage* ReadMessage(Boolean meGL, Boolean future);
  virtual SVProtocol* FindAndClearUnsentProtocol(SProviderId* pId, int protType, int handling);
  static int ReadQueuedMessages(SDaemonMessage* first, Boolean meBeGL, Boolean future);

  // ---- header
  void MessageToGL(Boolean goToGL);
  void MessageBcastType(int bType);
  static Boolean IsMessageToGL(PBContainer* container);
  unsigned int MessageLength() const;
  PBContainer* MessageContainer() const { return container; }
  static int SetRequest(int reqType);
  static const char* GetMessageTypeStr(int type);
  void SubmitDummyVote();
  SVSuppMember* FindLocalProtocol(SProviderId* pId, int protType, Boolean inError, int errCode);
  SVSuppMember* FindLocalFailureProtocol(SProviderId* pId, int failReason, int protType);

  // ---- queues (msg_queues.cpp)
  void AppendIncomingMessage();
  SDaemonMessage* RemoveIncomingMessage();
  void AppendIncomingFutureMessage();
  SDaemonMessage* RemoveIncomingFutureMessage();
  void AppendMessage(SDaemonMessage* next) { nextQueued = next; }

  // ---- handlers
  void HandleProtocolBroadcasts();
  Boolean HandleFirstPhaseBroadcast(Boolean nPhase);
  Boolean HandleNPhaseBroadcast();
  Boolean HandleApprovalBroadcast();
  Boolean HandleRejectionBroadcast();
  Boolean HandleOnePhaseBroadcast();
  void HandleOurJoinWasRefusedHowRude();
  void HandlePrimeGroupRequest();
  void HandlePrimeTheGroup(Boolean refusalMsg);
  void HandleJoinRequest();
  void HandleLeaveRequest();
  void HandleExpelRequest();
  void HandleFailureRequest();
  void HandleChangeStateRequest();
  void HandlePBMRequest();
  void HandleSourceReflRequest();
  void HandleMergeRequest();
  void HandleAnnouncementRequest();
  void HandleChangeAttrRequest();
  void HandleVoteSubmission();
  Boolean HandleTransientData(SProviderId** provId, class SProvider** provider, SProtocolToken** protTok,
                              unsigned short* phases, unsigned short* timeLimit);

  // ---- broadcast readers (protocol_update.cpp, voter_lists.cpp); each reads
  // one part at the cursor and leaves the cursor behind it.
  void UpdateProtocol(Boolean createProtocol, int* contents, SProviderId* proposerId, MsgCursor& at);
  void UpdateProtocolMembership(MsgCursor& at, SProviderId* proposerId, Boolean* proposerFound);
  void UpdateProtocolStateValue(MsgCursor& at);
  void UpdateProtocolPBM(MsgCursor& at);
  void UpdateProtocolSourceState(MsgCursor& at);
  void UpdateProtocolExpel(MsgCursor& at);
  void UpdateProtocolLeave(MsgCursor& at);
  void UpdateProtocolFailures(MsgCursor& at);
  void UpdateProtocolResponsiveness(MsgCursor& at);
  void UpdateProtocolTimeOut(MsgCursor& at);
  void UpdateProtocolAttributes(MsgCursor& at);
  void UpdateProtocolVoterInfoList(MsgCursor& at, int contents);

  // ---- accessors
  ESDaemonMsgType Type() const { return type; }
  SGroup* Group() const { return myGroup; }
  SVProtocol* Protocol() const { return protocol; }
  unsigned int Level() const { return msgLevel; }
  int Layout() const;
  NodeNum AffectedNode() const { return affectedNode; }
  NodeNum SourceNode() const { return sourceNode; }
  // The sending node the header names (mNode).
  NodeNum HeaderNode() const;
  std::uint16_t HeaderRequest() const;
  std::uint16_t HeaderMGInfo() const;
  // The payload (null for callbacks) and its received length.
  const std::uint8_t* Payload() const;
  std::uint32_t PayloadLength() const;
  SDaemonMessage* NextQueued() const { return nextQueued; }
  void SetDeleteContents(Boolean d) { deleteContents = d; }

  static std::int32_t numberOfSDaemonMessagesConstructed;
  static std::int32_t numberOfSDaemonMessagesDestructed;

 private:
  friend class SDaemonMessageBuilder;
  // The level stamped on what this daemon writes now (the domain's code
  // level, never below 2) and its layout.
  static unsigned int OutgoingLevel();
  static int WriteLayout();
  // Makes the container (payload length n), copies the header copy into it.
  std::uint8_t* NewPayload(std::uint32_t n, std::uint16_t request, Boolean setRequest);
  void InitHeaderCopy(unsigned int level);
  // The message is dropped: the trace line (TRACE_WEIRD, "Ignoring ...") and
  // the message's data.
  void Drop(const char* why);
  // Validates a received message's header and its type's body structure
  // against the payload length.
  Boolean ValidateReceived();
  void ReadBroadcastParts(int contents, MsgCursor& at, Boolean nPhaseRules);
  // Structural check of a broadcast's variable parts (no protocol touched).
  Boolean BroadcastPartsFit(int contents, MsgCursor at);
  // The local provider record for a remote-sent proposer id (or null).
  SVSuppMember* FindProposerFor(SProviderId* id);

  ESDaemonMsgType type;
  SGroup* myGroup;
  SDaemonMessage* nextQueued = nullptr;
  SVProtocol* protocol;
  unsigned int msgLevel;
  std::uint8_t hdr[32] = {};
  PBContainer* container = nullptr;
  NodeNum affectedNode = 0xFFFF;
  NodeNum sourceNode = 0xFFFF;
  Boolean deleteContents = gkTRUE;
};

TraceStream& operator<<(TraceStream& ts, SDaemonMessage& m);
std::ostream& operator<<(std::ostream& os, SDaemonMessage& m);
