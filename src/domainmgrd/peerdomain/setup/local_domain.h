// A domain's definition on this node, as the creation, InitConfig and the
// removals make and remove it: the local set-up with its ACL stanzas (the
// monitoring daemon refreshed after a rewrite), the clean-up (for a member
// also the domain list line), and a versioned update over the domain's tree.
#pragma once

#include <memory>
#include <string>

#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

void setupDomainLocalWithAcl(unsigned member, const char* name, const kz_resource_handle_t& handle,
                             unsigned nodeNumber);
void cleanupDomainLocal(unsigned member, const char* name, const kz_resource_handle_t& handle);
// Enters into `vu` the class rows of the node class and of the tuning class
// with every default (the node class's committed version is the domain's
// first active version), so that a new domain's rows hold them on every node
// it is placed on. Comes before the changes that set some of them again.
void recordClassRowDefaults(norq_rmf2v::RMVerUpd* vu, const std::string& committedVersion);
// A new versioned update over the domain's tree with its active version.
std::unique_ptr<norq_rmf2v::RMVerUpd> makeDomainVerUpd(const kz_resource_handle_t& handle, norq_rmf2v::RMRmcp* rmcp,
                                                       const std::string& activeVersion);

}  // namespace dmg
