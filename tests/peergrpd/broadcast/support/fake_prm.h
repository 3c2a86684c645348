// An in-process double of the messaging library for the broadcast layer's
// single-daemon tests: records every send and purge, refuses sends on
// request, queues messages "from" other nodes for the layer to receive, and
// hands out final results when a test says so. Installed through the layer's
// wrapper table. One test thread.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "peergrpd/broadcast/wire/pb_wire_format.h"

namespace pbtest {

struct SentMessage {
  std::vector<int> nodes;
  std::vector<std::uint8_t> bytes;
  int handle = 0;
  unsigned long flags = 0;
  // The header as this host reads it (sent messages carry the host's order).
  PBMessageHeader header() const;
  EPBNackReasonCodes nackReason() const;
  std::vector<int> sequenceList() const;
};

struct Inbound {
  int node;
  std::vector<std::uint8_t> bytes;
  int rc = 0;       // what PrmRecvFrom answers
  int prmErrno = 0;
};

class FakePrm {
 public:
  static FakePrm& Get();
  // Installs the double and clears its records.
  void Install();

  // Queues a message for the next receive; rc other than 0 is returned as is.
  void Deliver(int node, std::vector<std::uint8_t> bytes, int rc = 0, int prmErrno = 0);
  // Lets the layer read everything queued (one message per read, as the loop does).
  void ReceiveAll();
  // The final result of a send, through the layer's completion handler.
  void Complete(int handle, int rc = 0);
  // Final results for every send not yet completed.
  void CompleteAll();

  // The next sends are refused with these errno values (0 accepts).
  std::deque<int> refusals;
  std::vector<SentMessage> sent;
  std::vector<int> purged;
  std::deque<Inbound> inbound;
  std::vector<int> completed;
  int readFd = -1;
  int writeFd = -1;
  int prmErrno = 0;

  // Sent messages of one kind.
  std::vector<SentMessage> Sent(EPBMessageType type) const;
};

// A peer's message as raw bytes in the given order.
std::vector<std::uint8_t> PeerMessage(const PBMessageHeader& h, std::uint8_t level = 15,
                                      const std::vector<std::uint8_t>& payload = {},
                                      ByteOrder order = kHostByteOrder, std::uint8_t mgType = 0);

}  // namespace pbtest
