// Base of every descriptor the dispatch loop serves.
//
// Constructing one registers its descriptor with the loop for input;
// destroying one withdraws it (write interest first). The loop calls
// HandleInput() when the descriptor is readable and HandleOutput() when the
// object asked for write events and it is writable. The object does not own
// the descriptor: subclasses close it where they must. Buffering, reading and
// framing belong to the subclasses.
//
// Only the dispatch thread creates, serves and destroys these objects. A
// handler may delete its own object (or others) while the loop runs.
#pragma once

#include "peergrpd/runtime/trace_level.h"

class TraceStream;

class CohortTSocket {
 public:
  // Sets buffer sizes (sockets only) and close-on-exec, then registers for
  // input. A negative descriptor, one beyond the loop's limit or a failure to
  // set a socket's buffer sizes is traced and leaves the object unserved (see
  // IsServed()). Other descriptors, such as pipes, are served as they are.
  explicit CohortTSocket(long sock_descript);
  virtual ~CohortTSocket();
  CohortTSocket(const CohortTSocket&) = delete;
  CohortTSocket& operator=(const CohortTSocket&) = delete;

  // Called by the loop; the base versions only trace.
  virtual void HandleInput();
  virtual void HandleOutput();
  // Ask for, or withdraw, write events. Neither tests the flag: call
  // RegisterForWrite() only while RegisteredForWrite() is false.
  virtual void RegisterForWrite();
  virtual void DeregisterForWrite();
  // Moves the object to another descriptor: read interest only, no buffer
  // sizes or close-on-exec; the old descriptor is not closed. Negative: refused.
  virtual CohortTSocket& operator=(long new_sock);
  virtual bool RegisteredForWrite() const { return registeredForWrite; }
  // One-line description, ending the trace line.
  virtual TraceStream& WriteData(TraceStream& ts);
  virtual TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level);

  int GetSocketFd() const { return socketFd; }
  // True while the loop serves the descriptor; an owner that finds it false
  // after construction closes the descriptor and drops the object.
  bool IsServed() const;

 protected:
  int socketFd = -1;
  bool registeredForWrite = false;

 private:
  friend class DispatchControl;
};

TraceStream& operator<<(TraceStream& ts, CohortTSocket& s);
// Writes the description into the trace stream, not into os, and returns os.
std::ostream& operator<<(std::ostream& os, CohortTSocket& s);
