#include "proto/cas/envelope_codec.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostauth/common/byte_order.h"
#include "proto/cas/deadline.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

namespace {

// Waits until the socket is ready for `events` or the deadline passes.
int wait_ready(int sock, short events, std::int64_t deadline) {
  for (;;) {
    std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return fail(102, kMsgTimedOut);
    // poll() in place of select(), which cannot watch a descriptor above
    // FD_SETSIZE; the messages name the wait as they always have.
    pollfd p{sock, static_cast<short>(events | POLLPRI), 0};
    int n = poll(&p, 1, static_cast<int>(left > 60000 ? 60000 : left));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(10, kMsgSocket, "select()", errno);
    }
    if (n == 0) continue;
    // An exceptional condition, as select() reports one, or no socket.
    if (p.revents & (POLLPRI | POLLNVAL)) return fail(10, kMsgFdMismatch);
    // An error or hang-up makes the socket readable or writable, as under
    // select(): the read or write that follows reports it.
    return 0;
  }
}

// Reads exactly len bytes before the deadline.
int read_full(int sock, unsigned char *buf, std::size_t len, std::int64_t deadline) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = recv(sock, buf + got, len - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return fail(10, kMsgReadInterrupted);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(10, kMsgSocket, "recv()", errno);
    int rc = wait_ready(sock, POLLIN, deadline);
    if (rc != 0) return rc;
  }
  return 0;
}

// The body a frame's length announces: the first of its bytes may have been
// read ahead already (have of them at ahead; any beyond the body are left
// out), the rest are read before the deadline.
int take_body(int sock, const unsigned char *head, const unsigned char *ahead, std::size_t have,
              std::int64_t deadline, sec_buffer_desc *buffer, const char *who) {
  const std::uint32_t n = hostauth::load_be32(head);
  if (n == 0) return 0;
  if (n > kMaxFrameBody) return fail(10, kMsgBadBuffer, who);
  auto *body = static_cast<unsigned char *>(std::malloc(n));
  if (body == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  if (have > n) have = n;
  if (have > 0) std::memcpy(body, ahead, have);
  const int rc = have < n ? read_full(sock, body + have, n - have, deadline) : 0;
  if (rc != 0) {
    explicit_bzero(body, n);
    std::free(body);
    return rc;
  }
  buffer->length = static_cast<kz_int32_t>(n);
  buffer->value = body;
  return 0;
}

}  // namespace

int cas__send_data(int sock, const sec_buffer_desc *buffer, int timeout_ms) {
  if (buffer == nullptr || buffer->length < 0 || (buffer->length > 0 && buffer->value == nullptr))
    return fail(4, kMsgBadArgument, "cas__send_data()");
  std::int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  unsigned char head[kFrameLengthBytes];
  hostauth::store_be32(head, static_cast<std::uint32_t>(buffer->length));
  const std::size_t total = kFrameLengthBytes + static_cast<std::size_t>(buffer->length);
  std::size_t sent = 0;
  while (sent < total) {
    iovec iov[2];
    int cnt = 0;
    if (sent < kFrameLengthBytes) iov[cnt++] = {head + sent, kFrameLengthBytes - sent};
    std::size_t body_off = sent > kFrameLengthBytes ? sent - kFrameLengthBytes : 0;
    if (buffer->length > 0)
      iov[cnt++] = {static_cast<unsigned char *>(buffer->value) + body_off,
                    static_cast<std::size_t>(buffer->length) - body_off};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(cnt);
    ssize_t n = sendmsg(sock, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A stream socket takes what its buffer holds: the rest goes as room
    // comes, until the deadline. A short send is no failure then (2649-009 is
    // never raised), or a reply larger than the socket buffer, as one with
    // credentials and a key can be, would reach a slow reader cut short.
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(10, kMsgSocket, "send()", errno);
    int rc = wait_ready(sock, POLLOUT, deadline);
    if (rc != 0) return rc;
  }
  return 0;
}

int cas__receive_data(int sock, sec_buffer_desc *buffer, int timeout_ms) {
  if (buffer == nullptr) return fail(4, kMsgBadArgument, "cas__receive_data()");
  buffer->length = 0;
  buffer->value = nullptr;
  std::int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  unsigned char head[kFrameLengthBytes];
  int rc = read_full(sock, head, sizeof head, deadline);
  if (rc != 0) return rc;
  return take_body(sock, head, nullptr, 0, deadline, buffer, "cas__receive_data()");
}

int cas__receive_reply(int sock, sec_buffer_desc *buffer, int timeout_ms) {
  if (buffer == nullptr) return fail(4, kMsgBadArgument, "cas__receive_reply()");
  buffer->length = 0;
  buffer->value = nullptr;
  std::int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  unsigned char head[kFrameLengthBytes];
  unsigned char spill[4096];
  std::size_t got = 0, spilled = 0;
  // The answer holds credentials and keys: what was read ahead is wiped.
  struct Wipe {
    unsigned char *p;
    std::size_t *n;
    ~Wipe() { explicit_bzero(p, *n); }
  } wipe{spill, &spilled};
  while (got < kFrameLengthBytes) {
    int rc = wait_ready(sock, POLLIN, deadline);
    if (rc != 0) return rc;
    iovec iov[2] = {{head + got, kFrameLengthBytes - got}, {spill, sizeof spill}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT);
    if (n == 0) return fail(10, kMsgReadInterrupted);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(10, kMsgSocket, "recv()", errno);
    }
    const std::size_t took = static_cast<std::size_t>(n);
    if (took > iov[0].iov_len) spilled = took - iov[0].iov_len;
    got += took - spilled;
  }
  return take_body(sock, head, spill, spilled, deadline, buffer, "cas__receive_reply()");
}

