// The nodes an administrator names for a new domain, an add or a
// synchronisation, as remote targets (HarvestInfo, harvest_ops.h): their
// names resolved, duplicates left out, their host keys confirmed over
// authenticated sessions and entered in the trusted host list, and the
// Harvest, InitConfig and RemoveConfig runs over them. Each run blocks the
// calling thread until every target is done; the callers hold the locks of
// the request they serve.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/remote/harvest_ops.h"
#include "platform/norq_rmf/rm_tree.h"

namespace dmg {

// Resolves each target's name (an unresolved one is dropped with 2632-043),
// leaves duplicate addresses out, reads every node's host key and enters the
// keys in the trusted host list. `entered`, when given, receives the hosts
// whose keys went into the list.
void prepTargets(TAVTargetVector* targets, int continueOnError, std::vector<std::string>* entered = nullptr);
// Disables the targets whose address an earlier target has (2632-067); 1
// when there was one.
int checkDuplicateTargets(TAVTargetVector* targets);
void harvestRemoteNodes(HarvestInfoParms::Op op, const std::string& name, const kz_resource_handle_t& rh,
                        unsigned tsPort, unsigned gsPort, unsigned tavPort, TAVTargetVector* targets);
void initConfigRemoteNodes(const std::string& name, const kz_resource_handle_t& rh, const std::string& version,
                           unsigned mixed, unsigned tsPort, unsigned gsPort, unsigned tavPort,
                           const std::vector<unsigned char>& config, TAVTargetVector* targets, unsigned forceReplace,
                           unsigned quorumType);
// After a harvest: drops the targets that cannot join, in target order: not
// harvested (the run recorded why), older than `committed` and not
// equivalent to it (when given: 2632-071), the same node as a later target
// (the one with the higher number goes: 2632-067 the same addresses,
// 2632-068 other addresses) or as a node in `existing`; reports addresses a
// node has twice (2632-076) or shares with another node (2632-075). Every
// problem is recorded for its host.
void screenHarvestedTargets(TAVTargetVector& targets, const std::vector<std::unique_ptr<HarvestInfo>>& existing,
                            const norq_version_t* committed, const char* fn);
// The nodes of `tree` (those `select` selects; all when none) whose node
// number is none of `excluded` (the daemon group's members, say), as seeded
// targets named by their node names, each with its interface addresses in
// the interface table's order. The caller owns the set.
std::unique_ptr<TAVTargetVector> getNodeInfo(norq_rmf::RMTree* tree, const char* select,
                                             const std::vector<int>& excluded);
// RemoveConfig on the targets that hold the configuration (seeded).
void removeConfigRemoteNodes(const std::string& name, const kz_resource_handle_t& rh, TAVTargetVector* targets);

}  // namespace dmg
