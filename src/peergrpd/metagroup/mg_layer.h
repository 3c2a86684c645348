// The metagroup layer's own block of a group record (MGGroup::MGData), and the
// group-layer broadcast parked in it while a metagroup protocol runs.
// Dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/runtime/sequence_num.h"

class DelayedJob;
class PBContainer;
class TraceStream;

enum ELookup : std::uint32_t {
  kNoLookup = 0,
  kProvider = 1,
  kSubscriber = 2,
  kPersistSubscriber = 3,
};

// A parked broadcast: holds one reference on its container from construction
// to destruction.
class DelayedSupplicantBroadcast {
 public:
  DelayedSupplicantBroadcast(PBContainer* m, EPBAckFlag a);
  ~DelayedSupplicantBroadcast();
  DelayedSupplicantBroadcast(const DelayedSupplicantBroadcast&) = delete;
  DelayedSupplicantBroadcast& operator=(const DelayedSupplicantBroadcast&) = delete;

  PBContainer* message;
  EPBAckFlag ackFlag;
};

class MGLayer {
 public:
  MGLayer();
  ~MGLayer();
  MGLayer(const MGLayer&) = delete;
  MGLayer& operator=(const MGLayer&) = delete;

  // Back to a fresh group: flags reset, parked broadcast dropped, deferred
  // jobs cancelled; lastLookup is kept.
  void initialize();

  unsigned int justCreated : 1;
  unsigned int inRecovery : 1;
  unsigned int deleteSubmitted : 1;
  unsigned int awaitingDeleteDone : 1;
  unsigned int outstandingLookup : 1;
  unsigned int resendLookupOnGLFailure : 1;
  unsigned int performLookupAfterDelete : 1;
  ELookup lastLookup = kNoLookup;
  DelayedSupplicantBroadcast* delayedSupplicantBroadcast = nullptr;
  std::uint16_t state = 0;
  DelayedJob* delayedDelete = nullptr;
  DelayedJob* restartJoinProtocol = nullptr;
  SequenceNum lastUpdateSequenceNum;
};

const char* ELookupName(ELookup l);
TraceStream& operator<<(TraceStream& ts, MGLayer& l);
std::ostream& operator<<(std::ostream& os, MGLayer& l);
