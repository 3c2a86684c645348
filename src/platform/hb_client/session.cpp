/*
 * Carries length-prefixed requests and replies over one Unix stream socket and sorts what arrives
 * into two queues, one for notifications and one for answers. Sending, awaiting a reply and taking
 * an event all read through read_some, which hands its bytes to parse_records, so an event that
 * arrives while a reply is awaited is kept for next_event. An epoll descriptor over the socket and
 * an eventfd shows a caller that either has something. A session starts with connect; a failure
 * that leaves the stream unusable marks it dead, and it stays dead until close or another connect.
 * The int results are 0 for success or an HB_E* number, not Hb_Rc values.
 */
#include "platform/hb_client/session.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/hb_client/hb_client.h"
#include "proto/hb_client/client_framing.h"
#include "proto/hb_client/client_packet_codec.h"
#include "proto/hb_client/client_request_codec.h"
#include "proto/hb_client/reply_bodies_codec.h"

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as "wait for ever". Fractions are cut off:
// 0.4 ms left gives 0, which callers treat as expired.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

HbSession::~HbSession() { close(); }

// Drops any earlier connection first, so a failed attempt leaves the session in kNone with no
// descriptors.
int HbSession::connect(const std::string& path, int timeout_ms) {
  close();
  timeout_ms_ = timeout_ms;
  // The path must leave room for its terminating NUL, which the memset below supplies: with a
  // 108-byte sun_path, 107 characters is the longest accepted.
  if (path.empty() || path.size() >= sizeof(sockaddr_un{}.sun_path)) return HB_ENOTREACHABLE;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return HB_ESOCKET;
  sockaddr_un a;
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  int rc;
  do {
    rc = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(s);
    return HB_ENOTREACHABLE;
  }
  int ep = ::epoll_create1(EPOLL_CLOEXEC);
  int ev = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (ep < 0 || ev < 0) {
    if (ep >= 0) ::close(ep);
    if (ev >= 0) ::close(ev);
    ::close(s);
    return HB_ESOCKET;
  }
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = s;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, s, &e);
  e.data.fd = ev;
  ::epoll_ctl(ep, EPOLL_CTL_ADD, ev, &e);
  // Members are set only once all three descriptors exist, so the error returns above have just
  // locals to release.
  sock_ = s;
  epfd_ = ep;
  evfd_ = ev;
  owner_ = ::getpid();
  state_ = State::kConnected;
  return 0;
}

void HbSession::close() {
  if (sock_ >= 0) ::close(sock_);
  if (epfd_ >= 0) ::close(epfd_);
  if (evfd_ >= 0) ::close(evfd_);
  sock_ = epfd_ = evfd_ = -1;
  // A later connect makes a new eventfd whose counter is 0, so the flag must start as false with
  // it.
  signalled_ = false;
  state_ = State::kNone;
  inbuf_.clear();
  inpos_ = 0;
  events_.clear();
  replies_.clear();
}

// A plain close suffices here; a shutdown() would end the connection for the parent too, since
// both processes share the socket.
void HbSession::forget_if_forked() {
  if (state_ != State::kNone && owner_ != ::getpid()) close();  // closes only this process's copies
}

// Queued events and replies are left in place, so next_event still hands out what came before the
// end and reports HB_EDIED only once the queue is empty.
void HbSession::set_dead() {
  state_ = State::kDead;
  // Keep the descriptors: the caller's select shows the end through them.
  if (sock_ >= 0) ::shutdown(sock_, SHUT_RDWR);
  update_event_signal();
}

// Keeps the eventfd readable exactly while an event is queued or the session is dead. signalled_
// mirrors the counter, so it is written once per change: two queued events cause one write, and
// taking the second causes the read that resets it to 0. Call this after each change to events_ or
// state_.
void HbSession::update_event_signal() {
  bool want = !events_.empty() || state_ == State::kDead;
  if (want == signalled_ || evfd_ < 0) return;
  if (want) {
    std::uint64_t one = 1;
    (void)!::write(evfd_, &one, sizeof one);
  } else {
    std::uint64_t v;
    (void)!::read(evfd_, &v, sizeof v);
  }
  signalled_ = want;
}

// Sends one frame, a length prefix and then the encoded record, within timeout_ms_. It does not
// wait for an answer; len goes into the header as given, separately from the body's size.
int HbSession::send_request(int kind, std::int32_t len, const std::vector<std::uint8_t>& body) {
  if (state_ == State::kDead) return HB_EDIED;
  if (state_ != State::kConnected) return HB_ENOTREACHABLE;
  ClientRequestHeader h;
  h.kind = kind;
  h.len = len;
  h.pid = static_cast<std::int32_t>(::getpid());
  std::vector<std::uint8_t> record = encode_client_request(h, body.data(), body.size(), kHostOrder);
  if (record.empty()) return HB_EINVAL;
  std::vector<std::uint8_t> frame(kFrameLengthSize + record.size());
  encode_frame_length(static_cast<std::int32_t>(record.size()), kHostOrder, frame.data());
  std::memcpy(frame.data() + kFrameLengthSize, record.data(), record.size());

  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(sock_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The daemon reads us even while it writes to us, but our own reads must go on
      // so that its writes (and so its reading) are never held up by us.
      pollfd p{sock_, POLLOUT | POLLIN, 0};
      int left = remaining_ms(deadline);
      if (left == 0) {
        // Part of the frame may already be out, and a new request would then be read as the rest
        // of it, so the connection cannot be used again.
        set_dead();
        return HB_ETIMEOUT;
      }
      if (::poll(&p, 1, left) > 0 && (p.revents & POLLIN)) {
        int rc = read_some(0);
        // HB_ETIMEOUT from a zero wait only means nothing was there to read, so sending goes on.
        if (rc != 0 && rc != HB_ETIMEOUT) return rc;
      }
      continue;
    }
    set_dead();
    return HB_EDIED;
  }
  return 0;
}

