#include "domainmgrd/commgroup/cg_combine.h"

#include <unistd.h>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

namespace {

// Clears the pending updates when it goes out of scope, whatever happened.
struct ClearOnExit {
  const std::function<void()>& clear;
  ~ClearOnExit() {
    try {
      if (clear) clear();
    } catch (...) {
      trace_error("doBestEffortToCombineCommGroups: the pending updates could not be cleared");
    }
  }
};

}  // namespace

int doBestEffortToCombineCommGroups(const CombineSeams& s) {
  if (!s.isCurrentDomain()) return -1;
  // The lock pair before the tests, as every change of the domain takes it:
  // a change under way on this node ends before this one is judged.
  std::shared_ptr<void> locks = s.lockPair();
  if (!s.isGroupLeader()) {
    if (chkdbglevel(1)) debugf(1, "CombinCommGroup operation will be ignored because this node is not a GL.");
    return -2;
  }
  if (!s.haveQuorum()) {
    if (chkdbglevel(1)) debugf(1, "CombinCommGroup operation will be ignored because the quorum is not reached.");
    return -3;
  }
  // Declared after the locks: the updates are cleared before they are released.
  ClearOnExit clear{s.clearUpdates};
  if (s.regenerate()) {
    int rc = s.propose();
    if (rc != 0)
      throw norq_rmf::RMOperError("Domain::doBestEffortToCombineCommGroups", __LINE__, __FILE__,
                                  "send_message", rc);
  }
  return 0;
}

int combineCommGroupsIfRequested(const CombineSeams& s, const std::string& marker) {
  std::string path = marker.empty() ? cfg_path("try_combine_cgs") : marker;
  if (::access(path.c_str(), F_OK) != 0) return 1;
  int rc = doBestEffortToCombineCommGroups(s);
  if (rc == 0) ::unlink(path.c_str());
  return rc;
}

}  // namespace dmg
