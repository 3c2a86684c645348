// mgdriver: one group daemon's metagroup layer, for the multi-daemon tests.
//
// It links the daemon's runtime, the broadcast layer, the metagroup layer and
// the reliable-messaging library, runs the daemon's dispatch loop, and stands
// in for the layers above: the name server (a deterministic stand-in whose
// directory the test feeds) and the group layer (a recorder of up-calls that
// joins, broadcasts and leaves on command).
//
// Usage: mgdriver --node N --members 1,2,3 --dir DIR [--trace MASK]
//   DIR/commands      a FIFO the driver creates and reads, one command a line
//   DIR/events        "E <up-call>" per group-layer up-call (see
//                     group_layer_recorder.h), "N <call>" per name-server call,
//                     "L <group> <members...>" per members request,
//                     "S <group> <state...>" per state request,
//                     "U done <command>" after every command
//   DIR/peergrpd.log  the daemon's trace log
// The environment names the messaging library's node table and port as for
// the daemon (KZ_PRM_NODES, KZ_PRM_LOCAL_NODE, COHORTD_PRM_SOCK).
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
//   quit                      exit 0
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "group_layer_recorder.h"
#include "ns_stand_in.h"
#include "peergrpd/broadcast/prm/pb_prm.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/metagroup/mg_node_info.h"
#include "peergrpd/metagroup/protocol/mg_broadcast.h"
#include "peergrpd/metagroup/protocol/mg_delayed_callbacks.h"
#include "peergrpd/metagroup/protocol/mg_deletion.h"
#include "peergrpd/metagroup/protocol/mg_join.h"
#include "peergrpd/runtime/cohort_tsocket.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_prm/prm.h"

namespace {

FILE* gEvents = nullptr;
int gNode = 0;

void record(const std::string& line) {
  std::fputs(line.c_str(), gEvents);
  std::fputc('\n', gEvents);
  std::fflush(gEvents);
}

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

void command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, name;
  in >> verb >> name;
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
  } else if (verb == "quit") {
    record("U done quit");
    std::exit(0);
  } else if (!verb.empty()) {
    record("U unknown " + verb);
    return;
  }
  if (!verb.empty()) record("U done " + line);
}

// The served-descriptor base expects a socket; set it up on one, then move it
// to the FIFO.
int socketStandIn() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

class CommandFifo : public CohortTSocket {
 public:
  explicit CommandFifo(int fd) : CohortTSocket(socketStandIn()) {
    int standIn = socketFd;
    CohortTSocket::operator=(fd);
    ::close(standIn);
  }
  void HandleInput() override {
    char buf[4096];
    ssize_t n = ::read(socketFd, buf, sizeof buf);
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t pos;
    while ((pos = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, pos);
      pending.erase(0, pos + 1);
      command(line);
    }
  }
  std::string pending;
};

// The stand-in library resends only when it is called; the platform's own
// library keeps its own time. Call it when it says something is due.
class LibraryClock : public DelayedJob {
 public:
  LibraryClock() : DelayedJob("DriverLibraryClock", 0, 20000, 0) {}
  void main() override {
    PBPrmRetry();
    timeval due{};
    unsigned long usecs = 20000;
    if (PrmNextTime(&due) == 0 && due.tv_sec >= 0) {
      unsigned long wanted = static_cast<unsigned long>(due.tv_sec) * 1000000UL +
                             static_cast<unsigned long>(due.tv_usec);
      if (wanted < usecs) usecs = wanted < 1000 ? 1000 : wanted;
    }
    reschedule(usecs / 1000000UL, usecs % 1000000UL);
  }
};

std::vector<int> parseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long mask = 0xE1F;
  std::vector<int> memberList;
  std::string dir;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--node") gNode = std::atoi(argv[i + 1]);
    else if (a == "--members") memberList = parseList(argv[i + 1]);
    else if (a == "--dir") dir = argv[i + 1];
    else if (a == "--trace") mask = std::strtoul(argv[i + 1], nullptr, 0);
  }
  if (gNode <= 0 || memberList.empty() || dir.empty()) {
    std::fprintf(stderr, "usage: mgdriver --node N --members 1,2,3 --dir DIR [--trace MASK]\n");
    return 2;
  }
  gMyNodeId = NodeId(static_cast<NodeNum>(gNode), SequenceNum(1));
  _traceStream.SetGlobalTraceLevel(TraceLevel(mask));
  createBothLogFile(nullptr, (dir + "/peergrpd.log").c_str());
  gEvents = std::fopen((dir + "/events").c_str(), "a");
  if (!gEvents) {
    std::perror("events");
    return 2;
  }
  DispatchControl::InitDispatchControl();

  mgtest::NameServerStandIn& ns = mgtest::NameServerStandIn::Get();
  ns.log = [](const std::string& l) { record("N " + l); };
  ns.Start(gNode, memberList);
  mgtest::RegisterGroupLayerRecorder([](const std::string& l) { record("E " + l); });

  std::string fifo = dir + "/commands";
  ::unlink(fifo.c_str());
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    std::perror("mkfifo");
    return 2;
  }
  int rfd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // Our own writer keeps the FIFO from reading as ended between test commands.
  int wfd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (rfd < 0 || wfd < 0) {
    std::perror("open fifo");
    return 2;
  }
  new CommandFifo(rfd);
  new LibraryClock();
  record("U ready " + std::to_string(gNode));
  for (;;) DispatchControl::gDispatchControl->RunOnePass(1);
}
