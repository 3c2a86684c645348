// The proof that the networks of two communication groups reach each other:
// this node pings the other group's subnets from its own addresses in the
// first, and for every other subnet of the first group a node on it is asked
// (class action "TestNetConnectivity") to do the same from there.
//
// A ping request is structured data: element 0 the source addresses (a reply
// must arrive at one of them), elements 1..n the target addresses of one
// subnet each, all string arrays. doCGPingTest answers 1 when every non-empty
// target array got a reply at a source address, else 0 (also for fewer than
// two elements).
#pragma once

#include <string>
#include <vector>

#include "domainmgrd/remote/tav_target.h"
#include "domainmgrd/records/domain_records.h"
#include "platform/kz_cu/kz_types.h"

namespace dmg {

int doCGPingTest(const kz_structured_data_t* request);
int doCGPingTest(const std::vector<std::string>& sources, const std::vector<std::vector<std::string>>& targets);

// The remote half: "TestNetConnectivity" on the node the contact addresses
// reach, with the ping request; status 1 when it answered a non-zero uint32.
class TestConnectivityOp : public TAVTargetInfo, public TAVACClassActionCallbackV1 {
 public:
  TestConnectivityOp(const char* name, std::vector<std::string> sources, std::vector<std::vector<std::string>> targets)
      : TAVTargetInfo(name, 0, nullptr, 0), sources_(std::move(sources)), targets_(std::move(targets)) {}
  void doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data) override;
  int handleCallback(TAVACResponseBaseV1* response) override;
  int getConnectivityStatus() const { return status_.load(); }

 private:
  std::vector<std::string> sources_;
  std::vector<std::vector<std::string>> targets_;
  std::atomic<int> status_{0};
  norq_rmf::RMErrorList* errors_ = nullptr;
};

// 1 when groups a and b reach each other, else 0: the subnets of each
// (getSubnetsInCG, records/cg_records.h: none for a point-to-point pair
// pointing at each other, which gives 0); the group with fewer subnets
// off this node is the source; this node pings the target group's subnets
// from its address in the source group, and a node of every other source
// subnet is asked to do the same from there. Errors of the remote tests
// are raised.
int doCGConnectivityTest(const CGInfo& a, const CGInfo& b, const std::vector<NetIfInfo>& all, std::uint64_t localNodeId);

}  // namespace dmg
