/*
 * Runs one daemon's broadcast layer inside a test case and turns its reactions into texts a test
 * can compare. The up-call handlers are free functions, so they write to the static upcalls
 * vector. Messages enter through the messaging double and are read at once, and time moves only in
 * Advance. SetUp prepares the process, StartLayer must come before groups are registered, and
 * TearDown releases the groups before it shuts the layer down.
 */
#include "layer_fixture.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "layer_world.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/group/mg_node_info.h"
#include "peergrpd/broadcast/pb_upcalls.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/trace_stream.h"

namespace pbtest {

std::vector<std::string> LayerTest::upcalls;

namespace {

std::string gnum(PBGroup* g) { return std::to_string(g->currentGroupToken.groupNum); }

void onIncoming(PBGroup* g, unsigned short src, PBContainer* c) {
  LayerTest::upcalls.push_back("in " + gnum(g) + " " + std::to_string(src) + " " +
                               std::to_string(c->SequenceNumber().GetValue()));
}
void onSent(PBGroup* g) { LayerTest::upcalls.push_back("sent " + gnum(g)); }
void onAck(PBGroup* g) { LayerTest::upcalls.push_back("ack " + gnum(g)); }
void onNack(PBGroup* g) { LayerTest::upcalls.push_back("nack " + gnum(g)); }
void onRecovered(PBGroup* g) { LayerTest::upcalls.push_back("recovered " + gnum(g)); }
void onPotatoe(PBGroup*, MGNodeInfo* n) { LayerTest::upcalls.push_back("potatoe " + std::to_string(n->nodeNum)); }
void onRevived(PBGroup*, MGNodeInfo* n) { LayerTest::upcalls.push_back("revived " + std::to_string(n->nodeNum)); }
int configured() { return 4; }

// Not reset between cases, so the daemon's time never runs backwards within one test process.
TimeClass gNow(1000000, 0);

}  // namespace

void LayerTest::SetUp() {
  upcalls.clear();
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/pblayer-XXXXXX";
  logDir = ::mkdtemp(tmpl);
  PBUpcalls up;
  up.MGIncoming = onIncoming;
  up.MGSent = onSent;
  up.MGAck = onAck;
  up.MGNack = onNack;
  up.MGRecovered = onRecovered;
  PBNameServerCalls nsCalls;
  nsCalls.NodeIsaPotatoe = onPotatoe;
  nsCalls.NodeIsRevived = onRevived;
  nsCalls.GetNumberOfConfiguredNodes = configured;
  PrepareLayerProcess(logDir, gNow, up, nsCalls);
}

void LayerTest::TearDown() {
  for (MGGroup* g : groups) g->decrementRefCount();
  groups.clear();
  // Both pointers are still null in a case that never called StartLayer.
  if (ns) ns->decrementRefCount();
  if (grovel) grovel->decrementRefCount();
  ns = grovel = nullptr;
  // The next case starts the layer again.
  if (pbs_started()) pbs_shutdown();
  std::error_code ec;
  // The error-code form does not throw on a file system error, so a failed clean-up does not fail
  // the case.
  std::filesystem::remove_all(logDir, ec);
}

void LayerTest::StartLayer(int myNode, const std::vector<int>& nsMembers) {
  StartLayerAs(myNode, nsMembers, &grovel, &ns);
}

MGGroup* LayerTest::Group(const std::vector<int>& members, int number) {
  // The number goes into both name and token: 3 gives "group3" with token 3.1. The record is kept
  // in groups so that TearDown can release it.
  std::string name = "group" + std::to_string(number);
  MGGroup* g = MakeRegisteredGroup(name.c_str(), GroupId(static_cast<GroupNum>(number), SequenceNum(1)), members);
  groups.push_back(g);
  return g;
}

PBMessageHeader LayerTest::Hdr(MGGroup* g, EPBMessageType type, int seq, EPBAckFlag flag, int lwm) {
  PBMessageHeader h;
  h.domain = g->currentDomainId;
  h.group = g->currentGroupToken;
  // A negative seq selects the default SequenceNum. Cast directly, -1 would become the ordinary
  // number 65535.
  h.sequenceNumber = seq < 0 ? SequenceNum() : SequenceNum(static_cast<std::uint16_t>(seq));
  h.lowWaterMark = SequenceNum(static_cast<std::uint16_t>(lwm));
  h.ackFlag.setAckFlag(flag);
  h.messageType = type;
  return h;
}

void LayerTest::Receive(int node, const std::vector<std::uint8_t>& bytes) {
  // The message joins the end of the queue, so anything a test delivered earlier without reading
  // is read first.
  prm().Deliver(node, bytes);
  prm().ReceiveAll();
}

void LayerTest::ReceiveBroadcast(MGGroup* g, int node, int seq, EPBAckFlag flag, int lwm,
                                 EPBMessageType type) {
  std::string p = "p" + std::to_string(seq);
  Receive(node, PeerMessage(Hdr(g, type, seq, flag, lwm), 15, std::vector<std::uint8_t>(p.begin(), p.end())));
}

void LayerTest::Advance(unsigned int ms) {
  // 2500 ms becomes 2 seconds and 500000 microseconds.
  TimeClass step(ms / 1000, (ms % 1000) * 1000);
  gNow = gNow + step;
  // The clock jumps to the end in one step before the jobs run, so jobs due at different moments
  // all start from the same final time.
  DelayedJob::setCurrentTime(gNow);
  RunJobs();
}

void LayerTest::RunJobs() { DelayedJob::dispatchAll(); }

std::string LayerTest::Log() const {
  std::ifstream in(logDir + "/peergrpd.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Counts lines, not occurrences: a line holding the text twice adds one.
int LayerTest::LogCount(const std::string& needle) const {
  int n = 0;
  std::istringstream in(Log());
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

}  // namespace pbtest
