// A local client that speaks the topology daemon's client protocol by hand, record
// by record, so that tests can send anything, well-formed or not, and read every
// record the daemon sends.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proto/hb_client/client_packet.h"
#include "proto/hb_client/request_bodies_codec.h"

namespace clients_test {

struct Reply {
  client_packet_header h;
  std::vector<std::uint8_t> body;
};

class RawClient {
 public:
  explicit RawClient(const std::string& path);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int connect_errno() const { return connect_errno_; }

  bool send_bytes(const std::vector<std::uint8_t>& bytes);
  // A record with its length word.
  bool send_record(const std::vector<std::uint8_t>& record);
  // A request of kind with the argument len and body; pid is the process id it claims.
  bool request(int kind, std::int32_t len = 0, const BodyBytes& body = {}, int pid = ::getpid());

  // The next record the daemon sends, within timeout_ms.
  bool read(Reply& out, int timeout_ms = 3000);
  // Records until one of kind comes (the others are kept in skipped()).
  bool wait_for(int kind, Reply& out, int timeout_ms = 3000);
  // Whether the daemon ends the connection within timeout_ms (records on the way are
  // read and dropped).
  bool closed_by_daemon(int timeout_ms = 3000);
  // Whether nothing arrives within timeout_ms.
  bool silent(int timeout_ms = 200);
  const std::vector<Reply>& skipped() const { return skipped_; }
  void close();

 private:
  int fd_ = -1;
  int connect_errno_ = 0;
  std::vector<std::uint8_t> in_;
  std::vector<Reply> skipped_;
};

}  // namespace clients_test
