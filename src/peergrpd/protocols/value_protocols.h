// The two proposals that carry one value through a group: the state value
// change (SStateProtocol; approval stores the value as the group's state) and
// the provider broadcast message (SPBMProtocol; the message reaches every
// provider in the protocol's notices and changes nothing). Both are transient
// protocols of the engine; they add the proposal set-up, the request to the
// group leader, the notices' request kind and their counters.
//
// The proposal form takes the value and the client's request (null at the
// group leader); the empty form is the receiving side's executing protocol.
// Dispatch thread only.
#pragma once

#include "peergrpd/protocol/sv_protocol.h"

class SStateProtocol : public SVProtocol {
 public:
  SStateProtocol(const SProtocolToken& token, unsigned short phases, unsigned short timeLimit, SStateValue* value,
                 SSuppContainer* container);
  explicit SStateProtocol(SGroup* group);
  ~SStateProtocol() override;
  TraceStream& WriteData(TraceStream& ts) override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;
};

class SPBMProtocol : public SVProtocol {
 public:
  SPBMProtocol(const SProtocolToken& token, unsigned short phases, unsigned short timeLimit,
               SProviderMessage* message, SSuppContainer* container);
  explicit SPBMProtocol(SGroup* group);
  ~SPBMProtocol() override;
  TraceStream& WriteData(TraceStream& ts) override;
  void ApprovedPostBroadcast() override;
  void RejectedPostBroadcast() override;
  int BuildMessage() override;
  int ProtocolNotificationType() override;
};
