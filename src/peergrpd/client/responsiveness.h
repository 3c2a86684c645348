// A client's responsiveness check: every interval the client is sent a
// notification with a fresh token and given a limited time to acknowledge
// it; good, bad and late answers are counted, and a changed result makes the
// client's providers announce it to their groups. For the domain master
// client the settings may ask that the daemon stop when the client stops
// answering or its socket fails.
//
// Owned by the connected client; its two jobs are owned by the check and go
// with it. Only the ping kind is ever checked. Dispatch thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/gs_top_object.h"
#include "proto/peer_grp/common_records.h"

class SClientNotice;
class SLocalSupplicant;
class SResponsiveness;
class TraceStream;

class SResponseTimer : public DelayedJob {
 public:
  SResponseTimer(SResponsiveness* resp, std::uint32_t interval);
  ~SResponseTimer() override;
  void main() override;
  void trace() override;
  SResponsiveness* respInstance;
  std::uint32_t interval;
};

class STimeLimitResponse : public DelayedJob {
 public:
  STimeLimitResponse(SResponsiveness* resp, std::uint32_t timeLimit);
  ~STimeLimitResponse() override;
  void main() override;
  void trace() override;
  SResponsiveness* respInstance;
  std::uint32_t timeLimit;
};

class SResponsiveness : public GSTopObject {
 public:
  SResponsiveness(SLocalSupplicant* client, const peer_grp_responsiveness_transfer_t& settings);
  ~SResponsiveness();
  SResponsiveness(const SResponsiveness&) = delete;
  SResponsiveness& operator=(const SResponsiveness&) = delete;

  // Ping kind only; 0 otherwise.
  std::uint32_t getInterval() const;
  std::uint32_t getResponseTime() const;
  void HandleChangeResponsivenessMessage(const peer_grp_responsiveness_transfer_t& settings);
  void DoResponsivenessCheck();
  void HandleResponsivenessMessage(const SProtocolToken& token, int rc, bool timerPopped);
  void HandleResponsivenessTimeOutMessage();
  void HandleClientSocketFailure();
  void QueueResponseTimer(std::uint32_t seconds);
  void QueueTimeLimit();
  void SetResponseTimerNull() { responseTimer = nullptr; }
  void SetTimeResponseNull() { responseTimeLimit = nullptr; }
  static const char* WriteResponsivenessValue(int rc);
  TraceStream& WriteData(TraceStream& ts) const;
  TraceStream& WriteResponsivenessType(TraceStream& ts) const;

  SLocalSupplicant* Client() const { return supplicant; }
  const peer_grp_responsiveness_transfer_t& Settings() const { return responseData; }
  const SProtocolToken& CurrentToken() const { return protocolToken; }
  int ChecksDone() const { return checksDone; }
  int ChecksBypassed() const { return checksBypassed; }
  int ResponseGood() const { return responseGood; }
  int ResponseBad() const { return responseBad; }
  int ResponseLate() const { return responseLate; }
  int LastResponse() const { return lastResponse; }
  bool CheckPending() const { return responseTimeLimit != nullptr; }
  SResponseTimer* Timer() const { return responseTimer; }
  STimeLimitResponse* Deadline() const { return responseTimeLimit; }

 private:
  void setResponsivenessData(const peer_grp_responsiveness_transfer_t& settings);
  bool isMaster() const;

  SLocalSupplicant* supplicant;
  SProtocolToken protocolToken;
  SResponseTimer* responseTimer = nullptr;
  STimeLimitResponse* responseTimeLimit = nullptr;
  peer_grp_responsiveness_transfer_t responseData;
  std::unique_ptr<SClientNotice> responsivenessNotice;
  int checksDone = 0;
  int checksBypassed = 0;
  int lastResponse = 1;
  bool differentResponse = false;
  int responseGood = 0;
  int responseBad = 0;
  int responseLate = 0;
};
