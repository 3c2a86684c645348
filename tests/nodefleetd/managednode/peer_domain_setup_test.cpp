// Guards the order of a peer domain's set-up for two storage-facility
// partitions: for each pair of peer-domain states (and the results of the
// remote steps where the set-up depends on them) exactly the remote calls
// and waits it must make, and none at all when a node cannot be asked or
// the two are in different domains; and the trace of a rebuilt domain, which
// names each step as an administrator follows it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "nodefleetd/managednode/peer_domain_setup.h"
#include "tests/nodefleetd/support/trace_capture.h"

namespace {

using nodefleet::PeerPair;

// Records the calls; states and failing calls are scripted.
class Recorder : public nodefleet::PeerDomainOps {
 public:
  // Host name to its scripted status number and domain name. The entries stay the same for the
  // whole run, so a set-up that asks again after a start or an add still gets the first answer.
  std::map<std::string, std::pair<int, std::string>> states;
  // The key has to match the recorded text exactly, as in "sync pd a b"; a key that matches no
  // call has no effect and that call succeeds. An entry fails its call each time it is made, not
  // just once.
  std::map<std::string, int> fails;  // call text -> result
  std::vector<std::string> calls;
  // Status queries are answered but not put in calls, so the expected lists hold only steps that
  // act or wait, and the number of queries is not checked.
  int status(const std::string& h, std::string* d) override {
    *d = states[h].second;
    return states[h].first;
  }
  int prepare(const std::string& h, const std::string& a) override { return call("prep " + h + " " + a); }
  int make(const std::string& d, const std::string& a, const std::string& b) override {
    return call("make " + d + " " + a + " " + b);
  }
  int start(const std::string& h) override { return call("start " + h); }
  int add(const std::string& h, const std::string& n) override { return call("add " + h + " " + n); }
  int remove(const std::string& h, const std::string& n) override { return call("remove " + h + " " + n); }
  int sync(const std::string& d, const std::string& a, const std::string& b) override {
    return call("sync " + d + " " + a + " " + b);
  }
  // Returns at once, so waits cost the test no time. The length is cut to whole seconds: 30.0 is
  // recorded as "nap 30", and so would 30.9 be.
  void nap(double s) override { calls.push_back("nap " + std::to_string(static_cast<int>(s))); }

