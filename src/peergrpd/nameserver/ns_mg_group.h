// The metagroup of the name-server group "ZtheNameServerXY": the daemons of
// the domain, whose first member in status kUp or kUnDown is the name
// server. Its member walks and its leader leave out members presumed down and
// potatoes, so every layer that walks it through the virtual operations sees
// only the live members. One instance, owned by gNS. Dispatch thread only.
#pragma once

#include "peergrpd/metagroup/mg_group.h"

constexpr const char* COHORT_NS_NAME_SERVER_GROUP_NAME = "ZtheNameServerXY";
constexpr const char* COHORT_NS_GROVEL_GROUP_NAME = " theGROVELgroup";

class NsMGGroup : public MGGroup {
 public:
  explicit NsMGGroup(const char* name);

  MGNodeInfo* groupGL() override;
  MGNodeInfo* initIterationMGNodeInfoList() override;
  MGNodeInfo* iterateNextMGNodeInfoList() override;
  void endIterationMGNodeInfoList() override;

 protected:
  ~NsMGGroup() override;
};

// The filter of NsMGGroup: the record's status is kUp or kUnDown.
int UpOrUnDownNode(void* nodeInfo);
