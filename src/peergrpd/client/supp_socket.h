// The daemon's end of one client connection.
//
// Reassembles the client's requests however the stream cuts them (the first
// header of a connection is the 4-byte form, every header after the init
// request the 8-byte form) and hands each complete one to its owner, every
// request of one read (at most kReadSize bytes) in one call. Writes
// notifications without ever blocking the daemon: they are copied into the
// connection's queue and written together, with one gathering write, before
// the loop waits again (or at once when kFlushSize bytes wait); what the
// socket does not take is written when the loop reports it writable, and is
// never overtaken by later output. A queue beyond the client layer's bounds,
// a request body beyond its bound, end of stream and read or write errors
// stop the socket for good and are reported to the owner once each time they
// are seen.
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
#include <memory>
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
  // The owner's whole description; its identification when it has no more.
  virtual TraceStream& WriteData(TraceStream& ts) const { return WriteId(ts); }
};

class SSuppSocket : public CohortTSocket {
 public:
  static constexpr int kTempError = -2;  // the rest of a message was queued
  static constexpr int kPermError = -3;  // the connection has failed
  // Bytes one HandleInput reads at most.
  static constexpr int kReadSize = 32 * 1024;
  // Unwritten output that is written at once instead of before the wait.
  static constexpr std::size_t kFlushSize = 64 * 1024;

  // uid: the connecting user, as the kernel said.
  SSuppSocket(long sockFd, SuppSocketOwner* owner, uid_t uid = 0);
  ~SSuppSocket() override;

  // Reads once and hands over every request that read completed.
  void HandleInput() override;
  // Writes queued messages until the queue is empty or the socket is full.
  void HandleOutput() override;
  // Queues the notice's bytes to be written before the loop waits again:
  // their length (0 for none), or kPermError when the connection has failed
  // or the bytes would pass its bounds. The caller keeps the notice.
  int SendMessage(const SClientNotice* notice);
  // The same for raw frame bytes.
  int SendBytes(const std::uint8_t* data, int length, bool ffdc = false);
  // Writes what every connection queued since the last wait (the loop's
  // before-wait hook).
  static void FlushAll();
  // Writes this connection's queue now, as far as the socket takes it.
  void Flush();
  TraceStream& WriteData(TraceStream& ts) override;

  bool Stopped() const { return readWriteSocketStopped; }
  int QueuedMessages() const { return queuedMessages; }
  std::size_t QueuedBytes() const { return queuedBytes; }
  int TotalQueuedMessages() const { return totalQueuedOutgoingMessages; }

 private:
  // Messages gathered into one buffer of at most kFlushSize bytes (a larger
  // message alone), written from offset on.
  struct OutgoingMessage {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    int messages = 0;
  };

  int readData(std::uint8_t* p, int readlen);
  // Takes the read bytes into the request being assembled; false once the
  // socket stopped or was deleted meanwhile.
  bool consume(const std::uint8_t* p, int n);
  // Writes the queue with gathering writes: false when the connection failed
  // (reported to the owner when report is true).
  bool writeQueue(bool report);
  void queueMessage(const std::uint8_t* p, int length);
  void fail();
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
  int queuedMessages = 0;
  int totalQueuedOutgoingMessages = 0;
  // Bytes queued since the last write attempt.
  std::size_t unflushedBytes = 0;
  // A written buffer kept for the next messages.
  std::vector<std::uint8_t> spare;
  // Listed for FlushAll.
  bool listed = false;
  // Expires with the object: HandleInput sees that an owner's handling of a
  // request deleted the socket.
  std::shared_ptr<char> life = std::make_shared<char>(0);
};
