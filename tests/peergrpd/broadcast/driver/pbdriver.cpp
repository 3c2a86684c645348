// pbdriver: one group daemon's broadcast layer, for tests and the benchmark.
//
// It links the daemon's runtime, the metagroup record, the broadcast layer and
// the reliable-messaging library, runs the daemon's dispatch loop, and stands
// in for the layers above the broadcast layer: it sets up the name-server
// group and one ordinary group with a fixed member list (as the name server
// and the metagroup layer would), records every up-call, broadcasts on
// command as the group leader, and turns submissions it receives as leader
// into broadcasts, as the group layer does.
//
// Options, command FIFO and trace log as for every test driver (driver_loop.h).
//   DIR/deliveries    "D <group> <seq> <source> <payload>" per delivered broadcast
//                     (a leader writes its own broadcasts as it sends them),
//                     "M <group> <source> <payload>" per point-to-point delivery,
//                     "U <event> ..." per other up-call
//   DIR/status        the last status request
//
// Commands:
//   broadcast COUNT [noack|ack|response]   queue COUNT broadcasts (leader)
//   submit ID TEXT / sticky ID TEXT        submit to the leader (member)
//   nodedown N      node N failed: drop it from the group, presume it down in
//                   the name-server group
//   undown N        node N came back (name-server group)
//   status          write the broadcast layer's status into DIR/status
//   stats           write counters into DIR/stats
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver_loop.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/runtime/daemon_hooks.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_prm/prm.h"

namespace {

struct Driver {
  int node = 0;
  std::vector<int> members;
  std::string dir;
  MGGroup* ns = nullptr;
  MGGroup* group = nullptr;
  // Payloads to broadcast, each with its acknowledgement flag.
  std::deque<std::pair<std::string, EPBAckFlag>> toBroadcast;
  bool busy = false;
  bool waitForAck = false;
  std::set<std::string> seen;    // origin:id keys delivered or queued
  std::map<std::string, PBContainer*> sticky;  // own sticky submissions by key
  long broadcastsSent = 0;
  long delivered = 0;
  int counter = 0;
};

Driver d;

void record(const std::string& line) { pgdriver::Record(line); }

std::string now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return std::to_string(static_cast<long long>(tv.tv_sec) * 1000000 + tv.tv_usec);
}

std::string payloadOf(PBContainer* c) {
  return std::string(reinterpret_cast<const char*>(c->PayloadAddr()), c->payloadLength);
}

// "origin id text" -> "origin:id"
std::string keyOf(const std::string& payload) {
  std::istringstream in(payload);
  std::string origin, id;
  in >> origin >> id;
  return origin + ":" + id;
}

PBContainer* makeContainer(EPBMessageType type, const std::string& payload) {
  auto* c = new PBContainer(static_cast<unsigned int>(payload.size()));
  std::memcpy(c->PayloadAddr(), payload.data(), payload.size());
  c->SetMessageType(type);
  return c;
}

void schedulePump();

class Pump : public DelayedJob {
 public:
  Pump() : DelayedJob("DriverPump", 0, 0, 0) {}
  ~Pump() override;
  void main() override;
};
Pump* gPump = nullptr;
Pump::~Pump() {
  if (gPump == this) gPump = nullptr;
}

void schedulePump() {
  if (!gPump) gPump = new Pump();
}

void Pump::main() {
  MGGroup* g = d.group;
  if (!g || !g->weAreTheGL || g->groupIsInRecovery || d.busy || d.toBroadcast.empty()) return;
  auto [payload, flag] = d.toBroadcast.front();
  d.toBroadcast.pop_front();
  // The failover marker stands for the metagroup layer's delete broadcast.
  bool marker = payload.rfind("MARK ", 0) == 0;
  PBContainer* c = makeContainer(marker ? kMetagroupBroadcast : kSupplicantBroadcast, payload);
  SequenceNum seq;
  d.busy = true;
  std::string sentAt = now();
  pbs_broadcast(g, c, flag, seq);
  d.waitForAck = g->ackReason == kType4Broadcast;
  ++d.broadcastsSent;
  record("D " + std::to_string(g->currentGroupToken.groupNum) + " " + std::to_string(seq.GetValue()) +
         " " + std::to_string(d.node) + " " + payload + " @" + sentAt);
  c->DecrementReferenceCount();
}

// ---- up-calls ----

void onIncoming(PBGroup* g, unsigned short source, PBContainer* c) {
  PBMessageHeader h = c->Header();
  std::string payload = payloadOf(c);
  std::string gnum = std::to_string(g->currentGroupToken.groupNum);
  if (h.messageType == kSupplicantBroadcast || h.messageType == kMetagroupBroadcast) {
    ++d.delivered;
    record("D " + gnum + " " + std::to_string(h.sequenceNumber.GetValue()) + " " + std::to_string(source) +
           " " + payload + " @" + now());
    if (payload.rfind("MARK recovered", 0) == 0) {
      if (g->groupIsInRecovery && !g->weAreTheGL) {
        record("U recovered-as-member " + gnum);
        pbs_recovered(g);
      }
      return;
    }
    std::string key = keyOf(payload);
    d.seen.insert(key);
    auto it = d.sticky.find(key);
    if (it != d.sticky.end()) {
      pbs_cancel_sticky_submit(g, it->second);
      it->second->DecrementReferenceCount();
      d.sticky.erase(it);
    }
    return;
  }
  record("M " + gnum + " " + std::to_string(source) + " " + payload);
  // A leader broadcasts what members submit, once.
  if (g == d.group && g->weAreTheGL) {
    std::string key = keyOf(payload);
    if (d.seen.insert(key).second) {
      d.toBroadcast.emplace_back(payload, kNoAck);
      schedulePump();
    }
  }
}

