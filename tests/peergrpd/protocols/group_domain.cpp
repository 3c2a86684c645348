/*
 * Brings up a domain of daemons and ties each grpclient to one of them by the socket path that
 * Form puts in the daemon's environment and Client passes on the command line.
 */
#include "group_domain.h"

#include <unistd.h>


namespace grp_test {

void GroupDomain::Form(const std::vector<int>& nodes) {
  Make(nodes);
  for (int n : nodes) {
    W(n).env["COHORTD_SUPP_SOCK"] = Socket(n);
    W(n).env["COHORTD_FREE_SOCKET"] = "peergrp-public";
    if (!traceMask.empty()) W(n).env["COHORTD_TLEVEL"] = traceMask;
  }
  for (int n : nodes) ASSERT_GT(Start(n), 0) << "node " << n << " did not start:\n" << Logs();
  std::set<int> up(nodes.begin(), nodes.end());
  Membership(nodes, up);
  // The list must not be empty and must start with the lowest node, since the first entry is
  // awaited as name server.
  int leader = nodes.front();
  ASSERT_TRUE(WaitState(leader, "kBecomeNS", leader)) << LastAnswer();
  for (int n : nodes) {
    if (n != leader) {
      ASSERT_TRUE(WaitState(n, "kCertain", leader)) << "node " << n << ":\n" << LastAnswer();
    }
  }
  // Members open their client sockets once the domain stands.
  for (int n : nodes) {
    bool there = false;
    // 100 tries, 100 ms apart, give each node about 10 seconds.
    for (int i = 0; i < 100 && !there; ++i) {
      there = ::access(Socket(n).c_str(), F_OK) == 0;
      if (!there) ::usleep(100000);
    }
    ASSERT_TRUE(there) << "node " << n << " opened no client socket:\n" << W(n).logText();
  }
}

std::unique_ptr<ToolProcess> GroupDomain::Client(int node, const std::vector<std::string>& args) {
  // The socket option goes first, ahead of the caller's options and subcommand: -s path -i 1 join
  // alpha.
  std::vector<std::string> all = {"-s", Socket(node)};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<ToolProcess>("grpclient", all);
}

std::string GroupDomain::Expect(ToolProcess& p, const std::vector<std::string>& texts, int wait_ms) {
  std::string line;
  return p.line_with_all(texts, line, wait_ms) ? line : "";
}

}  // namespace grp_test
