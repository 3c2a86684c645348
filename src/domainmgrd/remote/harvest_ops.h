// The remote operations that bring a node into a domain or take it out,
// each one node of a parallel run (TAVTargetInfo, remote/tav_target.h) whose
// doOperation runs on its own session to that node's monitoring daemon:
//  - HarvestInfo: Harvest, InitConfig or RemoveConfig of "ZEQ.PeerDomain" on
//    a node of a creation, an add or a synchronisation, with what the node
//    answered (its id, a handle for its node resource, version, public key,
//    whether it has the domain, its interfaces; whether it holds the
//    configuration);
//  - HarvestKey: the node's host public key ("ZEQ.HostPublic",
//    "PublicKeyBinary"), read over the same authenticated session.
//
// The answers are handled on the session thread before submitRequest
// returns; the caller reads the results after the run. Answers of the wrong
// shape are ignored element by element; every length and count is taken
// from the library's decoded records.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/records/domain_records.h"
#include "domainmgrd/remote/tav_target.h"

namespace dmg {

// The operation record of a Harvest, InitConfig or RemoveConfig run.
struct HarvestInfoParms {
  enum Op : unsigned { kHarvest = 0, kInitConfig = 1, kRemoveConfig = 2, kReharvest = 3 };
  Op op = kHarvest;
  std::string domainName;
  kz_resource_handle_t rh{};
  unsigned tsPort = 0, gsPort = 0, tavPort = 0;
  std::string version;  // InitConfig: the domain's active version
  unsigned mixedVersions = 0;
  std::vector<unsigned char> configData;
  unsigned forceReplace = 0, quorumType = 0;
};

class HarvestInfo : public TAVTargetInfo, public TAVACClassActionCallbackV1 {
 public:
  explicit HarvestInfo(const char* name) : TAVTargetInfo(name, 0, nullptr, 0) {}
  void doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data) override;
  int handleCallback(TAVACResponseBaseV1* response) override;

  bool hasBeenHarvested() const { return harvested_; }
  bool hasBeenSeeded() const { return seeded_; }
  void hasBeenSeeded(bool s) { seeded_ = s; }
  std::uint32_t getNodeNumber() const { return node_number_; }
  void setNodeNumber(std::uint32_t n) { node_number_ = n; }
  std::uint32_t* nodeNumberSlot() { return &node_number_; }
  const kz_resource_handle_t& getResourceHandle() const { return rh_; }
  void setResourceHandle(const kz_resource_handle_t& h) { rh_ = h; }
  const std::string& getPublicKey() const { return key_; }
  const std::string& getNORQVersion() const { return version_; }
  bool getDomainExist() const { return domain_exist_; }
  void setDomainExist(bool e) { domain_exist_ = e; }
  const std::vector<std::string>& getNodeNames() const { return names_; }
  void setNodeNames(const std::vector<std::string>& names);
  const char* getHostName() const { return getName(); }
  std::vector<NetIfInfo>& interfaces() { return interfaces_; }
  // The harvested interface, taken as the node answered (the contact address
  // marked, virtual and bonded interfaces kept out of heartbeating).
  void addNetworkInterface(const NetIfInfo& i, std::uint32_t nodeFlags);
  // 0 different nodes without a shared address; 100 + i this node's
  // interface i has an address of `other`; 1 the same node with the same
  // addresses; -1 the same node id with other addresses.
  int compare(const HarvestInfo& other) const;
  // The addresses of the node's interfaces (bond slaves aside) that a later
  // one of them has too, one per such interface, in their order.
  std::vector<std::string> duplicateAddresses() const;

 private:
  norq_rmf::RMErrorList* errors_ = nullptr;
  bool seeded_ = false, harvested_ = false, domain_exist_ = true;
  std::uint32_t node_number_ = 0;
  kz_resource_handle_t rh_{};
  std::string key_, version_;
  std::vector<std::string> names_;
  std::vector<NetIfInfo> interfaces_;
};

class HarvestKey : public TAVTargetInfo, public TAVACQueryResourcesCallbackV1 {
 public:
  HarvestKey(const char* name, unsigned index) : TAVTargetInfo(name, 0, nullptr, 0), index_(index) {}
  void doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void* data) override;
  int handleCallback(TAVACResponseBaseV1* response) override;
  unsigned getIndex() const { return index_; }
  const std::string& getPubKey() const { return key_; }

 private:
  unsigned index_;
  std::string key_;
  norq_rmf::RMErrorList* errors_ = nullptr;
};

}  // namespace dmg