void onSent(PBGroup* g) {
  record("U sent " + std::to_string(g->currentGroupToken.groupNum));
  if (g == d.group && !d.waitForAck) {
    d.busy = false;
    schedulePump();
  }
}

void onAckOrNack(PBGroup* g, const char* what) {
  record(std::string("U ") + what + " " + std::to_string(g->currentGroupToken.groupNum));
  if (g == d.group) {
    d.busy = false;
    schedulePump();
  }
}

void onAck(PBGroup* g) { onAckOrNack(g, "ack"); }
void onNack(PBGroup* g) { onAckOrNack(g, "nack"); }

void onRecovered(PBGroup* g) {
  record("U recovered-as-leader " + std::to_string(g->currentGroupToken.groupNum));
  if (g == d.ns) {
    // The name server ends its own group's recovery.
    pbs_recovered(g);
    return;
  }
  d.busy = false;
  // The metagroup layer's first broadcast after a failover (the deletion of
  // the failed leader, a metagroup broadcast) ends the members' recovery.
  d.toBroadcast.emplace_front("MARK recovered " + std::to_string(d.node), kNoAck);
  schedulePump();
}

void onPotatoe(PBGroup* g, MGNodeInfo* n) {
  record("U potatoe " + std::to_string(g->currentGroupToken.groupNum) + " " + std::to_string(n->nodeNum));
}

void onRevived(PBGroup* g, MGNodeInfo* n) {
  record("U revived " + std::to_string(n->nodeNum));
  n->nodeStatus = MGNodeInfo::kUp;
  if (g->pendingRecoverCount == 0 && g->groupIsInRecovery) pbs_recovered(g);
}

int configuredNodes() { return static_cast<int>(d.members.size()); }

// ---- commands ----

void writeStatus() {
  std::string path = d.dir + "/status";
  static FILE* out = nullptr;
  out = std::fopen(path.c_str(), "w");
  DaemonHooks hooks = GetDaemonHooks();
  hooks.informPuts = [](const char* text) {
    if (out) std::fputs(text, out);
  };
  SetDaemonHooks(hooks);
  TraceLevel saved = _traceStream.GetGlobalTraceLevel();
  _traceStream.SetGlobalTraceLevel(TraceLevel(saved.level | TRACE_FYI));
  _traceStream.StartOPCTLOutput();
  pbs_status();
  _traceStream.StopOPCTLOutput();
  _traceStream.SetGlobalTraceLevel(saved);
  std::fclose(out);
  out = nullptr;
}

void writeStats() {
  PrmStats s{};
  kz2PrmGetStats(&s);
  std::ofstream out(d.dir + "/stats");
  out << "broadcasts_sent " << d.broadcastsSent << "\n"
      << "delivered " << d.delivered << "\n"
      << "prm_retransmissions " << s.retransmissions << "\n"
      << "prm_fault_dropped " << s.faultDropped << "\n"
      << "prm_fault_reordered " << s.faultReordered << "\n"
      << "prm_fault_duplicated " << s.faultDuplicated << "\n"
      << "containers_live "
      << (PBContainer::numberOfPBContainersConstructed - PBContainer::numberOfPBContainersDestructed) << "\n"
      << "pending_objects " << PBBasePendingObject::LiveObjects() << "\n"
      << "recovery_cache " << d.group->recoveryCache.numberOfElements() << "\n"
      << "future_cache " << d.group->futureMessages.numberOfElements() << "\n"
      << "hwm " << d.group->highWaterMark.GetValue() << "\n"
      << "lwm " << d.group->lowWaterMark.GetValue() << "\n";
}

void nodeDown(int n) {
  PBPendingMessage::removeAll(static_cast<unsigned short>(n));
  pbtest::RemoveMember(d.group, n);
  if (MGNodeInfo* rec = pbtest::Member(d.ns, n)) {
    if (rec->nodeStatus == MGNodeInfo::kUp || rec->nodeStatus == MGNodeInfo::kUnDown) {
      pbs_node_down(d.ns, rec);
      rec->nodeStatus = MGNodeInfo::kPresumedDown;
    }
  }
  // A leader no longer waiting for anyone may carry on.
  schedulePump();
}

void unDown(int n) {
  MGNodeInfo* rec = pbtest::Member(d.ns, n);
  if (!rec || rec->nodeStatus != MGNodeInfo::kPresumedDown) return;
  rec->nodeStatus = MGNodeInfo::kUnDown;
  pbs_node_undown(d.ns, rec);
}