// Does at most one successful recv; a timeout of -1 waits without limit. A result of 0 does not
// promise a complete record, so callers check their queue again and loop.
int HbSession::read_some(int timeout_ms) {
  if (state_ != State::kConnected) return HB_EDIED;
  pollfd p{sock_, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) return HB_ETIMEOUT;
  if (rc < 0) {
    set_dead();
    return HB_EDIED;
  }
  std::uint8_t chunk[65536];
  ssize_t n;
  do {
    n = ::recv(sock_, chunk, sizeof chunk, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  // A recv of 0 bytes is the daemon's orderly close and is handled like an error.
  if (n <= 0) {
    set_dead();
    return HB_EDIED;
  }
  inbuf_.insert(inbuf_.end(), chunk, chunk + n);
  return parse_records();
}

// Takes each complete frame from inbuf_, starting at inpos_, and leaves a partial one for the next
// read. With one and a half frames buffered, the first is queued and inpos_ stops at the start of
// the second.
int HbSession::parse_records() {
  while (inbuf_.size() - inpos_ >= kFrameLengthSize) {
    std::int32_t len = decode_frame_length(&inbuf_[inpos_], kHostOrder);
    // This check must precede the use of len, which sizes the frame and the body copy below. After
    // a bad length the start of the next frame is unknown, so the stream is given up.
    if (!reply_length_acceptable(len)) {
      set_dead();
      return HB_EDAEMON;
    }
    std::size_t need = kFrameLengthSize + static_cast<std::size_t>(len);
    if (inbuf_.size() - inpos_ < need) break;
    const std::uint8_t* rec = &inbuf_[inpos_ + kFrameLengthSize];
    ReceivedRecord r;
    decode_client_packet_header(rec, static_cast<std::size_t>(len), kHostOrder, r.header);
    r.body.assign(rec + kClientPacketHeaderSize, rec + len);
    inpos_ += need;
    if (is_notification_kind(r.header.kind))
      events_.push_back(std::move(r));
    else
      replies_.push_back(std::move(r));
  }
  if (inpos_ == inbuf_.size()) {
    inbuf_.clear();
    inpos_ = 0;
  } else if (inpos_ > (1u << 20)) {
    inbuf_.erase(inbuf_.begin(), inbuf_.begin() + static_cast<std::ptrdiff_t>(inpos_));
    inpos_ = 0;
  }
  update_event_signal();
  return 0;
}

// Returns the first queued or arriving reply of reply_kind and discards other replies before it. A
// refusal counts only if the request kind in its body is in watched; its reason then goes to
// refusal_reason, and the wait ends with HB_EDAEMON if stop_on_refusal is set, else goes on for
// the reply.
int HbSession::await_reply(int reply_kind, const std::vector<int>& watched, bool stop_on_refusal,
                           ReceivedRecord& out, std::int32_t& refusal_reason) {
  refusal_reason = 0;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    while (!replies_.empty()) {
      ReceivedRecord r = std::move(replies_.front());
      replies_.pop_front();
      if (r.header.kind == HB_REQUEST_REFUSED) {
        std::int32_t refused = 0;
        decode_word_body(r.body.data(), r.body.size(), kHostOrder, refused);
        if (std::find(watched.begin(), watched.end(), refused) != watched.end()) {
          refusal_reason = r.header.value;
          if (stop_on_refusal) return HB_EDAEMON;
        }
        continue;
      }
      if (r.header.kind == reply_kind) {
        out = std::move(r);
        return 0;
      }
    }
    if (state_ == State::kDead) return HB_EDIED;
    int left = remaining_ms(deadline);
    int rc = left == 0 ? HB_ETIMEOUT : read_some(left);
    if (rc == HB_ETIMEOUT) {
      // A daemon that stays silent this long is stuck; what it says later could not
      // be told apart from answers to later requests.
      set_dead();
      return HB_ETIMEOUT;
    }
    if (rc != 0) return rc;
  }
}

// Hands out events in arrival order, those read ahead by other calls first. Without wait it
// returns HB_ENONE once the queue and the socket have nothing to give.
int HbSession::next_event(bool wait, ReceivedRecord& out) {
  while (events_.empty()) {
    if (state_ == State::kDead) return HB_EDIED;
    if (state_ != State::kConnected) return HB_ENOTREACHABLE;
    int rc = read_some(wait ? -1 : 0);
    if (rc == HB_ETIMEOUT) {
      if (!wait) return HB_ENONE;
      continue;
    }
    if (rc != 0) return rc;
    replies_.clear();  // answers nobody waits for any more
    if (!wait && events_.empty()) {
      // A record may still be arriving; look once more without waiting.
      pollfd p{sock_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) return HB_ENONE;
    }
  }
  out = std::move(events_.front());
  events_.pop_front();
  // Taking the last event must clear the signal, or the caller's descriptor would stay readable
  // with nothing to take.
  update_event_signal();
  return 0;
}
