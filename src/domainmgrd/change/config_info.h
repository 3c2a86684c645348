// The committed configuration of a domain as data: its version and every
// interface of every node, read through the domain's versioned update.
#pragma once

#include <cstdint>
#include <vector>

#include "domainmgrd/records/domain_records.h"

namespace dmg {

class Domain;

void getConfigInfo(Domain* d, std::uint64_t* version, std::vector<NetIfInfo>* interfaces);

}  // namespace dmg