void submit(const std::string& id, const std::string& text, bool isSticky) {
  std::string payload = std::to_string(d.node) + " " + id + " " + text;
  PBContainer* c = makeContainer(kSupplicantMessage, payload);
  if (isSticky) {
    d.sticky[keyOf(payload)] = c;  // keeps the creator's reference until cancelled
    pbs_sticky_submit(d.group, c, 0);
  } else {
    pbs_submit(d.group, c);
    c->DecrementReferenceCount();
  }
}

bool command(const std::string& verb, std::istringstream& in, const std::string&) {
  if (verb == "broadcast") {
    int count = 0;
    std::string flag;
    in >> count >> flag;
    EPBAckFlag f = flag == "ack" ? kAckRequired : flag == "response" ? kResponseRequired : kNoAck;
    for (int i = 0; i < count; ++i)
      d.toBroadcast.emplace_back(std::to_string(d.node) + " b" + std::to_string(++d.counter) + " x", f);
    schedulePump();
  } else if (verb == "submit" || verb == "sticky") {
    std::string id, text;
    in >> id;
    std::getline(in, text);
    submit(id, text.empty() ? "-" : text.substr(1), verb == "sticky");
  } else if (verb == "nodedown") {
    int n = 0;
    in >> n;
    nodeDown(n);
  } else if (verb == "undown") {
    int n = 0;
    in >> n;
    unDown(n);
  } else if (verb == "status") {
    writeStatus();
  } else if (verb == "stats") {
    writeStats();
  } else {
    return false;
  }
  return true;
}

// "PBDRV_DROP_PERCENT": the share of received broadcasts of the ordinary
// group that are thrown away before the layer sees them, as if the messaging
// library had lost them after acknowledging: the layer's own retransmission
// requests must then fill the gaps.
int gDropPercent = 0;
unsigned int gDropSeed = 1;
PBPrmOps gLossyOps;

int lossyRecvFrom(int* node, char* message, int* length, unsigned long* flags) {
  int rc = PBRealPrmOps().recvFrom(node, message, length, flags);
  if (rc != 0 || *length < static_cast<int>(kPBHeaderLength)) return rc;
  std::uint8_t type = static_cast<std::uint8_t>(message[pbwire::kMessageType]);
  bool broadcast = type == kMetagroupBroadcast || type == kSupplicantBroadcast;
  bool ordinary = message[pbwire::kGroupNum] != 0 || message[pbwire::kGroupNum + 1] != 0;
  if (broadcast && ordinary && static_cast<int>(rand_r(&gDropSeed) % 100) < gDropPercent) {
    record("U dropped-on-receipt");
    *length = 0;
    return PRM_RECV_NODATA;
  }
  return rc;
}

bool setUp(const pgdriver::Options& o) {
  d.node = o.node;
  d.members = o.members;
  d.dir = o.dir;
  if (const char* drop = std::getenv("PBDRV_DROP_PERCENT")) {
    gDropPercent = std::atoi(drop);
    if (const char* seed = std::getenv("KZ_PRM_TEST_SEED")) gDropSeed = static_cast<unsigned int>(std::atoi(seed));
    gLossyOps = PBRealPrmOps();
    gLossyOps.recvFrom = lossyRecvFrom;
    PBSetPrmOpsForTest(&gLossyOps);
  }

  PBUpcalls up;
  up.MGIncoming = onIncoming;
  up.MGSent = onSent;
  up.MGAck = onAck;
  up.MGNack = onNack;
  up.MGRecovered = onRecovered;
  PBRegisterUpcalls(up);
  PBNameServerCalls nsCalls;
  nsCalls.NodeIsaPotatoe = onPotatoe;
  nsCalls.NodeIsRevived = onRevived;
  nsCalls.GetNumberOfConfiguredNodes = configuredNodes;
  PBRegisterNameServerCalls(nsCalls);

  // The name server's groups, then the domain every driver agrees on.
  MGGroup* grovel = new MGGroup(" theGROVELgroup");
  grovel->currentGroupToken = GroupId(0, SequenceNum(0));
  pbs_init(grovel);
  d.ns = pbtest::MakeGroup("ZtheNameServerXY", GroupId(0, SequenceNum(1)), d.members);
  d.ns->nodeInfoList.pbsKnowsAboutThisList = true;
  pbs_form_domain(d.ns, NodeId(static_cast<NodeNum>(d.members.front()), SequenceNum(1)));
  if (d.members.front() != d.node) {
    // As if this daemon had joined at the name server's first broadcast.
    d.ns->weAreTheGL = false;
    d.ns->highWaterMark = SequenceNum(0);
    d.ns->lowWaterMark = SequenceNum(0);
  }
  d.group = pbtest::MakeRegisteredGroup("pbtestgroup", GroupId(1, SequenceNum(1)), d.members);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return pgdriver::RunDriver(argc, argv, {"pbdriver", "deliveries", setUp, command});
}
