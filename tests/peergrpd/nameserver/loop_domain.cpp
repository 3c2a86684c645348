/*
 * Runs each node's daemon as a real process, described by its world in worlds_, and steers it
 * through its topology and numbered requests. Make must come first, since W throws for a node
 * without a world. Start turns a world into a subsystem and records the process in pids_, which
 * Stop, Kill and EndedWith rely on and clear. Membership and NodesDown then feed events, and
 * WaitState polls for their effect.
 */
#include "loop_domain.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"

namespace ns_test {

void LoopDomain::SetUp() { ctl_.start(); }

void LoopDomain::TearDown() {
  // The controller goes first; a daemon that outlives it is then found by its subsystem name, not
  // through pids_, which may already have dropped it.
  ctl_.stop();
  for (auto& [node, w] : worlds_)
    for (pid_t pid : pg_test::PidsRunning(w->name())) {
      ::kill(pid, SIGTERM);
      pg_test::WaitGone(pid, 5000);
    }
  if (HasFailure()) std::cerr << Logs();
}

void LoopDomain::Make(const std::vector<int>& nodes) {
  domain_ = pg_test::LoopNodes(nodes);
  for (int n : nodes) {
    auto w = std::make_unique<pg_test::DaemonWorld>(n, domain_);
    w->env["COHORTD_CORONATION_INITIAL"] = "1";
    w->env["COHORTD_CORONATION_INCREMENT"] = "1";
    w->env["COHORTD_REBROADCAST_FIRST_INTERVAL_MSECS"] = "200";
    w->env["COHORTD_REBROADCAST_NEXT_INTERVAL_MSECS"] = "300";
    worlds_[n] = std::move(w);
  }
}

int LoopDomain::Start(int node) {
  pg_test::DaemonWorld& w = W(node);
  opctl::SubsystemDef def;
  def.name = w.name();
  def.path = pg_test::Program();
  def.args = w.name();
  def.env = w.envWords();
  opctl::remove_subsystem(w.name());  // a restart may change the settings
  EXPECT_EQ(opctl::define_subsystem(def), 0);
  int pid = opctlstrt("", w.name().c_str(), "", "", 0, 0);
  EXPECT_GT(pid, 0) << "opctlstrt said " << opctl_strerror(pid);
  // A failed start records no pid and skips the wait for a start line that cannot come.
  if (pid <= 0) return 0;
  EXPECT_TRUE(pg_test::WaitForText(w.log(), "PEERGRP daemon started by OPCTL."))
      << "node " << node << " never started:\n" << w.logText();
  pids_[node] = pid;
  return pid;
}

void LoopDomain::Stop(int node) {
  pg_test::DaemonWorld& w = W(node);
  testctl::run(testctl::bin_dir() + "/opctl stop " + w.name());
  if (pids_.count(node)) {
    EXPECT_TRUE(pg_test::WaitGone(pids_[node], 10000));
  }
  pids_.erase(node);
}

void LoopDomain::Kill(int node) {
  // Without a recorded pid there is nothing to signal, so a node already stopped or seen to end is
  // left alone.
  if (!pids_.count(node)) return;
  ::kill(pids_[node], SIGKILL);
  EXPECT_TRUE(pg_test::WaitGone(pids_[node], 10000));
  pids_.erase(node);
  W(node).topology->DropClients();
}

bool LoopDomain::EndedWith(int node, int code, int ms) {
  if (!pids_.count(node)) return false;
  // The pid is part of the text, so an earlier run of the same node still in the log does not
  // match: pid 4321 with code 3 looks for "(pid 4321) ended with exit status 3".
  std::string want = "(pid " + std::to_string(pids_[node]) + ") ended with exit status " + std::to_string(code);
  // The log is read before the first sleep, so even ms = 0 looks once.
  for (int waited = 0; waited <= ms; waited += 100) {
    if (ctl_.log().find(want) != std::string::npos) {
      pids_.erase(node);
      return true;
    }
    ::usleep(100000);
  }
  return false;
}

void LoopDomain::Membership(const std::vector<int>& observers, const std::set<int>& up) {
  for (int n : observers) W(n).topology->NodeNewGroup(up, true);
}

void LoopDomain::NodesDown(const std::vector<int>& observers, const std::set<int>& down) {
  for (int n : observers) W(n).topology->NodeDeath(down);
}

std::string LoopDomain::Request(int node, int code, const std::string& text) {
  std::string args = "request " + W(node).name() + " " + std::to_string(code);
  if (!text.empty()) args += " '" + text + "'";
  return testctl::run(testctl::bin_dir() + "/opctl " + args).out;
}

bool LoopDomain::WaitState(int node, const std::string& state, int domainNode, int ms) {
  std::string want = "NS state=" + state + ",";
  // The closing dot keeps node 1 from matching node 12: "domainId=1." is not found in
  // "domainId=12.5". The comma after the state does the same for state names. A domainNode of 0
  // accepts any leader.
  std::string leader = "domainId=" + std::to_string(domainNode) + ".";
  for (int waited = 0; waited <= ms; waited += 200) {
    // Kept on a timeout too, so LastAnswer can show what the node said last.
    last_ = Request(node, 777);
    if (last_.find(want) != std::string::npos && (domainNode == 0 || last_.find(leader) != std::string::npos))
      return true;
    ::usleep(200000);
  }
  return false;
}

int LoopDomain::MarkState(int node) {
  std::string text = W(node).mark();
  int event = -1, state = -1;
  if (std::sscanf(text.c_str(), "%d %d", &event, &state) != 2) return -1;
  return state;
}

std::string LoopDomain::Logs() {
  std::string out;
  for (auto& [node, w] : worlds_) {
    std::string text = w->logText();
    // Keeps the end of a long log, where the failure is most likely to show.
    if (text.size() > 400000) text = text.substr(text.size() - 400000);
    out += "==== node " + std::to_string(node) + " log (tail) ====\n" + text + "\n";
    out += "==== node " + std::to_string(node) + " out ====\n" +
           testctl::read_file(ctl_.state_dir() + "/log/" + w->name() + ".out") + "\n";
  }
  return out;
}

}  // namespace ns_test
