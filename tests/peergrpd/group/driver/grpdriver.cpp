// grpdriver: one group daemon's group layer, for the multi-daemon tests.
//
// It links the daemon's runtime, the broadcast layer, the metagroup layer,
// the group layer (protocol engine, daemon messages, group records) and the
// reliable-messaging library, and stands in for the rest: the name server (a
// deterministic stand-in whose directory the test feeds), the client layer
// (test clients whose notices are recorded) and the group protocols (the
// test protocols of test_protocols.h).
//
// Options, command FIFO and trace log as for every test driver (driver_loop.h).
//   DIR/events   "notice <group>/<inst> <description>" per notice to a client,
//                "G <group> ..." per show request, "C <group> ..." per
//                counters request
//
// Commands:
//   dir NAME GROUPNUM GL              the name server's directory entry
//   join NAME INST [PHASES [BATCH [DEFVOTE [TIMELIMIT]]]]
//                                     a local client joins as instance INST
//   script NAME INST PATH UID GID DIR the next join of NAME/INST gets this
//                                     deactivate script and identity
//   state NAME INST VALUE PHASES [TIMELIMIT]
//                                     INST proposes a new state value
//   vote NAME INST VALUE              INST's client votes (1, 2 or 3)
//   fail NAME INST                    INST's client process failed
//   nodedown N                        node N failed (as the name server says)
//   show NAME / counters NAME         write the group's record / counters
//   status NAME                       the group's status dump into the trace log

#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "driver_loop.h"
#include "ns_stand_in.h"
#include "peergrpd/daemon/signal_handling.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_layer.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/group_registry.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/state_value.h"
#include "test_client.h"
#include "test_protocols.h"

