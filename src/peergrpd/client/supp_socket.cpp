#include "peergrpd/client/supp_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "peergrpd/client/client_notice.h"
#include "peergrpd/client/supp_limits.h"
#include "peergrpd/client/user_shares.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {
// Connections with output queued since the loop last waited; a deleted one
// leaves a null entry.
std::vector<SSuppSocket*>& listedSockets() {
  static std::vector<SSuppSocket*> v;
  return v;
}
constexpr int kMaxIov = 64;
// A written buffer up to this size is kept for the connection's next output.
constexpr std::size_t kSpareSize = 16 * 1024;
}  // namespace

SSuppSocket::SSuppSocket(long sockFd, SuppSocketOwner* o, uid_t u) : CohortTSocket(sockFd), owner(o), uid(u) {
  DispatchControl::AddBeforeWaitHook(&SSuppSocket::FlushAll);
}

SSuppSocket::~SSuppSocket() {
  if (listed)
    for (SSuppSocket*& s : listedSockets())
      if (s == this) s = nullptr;
  // What was queued before the end still goes out when the socket takes it;
  // the owner is going away and hears nothing of it. Freed unsent, the
  // notices owed to the client (those queued before its goodbye, a delayed
  // error) would be lost.
  if (!readWriteSocketStopped && !queue.empty()) writeQueue(false);
  readWriteSocketStopped = true;
  queuedOut(queuedBytes);
  if (partialHdrLen > 0)
    GS_TRACE(TRACE_FYI) << "Deleting supplicant socket that has partial msg hdr!" << endl;
  if (haveHeader) GS_TRACE(TRACE_FYI) << "Deleting supplicant socket that has partial msg body!" << endl;
  if (socketFd >= 0) ::close(socketFd);
}

void SSuppSocket::queuedOut(std::size_t n) {
  if (n == 0) return;
  queuedBytes -= n;
  user_shares::AddQueuedOutput(uid, -static_cast<long long>(n));
}

// The line before each call says why.
void SSuppSocket::fail() {
  if (readWriteSocketStopped) return;
  readWriteSocketStopped = true;
  owner->HandleSocketFailure(socketFd);
}

int SSuppSocket::readData(std::uint8_t* p, int readlen) {
  ssize_t n = ::recv(socketFd, p, static_cast<std::size_t>(readlen), 0);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    GS_TRACE(TRACE_DEBUG) << "errno=" << std::strerror(errno) << endl;
    return 0;
  }
  GS_TRACE(TRACE_FYI) << "fatal error" << "errno=" << (n == 0 ? 0 : errno) << endl;
  fail();
  return kPermError;
}

// One call reads up to kReadSize bytes and hands over every request they
// complete, each as a job of its own in the order sent, instead of one
// header and one body per readiness event: a client that sends requests
// back to back (a provider message per event) would otherwise cost a wake-up
// of the loop and two reads per request, and the group daemon's rates would
// fall to a fraction (docs/benchmarks.md). A client's requests still run in
// the order sent, and the clients' in the order their bytes were read.
void SSuppSocket::HandleInput() {
  // What this client's bytes cause counts against its user's log share.
  user_shares::ClientContext ctx(uid);
  if (readWriteSocketStopped) {
    GS_TRACE(TRACE_FYI) << "Curious! The socket " << socketFd << " was supposed to be closed. "
                        << "No more input will be allowed" << endl;
    return;
  }
  if (partialHdrLen > 0 && !haveHeader)
    GS_TRACE(TRACE_DEBUG) << "Have partial msg header of len [" << partialHdrLen << "] on socketFd [" << socketFd
                          << "]" << endl;
  std::uint8_t buf[kReadSize];
  int got = readData(buf, kReadSize);
  if (got < 0) {
    // The request being read is lost with the connection.
    if (haveHeader) {
      GS_TRACE(TRACE_DEBUG) << "Read header, but not body, on socketFd [" << socketFd << "] header type["
                            << header.type << "] length[" << header.length << "]. Wanted ["
                            << (header.length - partialMsgLen) << "] bytes, only got [" << got << "]" << endl;
      GS_TRACE(TRACE_FYI) << "Fatal error reading supplicant message body." << endl;
    } else {
      int size = initMsgReceived ? static_cast<int>(kMsgHdrSize) : static_cast<int>(kSmallMsgHdrSize);
      GS_TRACE(TRACE_DEBUG) << "Could not read message header on socketFd [" << socketFd << "]. Wanted msglen ["
                            << (size - partialHdrLen) << "] bytes, only got [" << got << "]" << endl;
      GS_TRACE(TRACE_FYI) << "Fatal error(or socket disconnection) reading supplicant message header on fd["
                          << socketFd << "]." << " SockError=" << 0 << " Len=" << got << endl;
    }
    partialHdrLen = 0;
    haveHeader = false;
    partialMsg.clear();
    partialMsgLen = 0;
    return;
  }
  if (got > 0) consume(buf, got);
}