 private:
  // Records before looking up the result, so a step scripted to fail still appears in the list.
  int call(const std::string& c) {
    calls.push_back(c);
    auto it = fails.find(c);
    return it == fails.end() ? 0 : it->second;
  }
};

TEST(PeerDomainSetup, EachPairOfStatesMakesExactlyItsSteps) {
  // Node a has one address and b has two, so mixing up the two lists would show in the recorded
  // calls. "img" appears only where a domain is made; the other cases use the name the status
  // gave.
  PeerPair p{"img", "a", "b", {"10.0.0.1"}, {"10.0.0.2", "10.0.0.3"}};
  // Each node is prepared with the addresses of the other: two calls on a for b's addresses, then
  // one on b for a's.
  const std::vector<std::string> prepBoth = {"prep a 10.0.0.2", "prep a 10.0.0.3", "prep b 10.0.0.1"};
  // Takes head by value, so prepBoth stays unchanged for the next case.
  auto with = [](std::vector<std::string> head, std::vector<std::string> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* what;
    // The numbers status() answers for hosts a and b; domainA and domainB are the names given with
    // them.
    int a, b;
    std::string domainA, domainB;
    std::map<std::string, int> fails;
    std::vector<std::string> calls;
    // A failed step need not fail the set-up: the failed add gives -1, though its closing wait is
    // still made, while the failed sync gives 0 because the rebuild succeeds.
    int result;
  } cases[] = {
      {"no domain on either", 0, 0, "", "", {}, with(prepBoth, {"make img a b", "nap 30"}), 0},
      {"the requester online alone, the partner in none", 2, 0, "pd", "", {},
       with(prepBoth, {"add a b", "start a", "nap 30"}), 0},
      {"the partner online alone", 0, 2, "", "pd", {}, with(prepBoth, {"add b a", "start b", "nap 30"}), 0},
      {"an add that fails starts nothing", 2, 0, "pd", "", {{"add a b", -1}},
       with(prepBoth, {"add a b", "nap 30"}), -1},
      {"both online together", 4, 4, "pd", "pd", {}, {"nap 30"}, 0},
      {"an offline domain is started", 1, 4, "pd", "pd", {}, {"prep a 10.0.0.2", "prep a 10.0.0.3", "start a", "nap 30"},
       0},
      {"the partner defined but not here: synchronised and started", 3, 0, "pd", "", {},
       with(prepBoth, {"sync pd a b", "nap 30", "start a", "nap 45", "nap 30"}), 0},
      {"a synchronisation that fails rebuilds the domain around the node in it", 3, 0, "pd", "",
       {{"sync pd a b", -1}},
       with(prepBoth, {"sync pd a b", "remove a b", "prep a 10.0.0.2", "prep a 10.0.0.3", "prep b 10.0.0.1", "nap 10",
                       "add a b", "start a", "nap 30"}),
       0},
      {"both defined, each alone online", 3, 3, "pd", "pd", {},
       with(prepBoth, {"nap 30", "sync pd a b", "nap 30", "start a", "nap 30"}), 0},
      {"a node that cannot be asked", 127, 0, "", "", {}, {}, -1},
      {"two different domains", 2, 2, "pd1", "pd2", {}, {}, -1},
  };
  for (auto& c : cases) {
    // A new recorder for each case keeps calls and scripted failures from carrying over.
    Recorder r;
    r.states["a"] = {c.a, c.domainA};
    r.states["b"] = {c.b, c.domainB};
    r.fails = c.fails;
    EXPECT_EQ(nodefleet::setup_peer_domain(r, p), c.result) << c.what;
    // Compares the whole list, so an extra, missing or reordered call fails the case; an empty
    // list proves that no acting step was made.
    EXPECT_EQ(r.calls, c.calls) << c.what;
  }
}

TEST(PeerDomainSetup, TheTraceNamesEachStepOfADomainRebuiltAroundTheNodeInIt) {
  fleettest::TraceCapture trace;
  // One address each keeps the trace to a single preparation call per node.
  PeerPair p{"img", "a", "b", {"10.0.0.1"}, {"10.0.0.2"}};
  Recorder r;
  r.states["a"] = {3, "pd"};
  r.states["b"] = {0, ""};
  // Only the sync fails; the remove, prepare, add and start that follow return 0, which is why the
  // set-up as a whole succeeds.
  r.fails = {{"sync pd a b", -1}};
  EXPECT_EQ(nodefleet::setup_peer_domain(r, p), 0);
  EXPECT_TRUE(trace.inOrder({"Leaving ManagedNodeRccp::getPeerNodeData", "Entering ManagedNodeRccp::callPrepkpnode",
                             "ManagedNodeRccp::callPrepkpnode About to call prepkpnode on a",
                             "ManagedNodeRccp::callPrepkpnode Getting the ConnectivityIPAddrs of the other node b",
                             "ManagedNodeRccp::callPrepkpnode Calling prepkpnode on a referring to 10.0.0.2",
                             "ManagedNodeRccp::callPrepkpnode prepkpnode returned 0",
                             "Leaving ManagedNodeRccp::callPrepkpnode",
                             "No Peer Domain on one node and PeerDomain defined on other node",
                             "Status of 0 returned from node b", "ManagedNodeRccp::setupPeerDomain Invoking SyncConfig",
                             "Status from node a is 3", "Status from node b is 0",
                             "ManagedNodeRccp::setupPeerDomain Calling rmPeerNode",
                             "ManagedNodeRccp::setupPeerDomain Calling callPrepkpnode",
                             "ManagedNodeRccp::setupPeerDomain callPrepkpnode returned 0",
                             "ManagedNodeRccp::setupPeerDomain napping so TAV can garbage collect RH",
                             "ManagedNodeRccp::setupPeerDomain Calling addPeerNode",
                             "Leaving ManagedNodeRccp::setupPeerDomain"}))
      << trace.text();
}

}  // namespace
