/*
 * Brings up one broadcast layer in two stages. PrepareLayerProcess sets the environment, logs,
 * clock, messaging double and call tables; StartLayerAs then initialises the layer with one group
 * record and forms the domain with another. The first stage comes first so that the layer starts
 * over the double.
 */
#include "layer_world.h"

#include <cstdlib>

#include "fake_prm.h"
#include "pb_test_groups.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/metagroup/mg_group.h"
#include "peergrpd/runtime/delayed_job.h"
#include "peergrpd/runtime/dispatch_control.h"
#include "peergrpd/runtime/log_files.h"
#include "peergrpd/runtime/trace_stream.h"

namespace pbtest {

void PrepareLayerProcess(const std::string& logDir, const TimeClass& now, const PBUpcalls& up,
                         const PBNameServerCalls& ns) {
  ::setenv("KZ_FFDC_ERRLOG", (logDir + "/errlog").c_str(), 1);
  ::setenv("KZ_FFDC_SYSLOG", "0", 1);
  ::setenv("COHORTD_PRM_SOCK", "fake", 1);
  _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
  createBothLogFile(nullptr, (logDir + "/peergrpd.log").c_str());
  // The dispatcher is made once and kept when a later case prepares the process again.
  if (!DispatchControl::gDispatchControl) DispatchControl::InitDispatchControl();
  DelayedJob::setCurrentTime(now);
  FakePrm::Get().Install();
  PBRegisterUpcalls(up);
  PBRegisterNameServerCalls(ns);
}

void StartLayerAs(int myNode, const std::vector<int>& nsMembers, MGGroup** grovel, MGGroup** ns) {
  gMyNodeId = NodeId(static_cast<NodeNum>(myNode), SequenceNum(1));
  *grovel = new MGGroup(" theGROVELgroup");
  (*grovel)->currentGroupToken = GroupId(0, SequenceNum(0));
  pbs_init(*grovel);
  *ns = MakeGroup("ZtheNameServerXY", GroupId(0, SequenceNum(1)), nsMembers);
  (*ns)->nodeInfoList.pbsKnowsAboutThisList = true;
  pbs_form_domain(*ns, NodeId(static_cast<NodeNum>(nsMembers.front()), SequenceNum(1)));
  // With members {1, 2, 3} and myNode 2, the record is marked as not leading and both marks become
  // absent; for node 1 it stays as pbs_form_domain left it.
  if (nsMembers.front() != myNode) {
    (*ns)->weAreTheGL = false;
    (*ns)->highWaterMark.makeAbsent();
    (*ns)->lowWaterMark.makeAbsent();
  }
}

}  // namespace pbtest
