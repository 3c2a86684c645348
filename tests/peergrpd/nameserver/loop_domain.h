// Several group daemons on loopback under one private controller, each with
// its own topology stand-in: the test says which nodes each daemon's
// topology reports up and in which order, so the name-server races are the
// test's and not the scheduler's.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../platform/opctl/private_controller.h"
#include "peergrpd_process.h"

namespace ns_test {

class LoopDomain : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Worlds for these node numbers (one node table for all); quick coronation.
  void Make(const std::vector<int>& nodes);
  pg_test::DaemonWorld& W(int node) { return *worlds_.at(node); }

  // Defines node's daemon as a subsystem (again, with its current settings)
  // and starts it; waits for its start line. Its pid, or 0.
  int Start(int node);
  // Stops it through the controller and waits until it is gone.
  void Stop(int node);
  // Kills it outright (its topology then drops it as the topology daemon
  // would see it go).
  void Kill(int node);

  // Waits (bounded) until the controller saw node's daemon of `pid` end with `code`.
  bool EndedWith(int node, int code, int ms = 20000);

  // Each listed daemon's topology reports exactly `up` up.
  void Membership(const std::vector<int>& observers, const std::set<int>& up);
  void NodesDown(const std::vector<int>& observers, const std::set<int>& down);

  // The answer of a numbered request to node's daemon.
  std::string Request(int node, int code, const std::string& text = "");
  // Waits (bounded) until request 777 of node says the state and, when
  // given, this domain leader ("domainId=<n>.<incarnation>"). The last answer.
  bool WaitState(int node, const std::string& state, int domainNode = 0, int ms = 30000);
  std::string LastAnswer() const { return last_; }
  // The mark file's state field, -1 when none.
  int MarkState(int node);

  std::string Logs();

  testctl::PrivateController ctl_;
  std::vector<pg_test::LoopNode> domain_;
  std::map<int, std::unique_ptr<pg_test::DaemonWorld>> worlds_;
  std::map<int, int> pids_;
  std::string last_;
};

}  // namespace ns_test
