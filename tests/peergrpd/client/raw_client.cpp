#include "raw_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "proto/peer_grp/peer_grp_enums.h"

RawClient::RawClient(const std::string& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a {};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool RawClient::init(std::uint32_t uid, std::uint32_t gid) {
  cohort_init_msg m;
  m.pid = static_cast<std::int32_t>(::getpid());
  m.supp_version = kPeerGrpClientLevel;
  m.supp_euid = uid;
  m.supp_egid = gid;
  m.cwd.assign(1, '/');  // (gcc 12 warns falsely on assigning a literal here)
  return send(CohortRequest{m});
}

bool RawClient::init() { return init(::geteuid(), ::getegid()); }

bool RawClient::next(PeerGrpNotification& out, int wait_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    while (!pending_.empty()) {
      FrameAssembler::Frame f = std::move(pending_.front());
      pending_.erase(pending_.begin());
      if (decode_notification(f.hdr.type, f.body.data(), f.body.size(), pgwire::kHostOrder, out) == WireStatus::kOk)
        return true;
    }
    if (eof_) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    std::uint8_t buf[8192];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    frames_.feed(buf, static_cast<std::size_t>(n), pending_);
  }
}

bool RawClient::next_of(std::int32_t type, PeerGrpNotification& out, int wait_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || !next(out, static_cast<int>(left))) return false;
    if (notification_type(out) == type) return true;
  }
}

bool RawClient::closed_by_peer(int wait_ms) {
  PeerGrpNotification n;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (!eof_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    next(n, static_cast<int>(left));
  }
  return true;
}

std::vector<std::uint8_t> RawFrame(std::uint16_t type, std::uint32_t length, const std::vector<std::uint8_t>& body,
                                   bool small) {
  std::vector<std::uint8_t> out(small ? kSmallMsgHdrSize : kMsgHdrSize, 0);
  cohort_msg_hdr h{type, length};
  if (small)
    encode_small_msg_hdr(h, pgwire::kHostOrder, out.data());
  else
    encode_msg_hdr(h, pgwire::kHostOrder, out.data());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
