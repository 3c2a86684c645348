/*
 * Joins the domain list, the ACL update and the versioned-update framework into the steps that
 * define or remove a domain on this node. The functions share no state; the domain's identifier is
 * derived from its resource handle wherever it is needed.
 */
#include "domainmgrd/peerdomain/setup/local_domain.h"

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/setup/acl_update.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/setup/local_setup.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/subsys/subsystem_control.h"

namespace dmg {

void setupDomainLocalWithAcl(unsigned member, const char* name, const kz_resource_handle_t& handle,
                             unsigned nodeNumber) {
  LocalSetupHooks hooks;
  // A monitoring daemon that did not take the new stanzas would refuse the
  // other nodes' managers: its failed refresh fails the set-up.
  hooks.updateACL = [] { updateACLFile([] { SubsystemControl::refreshSubsystems({"kztav"}); }); };
  setupDomainLocal(member, name, handle, nodeNumber, hooks);
}

void cleanupDomainLocal(unsigned member, const char* name, const kz_resource_handle_t& handle) {
  std::string id = domain_id_of(handle);
  if (member) {
    // Looked up first because the clean-up points the current and default domain files at this
    // identifier if they named the removed domain.
    std::string iw = findIWDomainId();
    std::string gone = name ? name : "";
    // Only this domain's line goes; every other line stays as it is.
    cleanupDomainDefn(id.c_str(), [&](const std::string& n) { return n != gone; }, iw.empty() ? "IW" : iw);
  }
  cleanupDomainTree(name, handle);
}

void recordClassRowDefaults(norq_rmf2v::RMVerUpd* vu, const std::string& committedVersion) {
  std::vector<rm_attribute_value> node = classRowDefaults(peerNodePersClassAttrs, kPncCount);
  rm_attribute_value committed{kPncCommittedNORQVersion, KZ_CHAR_PTR, {}};
  // The value points into committedVersion's own buffer, so that string must stay alive and
  // unchanged while the update uses it.
  committed.rm_value.ptr_char = const_cast<char*>(committedVersion.c_str());
  node.push_back(committed);
  vu->chgClass(kObjPeerNode, node.data(), static_cast<unsigned>(node.size()), nullptr);
  std::vector<rm_attribute_value> tuning = classRowDefaults(norqParamsPersClassAttrs, kNpCount);
  vu->chgClass(kObjNORQParameters, tuning.data(), static_cast<unsigned>(tuning.size()), nullptr);
}

std::unique_ptr<norq_rmf2v::RMVerUpd> makeDomainVerUpd(const kz_resource_handle_t& handle, norq_rmf2v::RMRmcp* rmcp,
                                                       const std::string& activeVersion) {
  std::string id = domain_id_of(handle);
  auto vu = std::make_unique<norq_rmf2v::RMVerUpd>(domain_vu_objects(), domain_vu_object_count(), rmcp, id.c_str(),
                                                   nullptr);
  vu->setClusterRsrcId(&handle);
  // The version text is turned into a number first and then into the framework's form, which is
  // what the update is given.
  vu->setNORQActiveVersion(to_framework_version(cvtVersionToNumeric(activeVersion.c_str())));
  return vu;
}

}  // namespace dmg
