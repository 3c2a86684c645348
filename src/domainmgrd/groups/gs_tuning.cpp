/*
 * Reads the communication groups' largest pair into one value and hands it to the controller, as
 * the record for the next connect or as a live change.
 */
#include "domainmgrd/groups/gs_tuning.h"

namespace dmg {

GSTuningSource gsTuningSource(GroupHost& host) {
  GSTuningSource s;
  s.groupsDefined = host.commGroupClassExists();
  // The host reads the groups only when the class is there; 0 and 0 otherwise.
  if (s.groupsDefined) host.maxSensitivityAndPeriod(&s.sensitivity, &s.period);
  return s;
}

int tuneGroupDaemon(DomainMgrController& controller, const GSTuningSource& source, int kind, GSTuningApply apply) {
  switch (apply) {
    case GSTuningApply::kAtConnect:
      controller.setGSResponsiveness(kind, source.sensitivity, source.period);
      return 0;
    case GSTuningApply::kLiveIfGroups:
      // Without the class this ends with 0 and no live change; with it, the case continues as
      // kLive.
      if (!source.groupsDefined) return 0;
      [[fallthrough]];
    case GSTuningApply::kLive:
      break;
  }
  return controller.changeGSResponsiveness(kind, source.sensitivity, source.period);
}

}  // namespace dmg
