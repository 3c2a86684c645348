/*
 * Recognises the domain master among the connected clients and sends out the notices about domain
 * merges, different instances and product versions. Merge and discovery events are built once and
 * offered to the clients that both match the master rule and are active; others are passed over,
 * and nothing is kept for later. The version event goes to the whole client list. The sending
 * function owns the notice through a unique_ptr for the length of the loop, so one object serves
 * all recipients.
 */
#include "peergrpd/client/domain_master.h"

#include <cstring>
#include <memory>

#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/client/client_topology.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/runtime/trace_stream.h"

bool IsDomainMasterClient(unsigned kernelUid, const char* progName) {
  if (!gDomainInfo.IsDomainCLUSTER()) return false;
  if (!gDomainInfo.IsDomainMgrEnv()) return false;
  if (kernelUid != 0) return false;
  // The bound is exclusive: 0x02030009 itself is refused and 0x0203000a is the first version that
  // passes.
  if (gDomainInfo.get_norq_version() <= 0x02030009u) return false;
  if (!progName || !*progName) return false;
  // Up to 41 characters are compared, terminating NUL included, so a program name that merely
  // begins with a shorter master name does not match.
  return std::strncmp(progName, DOMAIN_MASTER_PROG_NAME.c_str(), 41) == 0;
}

namespace {

// Offers the event to every active domain master client.
void offerToMasters(SClientNotice* notice) {
  SSuppControl* control = SSuppControl::gSSuppControl;
  if (!control) return;
  for (SLocalSupplicant* c : control->Supplicants()) {
    if (!c->IsDomainMasterDaemon()) continue;
    if (!c->IsDomainMasterActive()) {
      GS_TRACE(TRACE_DEBUG) << "DomainMaster is not currently ready or active..Ignore DomControl Msg" << endl;
      continue;
    }
    c->SendMessage(notice);
  }
}

}  // namespace

int TellDomainMasterToDecideOnDomainMerge(const NodeId& myDomId, int myDomSize, const NodeId& otherDomId,
                                          int otherDomSize) {
  if (!gDomainInfo.IsDomainMergeDelegated()) return 0;
  GS_TRACE(TRACE_FYI) << "Telling the domain master about the domain merge with" << "(OtherDom="
                      << otherDomId.getNodeNum() << "." << otherDomId.getIncarnation().GetValue()
                      << ", size=" << otherDomSize << ")" << endl;
  std::unique_ptr<SClientNotice> n(CreateDomainMergeNotification(myDomId, myDomSize, otherDomId, otherDomSize));
  offerToMasters(n.get());
  return 0;
}

int TellDomainMasterForDifferentInstance(unsigned int addr, unsigned int inst) {
  if (DomainBeingDissolved()) {
    GS_TRACE(TRACE_FYI) << "Domain is currently being shutdown. " << "No need to send DISCOVER msg to master" << endl;
    return 0;
  }
  // Both tests come before the notice is built. The result is 0 whether or not a master was told,
  // so a caller learns nothing from it.
  if (!gDomainInfo.IsDomainMergeDelegated()) return 0;
  GS_TRACE(TRACE_FYI) << gsform("Telling the domain master about discovery of a different instance(addr=0x%x, inst=%d)",
                                addr, static_cast<int>(inst))
                      << endl;
  std::unique_ptr<SClientNotice> n(CreateDomainDiscoverNotification(addr, inst));
  offerToMasters(n.get());
  return 0;
}

void TellNORQActiveVersionToAllSupplicants() {
  if (!gDomainInfo.IsDomainCLUSTER()) return;
  std::uint32_t version = gDomainInfo.get_norq_version();
  std::unique_ptr<SClientNotice> n(CreateNORQVersionNotification(version));
  GS_TRACE(TRACE_FYI) << gsform("Telling new NORQ VRMF=0x%x to supplicants", version) << endl;
  SSuppControl* control = SSuppControl::gSSuppControl;
  if (!control) return;
  for (SLocalSupplicant* c : control->Supplicants()) {
    c->SendMessage(n.get());
    GS_TRACE(TRACE_DEBUG) << " NORQ version is sent to lib." << endl;
  }
}
