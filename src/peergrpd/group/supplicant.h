// What the group layer needs of a client connection, which the client layer
// implements: the client's identity (from the kernel's credentials of the
// connection), its deactivate script and working directory, its member table,
// its count of protocols in which it votes, and the sending of notices.
// Dispatch thread only; a member never owns its client.
#pragma once

#include <sys/types.h>

#include "peergrpd/values/boolean.h"

class SSuppNotice;
class STSuppNames;
class SVSuppMember;
class TraceStream;

class SSupplicant {
 public:
  virtual ~SSupplicant() = default;

  virtual pid_t GetPid() const = 0;
  virtual uid_t GetUid() const = 0;
  virtual gid_t GetGid() const = 0;
  // The path the client named, or null; the client keeps it.
  virtual const STSuppNames* GetDeactivateScript() const = 0;
  virtual const STSuppNames* GetCurrDirectory() const = 0;
  // Protocols in which the client votes, plus or minus one; the new count.
  virtual int StartActiveProtocol() = 0;
  virtual int EndActiveProtocol() = 0;
  // Queues the notice to the client (skipped once its socket failed); the
  // caller keeps the notice.
  virtual void SendMessage(SSuppNotice* notice) = 0;
  // The client's member table, slot by token.
  virtual void AddMember(SVSuppMember* member, int token) = 0;
  virtual void RemoveMember(int token) = 0;
  virtual Boolean IsDomainMasterDaemon() const = 0;
  // The connection's descriptor (a subscriber's instance number); -1 when none.
  virtual int GetSocketFd() const { return -1; }
  // Never true in this system.
  virtual Boolean IsDomainMasterCritical() const { return gkFALSE; }
  // The client's identity in a member's trace form.
  virtual TraceStream& WriteId(TraceStream& ts) const = 0;
};
