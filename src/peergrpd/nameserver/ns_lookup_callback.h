// The answer to a lookup that the name server's own node made: a job due at
// once on the high-priority queue, so the metagroup layer hears it from the
// dispatch loop, never from inside its own lookup call.
//
// The job holds the group's name and the answer, not the group record: the
// record may be gone (or made anew) by the time the job runs. Whoever makes
// the job has already given the record the group id of a successful answer
// (the directory's queued answers give a refusal's Nil id too, a refused
// lookup made directly leaves the id the record had); main() finds
// the group by name (dropping the answer, with a trace, when it is gone or is
// the name-server group) and calls MGLookupCallback with the leader and the
// result; gid only records the id the answer gave.
#pragma once

#include <string>

#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"

class NsLookupResponseCallBack : public DelayedJob {
 public:
  NsLookupResponseCallBack(ELookup lookupType, const char* groupName, GroupId gid, NodeNum GL, bool rc);
  ~NsLookupResponseCallBack() override;
  void main() override;

  std::string group;
  GroupId gid;
  NodeNum theGL;
  bool rc;
  ELookup lookupType;
};
