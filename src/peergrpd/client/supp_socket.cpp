#include "peergrpd/client/supp_socket.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "peergrpd/client/client_notice.h"
#include "peergrpd/client/supp_limits.h"
#include "peergrpd/client/user_shares.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

SSuppSocket::SSuppSocket(long sockFd, SuppSocketOwner* o, uid_t u) : CohortTSocket(sockFd), owner(o), uid(u) {}

SSuppSocket::~SSuppSocket() {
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

void SSuppSocket::fail(const char* why) {
  if (readWriteSocketStopped) return;
  readWriteSocketStopped = true;
  GS_TRACE(TRACE_FYI) << "Socket fd[" << socketFd << "] stopped: " << why << endl;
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
  fail(n == 0 ? "end of stream" : "read error");
  return kPermError;
}

void SSuppSocket::HandleInput() {
  // What this client's bytes cause counts against its user's log share.
  user_shares::ClientContext ctx(uid);
  if (readWriteSocketStopped) {
    GS_TRACE(TRACE_FYI) << "Curious! The socket " << socketFd << " was supposed to be closed. "
                        << "No more input will be allowed" << endl;
    return;
  }
  if (!haveHeader) {
    int want = (initMsgReceived ? static_cast<int>(kMsgHdrSize) : static_cast<int>(kSmallMsgHdrSize)) -
               partialHdrLen;
    if (partialHdrLen > 0)
      GS_TRACE(TRACE_DEBUG) << "Have partial msg header of len [" << partialHdrLen << "] on socketFd ["
                            << socketFd << "]" << endl;
    int got = readData(partialHdr + partialHdrLen, want);
    if (got < want) {
      GS_TRACE(TRACE_DEBUG) << "Could not read message header on socketFd [" << socketFd
                            << "]. Wanted msglen [" << want << "] bytes, only got [" << got << "]" << endl;
      if (got < 0) {
        partialHdrLen = 0;
        GS_TRACE(TRACE_FYI) << "Fatal error(or socket disconnection) reading supplicant message header on fd["
                            << socketFd << "]." << " SockError=" << 0 << " Len=" << got << endl;
      } else {
        partialHdrLen += got;
      }
      return;
    }
    partialHdrLen = 0;
    header = initMsgReceived ? decode_msg_hdr(partialHdr, pgwire::kHostOrder)
                             : decode_small_msg_hdr(partialHdr, pgwire::kHostOrder);
    if (!cohort_msg_type_valid(header.type)) {
      TraceStream& ts = GS_TRACE(TRACE_ERROR) << "Got invalid message header on socketFd [" << socketFd
                                              << "] header type[" << header.type << "] length[" << header.length
                                              << "] ";
      owner->WriteId(ts) << endl;
      return;
    }
    if (!initMsgReceived && header.type == COHORT_INIT_MSG) initMsgReceived = true;
    if (header.length == 0) {
      // Nothing can follow such a header: the stream can no longer be framed.
      fail("request header announces an empty body");
      return;
    }
    if (header.length > supp_limits::kMaxRequestBody) {
      GS_TRACE(TRACE_WARNING) << "Request of type[" << header.type << "] on socketFd [" << socketFd
                              << "] announces " << header.length << " body bytes, more than the "
                              << supp_limits::kMaxRequestBody << " a request may have." << endl;
      fail("request body beyond the bound");
      return;
    }
    haveHeader = true;
    partialMsg.assign(header.length, 0);
    partialMsgLen = 0;
  }
  int want = static_cast<int>(header.length - partialMsgLen);
  int got = readData(partialMsg.data() + partialMsgLen, want);
  if (got == want) {
    haveHeader = false;
    std::vector<std::uint8_t> body = std::move(partialMsg);
    partialMsg.clear();
    partialMsgLen = 0;
    if (readWriteSocketStopped) {
      GS_TRACE(TRACE_FYI) << "Disconnection fd=" << socketFd
                          << ") was already detected...no more input message" << endl;
      return;
    }
    GS_TRACE(TRACE_DEBUG) << "Read complete supplicant message: type[" << header.type << "] length["
                          << header.length << "]" << endl;
    owner->RequestArrived(header, std::move(body));
    return;
  }
  GS_TRACE(TRACE_DEBUG) << "Read header, but not body, on socketFd [" << socketFd << "] header type["
                        << header.type << "] length[" << header.length << "]. Wanted [" << want
                        << "] bytes, only got [" << got << "]" << endl;
  if (got < 0) {
    haveHeader = false;
    partialMsg.clear();
    partialMsgLen = 0;
    GS_TRACE(TRACE_FYI) << "Fatal error reading supplicant message body." << endl;
    return;
  }
  partialMsgLen += static_cast<std::size_t>(got);
}

int SSuppSocket::SendMessage(const SClientNotice* notice) {
  if (readWriteSocketStopped) {
    GS_TRACE(TRACE_FYI) << "Socket writing is stopped" << endl;
    return kPermError;
  }
  const std::uint8_t* data = notice ? notice->GetMessageAddress() : nullptr;
  if (!data) {
    GS_TRACE(TRACE_ERROR) << "SSuppSocket::SendMessage socket[" << socketFd
                          << "] given a notice without bytes; nothing is sent." << endl;
    return 0;
  }
  return SendBytes(data, notice->GetMessageLength(), notice->IsFFDCNotice());
}

int SSuppSocket::SendBytes(const std::uint8_t* data, int length, bool ffdc) {
  if (readWriteSocketStopped) {
    GS_TRACE(TRACE_FYI) << "Socket writing is stopped" << endl;
    return kPermError;
  }
  if (length <= 0) return 0;
  if (!queue.empty()) {
    int n = static_cast<int>(queue.size());
    GS_TRACE(n % 10 == 0 ? TRACE_FYI : TRACE_DEBUG)
        << "SSuppSocket::SendMessage socket[" << socketFd << "] must queue outgoing messages!  Socket is full."
        << endl;
    queueMessage(data, length);
    return readWriteSocketStopped ? kPermError : 0;
  }
  if (TRACEABLE(TRACE_DEBUG)) {
    _traceStream << HA_POS << TraceLevel(TRACE_DEBUG)
                 << (ffdc ? "SSuppSocket::SendMessage for FFDC socket[" : "SSuppSocket::SendMessage socket[")
                 << socketFd << "] length[" << length << "]";
    if (ffdc)
      for (int i = 0; i < length; ++i) _traceStream << gsform("%02x", data[i]);
    _traceStream << endl;
  }
  int rc = writen(data, length, false);
  if (rc < 0 && rc != kTempError)
    GS_TRACE(TRACE_FYI) << "SSuppSocket::SendMessage socket[" << socketFd << "] could not write data." << endl;
  return rc;
}

int SSuppSocket::writen(const std::uint8_t* p, int length, bool queuedMsg) {
  if (readWriteSocketStopped) {
    GS_TRACE(TRACE_FYI) << "Socket was already closed. No output." << endl;
    return kPermError;
  }
  int written = 0;
  int err = 0;
  while (written < length) {
    ssize_t n = ::send(socketFd, p + written, static_cast<std::size_t>(length - written), MSG_NOSIGNAL);
    if (n < 1) {
      err = n < 0 ? errno : 0;
      break;
    }
    written += static_cast<int>(n);
  }
  if (written == length) return written;
  if (written > 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ENOBUFS ||
      err == ENOMEM) {
    if (queuedMsg) {
      queue.front().offset += static_cast<std::size_t>(written);
      queuedOut(static_cast<std::size_t>(written));
      int n = static_cast<int>(queue.size());
      GS_TRACE(n % 5 == 0 ? TRACE_FYI : TRACE_DEBUG)
          << "Requeuing outgoing message on socket[" << socketFd << "] msgs queued(now/cumulative) [" << n << "/"
          << totalQueuedOutgoingMessages << "]." << endl;
    } else {
      queueMessage(p + written, length - written);
    }
    return readWriteSocketStopped ? kPermError : kTempError;
  }
  GS_TRACE(TRACE_FYI) << "Socket fd[" << socketFd << "] failed with " << "maperr=" << std::strerror(err) << endl;
  readWriteSocketStopped = true;
  bool before = owner->HandleSocketFailure(socketFd);
  GS_TRACE(TRACE_FYI) << "Socket fd[" << socketFd << "] killed during write!  "
                      << (before ? "Already reported!" : "Failure queued!") << endl;
  GS_TRACE(TRACE_FYI) << "Write error on socketFd[" << socketFd << "] error was[" << std::strerror(err) << "]"
                      << endl;
  return kPermError;
}

void SSuppSocket::queueMessage(const std::uint8_t* p, int length) {
  std::size_t n = queue.size();
  if (n + 1 > static_cast<std::size_t>(supp_limits::kMaxQueuedOutputMessages) ||
      queuedBytes + static_cast<std::size_t>(length) > supp_limits::kMaxQueuedOutputBytes) {
    user_shares::ClientContext ctx(uid);
    GS_TRACE(TRACE_WARNING) << "Client on socketFd[" << socketFd << "] does not read its notifications: " << n
                              << " messages (" << queuedBytes << " bytes) wait already; the connection is ended."
                              << endl;
    fail("output queue beyond its bound");
    return;
  }
  if (!user_shares::AddQueuedOutput(uid, length)) {
    user_shares::ClientContext ctx(uid);
    GS_TRACE(TRACE_WARNING) << "Clients of user " << static_cast<unsigned>(uid) << " leave more than "
                              << user_shares::kMaxQueuedOutputBytesPerUser
                              << " bytes of notifications unread; the connection on socketFd[" << socketFd
                              << "] is ended." << endl;
    fail("the user's output beyond its share");
    return;
  }
  if (queue.empty() && !RegisteredForWrite()) RegisterForWrite();
  queue.push_back(OutgoingMessage{std::vector<std::uint8_t>(p, p + length), 0});
  queuedBytes += static_cast<std::size_t>(length);
  ++totalQueuedOutgoingMessages;
  GS_TRACE(n % 5 == 0 ? TRACE_FYI : TRACE_DEBUG)
      << "Queued message on socketFd[" << socketFd << "] msgs queued(now/cumulative) [" << queue.size() << "/"
      << totalQueuedOutgoingMessages << "]." << endl;
}

void SSuppSocket::HandleOutput() {
  while (!queue.empty()) {
    OutgoingMessage& head = queue.front();
    int left = static_cast<int>(head.bytes.size() - head.offset);
    int rc = writen(head.bytes.data() + head.offset, left, true);
    if (rc < 1) {
      GS_TRACE(TRACE_FYI) << "SSuppSocket [" << socketFd << "] got error ["
                          << (rc == kPermError ? "PermError" : "TempError")
                          << "] trying to flush queued messages." << endl;
      if (rc == kPermError && RegisteredForWrite()) DeregisterForWrite();
      return;
    }
    queuedOut(static_cast<std::size_t>(left));
    queue.pop_front();
    GS_TRACE(TRACE_DEBUG) << "On socketFd[" << socketFd << "] msgs queued(now/cumulative) [" << queue.size() << "/"
                          << totalQueuedOutgoingMessages << "]." << endl;
  }
  if (RegisteredForWrite()) DeregisterForWrite();
}

TraceStream& SSuppSocket::WriteData(TraceStream& ts) {
  ts << "SSuppSocket[socketFd [" << socketFd << "] msgs queued(now/cumulative) [" << queue.size() << "/"
     << totalQueuedOutgoingMessages << "].\n Supplicant ";
  owner->WriteId(ts);
  ts << "]";
  return ts;
}
