#include "peergrpd/heartbeat/pm_key_gate.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "peergrpd/heartbeat/pm_config_tables.h"
#include "peergrpd/heartbeat/pm_node_list.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_prm/prm.h"

namespace PMKeyGate {
namespace {

// The administrator hears again of a node still gated after this long.
constexpr std::int64_t kRepeatMs = 60000;

struct NodeState {
  std::int64_t upAtMs = 0;        // when the topology daemon reported it up
  bool gated = false;
  std::int64_t toldAtMs = -1;     // when the administrator was last told
  std::int64_t downAtMs = -1;     // when the topology daemon reported it down; -1 none
};

struct State {
  PMNodeList topology{PMNodeList::kCapacity};
  std::map<unsigned short, NodeState> nodes;
  Query query = kz2PrmKeyCheck;
  Configured configured = PMConfiguredNodeTable;
  std::string keyFile;  // tests only; else the library's
  DelayedJob* job = nullptr;
};

State& state() {
  static State* s = new State;
  return *s;
}

}  // namespace

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

std::string keyFile() {
  if (!state().keyFile.empty()) return state().keyFile;
  const char* f = kz2PrmKeyFile();
  return f && *f ? f : kDefaultKeyFile;
}

const char* reasonText(int reason) {
  switch (reason) {
    case PRM_KEY_OTHER_KEY: return "they are made with another domain key";
    case PRM_KEY_BAD_MAC: return "their authentication code does not match this node's domain key";
    case PRM_KEY_SENDER_PLAIN: return "that node sends them without a domain key";
    case PRM_KEY_LOCAL_PLAIN: return "they are keyed and this node has no domain key";
    default: return "the key refuses them";
  }
}

const char* shortReason(int reason) {
  switch (reason) {
    case PRM_KEY_OTHER_KEY: return "another key";
    case PRM_KEY_BAD_MAC: return "bad mac";
    case PRM_KEY_SENDER_PLAIN: return "no key there";
    case PRM_KEY_LOCAL_PLAIN: return "no key here";
    default: return "refused";
  }
}

void tell(unsigned short node, int reason, bool entry) {
  const std::string file = keyFile();
  // A datagram that fails the check proves nothing of its sender: another host may
  // send them in the node's name.
  GS_TRACE(TRACE_FYI) << "Datagrams from node " << node << " fail the domain key's check: " << reasonText(reason)
                      << ", and none of its datagrams has passed for some time (they may also be forged by another"
                      << " host in its name). Node " << node << " is kept out of this node's domain until they pass."
                      << " Every node of a domain holds the same domain key " << file << ": if node " << node
                      << " holds another, copy it from a node of the domain to node " << node
                      << " (install -m 0600 -o root); its group daemon takes the new key within seconds." << endl;
  if (!entry) return;
  char detail[100];
  std::snprintf(detail, sizeof detail, "node %u, %s (or forged): copy %s to it", static_cast<unsigned>(node),
                shortReason(reason), file.c_str());
  char id[FFDCID::kLength] = {};
  peergrp_ffdclog(kFfdcTypeError, GS_KEY_CHECK_ER, &id, nullptr, __FILE__, HA_BUILD_STAMP, __LINE__, detail,
                  static_cast<int>(std::strlen(detail)));
}

void toNameServer(PMNodeList& list, EPMEvents event) {
  if (auto f = PMNameServer().PMEvents) f(list, event);
}

class GateJob : public DelayedJob {
 public:
  GateJob() : DelayedJob("PMKeyGate", 1, 0, 0) {}
  void main() override {
    Check(NowMs());
    reschedule(1, 0);
  }
};

void noteUp(unsigned short n, std::int64_t nowMs) {
  NodeState& ns = state().nodes[n];
  ns.upAtMs = nowMs;
  ns.gated = false;
  ns.toldAtMs = -1;
  ns.downAtMs = -1;
}

void noteDown(unsigned short n, std::int64_t nowMs) { state().nodes[n].downAtMs = nowMs; }

// A configured node the topology has down may still send group datagrams
// that fail the key (a topology that checks the key leaves it out first):
// the administrator is told all the same; there is nothing to gate. Such a
// node may as well be down, with another host sending datagrams in its name:
// it is named only once its datagrams have failed for long, none passing,
// and that long since the topology had it down: refusals from before then
// came while it was up and perhaps silent, and a host forging datagrams in
// its name would have it named the moment it stopped.
void tellOutsideTopology(State& s, std::int64_t nowMs) {
  const std::vector<int>* configured = s.configured ? s.configured() : nullptr;
  if (!configured) return;
  for (int n : *configured) {
    if (n <= 0 || n >= static_cast<int>(PMNodeList::kCapacity) || n == gMyNodeId.nodeNum) continue;
    const auto node = static_cast<unsigned short>(n);
    if (s.topology.nodeIn(node)) continue;
    PrmKeyCheck q{};
    if (s.query(n, &q) != 0) continue;
    if (!q.failing || q.refusedAgoMs < 0 || q.refusedAgoMs >= kQuietMs) continue;
    NodeState& ns = s.nodes[node];
    std::int64_t failingFor = q.failingForMs;
    if (ns.downAtMs >= 0 && nowMs - ns.downAtMs < failingFor) failingFor = nowMs - ns.downAtMs;
    if (failingFor < kNameDownNodeAfterMs) continue;
    if (q.passedAgoMs >= 0 && q.passedAgoMs < failingFor) continue;  // one passed meanwhile
    if (ns.toldAtMs >= 0 && nowMs - ns.toldAtMs < kRepeatMs) continue;
    const bool first = ns.toldAtMs < 0;
    ns.toldAtMs = nowMs;
    tell(node, q.reason, first);
  }
}

}  // namespace

