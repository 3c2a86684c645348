/*
 * Allocates, copies and frees one domain entry's group slots; a request to grow to the present
 * size or less changes nothing, and added slots start null.
 */
#include "peergrpd/broadcast/pb_domain_info.h"

PBDomainInfo::PBDomainInfo(NodeId id, int slots)
    : domainID(id), numGroupEntries(slots), groupTable(new PBGroupTable[slots]) {}

PBDomainInfo::~PBDomainInfo() { delete[] groupTable; }

void PBDomainInfo::growTo(int slots) {
  if (slots <= numGroupEntries) return;
  auto* grown = new PBGroupTable[slots];
  for (int i = 0; i < numGroupEntries; ++i) grown[i] = groupTable[i];
  delete[] groupTable;
  groupTable = grown;
  numGroupEntries = slots;
}
