/*
 * Reads version and interfaces under one use of the versioned update, given back on both paths.
 */
#include "domainmgrd/change/config_info.h"

#include "domainmgrd/change/domain.h"
#include "domainmgrd/records/netif_records.h"

namespace dmg {

void getConfigInfo(Domain* d, std::uint64_t* version, std::vector<NetIfInfo>* interfaces) {
  *version = 0;
  interfaces->clear();
  norq_rmf2v::RMVerUpd* vu = d->obtainVerUpd();
  try {
    *version = vu->getCommittedVersion();
    *interfaces = readNetIfInfo(vu->getTree());
  } catch (...) {
    // A failed read leaves the caller an empty list, though the version may already be set.
    interfaces->clear();
    d->releaseVerUpd();
    throw;
  }
  d->releaseVerUpd();
}

}  // namespace dmg
