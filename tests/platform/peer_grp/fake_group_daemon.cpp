/*
 * Plays the daemon's side of the client protocol on a local stream socket, from one serving
 * thread. That thread polls in run, cuts received bytes into frames, queues the requests that
 * decode and answers an init request, while the test's thread takes requests from the queue and
 * sends notifications of its own. mu_ guards the client descriptor, the assembler and the queue.
 * write_mu_ keeps the bytes of one message together and is taken before mu_ wherever both are
 * held, so the two threads cannot deadlock on them.
 */
#include "tests/platform/peer_grp/fake_group_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "proto/peer_grp/frame_header.h"

FakeGroupDaemon::FakeGroupDaemon(std::string path) : path_(std::move(path)) {
  reply_.node_number = 1;
  reply_.limits = {2048, 256, 32};
  reply_.active_version = peer_grp_version_from_quick(0x02040100);
  reply_.daemon_compiled_gs_level = kPeerGrpDaemonCompiledLevel;
  ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  // After a failed bind or listen the thread still runs, but poll ignores an entry whose
  // descriptor is -1, so no client is accepted and wait_connected runs into its timeout.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 8) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  [[maybe_unused]] int r = ::pipe2(wake_, O_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

FakeGroupDaemon::~FakeGroupDaemon() {
  // stop_ is set before the byte goes into the pipe, so the thread woken from poll finds it set.
  // The descriptors are closed after the join, when no thread polls them any more.
  stop_ = true;
  [[maybe_unused]] auto w = ::write(wake_[1], "x", 1);
  thread_.join();
  if (client_fd_ >= 0) ::close(client_fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

// Call this before the client connects, as with changes through init_reply: the serving thread
// reads both without a lock.
void FakeGroupDaemon::before_reply(std::vector<PeerGrpNotification> notes) { before_reply_ = std::move(notes); }

void FakeGroupDaemon::run() {
  while (!stop_) {
    int cfd;
    {
      std::lock_guard<std::mutex> lk(mu_);
      cfd = client_fd_;
    }
    pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {cfd, POLLIN, 0}};
    if (::poll(fds, cfd >= 0 ? 3 : 2, 200) <= 0) continue;
    if (fds[1].revents) {
      char b[16];
      [[maybe_unused]] auto r = ::read(wake_[0], b, sizeof b);
    }
    if (fds[0].revents & POLLIN) {
      sockaddr_un peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd >= 0) {
        ucred cred{};
        socklen_t clen = sizeof cred;
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen);
        client_pid_ = cred.pid;
        client_uid_ = cred.uid;
        std::lock_guard<std::mutex> wl(write_mu_);
        std::lock_guard<std::mutex> lk(mu_);
        if (client_fd_ >= 0) ::close(client_fd_);
        client_fd_ = fd;
        // For an unbound peer the kernel returns just the family field, so len tells whether
        // sun_path was filled in.
        bound_path_ = len > sizeof(sa_family_t) ? std::string(peer.sun_path) : std::string();
        framer_.emplace(FrameAssembler::Stream::kRequests, pgwire::kHostOrder, kMaxRequestBody);
        ++connections_;
        cv_.notify_all();
      }
      // Starts over because cfd may just have been closed in favour of the new client, which makes
      // its poll result stale. The next pass polls the new descriptor.
      continue;
    }
    if (cfd >= 0 && fds[2].revents) {
      std::uint8_t buf[65536];
      ssize_t n = ::recv(cfd, buf, sizeof buf, 0);
      if (n <= 0) {
        std::lock_guard<std::mutex> wl(write_mu_);
        std::lock_guard<std::mutex> lk(mu_);
        if (client_fd_ == cfd) {
          ::close(client_fd_);
          client_fd_ = -1;
          framer_.reset();
        }
        cv_.notify_all();
        continue;
      }
      handle_frames(buf, static_cast<std::size_t>(n));
    }
  }
}

void FakeGroupDaemon::handle_frames(const std::uint8_t* p, std::size_t n) {
  std::vector<FrameAssembler::Frame> frames;
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (!framer_) return;
    framer_->feed(p, n, frames);
  }
  for (const auto& f : frames) {
    if (f.dropped_header) {
      ++dropped_;
      continue;
    }
    CohortRequest req;
    if (decode_request(f.hdr.type, f.body.data(), f.body.size(), pgwire::kHostOrder, req) != WireStatus::kOk) continue;
    // Found out before the request is moved into the queue. The reply itself waits until mu_ is
    // released, because sending locks mu_ again and the mutex is not recursive.
    bool init = std::holds_alternative<cohort_init_msg>(req);
    {
      std::lock_guard<std::mutex> lk(mu_);
      requests_.push_back(std::move(req));
      cv_.notify_all();
    }
    if (init) reply_init();
  }
}

void FakeGroupDaemon::reply_init() {
  switch (on_init_.load()) {
    case OnInit::kReply:
      for (const auto& n : before_reply_) send(n);
      send(reply_);
      break;
    case OnInit::kSilent: break;
    case OnInit::kClose: close_client(); break;
    case OnInit::kOversize: {
      std::vector<std::uint8_t> h(kMsgHdrSize);
      // Announces one byte more than kMaxNotificationBody; no body follows the header.
      encode_msg_hdr({PEER_GRP_DOMAIN_NOTIFICATION, kMaxNotificationBody + 1}, pgwire::kHostOrder, h.data());
      send_raw(h);
      break;
    }
  }
}

std::optional<CohortRequest> FakeGroupDaemon::next_request(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  if (!cv_.wait_for(lk, timeout, [&] { return !requests_.empty(); })) return std::nullopt;
  CohortRequest r = std::move(requests_.front());
  requests_.pop_front();
  return r;
}

// A request that does arrive is taken off the queue, so a later next_request will not return it.
bool FakeGroupDaemon::quiet_for(std::chrono::milliseconds time) { return !next_request(time).has_value(); }

bool FakeGroupDaemon::wait_connected(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return client_fd_ >= 0; });
}

void FakeGroupDaemon::write_all(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> wl(write_mu_);
  int fd;
  {
    std::lock_guard<std::mutex> lk(mu_);
    fd = client_fd_;
  }
  if (fd < 0) return;
  std::size_t off = 0;
  while (off < bytes.size()) {
    // send may accept part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client into
    // an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void FakeGroupDaemon::send(const PeerGrpNotification& n) { write_all(encode_notification(n, pgwire::kHostOrder)); }

void FakeGroupDaemon::send_raw(const std::vector<std::uint8_t>& bytes) { write_all(bytes); }

void FakeGroupDaemon::close_client() {
  if (std::this_thread::get_id() == thread_.get_id()) {
    std::lock_guard<std::mutex> wl(write_mu_);
    std::lock_guard<std::mutex> lk(mu_);
    if (client_fd_ < 0) return;
    ::close(client_fd_);
    client_fd_ = -1;
    framer_.reset();
    cv_.notify_all();
    return;
  }
  // write_mu_ is left alone here: the serving thread needs it to close the descriptor once its
  // recv reports the shutdown. wait_for gives up mu_ meanwhile for the same reason.
  std::unique_lock<std::mutex> lk(mu_);
  if (client_fd_ < 0) return;
  // Only the serving thread closes the descriptor, so it never polls a number
  // that has been handed out again.
  ::shutdown(client_fd_, SHUT_RDWR);
  cv_.wait_for(lk, std::chrono::seconds(5), [&] { return client_fd_ < 0; });
}

std::string FakeGroupDaemon::client_bound_path() const {
  std::lock_guard<std::mutex> lk(mu_);
  return bound_path_;
}
