// Group daemons on loopback (each over its own topology stand-in, under one
// private controller) with clients that join and subscribe through the
// client library, each client its own grpclient process. The test names the
// nodes and what their clients do; notifications are read as grpclient's
// lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "loop_domain.h"
#include "support/tool_process.h"

namespace grp_test {

class GroupDomain : public ns_test::LoopDomain {
 protected:
  // Starts daemons for these nodes, all up, and waits until the domain is
  // established (the lowest node its name server).
  void Form(const std::vector<int>& nodes);
  // The client socket of node's daemon.
  std::string Socket(int node) { return W(node).path("supp"); }
  // grpclient on node with these arguments (the socket option is added).
  std::unique_ptr<ToolProcess> Client(int node, const std::vector<std::string>& args);
  // Waits for a line with all of the texts; the line, or "" after wait_ms.
  static std::string Expect(ToolProcess& p, const std::vector<std::string>& texts, int wait_ms = 20000);

  // The daemons' trace mask (COHORTD_TLEVEL) when not empty; set before Form.
  std::string traceMask;
};

}  // namespace grp_test
