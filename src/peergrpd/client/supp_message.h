// One client request on its way to its handler: a job with no delay, made by
// the connection socket for every complete request, run in the daemon's one
// ordered stream of jobs. Its main decodes the body with the client
// protocol's bounded decoders, builds the daemon's objects from it and hands
// them to the connected client. A body that does not decode is traced and
// dropped (the connection stays).
//
// The client withdraws the jobs still pending when it is deleted. Low
// priority; dispatch thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/runtime/delayed_job.h"
#include "proto/peer_grp/frame_header.h"
#include "proto/peer_grp/request_bodies.h"

class SLocalSupplicant;
class TraceStream;

// Builds the daemon's objects from one decoded request and hands them to the
// client; requests it refuses before any group sees them (bad phases, empty
// or doubled expel lists, impossible deactivate phases, joins to groups only
// the daemon joins) are answered with a delayed error carrying the request.
// The body is the request as the client sent it (kept by containers). A
// merge request is not supported: its job traces and discards it first.
void DispatchRequest(SLocalSupplicant* sup, const CohortRequest& req, std::vector<std::uint8_t>& body);

class SSuppMessage : public DelayedJob {
 public:
  SSuppMessage(const cohort_msg_hdr& hdr, std::vector<std::uint8_t> body, SLocalSupplicant* sup);
  ~SSuppMessage() override;
  void main() override;
  void trace() override;
  TraceStream& WriteData(TraceStream& ts) const;
  TraceStream& WriteMessageType(TraceStream& ts) const;
  // Types 1 to 16.
  static bool ValidHeader(unsigned short mtype);
  // The client is gone: the job does nothing when it runs.
  void Orphan() { supplicant = nullptr; }

  static int numberOfSSuppMessagesConstructed;
  static int numberOfSSuppMessagesDestructed;

 private:
  // WriteData's text with the client the job came from.
  TraceStream& describe(TraceStream& ts, const SLocalSupplicant* sup) const;

  SLocalSupplicant* supplicant;
  cohort_msg_hdr msgHdr;
  std::vector<std::uint8_t> message;
};
