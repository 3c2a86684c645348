// Two protocols that change how a group sees itself: the attribute change
// (SChangeAttrProtocol), which replaces a group's attributes with those a
// provider proposed after a vote, always keeping the group's own names; and
// the source-state reflection (SReflectionProtocolImpl), which carries a new
// state value of a source group into each of its target groups, run by the
// target group's leader with the target's reflection phases and time limit.
//
// The change-attributes request handler checks the source-reflection mark
// on the proposer's daemon (the group leader's copy of a remote proposal no
// longer has it). Dispatch thread only.
#pragma once

#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/runtime/trace_block.h"

class SGroupAttributes;

class SChangeAttrProtocol : public SVProtocol {
 public:
  // Takes the attributes.
  SChangeAttrProtocol(const SProtocolToken& token, unsigned short phases, unsigned short timeLimit,
                      Boolean validSrcRef, SGroupAttributes* attributes, SSuppContainer* container);
  explicit SChangeAttrProtocol(SGroup* group);
  ~SChangeAttrProtocol() override;

  void SetGroup(SGroup* group) override;
  Boolean IsProtocolValid() override;
  void SetProposedGroupAttributes(SGroupAttributes* attributes) override;
  SGroupAttributes* GetProposedGroupAttributes() override {
    GS_TRACE_BLOCK("SChangeAttrProtocol::GetProposedGroupAttributes");
    return proposedAttributes;
  }
  int FlattenSize() override;
  void* FillAttributeInfo(void* addr) override;
  TraceStream& WriteData(TraceStream& ts) override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;
  int BuildBroadcast() override;
  int BuildNotification() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;

 private:
  SGroupAttributes* proposedAttributes = nullptr;
  Boolean validSrcRefPhasesGiven = gkFALSE;
};

class SReflectionProtocolImpl : public SReflectionProtocol {
 public:
  // Copies the value and submits itself to the target group.
  SReflectionProtocolImpl(SGroup* target, SGroup* source, SVSuppMember* proposer, SStateValue* reflectedState);
  explicit SReflectionProtocolImpl(SGroup* group);
  ~SReflectionProtocolImpl() override;

  void Execute() override;
  void SendToGL(int sendSticky) override;
  Boolean IsProtocolValid() override {
    GS_TRACE_BLOCK("SReflectionProtocol::IsProtocolValid");
    return gkTRUE;
  }
  TraceStream& WriteData(TraceStream& ts) override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;
  void ContinuingPostBroadcast() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;

  SGroup* SourceGroup() const { return sourceGroup; }

 private:
  SGroup* sourceGroup = nullptr;
};
