// The daemon's end of one client connection.
//
// Reassembles the client's requests however the stream cuts them (the first
// header of a connection is the 4-byte form, every header after the init
// request the 8-byte form) and hands each complete one to its owner. Writes
// notifications without ever blocking the daemon: what the socket does not
// take at once is copied into the connection's queue, written when the loop
// reports the socket writable, and never overtaken by later output. A queue
// beyond the client layer's bounds, a request body beyond its bound, end of
// stream and read or write errors stop the socket for good and are reported
// to the owner once each time they are seen.
//
// The output waiting for the connection counts towards its user's share
// (user_shares.h): beyond it the connection is ended like one beyond its
// own bound. Lines that the client's bytes cause go through its user's log
// budget.
//
// Owned by the connected client; dispatch thread only. The descriptor is
// non-blocking already and is closed by the destructor.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "peergrpd/runtime/cohort_tsocket.h"
#include "proto/peer_grp/frame_header.h"

class SClientNotice;

class SuppSocketOwner {
 public:
  virtual ~SuppSocketOwner() = default;
  // The connection failed; true when that had been reported before.
  virtual bool HandleSocketFailure(int sockFd) = 0;
  // One complete request (header in its 8-byte form, body of hdr.length bytes).
  virtual void RequestArrived(const cohort_msg_hdr& hdr, std::vector<std::uint8_t> body) = 0;
  // The owner's identification for trace lines.
  virtual TraceStream& WriteId(TraceStream& ts) const = 0;
};

class SSuppSocket : public CohortTSocket {
 public:
  static constexpr int kTempError = -2;  // the rest of a message was queued
  static constexpr int kPermError = -3;  // the connection has failed

  // uid: the connecting user, as the kernel said.
  SSuppSocket(long sockFd, SuppSocketOwner* owner, uid_t uid = 0);
  ~SSuppSocket() override;

  // Reads at most one header and one body.
  void HandleInput() override;
  // Writes queued messages until the queue is empty or the socket is full.
  void HandleOutput() override;
  // Bytes written, 0 when the whole message was queued behind earlier ones,
  // kTempError when part was written and the rest queued, kPermError when the
  // connection has failed. The caller keeps the notice.
  int SendMessage(const SClientNotice* notice);
  // The same for raw frame bytes.
  int SendBytes(const std::uint8_t* data, int length, bool ffdc = false);
  TraceStream& WriteData(TraceStream& ts) override;

  bool Stopped() const { return readWriteSocketStopped; }
  int QueuedMessages() const { return static_cast<int>(queue.size()); }
  std::size_t QueuedBytes() const { return queuedBytes; }
  int TotalQueuedMessages() const { return totalQueuedOutgoingMessages; }

 private:
  struct OutgoingMessage {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
  };

  int readData(std::uint8_t* p, int readlen);
  int writen(const std::uint8_t* p, int length, bool queuedMsg);
  void queueMessage(const std::uint8_t* p, int length);
  void fail(const char* why);
  // Counts queued output in and out of the user's share.
  void queuedOut(std::size_t n);

  SuppSocketOwner* owner;
  uid_t uid;
  bool readWriteSocketStopped = false;
  bool initMsgReceived = false;
  // The header being read, then the header of the body being read.
  std::uint8_t partialHdr[kMsgHdrSize] = {};
  int partialHdrLen = 0;
  bool haveHeader = false;
  cohort_msg_hdr header;
  std::vector<std::uint8_t> partialMsg;
  std::size_t partialMsgLen = 0;
  std::deque<OutgoingMessage> queue;
  std::size_t queuedBytes = 0;
  int totalQueuedOutgoingMessages = 0;
};
