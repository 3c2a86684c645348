// A client of the group daemon's socket that writes whatever bytes a test
// gives it, hostile ones included, and reads the notifications that come
// back, framed as the client library frames them. Bounded waits only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proto/peer_grp/frame_assembler.h"
#include "proto/peer_grp/notification.h"
#include "proto/peer_grp/request_bodies.h"

// The daemon traces this once its client socket listens with its final mode
// and group; "Now begin to accept" comes before the socket even exists.
inline constexpr const char* kClientSocketListens = "Client connections may use descriptors below ";

class RawClient {
 public:
  // Connects to the socket; connected() tells whether it worked.
  explicit RawClient(const std::string& path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::vector<std::uint8_t>& bytes);
  bool send(const CohortRequest& req) { return send(encode_request(req, pgwire::kHostOrder)); }
  // An init request with this process's identity (or the claims given).
  bool init(std::uint32_t uid, std::uint32_t gid);
  bool init();
  // The next notification within wait_ms; false on timeout or end of stream.
  bool next(PeerGrpNotification& out, int wait_ms = 5000);
  // Waits for a notification of the wire type; false otherwise.
  bool next_of(std::int32_t type, PeerGrpNotification& out, int wait_ms = 5000);
  // True when the daemon closed the connection within wait_ms.
  bool closed_by_peer(int wait_ms = 5000);

 private:
  int fd_ = -1;
  bool eof_ = false;
  FrameAssembler frames_{FrameAssembler::Stream::kNotifications, pgwire::kHostOrder, kMaxNotificationBody};
  std::vector<FrameAssembler::Frame> pending_;
};

// A frame with any type and announced length, followed by body bytes.
std::vector<std::uint8_t> RawFrame(std::uint16_t type, std::uint32_t length, const std::vector<std::uint8_t>& body,
                                   bool small = false);