int cas__marshal_xdata(const cas_xdata *xdata, sec_buffer_desc *buffer) {
  if (xdata == nullptr) return 0;
  if (buffer == nullptr) return fail(4, kMsgBadArgument, "cas__marshal_xdata()");
  buffer->length = 0;
  buffer->value = nullptr;
  if (xdata->xd_length > kMaxFrameBody - kEnvelopeHeaderBytes || (xdata->xd_length > 0 && xdata->xd_payload == nullptr))
    return fail(4, kMsgBadArgument, "cas__marshal_xdata()");
  const std::size_t total = kEnvelopeHeaderBytes + xdata->xd_length;
  auto *out = static_cast<unsigned char *>(std::malloc(total));
  if (out == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
  for (std::size_t i = 0; i < 8; i++) hostauth::store_be32(out + 4 * i, xdata->xd_words[i]);
  hostauth::store_be32(out + 4 * kWordPayloadLength, xdata->xd_length);
  if (xdata->xd_length > 0) std::memcpy(out + kEnvelopeHeaderBytes, xdata->xd_payload, xdata->xd_length);
  buffer->length = static_cast<kz_int32_t>(total);
  buffer->value = out;
  return 0;
}

int cas__unmarshal_xdata(const sec_buffer_desc *buffer, cas_xdata *xdata) {
  if (buffer == nullptr) return 0;
  if (buffer->length == 0 || buffer->value == nullptr || xdata == nullptr)
    return fail(4, kMsgBadArgument, "cas__unmarshal_xdata()");
  *xdata = cas_xdata{};
  if (buffer->length < static_cast<kz_int32_t>(kEnvelopeHeaderBytes))
    return fail(7, kMsgBadBuffer, "cas__unmarshal_xdata()");
  const auto *in = static_cast<const unsigned char *>(buffer->value);
  const std::uint32_t p = hostauth::load_be32(in + 4 * kWordPayloadLength);
  if (p > static_cast<std::uint32_t>(buffer->length) - kEnvelopeHeaderBytes)
    return fail(7, kMsgBadBuffer, "cas__unmarshal_xdata()");
  unsigned char *payload = nullptr;
  if (p > 0) {
    payload = static_cast<unsigned char *>(std::malloc(p));
    if (payload == nullptr) return fail(6, kMsgNoMemory, __FILE__, __LINE__);
    std::memcpy(payload, in + kEnvelopeHeaderBytes, p);
  }
  for (std::size_t i = 0; i < 8; i++) xdata->xd_words[i] = hostauth::load_be32(in + 4 * i);
  xdata->xd_length = p;
  xdata->xd_payload = payload;
  return 0;
}

void cas__release_xdata(cas_xdata *xdata) {
  if (xdata == nullptr) return;
  if (xdata->xd_payload != nullptr) {
    explicit_bzero(xdata->xd_payload, xdata->xd_length);
    std::free(xdata->xd_payload);
  }
  *xdata = cas_xdata{};
}

void cas__release_sec_buffer(sec_buffer_desc *buffer) {
  if (buffer == nullptr) return;
  cas__release_buffer(buffer);
  std::free(buffer);
}

void cas__release_buffer(sec_buffer_desc *buffer) {
  if (buffer == nullptr) return;
  if (buffer->value != nullptr) {
    if (buffer->length > 0) explicit_bzero(buffer->value, static_cast<std::size_t>(buffer->length));
    std::free(buffer->value);
  }
  buffer->value = nullptr;
  buffer->length = 0;
}
