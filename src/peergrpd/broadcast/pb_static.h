// The broadcast layer's one static record.
#pragma once

class PBGroup;
class PBContainer;
class PBRedrivePrmTimer;
class PBSocket;
struct PBDomainInfo;

struct PBStatic {
  // This daemon belongs to a domain (a real entry precedes the wildcard entry).
  bool weAreInADomain = false;
  PBDomainInfo* domainInfoList = nullptr;
  // The spare container the next received message is read into.
  PBContainer* nextContainer = nullptr;
  PBSocket* readSock = nullptr;
  PBSocket* icmpSock = nullptr;
  PBGroup* grovelGroup = nullptr;
  PBRedrivePrmTimer* pbRedrivePrmTimer = nullptr;
};

extern PBStatic PBstatic;

// The flag word of the layer's control messages and broadcasts.
constexpr unsigned long kPBPrmFlags = 0xC0000000UL;

// Resets a group's broadcast fields to those of a freshly registered group
// (nothing is destroyed: no job may exist yet).
void pbResetGroupBroadcastState(PBGroup* group);
// The registry entry whose id equals `domain`, or null.
PBDomainInfo* pbFindDomain(const class NodeId& domain);
// Releases whatever the layer still holds for a record that is being destroyed.
void pbs_group_destroyed(PBGroup* group);