bool SSuppSocket::consume(const std::uint8_t* p, int n) {
  std::weak_ptr<char> alive = life;
  const std::uint8_t* end = p + n;
  while (p < end && !readWriteSocketStopped) {
    if (!haveHeader) {
      int size = initMsgReceived ? static_cast<int>(kMsgHdrSize) : static_cast<int>(kSmallMsgHdrSize);
      int take = static_cast<int>(std::min<std::ptrdiff_t>(size - partialHdrLen, end - p));
      std::memcpy(partialHdr + partialHdrLen, p, static_cast<std::size_t>(take));
      partialHdrLen += take;
      p += take;
      if (partialHdrLen < size) {
        GS_TRACE(TRACE_DEBUG) << "Could not read message header on socketFd [" << socketFd << "]. Wanted msglen ["
                              << (size - partialHdrLen + take) << "] bytes, only got [" << take << "]" << endl;
        break;
      }
      partialHdrLen = 0;
      header = initMsgReceived ? decode_msg_hdr(partialHdr, pgwire::kHostOrder)
                               : decode_small_msg_hdr(partialHdr, pgwire::kHostOrder);
      if (!cohort_msg_type_valid(header.type)) {
        GS_TRACE(TRACE_ERROR) << "Got invalid message header on socketFd [" << socketFd << "] header type["
                              << header.type << "] length[" << header.length << "]" << endl;
        if (TRACEABLE(TRACE_FYI)) owner->WriteData(GS_TRACE_STREAM(TRACE_FYI)) << endl;
        continue;
      }
      if (!initMsgReceived && header.type == COHORT_INIT_MSG) initMsgReceived = true;
      if (header.length == 0) {
        // Nothing can follow such a header: the stream can no longer be framed.
        fail();
        GS_TRACE(TRACE_FYI) << "Disconnection fd=" << socketFd << ") was already detected...no more input message"
                            << endl;
        break;
      }
      if (header.length > supp_limits::kMaxRequestBody) {
        GS_TRACE(TRACE_WARNING) << "Request of type[" << header.type << "] on socketFd [" << socketFd
                                << "] announces " << header.length << " body bytes, more than the "
                                << supp_limits::kMaxRequestBody << " a request may have." << endl;
        fail();
        break;
      }
      haveHeader = true;
      partialMsg.assign(header.length, 0);
      partialMsgLen = 0;
    }
    std::size_t take = std::min<std::size_t>(header.length - partialMsgLen, static_cast<std::size_t>(end - p));
    std::memcpy(partialMsg.data() + partialMsgLen, p, take);
    partialMsgLen += take;
    p += take;
    if (partialMsgLen < header.length) {
      GS_TRACE(TRACE_DEBUG) << "Read header, but not body, on socketFd [" << socketFd << "] header type["
                            << header.type << "] length[" << header.length << "]. Wanted ["
                            << (header.length - partialMsgLen + take) << "] bytes, only got [" << take << "]"
                            << endl;
      break;
    }
    haveHeader = false;
    std::vector<std::uint8_t> body = std::move(partialMsg);
    partialMsg.clear();
    partialMsgLen = 0;
    GS_TRACE(TRACE_DEBUG) << "Read complete supplicant message: address[" << static_cast<const void*>(body.data())
                          << "] length[" << header.length << "]" << endl;
    owner->RequestArrived(header, std::move(body));
    if (alive.expired()) return false;
    // Handling the request may have ended the connection: what else this
    // read brought is not taken.
    if (readWriteSocketStopped && p < end)
      GS_TRACE(TRACE_FYI) << "Disconnection fd=" << socketFd << ") was already detected...no more input message"
                          << endl;
  }
  return !alive.expired() && !readWriteSocketStopped;
}