namespace {

int gNode = 0;

void record(const std::string& line) { pgdriver::Record(line); }

struct Identity {
  std::string script, dir;
  uid_t uid = 0;
  gid_t gid = 0;
};
std::map<std::string, Identity> gIdentities;
std::map<std::string, std::unique_ptr<grptest::TestClient>> gClients;

std::string key(const std::string& name, int inst) { return name + "/" + std::to_string(inst); }

SGroup* groupNamed(const std::string& name) {
  SGroupName n(name.c_str());
  return SGroupRegistry::FindGroup(n);
}

SProvider* localProvider(const std::string& name, int inst) {
  SGroup* g = groupNamed(name);
  return g ? g->FindLocalInstance(static_cast<ProviderInstance>(inst)) : nullptr;
}

void join(const std::string& name, int inst, std::istringstream& in) {
  int phases = 1, batch = 3, defVote = 1, limit = 0;
  in >> phases >> batch >> defVote >> limit;
  std::string k = key(name, inst);
  Identity id = gIdentities[k];
  auto client = std::make_unique<grptest::TestClient>(::getpid() * 0 + 1000 + inst, id.uid, id.gid, k);
  if (!id.script.empty()) client->SetScript(id.script);
  if (!id.dir.empty()) client->SetDirectory(id.dir);
  client->sink = record;
  SGroupAttributes attrs(static_cast<std::uint16_t>(batch), static_cast<std::uint16_t>(phases), 1,
                         static_cast<std::uint16_t>(defVote), 0, static_cast<std::uint16_t>(limit), 0, name.c_str(),
                         nullptr, 1, 0, 0);
  SGroup* g = groupNamed(name);
  auto level = static_cast<std::uint8_t>(ourSuppVersion);
  auto* provider = new SProvider(inst, new SMemberName(k.c_str()), static_cast<NodeNum>(gNode), client.get(),
                                 static_cast<ProviderInstance>(inst), level, level, nullptr, &attrs, g, gkTRUE);
  auto* joinProtocol = static_cast<SJoinProtocol*>(provider->GetProtocol());
  gClients[k] = std::move(client);
  if (g)
    g->JoinTheGroup(joinProtocol);
  else
    new SGroup(joinProtocol, provider, &attrs);
}

std::string show(SGroup* g) {
  std::ostringstream s;
  const SProtocolToken& t = g->GetGroupProtocolToken();
  s << "gl=" << (g->AmIGroupLeader() ? 1 : 0) << " state=0x" << std::hex << g->groupState << std::dec
    << " token=" << t.sequence.GetValue() << "/" << t.stateLevel << " providers=";
  for (SVSuppIndex i = 0; i < g->NumProviders(); ++i) {
    SProvider* p = g->ProviderAt(i);
    if (p) s << p->GetInstance() << "@" << p->GetNodeNumber() << ",";
  }
  s << " local=" << g->NumLocalProviders();
  const SStateValue* v = g->stateValue;
  std::string value = v && v->Bytes() ? std::string(v->Bytes(), v->GetSize()) : std::string();
  if (v && v->IsPrimordial()) value = "(primordial)";
  s << " value=" << value << " running=" << (g->GetCurrentProtocol() ? 1 : 0);
  return s.str();
}

std::string counters(SGroup* g) {
  SProtocolMgr* m = g->ProtocolManager();
  std::ostringstream s;
  s << "executed=" << m->executedProtocols << " approved=" << m->approvedProtocols
    << " rejected=" << m->rejectedProtocols << " joins=" << m->approvedJoins << "/" << m->rejectedJoins
    << " failures=" << m->approvedFailures << "/" << m->rejectedFailures << " states=" << m->approvedStateChange
    << "/" << m->rejectedStateChange << " proposals=" << g->numberProtocolProposals
    << " dropped=" << g->numberDroppedProtocols << " msgdropped=" << g->numberSDaemonMsgDropped;
  return s.str();
}

bool command(const std::string& verb, std::istringstream& in, const std::string&) {
  std::string name;
  in >> name;
  mgtest::NameServerStandIn& ns = mgtest::NameServerStandIn::Get();
  if (verb == "dir") {
    int num = 0, gl = 0;
    in >> num >> gl;
    ns.SetEntry(name, num, gl);
  } else if (verb == "join") {
    int inst = 0;
    in >> inst;
    join(name, inst, in);
  } else if (verb == "script") {
    int inst = 0;
    Identity id;
    in >> inst >> id.script >> id.uid >> id.gid >> id.dir;
    gIdentities[key(name, inst)] = id;
  } else if (verb == "state") {
    int inst = 0, phases = 1, limit = 0;
    std::string value;
    in >> inst >> value >> phases >> limit;
    SProvider* p = localProvider(name, inst);
    if (!p) {
      record("X no provider " + key(name, inst));
    } else {
      auto* proposal = new grptest::TestState(p, p->Group(), value.c_str(), static_cast<unsigned short>(phases),
                                              static_cast<unsigned short>(limit));
      p->HandleProtocolProposalMessage(p->GetProviderId(), proposal);
    }
  } else if (verb == "vote") {
    int inst = 0, value = 0;
    in >> inst >> value;
    SProvider* p = localProvider(name, inst);
    SVProtocol* voting = p ? p->GetVotingProtocol() : nullptr;
    if (!voting) {
      record("X no vote owed " + key(name, inst));
    } else {
      SVote* vote = new SVote(voting->GetProtocolToken(), SVote::GetVoteValue(value), SVote::kSuppVoteNoneGiven, 1, 0,
                              nullptr, 0, nullptr);
      p->RegisterVote(vote, gkTRUE);
    }
  } else if (verb == "fail") {
    int inst = 0;
    in >> inst;
    SProvider* p = localProvider(name, inst);
    if (p) p->SupplicantFailed(gkFALSE);
  } else if (verb == "nodedown") {
    ns.NodeDown(std::atoi(name.c_str()));
  } else if (verb == "show") {
    SGroup* g = groupNamed(name);
    record("G " + name + " " + (g ? show(g) : std::string("none")));
  } else if (verb == "status") {
    // The group's status dump, into the trace log.
    SGroup* g = groupNamed(name);
    if (g) {
      GS_TRACE(TRACE_ERROR) << "status of " << name << ":" << endl;
      g->WriteData(_traceStream, TraceLevel(TRACE_ERROR));
    }
  } else if (verb == "counters") {
    SGroup* g = groupNamed(name);
    record("C " + name + " " + (g ? counters(g) : std::string("none")));
  } else {
    return false;
  }
  return true;
}

bool setUp(const pgdriver::Options& o) {
  gNode = o.node;
  mgtest::NameServerStandIn& ns = mgtest::NameServerStandIn::Get();
  ns.log = [](const std::string& l) { record("N " + l); };
  ns.Start(gNode, o.members);
  RegisterGroupLayer();
  grptest::RegisterTestProtocols();
  // Deactivate scripts end through the daemon's child reaping.
  InstallSignalWakeup();
  set_handled_signals(SIGCHLD, handle_signals);
  SeedProviderIdSerialCounter(static_cast<std::uint16_t>(gNode * 100));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return pgdriver::RunDriver(argc, argv, {"grpdriver", "events", setUp, command});
}
