#include "support/raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "proto/hb_client/client_framing.h"
#include "proto/hb_client/client_packet_codec.h"
#include "proto/hb_client/client_request_codec.h"

namespace clients_test {

RawClient::RawClient(const std::string& path) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    connect_errno_ = errno;
    ::close(s);
    return;
  }
  fd_ = s;
}

RawClient::~RawClient() { close(); }

void RawClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool RawClient::send_bytes(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawClient::send_record(const std::vector<std::uint8_t>& record) {
  std::vector<std::uint8_t> frame(4 + record.size());
  encode_frame_length(static_cast<std::int32_t>(record.size()), kHostOrder, frame.data());
  std::memcpy(frame.data() + 4, record.data(), record.size());
  return send_bytes(frame);
}

bool RawClient::request(int kind, std::int32_t len, const BodyBytes& body, int pid) {
  ClientRequestHeader h;
  h.kind = kind;
  h.len = len;
  h.pid = pid;
  return send_record(encode_client_request(h, body.data(), body.size(), kHostOrder));
}

bool RawClient::read(Reply& out, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (in_.size() >= 4) {
      std::int32_t len = decode_frame_length(in_.data(), kHostOrder);
      if (len < static_cast<std::int32_t>(kClientPacketHeaderSize)) return false;
      if (in_.size() >= 4 + static_cast<std::size_t>(len)) {
        decode_client_packet_header(in_.data() + 4, static_cast<std::size_t>(len), kHostOrder, out.h);
        out.body.assign(in_.begin() + 4 + kClientPacketHeaderSize, in_.begin() + 4 + len);
        in_.erase(in_.begin(), in_.begin() + 4 + len);
        return true;
      }
    }
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (fd_ < 0) return false;
    // A zero time-out still takes what has already arrived; a signal only restarts
    // the wait.
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, left < 0 ? 0 : left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    std::uint8_t buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    in_.insert(in_.end(), buf, buf + n);
  }
}

bool RawClient::wait_for(int kind, Reply& out, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    Reply r;
    if (!read(r, left)) return false;
    if (r.h.kind == kind) {
      out = std::move(r);
      return true;
    }
    skipped_.push_back(std::move(r));
  }
}

bool RawClient::closed_by_daemon(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, left);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    std::uint8_t buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
  }
}

bool RawClient::silent(int timeout_ms) {
  Reply r;
  return !read(r, timeout_ms);
}

}  // namespace clients_test