int SSuppSocket::SendMessage(const SClientNotice* notice) {
  if (readWriteSocketStopped) {
    GS_TRACE(TRACE_FYI) << "Socket writing is stopped" << endl;
    return kPermError;
  }
  const std::uint8_t* data = notice ? notice->GetMessageAddress() : nullptr;
  if (!data) ha_assert("mData != NULL", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  return SendBytes(data, notice->GetMessageLength(), notice->IsFFDCNotice());
}

int SSuppSocket::SendBytes(const std::uint8_t* data, int length, bool ffdc) {
  if (readWriteSocketStopped) {
    GS_TRACE(TRACE_FYI) << "Socket writing is stopped" << endl;
    return kPermError;
  }
  if (socketFd == 0 || length <= 0)
    ha_assert("socketFd && (0 < lenToWrite)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  if (TRACEABLE(TRACE_DEBUG)) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG)
                 << (ffdc ? "SSuppSocket::SendMessage for FFDC socket[" : "SSuppSocket::SendMessage socket[")
                 << socketFd << "] length[" << length << "] addr[" << static_cast<const void*>(data) << "]";
    if (ffdc)
      for (int i = 0; i < length; ++i) _traceStream << gsform("%02x", data[i]);
    _traceStream << endl;
  }
  // Every notice is queued and the notices of a pass go out together before
  // the loop waits (or at once past kFlushSize): one write per client and
  // pass instead of one per notice, which the rates of docs/benchmarks.md
  // rest on. Nothing is written here, so the answer is the length taken, not
  // the bytes written; no caller reads it. Messages never overtake each
  // other, and what the socket does not take waits for it to be writable.
  queueMessage(data, length);
  if (readWriteSocketStopped) return kPermError;
  // While the socket is full the loop writes when it is writable again.
  if (!RegisteredForWrite()) {
    if (unflushedBytes >= kFlushSize) {
      Flush();
    } else if (!listed) {
      listed = true;
      listedSockets().push_back(this);
      DispatchControl::NoteOutputGathered();
    }
  }
  return readWriteSocketStopped ? kPermError : length;
}

void SSuppSocket::FlushAll() {
  auto& v = listedSockets();
  // Flushing never queues output, but index anyway: entries may be added.
  for (std::size_t i = 0; i < v.size(); ++i) {
    SSuppSocket* s = v[i];
    if (!s) continue;
    v[i] = nullptr;
    s->listed = false;
    s->Flush();
  }
  v.clear();
}

void SSuppSocket::Flush() {
  if (readWriteSocketStopped || RegisteredForWrite() || queue.empty()) return;
  if (!writeQueue(true)) {
    GS_TRACE(TRACE_FYI) << "SSuppSocket::SendMessage socket[" << socketFd << "] could not write data." << endl;
    return;
  }
  if (!queue.empty()) {
    // Every tenth waiting message says so where an administrator looks.
    GS_TRACE(queuedMessages % 10 == 0 ? TRACE_FYI : TRACE_DEBUG)
        << "SSuppSocket::SendMessage socket[" << socketFd << "] must queue outgoing messages!  Socket is full."
        << endl;
    RegisterForWrite();
  }
}

bool SSuppSocket::writeQueue(bool report) {
  unflushedBytes = 0;
  if (readWriteSocketStopped) {
    if (report) GS_TRACE(TRACE_FYI) << "Socket was already closed. No output." << endl;
    return false;
  }
  while (!queue.empty()) {
    iovec iov[kMaxIov];
    int count = 0;
    std::size_t want = 0;
    for (auto it = queue.begin(); it != queue.end() && count < kMaxIov; ++it, ++count) {
      iov[count].iov_base = it->bytes.data() + it->offset;
      iov[count].iov_len = it->bytes.size() - it->offset;
      want += iov[count].iov_len;
    }
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = static_cast<std::size_t>(count);
    ssize_t n = ::sendmsg(socketFd, &mh, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ENOMEM)) return true;
    if (n < 1) {
      int err = n < 0 ? errno : 0;
      readWriteSocketStopped = true;
      if (!report) return false;
      GS_TRACE(TRACE_FYI) << "Socket fd[" << socketFd << "] failed with " << "maperr=" << std::strerror(err) << endl;
      bool before = owner->HandleSocketFailure(socketFd);
      GS_TRACE(TRACE_FYI) << "Socket fd[" << socketFd << "] killed during write!  "
                          << (before ? "Already reported!" : "Failure queued!") << endl;
      GS_TRACE(TRACE_FYI) << "Write error on socketFd[" << socketFd << "] error was[" << std::strerror(err) << "]"
                          << endl;
      return false;
    }
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0 && !queue.empty()) {
      OutgoingMessage& head = queue.front();
      std::size_t rest = head.bytes.size() - head.offset;
      if (left < rest) {
        head.offset += left;
        queuedOut(left);
        if (RegisteredForWrite())
          GS_TRACE(queuedMessages % 5 == 0 ? TRACE_FYI : TRACE_DEBUG)
            << "Requeuing outgoing message on socket[" << socketFd << "] msgs queued(now/cumulative) ["
            << queuedMessages << "/" << totalQueuedOutgoingMessages << "]." << endl;
        break;
      }
      left -= rest;
      queuedOut(rest);
      queuedMessages -= head.messages;
      if (head.bytes.capacity() <= kSpareSize && spare.capacity() == 0) {
        spare.swap(head.bytes);
        spare.clear();
      }
      queue.pop_front();
    }
    if (static_cast<std::size_t>(n) < want) return true;
  }
  return true;
}

