/*
 * Ties a descriptor to an object that the dispatch loop calls back. The constructor prepares the
 * descriptor and hands the object to DispatchControl, which finds it again by socketFd and the
 * object's address, so socketFd may change only while the object is withdrawn. registeredForWrite
 * mirrors the write interest held by the loop and is set only after the loop accepts it. The
 * handlers here do no I/O; that is left to subclasses.
 */
#include "peergrpd/runtime/cohort_tsocket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

CohortTSocket::CohortTSocket(long sock_descript) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "CohortTSocket::CohortTSocket(long sock_descript)");
  if (sock_descript < 0) {
    GS_TRACE(TRACE_ERROR) << "ERROR: given negative file descriptor [" << sock_descript
                          << "] in CohortTSocket constructor." << endl;
    // socketFd keeps its initial -1, so IsServed() is false and the destructor's withdrawal finds
    // no slot.
    return;
  }
  socketFd = static_cast<int>(sock_descript);
  registeredForWrite = false;
  if (sock_descript > DispatchControl::kMaxServedDescriptor) {
    GS_TRACE(TRACE_ERROR) << "ERROR: file descriptor [" << sock_descript
                          << "] is beyond the dispatch loop's limit of "
                          << DispatchControl::kMaxServedDescriptor + 1 << "; it is not served."
                          << endl;
    return;
  }
  // Buffer sizes apply to sockets only; other descriptors (a pipe, or the epoll
  // descriptor the messaging library hands out) are served as they are.
  int snd = 65535;
  // ENOTSOCK means the descriptor is not a socket and goes on to registration; another error
  // returns before it and leaves the object unserved.
  if (setsockopt(socketFd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd) != 0) {
    if (errno != ENOTSOCK) {
      if (TRACEABLE(TRACE_ERROR))
        GS_TRACE(TRACE_ERROR) << "Cannot setsockopt for socketFd: " << socketFd << endl;
      return;
    }
  } else {
    int rcv = 32768;
    if (setsockopt(socketFd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv) != 0) {
      if (TRACEABLE(TRACE_ERROR))
        GS_TRACE(TRACE_ERROR) << "Cannot setsockopt for socketFd: " << socketFd << endl;
      return;
    }
  }
  // The present flags are read first so that adding FD_CLOEXEC keeps the others. Unlike a buffer
  // size failure, a failure here is only traced and registration still follows.
  int flags = fcntl(socketFd, F_GETFD);
  if (flags < 0 || fcntl(socketFd, F_SETFD, flags | FD_CLOEXEC) != 0) {
    int err = errno;
    GS_TRACE(TRACE_ERROR) << "Cannot set Close_on_exec flag for socket FD [" << socketFd
                          << "] error [(" << err << ") " << std::strerror(err) << "]" << endl;
  }
  GS_TRACE(TRACE_DEBUG) << "Created CohortTSocket with descriptor: " << socketFd << endl;
  // Comes last, since from here on the loop can call the object. The result is dropped, so an
  // owner learns of a refusal through IsServed().
  DispatchControl::RegisterDescriptor(this);
}

CohortTSocket::~CohortTSocket() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "CohortTSocket::~CohortTSocket()");
  GS_TRACE(TRACE_DEBUG) << "Destroying CohortTSocket with descriptor: " << socketFd << endl;
  if (registeredForWrite) {
    DispatchControl::DeregisterDescriptorForWrite(this);
    registeredForWrite = false;
  }
  // Subclass destructors have run by now and may have closed the descriptor. The slot is still
  // freed, because it is looked up by number and owner, and a failing epoll removal is ignored.
  DispatchControl::DeregisterDescriptor(this);
}

// The loop's epoll set is level-triggered, so an override must consume the input, or the next wait
// reports it again. In the same way, write interest left on after the last byte is sent ends each
// wait at once while the descriptor is writable.
void CohortTSocket::HandleInput() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "CohortTSocket::HandleInput()");
  GS_TRACE(TRACE_DEBUG) << "In base class CohortTSocket::HandleInput(): " << socketFd << endl;
}

void CohortTSocket::HandleOutput() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "CohortTSocket::HandleOutput()");
  GS_TRACE(TRACE_DEBUG) << "In base class CohortTSocket::HandleOutput(): " << socketFd << endl;
}

void CohortTSocket::RegisterForWrite() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "CohortTSocket::RegisterForWrite()");
  if (!DispatchControl::RegisterDescriptorForWrite(this)) return;
  registeredForWrite = true;
  GS_TRACE(TRACE_DEBUG) << "Registered CohortTSocket for write events with descriptor: "
                        << socketFd << endl;
}

void CohortTSocket::DeregisterForWrite() {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "CohortTSocket::DeregisterForWrite()");
  DispatchControl::DeregisterDescriptorForWrite(this);
  registeredForWrite = false;
  GS_TRACE(TRACE_DEBUG) << "Deregistered CohortTSocket for write events with descriptor: "
                        << socketFd << endl;
}

CohortTSocket& CohortTSocket::operator=(long new_sock) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "CohortTSocket::operator=(long new_sock)");
  if (new_sock < 0) {
    GS_TRACE(TRACE_ERROR) << "ERORR: given negative file descriptor [" << new_sock
                          << "] in CohortTSocket::operator=, current socketFd" << socketFd
                          << endl;
    return *this;
  }
  GS_TRACE(TRACE_DEBUG) << "Setting new socket file descriptor, old: " << socketFd
                        << " new: " << new_sock << endl;
  // Both withdrawals come before socketFd changes, because the loop looks up the slot by that
  // number. Moving from 7 to 9, the slot of 7 is freed while socketFd is still 7; otherwise it
  // would keep pointing at this object.
  if (registeredForWrite) {
    DispatchControl::DeregisterDescriptorForWrite(this);
    registeredForWrite = false;
  }
  DispatchControl::DeregisterDescriptor(this);
  socketFd = static_cast<int>(new_sock);
  DispatchControl::RegisterDescriptor(this);
  return *this;
}

bool CohortTSocket::IsServed() const { return DispatchControl::IsRegistered(this); }

TraceStream& CohortTSocket::WriteData(TraceStream& ts) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK), "CohortTSocket::WriteData(TraceStream& ts)");
  ts << "CohortTSocket[socketFd(" << socketFd << ")"
     << (registeredForWrite ? "(read/write registered)" : "(read registered)") << "]" << endl;
  return ts;
}

TraceStream& CohortTSocket::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  TraceBlock tb(TraceLevel(TRACE_BLOCK),
                "CohortTSocket::WriteDataLevel(TraceStream& ts, TraceLevel const& level)");
  // The stream's level is saved and put back, so what the caller writes next keeps its own level.
  TraceLevel saved;
  ts >> saved;
  ts << level;
  WriteData(ts);
  ts << saved;
  return ts;
}

TraceStream& operator<<(TraceStream& ts, CohortTSocket& s) { return s.WriteData(ts); }

std::ostream& operator<<(std::ostream& os, CohortTSocket& s) {
  _traceStream << HA_POS;
  s.WriteData(_traceStream);
  return os;
}
