#include "peergrpd/main/broadcast_wiring.h"

#include "peergrpd/broadcast/context/pb_domain_context.h"
#include "peergrpd/broadcast/pbs.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {

int codeLevel() { return gCodeLevel.GetCodeLevel(); }
int trueDaemonLevel() { return gkTrueDaemonLevel.GetCodeLevel(); }

// The broadcast layer adopts levels that other daemons announce; one that no
// daemon can speak is refused here rather than stopping the daemon.
void setCodeLevel(int level, unsigned long traceLevel, const char* header) {
  auto wanted = static_cast<CodeLevel::ECodeLevel>(level);
  if (!CodeLevel::ValidLevel(wanted)) {
    GS_TRACE(TRACE_ERROR) << (header ? header : "gCodeLevel") << " Refusing invalid codeLevel " << level
                          << "; it stays " << gCodeLevel << endl;
    return;
  }
  gCodeLevel.SetCodeLevel(wanted, traceLevel, header);
}

bool isDomainCLUSTER() { return gDomainInfo.IsDomainCLUSTER(); }
bool isDomainFELK() { return gDomainInfo.IsDomainFELK(); }
bool isDomainMgrEnv() { return gDomainInfo.IsDomainMgrEnv(); }
bool doesDomainAllowMixing() { return gDomainInfo.DoesDomainAllowMixing(); }
void setDomainMix(bool mixed) { gDomainInfo.SetDomainMix(mixed ? 1 : 0); }
bool isPeerDomainEnv() { return gDomainInfo.IsPeerDomainEnv(); }

// Request 778: the controller request brackets this with information tracing
// on and the trace going into the reply, so the answer is written as trace
// lines like the status itself.
void broadcastStatus() {
  if (!pbs_started()) {
    GS_TRACE(TRACE_FYI) << "The broadcast layer is not running." << endl;
    return;
  }
  pbs_status();
}

}  // namespace

void RegisterBroadcastLayer(DaemonLayerHooks& hooks) {
  PBDomainHooks domain;
  domain.codeLevel = codeLevel;
  domain.trueDaemonLevel = trueDaemonLevel;
  domain.setCodeLevel = setCodeLevel;
  domain.isDomainCLUSTER = isDomainCLUSTER;
  domain.isDomainFELK = isDomainFELK;
  domain.isDomainMgrEnv = isDomainMgrEnv;
  domain.doesDomainAllowMixing = doesDomainAllowMixing;
  domain.setDomainMix = setDomainMix;
  domain.isPeerDomainEnv = isPeerDomainEnv;
  PBSetDomainHooks(domain);
  hooks.pbsStatus = broadcastStatus;
}