bool Gated(unsigned short node) {
  auto it = state().nodes.find(node);
  return it != state().nodes.end() && it->second.gated;
}

void Deliver(PMNodeList& list, EPMEvents event) {
  State& s = state();
  const std::int64_t nowMs = NowMs();
  if (!s.job && s.query == kz2PrmKeyCheck) s.job = new GateJob;
  PMNodeList pass(list.capacity());
  pass = list;
  switch (event) {
    case gkUP:
      for (unsigned short n : list.Members())
        if (!s.topology.nodeIn(n)) noteUp(n, nowMs);
      s.topology + list;
      break;
    case gkDOWN:
      for (unsigned short n : list.Members()) {
        if (s.topology.nodeIn(n)) noteDown(n, nowMs);
        if (Gated(n)) {
          // The name server has it down already.
          s.nodes[n].gated = false;
          pass.resetNode(n);
        }
      }
      s.topology - list;
      if (pass.getNumberOfNodes() == 0) return;
      return toNameServer(pass, event);
    case gkNewGroup:
      for (unsigned short n : s.topology.Members())
        if (!list.nodeIn(n)) {
          s.nodes[n].gated = false;
          noteDown(n, nowMs);
        }
      for (unsigned short n : list.Members())
        if (!s.topology.nodeIn(n)) noteUp(n, nowMs);
      s.topology = list;
      break;
  }
  for (unsigned short n : list.Members())
    if (Gated(n)) pass.resetNode(n);
  if (event == gkUP && pass.getNumberOfNodes() == 0) return;
  toNameServer(pass, event);
}

void Check(std::int64_t nowMs) {
  State& s = state();
  for (unsigned short n : s.topology.Members()) {
    if (n == gMyNodeId.nodeNum) continue;
    PrmKeyCheck q{};
    if (s.query(n, &q) != 0) continue;
    NodeState& ns = s.nodes[n];
    const bool refusedLately = q.failing && q.refusedAgoMs >= 0 && q.refusedAgoMs < kQuietMs;
    // A node heard since it came up is not taken out by datagrams that only
    // claim to be its (anyone can send those); one that was never heard is.
    const bool heardSinceUp = q.passedAgoMs >= 0 && nowMs - q.passedAgoMs >= ns.upAtMs;
    if (!ns.gated) {
      if (refusedLately && q.failingForMs >= kGateAfterMs && !heardSinceUp) {
        ns.gated = true;
        ns.toldAtMs = nowMs;
        tell(n, q.reason, true);
        PMNodeList down(s.topology.capacity());
        down.setNode(n);
        toNameServer(down, gkDOWN);
      }
    } else if (!refusedLately) {
      ns.gated = false;
      GS_TRACE(TRACE_FYI) << "Datagrams from node " << n << " no longer fail the domain key's check: node " << n
                          << " is up again." << endl;
      PMNodeList up(s.topology.capacity());
      up.setNode(n);
      toNameServer(up, gkUP);
    } else if (nowMs - ns.toldAtMs >= kRepeatMs) {
      ns.toldAtMs = nowMs;
      tell(n, q.reason, false);
    }
  }
  tellOutsideTopology(s, nowMs);
}

void SetForTest(Query query, const char* keyFile, Configured configured) {
  state().query = query ? query : kz2PrmKeyCheck;
  state().keyFile = keyFile ? keyFile : "";
  state().configured = configured ? configured : PMConfiguredNodeTable;
}

void ResetForTest() {
  State& s = state();
  delete s.job;
  s.job = nullptr;
  s.topology.resetAllNodes();
  s.nodes.clear();
}

}  // namespace PMKeyGate
