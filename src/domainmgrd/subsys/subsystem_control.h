// The node's subsystems through the subsystem controller: the topology
// daemon's "kzpulsar", the group daemon's "kzpeergrp", the monitoring
// daemon's "kztav" and the group "\x01norq_rm" of the resource managers (the
// domain manager's own subsystem "ZEQ.DomainMgr" is always left out, so it
// never stops itself).
//
// Every call into the controller library holds one process-wide mutex. Stop
// and start poll until every named subsystem is down or up, for at most their
// time limit; a process seen stopping for more than 100 polls is killed, but
// only a pid above 1 that is not this process and whose program is the
// subsystem's defined one (pids are reused). Failures raise
// norq_rmf::RMOperError naming the controller call and its code. Callers:
// the state-change thread and request threads; each call blocks its thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/opctl/opctl_records.h"

namespace dmg {

struct ssStatus {
  char name[30] = {};
  short status = 0;
  pid_t pid = 0;
};

// Serialised wrappers of libopctl.
int do_opctlstat(const char* host, const char* name, int pid, short* replyLength, statrep* reply, int* cont);
int do_opctlstop(const char* host, const char* name, int pid, short stopType, short* replyLength, opctlrep* reply,
                 int stopFrom);
int do_opctlstrt(const char* host, const char* name, const char* environment, const char* arguments,
                 unsigned restart, int startFrom);
int do_opctlsrqt_r(const char* host, const char* name, pid_t pid, short reqlen, const char* subreq, short* replen,
                   char* reply, int startAlso, int* cont, char** handle);

// The domain's settings a start passes to the topology and group subsystems.
struct SubsystemStartInfo {
  std::string domainName;  // KZ_CLUSTER_NAME
  std::string domainId;    // the machines list "<var>/<id>/cfg/machine.lst"
  std::string activeVersion;  // the group subsystem's KPD_ACTIVE_NORQ_VERSION; empty: none
};

class SubsystemControl {
 public:
  static constexpr int kStopLimitSeconds = 300;
  static constexpr int kStartLimitSeconds = 300;

  static std::vector<ssStatus> getSubsystemStatus(const std::vector<std::string>& names);
  static void stopSubsystems(const std::vector<std::string>& names);
  static void startSubsystems(const SubsystemStartInfo* domain, const std::vector<std::string>& names);
  static void refreshSubsystems(const std::vector<std::string>& names);
  // 0, or (the request failed) the reply's return code; never raises.
  static int sendReqSubsystem(const char* name, int action, const char* text);

  // Parses the process id from a status entry's text: the second word, else
  // the third, else 0.
  static pid_t pid_from_text(const char* objtext, std::size_t size);
  // Whether `pid` may be killed as subsystem `name`'s process.
  static bool safe_to_kill(pid_t pid, const std::string& name);
  // Those of `names` that are a domain's subsystems: defined by the domain's
  // control commands, whose program is the start program of the subsystem's
  // own name (kzpulsar, kzpeergrp). A node outside every domain may run a
  // group or topology daemon of its own under the same names; the domain
  // manager leaves those alone. A controller that cannot list definitions
  // gives none (raises nothing).
  static std::vector<std::string> domainDefined(const std::vector<std::string>& names);
};

}  // namespace dmg
