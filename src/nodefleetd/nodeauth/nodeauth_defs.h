// The definitions of "ZEQ.NodeAuthenticate": no resources, one persistent
// class attribute, one dynamic one and seven class actions, whose ids are
// their positions and must equal the class definition
// (ZEQ.NodeAuthenticate.def.in).
#pragma once

#include "platform/norq_rmf/rm_defs.h"

namespace nodefleet {

inline constexpr const char* kNodeAuthClass = "ZEQ.NodeAuthenticate";

enum NodeAuthAction {
  kActSetACL = 0,
  kActClearACL,
  kActRequestNodeManagement,
  kActGetSupportedProtocols,
  kActNodeInstallMessage,
  kActStopStatusLogging,
  kActSetupMMPeerDomain,
  kNodeAuthActionCount,
};

extern const RMPersAttrDefs naPersClassAttrs[1];
extern const RMDynAttrDefs naDynClassAttrs[1];
extern const char* const naActionNames[kNodeAuthActionCount];

}  // namespace nodefleet
