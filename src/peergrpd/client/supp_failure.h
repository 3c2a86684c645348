// The job that removes a client after its connection failed, or one of its
// providers after it said goodbye. It runs as a job of its own, after the
// socket handler or request job that saw the failure or the goodbye.
//
// The client refers to its pending jobs and withdraws them when it is
// deleted by another path; the dispatch loop deletes a job after it ran.
// Low priority, no delay; dispatch thread only.
#pragma once

#include "peergrpd/runtime/delayed_job.h"

class SLocalSupplicant;
class TraceStream;

class SSuppFailure : public DelayedJob {
 public:
  SSuppFailure(SLocalSupplicant* sup, bool byebye, int token);
  ~SSuppFailure() override;
  // A failure deletes the client; a goodbye ends the provider at the token.
  void main() override;
  TraceStream& WriteData(TraceStream& ts) const;

  SLocalSupplicant* supplicant;
  bool goodbye;
  int goodbyeToken;

  static int numberOfSSuppFailuresConstructed;
  static int numberOfSSuppFailuresDestructed;
};
