// Messages of domain formation that arrive before the topology reports their
// sender up: grovels, proclaims, my-leader-is and insert phase 1. The
// topology daemons of two nodes report each other up a moment apart, and a
// message sent in that moment would otherwise be lost until its sender's next
// try: a grovel interval, a proclaim interval, or the insert's rebroadcast
// (3 s). The latest such message of each node is kept (a node that grovelled
// and then proclaims or inserts has moved on), for a short while, and
// delivered once the node is reported up; a node reported down loses what it
// had kept.
#pragma once

#include <chrono>
#include <map>

#include "peergrpd/runtime/node_id.h"

class PBContainer;

class NsEarlyMessages {
 public:
  using Clock = std::chrono::steady_clock;
  // A kept message older than this is stale: its sender has grovelled again.
  static constexpr std::chrono::seconds kKeepFor{10};
  // Senders kept at once; a join beyond them waits for its sender's next try.
  static constexpr std::size_t kMaxNodes = 256;

  // Whether the message is one of those kept, and its name in traces.
  static bool Keeps(PBContainer* c);
  static const char* Describe(PBContainer* c);

  NsEarlyMessages() = default;
  ~NsEarlyMessages();
  NsEarlyMessages(const NsEarlyMessages&) = delete;
  NsEarlyMessages& operator=(const NsEarlyMessages&) = delete;

  // Keeps a reference to the message in place of the node's older one;
  // false (nothing kept) when kMaxNodes other nodes are kept already.
  bool hold(NodeNum source, PBContainer* c, Clock::time_point now = Clock::now());
  // The node's kept message (the caller takes the reference), or null when
  // there is none young enough.
  PBContainer* take(NodeNum source, Clock::time_point now = Clock::now());
  void drop(NodeNum source);
  void clear();
  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    PBContainer* c;
    Clock::time_point at;
  };
  std::map<NodeNum, Held> held_;
};
