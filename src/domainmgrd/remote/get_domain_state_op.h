// The remote operation that asks a node's domain manager for the state of its
// online domain (class action "GetDomainState" of "ZEQ.PeerDomain"): its
// OpState, and while online the domain's handle, configuration version,
// operational quorum state, online node count, critical-resource flag, lowest
// online node number and the node's id. An answer of another shape is not
// taken. A failed request adds its own error to the run's errors, an error
// answer message 2632-102 naming the node.
#pragma once

#include <cstdint>
#include <mutex>

#include "domainmgrd/remote/tav_target.h"

namespace dmg {

class GetDomainStateOp : public TAVTargetInfo, public TAVACClassActionCallbackV1 {
 public:
  GetDomainStateOp(const char* name, std::uint64_t nodeId, const char* const* addrs, int numAddrs)
      : TAVTargetInfo(name, nodeId, addrs, numAddrs) {}
  void doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data) override;
  int handleCallback(TAVACResponseBaseV1* response) override;

  // Whether a value with result 0 and a state came; whether it was a
  // complete one (an online peer's, all its fields taken).
  bool answered() const;
  bool isValid() const;
  std::uint32_t getResultCode() const;
  std::uint32_t getOpState() const;
  std::uint32_t getOpQuorumState() const;
  std::uint64_t getConfigVersion() const;
  const kz_resource_handle_t& getRH() const { return rh_; }
  std::uint32_t getNodeCount() const { return count_; }
  std::uint32_t getCritRsrcState() const { return crit_; }
  std::uint32_t getMinNodeNumber() const { return min_; }
  std::uint64_t getAnsweringNodeId() const { return node_; }

 private:
  mutable std::mutex mu_;
  bool answered_ = false, valid_ = false;
  std::uint32_t result_ = 0;
  std::uint32_t op_ = 2, quorum_ = 0, count_ = 0, crit_ = 0, min_ = 0;
  std::uint64_t version_ = 0, node_ = 0;
  kz_resource_handle_t rh_{};
  norq_rmf::RMErrorList* errors_ = nullptr;
};

}  // namespace dmg
