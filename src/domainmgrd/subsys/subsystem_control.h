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
// subsystem's defined one (pids are reused). A subsystem that ends again
// after a start is started again as the controller restarts one that keeps
// ending: a second after it ended at the soonest, and no more once it ended
// kStartLimit times within kStartWindow; then the start fails with 2632-034
// naming the subsystem and its log. Started again on the next poll instead
// (every 200 ms), the monitoring daemon of a node stopped and started while
// online aborted at each start as it joined its peers' group, and the node
// never came back. Failures raise norq_rmf::RMOperError
// naming the controller call and its code. Callers: the state-change thread
// and request threads; each call blocks its thread.
//
// The node's own topology and group daemons (subsystems the node defined
// itself, whose program is pulsard or peergrpd, such as the start command's
// "pulsar" and "peergrp") serve the sockets where the daemons' clients look;
// while the node is online in a domain the domain's take their place: the
// online sequence stops them and records their names
// ("<var>/IW/run/DomainMgr.node_daemons"), the offline sequence starts them
// again.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/opctl/def_record.h"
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
  // The stop and start are bounded: they run on the state-change thread, and
  // a subsystem that never gets there would hold it, and every later start
  // or stop of the domain behind it, for good. After the limit the sequence
  // fails (an online unwinds, an offline ends the manager, which comes back
  // in the node's own configuration).
  static constexpr int kStopLimitSeconds = 300;
  static constexpr int kStartLimitSeconds = 300;
  static constexpr int kStartLimit = 5;
  static constexpr int kStartWindowSeconds = 600;

  static std::vector<ssStatus> getSubsystemStatus(const std::vector<std::string>& names);
  static void stopSubsystems(const std::vector<std::string>& names);
  // stopSubsystems for one subsystem that must stay stopped until its next
  // start: the stop is asked also when it is not active, so that a start
  // the controller has due for an end nobody asked for (one it counts
  // toward giving the subsystem up) is called off.
  static void stopKeepingStopped(const std::string& name);
  static void startSubsystems(const SubsystemStartInfo* domain, const std::vector<std::string>& names);
  static void refreshSubsystems(const std::vector<std::string>& names);
  // The domain's topology daemon signs with a key made from the domain key;
  // a domain key copied since it started is taken by a refresh (its key
  // change keeps the old key for packets still on their way). Never raises.
  static void followDomainKey();
  // 0, or (the request failed) the reply's return code; never raises.
  static int sendReqSubsystem(const char* name, int action, const char* text);

  // How often each subsystem ended after a start is counted from here on
  // afresh (a new online of the node).
  static void resetStartHistory();
  // A subsystem that was started was found ended: counted like an end seen
  // by a start; raises 2632-034 when it ended kStartLimit times in the window.
  static void endedAfterStart(const SubsystemStartInfo* domain, const std::string& name);
  // After a failed connection to a started subsystem: one of `names` that
  // is not running any more is counted as ended and raises 2632-034.
  static void raiseIfEnded(const SubsystemStartInfo* domain, const std::vector<std::string>& names);
  // Ends the waits of a domain's start (startSubsystems with the domain's
  // settings, and the group-services connection) under way, which raise
  // 2632-069; a new online clears it.
  static void cancelStarts();
  static void clearCancel();
  static bool startsCancelled();

  // Stops the node's own daemons that run and records them. The group
  // daemons serve the socket where a domain's group daemon's clients look:
  // waited for. A topology daemon that shares neither its UDP port nor its
  // clients' socket with the domain's (topologyDaemonApart) is only told to
  // stop: its orderly exit (some 3 s of pauses for its interface modules)
  // goes on beside the domain's start. One that shares them is waited for.
  // `domainTopologyPort` is the domain's TSPort.
  static void takeOverNodeDaemons(int domainTopologyPort);
  // Whether the topology daemon of definition `d` shares nothing with a
  // domain's of topology port `domainTopologyPort`: its port (HB_SOCKET,
  // 4890 unset) is neither the domain's daemon's default nor that port, and
  // its clients' socket (HB_SERVER_SOCKET, with the ".<HA_DOMAIN_NAME>" its
  // daemon adds) is not `domainServerSocket`.
  static bool topologyDaemonApart(const opctl::SubsystemDef& d, int domainTopologyPort,
                                  const std::string& domainServerSocket);
  // Starts what takeOverNodeDaemons recorded; raises nothing (traced).
  static void giveBackNodeDaemons();
  // The file of the names taken over.
  static std::string nodeDaemonsFile();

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
