// Fetching the configuration changes this node lacks from a node that has
// them: the remote operation UpdateConfigOp asks that node's domain manager
// (GetConfigDeltas) and applies and commits the answer here, under the lock
// pair, on the session thread, before the files that follow the nodes are
// written again. The configuration propagation runs it.
#pragma once

#include <cstdint>

#include "domainmgrd/remote/tav_target.h"

namespace dmg {

class Domain;

class UpdateConfigOp : public TAVTargetInfo, public TAVACClassActionCallbackV1 {
 public:
  UpdateConfigOp(const char* name, std::uint64_t nodeId, Domain* domain, unsigned force)
      : TAVTargetInfo(name, nodeId, nullptr, 0), domain_(domain), force_(force) {}
  void doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data) override;
  int handleCallback(TAVACResponseBaseV1* response) override;
  // 1 applied and committed, 2 running, 3 before and after a failure.
  int getResult() const { return result_; }

 private:
  Domain* domain_;
  unsigned force_;
  int result_ = 3;
};

}  // namespace dmg
