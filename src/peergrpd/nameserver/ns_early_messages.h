// Joins that arrive before the topology reports their sender up. At start-up
// the heartbeat client reports the other nodes a moment after this one, and a
// daemon that grovels in that moment would otherwise wait a whole grovel
// interval for its next try. The latest such message of each node is kept,
// for a short while, and delivered once the node is reported up; a node
// reported down loses what it had kept.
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
