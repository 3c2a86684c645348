// A node resource's start and stop: a start asks that node's domain manager
// to come online (the remote operation StartNodeOp: StartNode, with this
// node's configuration version and addresses, placing the domain's
// configuration on it first when it lacks the domain or is out of date), a
// stop goes through the daemon group to the node it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/remote/tav_target.h"
#include "platform/norq_rmf2v/rm_responses.h"

namespace dmg {

class Domain;
class PeerNodeRcp;
class ValueBlock;

class StartNodeOp : public TAVTargetInfo, public TAVACClassActionCallbackV1 {
 public:
  // `updConfigNeeded`: replace the node's configuration before the first start.
  StartNodeOp(const char* name, std::uint64_t nodeId, Domain* domain, bool updConfigNeeded)
      : TAVTargetInfo(name, nodeId, nullptr, 0), domain_(domain), upd_config_(updConfigNeeded) {}
  // `data`: the StartNode arguments (kz_structured_data_t*).
  void doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data) override;
  int handleCallback(TAVACResponseBaseV1* response) override;
  std::uint32_t getResultCode() const { return result_; }
  std::uint64_t getResultNodeId() const { return result_node_; }

 private:
  Domain* domain_;
  bool upd_config_;
  std::uint32_t result_ = 0;
  std::uint64_t result_node_ = 0;
  norq_rmf::RMErrorList* errors_ = nullptr;
};

// The StartNode arguments, in `b`: the domain's name and handle, the version
// to fetch (or a fetch mode), a word 0 and the addresses the node is told to
// reach the starter at.
kz_structured_data_t* startNodeArguments(ValueBlock& b, const char* domainName, const kz_resource_handle_t& domain,
                                         std::uint64_t version, const std::vector<std::string>& addrs);

// The node resource's online and offline requests; each completes the
// response.
void startNode(PeerNodeRcp* n, norq_rmf2v::RMSimpleResponse* rsp);
void stopNode(PeerNodeRcp* n, norq_rmf2v::RMSimpleResponse* rsp, bool force);

}  // namespace dmg
