// A thread that sets up the remote-shell keys of one managed node with the
// cluster-management product's script ("sshkeysetup -n <host>" in
// /opt/dvx/dvxbin, or the test-only "KZ_NODEFLEET_DVXBIN", checked at the
// manager's start; run as
// root, never through a shell, its result ignored). Nothing in the manager
// starts one yet: it is the step a node's set-up takes when the product asks
// for it.
#pragma once

#include <string>

#include "platform/norq_rmf2v/rm_runnable.h"

namespace nodefleet {

class SshKeyThread : public norq_rmf2v::RMRunnable {
 public:
  explicit SshKeyThread(std::string hostname) : RMRunnable(0, 0, 1, 0), hostname_(std::move(hostname)) {}
  // The script for the host (nothing for an empty host name); any thread.
  void run(void*) override;
  static std::string script();

 private:
  std::string hostname_;
};

}  // namespace nodefleet
