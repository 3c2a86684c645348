/*
 * Runs a test body in a forked child, so the name server's global state starts fresh for each case
 * and cannot leak into the next. Inside the child, the short methods pass events and messages on
 * to the ns_world helpers, the builders encode payloads in host byte order, and SentLetters reads
 * back what the messaging double recorded. A failed check ends the child with a nonzero status,
 * which the parent reports as the test's failure.
 */
#include "ns_in_process.h"

#include "ns_world.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/heartbeat/pm_client.h"
#include "peergrpd/heartbeat/pm_events.h"
#include "peergrpd/heartbeat/pm_node_list.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/nameserver/ns.h"
#include "peergrpd/nameserver/wire/ns_msg_codec.h"
#include "peergrpd/metagroup/mg_layer.h"

namespace ns_test {

// A gtest failure recorded in the child would stay in the child's memory, so the check's text goes
// to stderr and the exit status carries the result.
void FailChild(const char* file, int line, const char* cond, const std::string& text) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, cond, text.c_str());
  std::fflush(stderr);
  ::_exit(3);
}

void NsInProcess::SetUp() {
  LayerTest::SetUp();
  ::setenv("COHORTD_MARKFILE", (logDir + "/mark").c_str(), 1);
}

void NsInProcess::Isolated(const std::function<void()>& body) {
  // Text still buffered at the fork would be copied into the child and written twice.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    // _exit does not flush stdio, and it also keeps the child from running the parent's remaining
    // tests and exit handlers.
    std::fflush(nullptr);
    ::_exit(0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  // A child killed by a signal fails here as well. The status printed is the raw wait status, so
  // on Linux an exit with 3 shows as 768.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
      << "the case's process ended with status " << st << "; its trace:\n"
      << Log().substr(Log().size() > 30000 ? Log().size() - 30000 : 0);
}


void NsInProcess::Start(int me, const std::set<int>& up, int configured) { StartNameServer(me, up, configured); }

void NsInProcess::Up(const std::set<int>& nodes) { NodesUp(nodes); }

void NsInProcess::Down(const std::set<int>& nodes) { NodesDown(nodes); }

void NsInProcess::NewGroup(const std::set<int>& nodes) { NewNodeGroup(nodes); }

NodeId NsInProcess::Wildcard() { return NodeId(kWildCardDomainId, SequenceNum()); }

void NsInProcess::JoinDomainOf(int ns, const std::vector<int>& members) { ns_test::JoinDomainOf(ns, members); }

void NsInProcess::FormDomain(const std::vector<int>& others) { ns_test::FormDomain(others); }

void NsInProcess::Send(int node, const std::vector<std::uint8_t>& payload, NodeId domain, std::uint8_t level) {
  SendNameServerMessage(node, payload, domain, level);
}

// The id is written whatever the level; the level given to Send decides whether the receiver takes
// it, which it does at 5 but not at 4.
std::vector<std::uint8_t> NsInProcess::Die(const char* ffdc) {
  std::vector<std::uint8_t> p(nswire::kDieLength);
  NsDieDomainDieMsg m;
  m.ffdc.set(ffdc);
  nsWriteDie(p.data(), m, kHostByteOrder);
  return p;
}

std::vector<std::uint8_t> NsInProcess::Proclaim(NodeId domain, int size, int seq) {
  std::vector<std::uint8_t> p(nswire::kProclaimLength);
  NsProclaimMsg m;
  m.domainId = domain;
  m.seqNum = SequenceNum(static_cast<std::uint16_t>(seq));
  m.domainSize = size;
  nsWriteProclaim(p.data(), m, kHostByteOrder);
  return p;
}

// The message type stays at its default, a request; a test that needs an answer sets
// kLookupResponse itself. The length depends on the name, so the buffer is sized from the same
// string that is written.
std::vector<std::uint8_t> NsInProcess::Lookup(const std::string& name) {
  NsLookupMsg m;
  m.lookupType = kProvider;
  m.name = name;
  std::vector<std::uint8_t> p(nsLookupLength(static_cast<std::uint32_t>(name.size())));
  nsWriteLookup(p.data(), static_cast<std::uint32_t>(p.size()), m, kHostByteOrder);
  return p;
}

std::vector<std::uint8_t> NsInProcess::Delete(const std::string& name, GroupId gid) {
  NsDeleteMsg m{gid, name};
  std::vector<std::uint8_t> p(nsDeleteLength(static_cast<std::uint32_t>(name.size())));
  nsWriteDelete(p.data(), static_cast<std::uint32_t>(p.size()), m, kHostByteOrder);
  return p;
}

// Matches come in sending order and pile up over the whole case unless the test clears the
// double's list.
std::vector<pbtest::SentMessage> NsInProcess::SentLetters(char letter) const {
  std::vector<pbtest::SentMessage> out;
  for (const pbtest::SentMessage& s : pbtest::FakePrm::Get().sent) {
    // A message without a full letter word after its header is skipped; the subtraction below
    // would wrap around for one shorter than the header.
    if (s.bytes.size() < kPBHeaderLength + 4) continue;
    PBMessageHeader h = s.header();
    // Other message kinds have a different body, whose first word could equal a letter by chance.
    if (h.messageType != kSupplicantMessage && h.messageType != kSupplicantBroadcast) continue;
    std::uint32_t l = 0;
    if (nsReadLetter(s.bytes.data() + kPBHeaderLength, static_cast<std::uint32_t>(s.bytes.size() - kPBHeaderLength),
                     kHostByteOrder, &l) &&
        l == static_cast<std::uint32_t>(letter))
      out.push_back(s);
  }
  return out;
}

}  // namespace ns_test
