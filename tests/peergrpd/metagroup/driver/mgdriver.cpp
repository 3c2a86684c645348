// mgdriver: one group daemon's metagroup layer, for the multi-daemon tests.
//
// It links the daemon's runtime, the broadcast layer, the metagroup layer and
// the reliable-messaging library, runs the daemon's dispatch loop, and stands
// in for the layers above: the name server (a deterministic stand-in whose
// directory the test feeds) and the group layer (a recorder of up-calls that
// joins, broadcasts and leaves on command).
//
// Options, command FIFO and trace log as for every test driver (driver_loop.h).
//   DIR/events        "E <up-call>" per group-layer up-call (see
//                     group_layer_recorder.h), "N <call>" per name-server call,
//                     "L <group> <members...>" per members request,
//                     "S <group> <state...>" per state request
//
// Commands:
//   join NAME [provider|subscriber|persist]   a local member joins NAME
//   dir NAME GROUPNUM GL      the name server's directory entry for NAME
//   dirfail NAME              lookups of NAME fail
//   bcast NAME TEXT [noack|ack|response]      the group layer broadcasts TEXT
//   leave NAME                this node leaves NAME now
//   leavelater NAME           this node leaves NAME after the grace period
//   nodedown N                node N failed (as the name server reports it)
//   newdomain NODE INC        the domain moves to id NODE.INC
//   members NAME / state NAME write the member list / the protocol state

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "driver_loop.h"
#include "group_layer_recorder.h"
#include "ns_stand_in.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_delayed_callbacks.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_join.h"

namespace {

int gNode = 0;

void record(const std::string& line) { pgdriver::Record(line); }

std::string members(MGGroup* g) {
  std::string out;
  g->nodeInfoList.forEach([&](MGNodeInfo* n) { out += " " + std::to_string(n->nodeNum); });
  return out;
}

ELookup kindOf(const std::string& s) {
  if (s == "subscriber") return kSubscriber;
  if (s == "persist") return kPersistSubscriber;
  return kProvider;
}

EPBAckFlag flagOf(const std::string& s) {
  if (s == "ack") return kAckRequired;
  if (s == "response") return kResponseRequired;
  return kNoAck;
}

bool command(const std::string& verb, std::istringstream& in, const std::string&) {
  std::string name;
  in >> name;
  mgtest::NameServerStandIn& ns = mgtest::NameServerStandIn::Get();
  MGGroup* g = name.empty() ? nullptr : MGGroup::lookup(name.c_str());
  if (verb == "join") {
    std::string kind;
    in >> kind;
    SGroup* s = mgtest::SGroupFor(name);
    s->metaGroup = MGInsertSelf(name.c_str(), kindOf(kind), s);
  } else if (verb == "dir") {
    int num = 0, gl = 0;
    in >> num >> gl;
    ns.SetEntry(name, num, gl);
  } else if (verb == "dirfail") {
    ns.SetFailure(name);
  } else if (verb == "bcast") {
    std::string text, flag;
    in >> text >> flag;
    if (g) {
      std::string payload = std::to_string(gNode) + " " + text;
      auto* c = new PBContainer(static_cast<unsigned int>(payload.size()));
      std::memcpy(c->PayloadAddr(), payload.data(), payload.size());
      record("E sending " + name + " " + payload);
      MGBcast(g, c, flagOf(flag), kSupplicantBroadcast);
      c->DecrementReferenceCount();
    }
  } else if (verb == "leave") {
    if (g) MGExecuteVoluntaryDelete(g);
  } else if (verb == "leavelater") {
    if (g) MGDeleteSelf(g);
  } else if (verb == "nodedown") {
    ns.NodeDown(std::atoi(name.c_str()));
  } else if (verb == "newdomain") {
    int inc = 0;
    in >> inc;
    ns.ChangeDomain(NodeId(static_cast<NodeNum>(std::atoi(name.c_str())), SequenceNum(static_cast<std::uint16_t>(inc))));
  } else if (verb == "members") {
    record("L " + name + (g ? members(g) : std::string(" -")));
  } else if (verb == "state") {
    if (g) {
      std::ostringstream s;
      s << "S " << name << " gl=" << (g->amIGL() ? 1 : 0) << " justCreated=" << g->MGData.justCreated
        << " inRecovery=" << g->MGData.inRecovery << " protocol=" << g->protocolInProgress
        << " parked=" << (g->MGData.delayedSupplicantBroadcast ? 1 : 0)
        << " weAreTheGL=" << (g->weAreTheGL ? 1 : 0) << " groupIsInRecovery=" << (g->groupIsInRecovery ? 1 : 0)
        << " domain=" << g->currentDomainId.nodeNum << "." << g->currentDomainId.nodeIncarnation.GetValue();
      record(s.str());
    } else {
      record("S " + name + " none");
    }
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
  mgtest::RegisterGroupLayerRecorder([](const std::string& l) { record("E " + l); });
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  return pgdriver::RunDriver(argc, argv, {"mgdriver", "events", setUp, command});
}