void SSuppSocket::queueMessage(const std::uint8_t* p, int length) {
  int n = queuedMessages;
  if (n + 1 > supp_limits::kMaxQueuedOutputMessages ||
      queuedBytes + static_cast<std::size_t>(length) > supp_limits::kMaxQueuedOutputBytes) {
    user_shares::ClientContext ctx(uid);
    GS_TRACE(TRACE_WARNING) << "Client on socketFd[" << socketFd << "] does not read its notifications: " << n
                              << " messages (" << queuedBytes << " bytes) wait already; the connection is ended."
                              << endl;
    fail();
    return;
  }
  if (!user_shares::AddQueuedOutput(uid, length)) {
    user_shares::ClientContext ctx(uid);
    GS_TRACE(TRACE_WARNING) << "Clients of user " << static_cast<unsigned>(uid) << " leave more than "
                              << user_shares::kMaxQueuedOutputBytesPerUser
                              << " bytes of notifications unread; the connection on socketFd[" << socketFd
                              << "] is ended." << endl;
    fail();
    return;
  }
  auto size = static_cast<std::size_t>(length);
  if (queue.empty() || queue.back().bytes.size() + size > kFlushSize) {
    OutgoingMessage m;
    if (size <= kFlushSize && spare.capacity() > 0) m.bytes.swap(spare);
    queue.push_back(std::move(m));
  }
  OutgoingMessage& back = queue.back();
  back.bytes.insert(back.bytes.end(), p, p + length);
  ++back.messages;
  queuedBytes += size;
  unflushedBytes += size;
  ++queuedMessages;
  if (RegisteredForWrite()) {
    ++totalQueuedOutgoingMessages;
    GS_TRACE(n % 5 == 0 ? TRACE_FYI : TRACE_DEBUG)
        << "Queued message on socketFd[" << socketFd << "] msgs queued(now/cumulative) [" << queuedMessages << "/"
        << totalQueuedOutgoingMessages << "]." << endl;
  }
}

void SSuppSocket::HandleOutput() {
  if (queue.empty()) ha_assert("NULL != outgoingMessageQueue", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  if (!writeQueue(true)) {
    GS_TRACE(TRACE_FYI) << "SSuppSocket [" << socketFd << "] got error [PermError] trying to flush queued messages."
                        << endl;
    if (RegisteredForWrite()) DeregisterForWrite();
    return;
  }
  if (!queue.empty())
    GS_TRACE(TRACE_FYI) << "SSuppSocket [" << socketFd << "] got error [TempError] trying to flush queued messages."
                        << endl;
  GS_TRACE(TRACE_DEBUG) << "On socketFd[" << socketFd << "] msgs queued(now/cumulative) [" << queuedMessages << "/"
                        << totalQueuedOutgoingMessages << "]." << endl;
  if (queue.empty()) {
    if (queuedMessages != 0)
      ha_assert("0 == numberOfQueuedOutgoingMessages", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
    if (RegisteredForWrite()) DeregisterForWrite();
  }
}

TraceStream& SSuppSocket::WriteData(TraceStream& ts) {
  ts << "SSuppSocket[socketFd [" << socketFd << "] msgs queued(now/cumulative) [" << queuedMessages << "/"
     << totalQueuedOutgoingMessages << "].\n Supplicant ";
  owner->WriteId(ts);
  ts << "]";
  return ts;
}
