/*
 * Runs the key set-up program for one host name, waiting on no result: output is discarded, and an
 * empty name does nothing.
 */
#include "nodefleetd/nodeauth/ssh_key_thread.h"

#include <cstdlib>

#include "nodefleetd/common/cmd_exec.h"
#include "nodefleetd/common/fleet_messages.h"

namespace nodefleet {

// Only an absolute path overrides the default directory, so the working directory never decides
// which program runs.
std::string SshKeyThread::script() {
  const char* d = std::getenv("KZ_NODEFLEET_DVXBIN");
  return std::string(d && *d == '/' ? d : "/opt/dvx/dvxbin") + "/sshkeysetup";
}

void SshKeyThread::run(void*) {
  nodefleetinfo_trace("Entering sshKeyThread");
  if (!hostname_.empty()) {
    std::string program = script();
    // The entries point into `program` and `hostname_`, which must stay unchanged during Execute.
    char* argv[] = {program.data(), const_cast<char*>("-n"), hostname_.data(), nullptr};
    nodefleetinfo_trace("Invoking command %s -n %s", program.c_str(), hostname_.c_str());
    CmdExec c;
    char *out = nullptr, *err = nullptr;
    c.Execute(argv, nullptr, 1, &out, &err);
    std::free(out);
    std::free(err);
  }
  nodefleetinfo_trace("Leaving sshKeyThread");
}

}  // namespace nodefleet
