// The library's connection to the topology daemon.
//
// Sends framed requests, reads framed records into a buffer and sorts each complete
// record: notifications into the event queue (which keeps the internal counter of
// the epoll descriptor raised while it is not empty), everything else into the reply
// queue for the call that awaits it. A connection that breaks, sends a length it
// cannot have, or leaves a call waiting beyond the time-out is closed for good
// (dead): its descriptors stay open so that the caller's descriptor shows the end.
// One instance, under the library's lock.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "proto/hb_client/client_packet.h"

struct ReceivedRecord {
  client_packet_header header;
  std::vector<std::uint8_t> body;
};

class HbSession {
 public:
  HbSession() = default;
  ~HbSession();
  HbSession(const HbSession&) = delete;
  HbSession& operator=(const HbSession&) = delete;

  enum class State { kNone, kConnected, kDead };
  State state() const { return state_; }

  // Connects to path: 0, HB_ESOCKET or HB_ENOTREACHABLE (the state stays kNone then).
  int connect(const std::string& path, int timeout_ms);
  // Closes every descriptor and forgets everything (state kNone).
  void close();
  // In a child after fork(): drops the parent's connection without touching it.
  void forget_if_forked();

  int epoll_fd() const { return epfd_; }

  // Sends one request: 0, or HB_EDIED / HB_ETIMEOUT (the connection is then dead).
  int send_request(int kind, std::int32_t len, const std::vector<std::uint8_t>& body);

  // Waits for the next reply of reply_kind; replies of other kinds that come first
  // are dropped. A refusal (HB_REQUEST_REFUSED) naming one of the watched request
  // kinds sets refusal_reason; with stop_on_refusal it ends the wait (the refusal
  // stands in for the reply) and HB_EDAEMON is returned, otherwise the wait goes on
  // for the reply. 0 with the reply in out, or an error number.
  int await_reply(int reply_kind, const std::vector<int>& watched, bool stop_on_refusal, ReceivedRecord& out,
                  std::int32_t& refusal_reason);

  bool has_event() const { return !events_.empty(); }
  // The oldest event: waits for one (wait true) or looks once without waiting. 0,
  // HB_ENONE (nothing, not waiting), HB_EDIED or HB_EDAEMON.
  int next_event(bool wait, ReceivedRecord& out);

 private:
  // Reads what the socket holds, waiting at most timeout_ms (-1 without limit) for
  // the first byte: 0 when bytes came, HB_ETIMEOUT, or an error (connection dead).
  int read_some(int timeout_ms);
  int parse_records();
  void set_dead();
  void update_event_signal();

  State state_ = State::kNone;
  pid_t owner_ = 0;
  int sock_ = -1;
  int epfd_ = -1;
  int evfd_ = -1;
  bool signalled_ = false;
  int timeout_ms_ = 10000;
  std::vector<std::uint8_t> inbuf_;
  std::size_t inpos_ = 0;
  std::deque<ReceivedRecord> events_;
  std::deque<ReceivedRecord> replies_;
};
