#include "peergrpd/broadcast/pb_prm_status.h"

#include <cstring>

#include "peergrpd/broadcast/pb_pending.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

PBPrmStatus::PBPrmStatus(_PrmResult result) : DelayedJob("PBPrmStatus", 0, 0, 0), prmResult(result) {
  PBBasePendingObject* obj = PBBasePendingObject::FromHandle(prmResult.ApplHandle);
  if (!obj) {
    GS_TRACE(TRACE_DEBUG) << "PRM result for handle " << prmResult.ApplHandle
                          << " that no pending object holds any more" << endl;
    return;
  }
  obj->IsTrackingObject();
  if (obj->pbPrmStatus) {
    // One final result per handle; a second one is the library's business, not ours.
    GS_TRACE(TRACE_WEIRD) << "Second final PRM result for handle " << prmResult.ApplHandle
                          << " ignored" << endl;
    return;
  }
  obj->pbPrmStatus = this;
}

PBPrmStatus::~PBPrmStatus() {
  PBBasePendingObject* obj = PBBasePendingObject::FromHandle(prmResult.ApplHandle);
  if (obj && obj->pbPrmStatus == this) obj->pbPrmStatus = nullptr;
}

void PBPrmStatus::main() {
  PBBasePendingObject* obj = PBBasePendingObject::FromHandle(prmResult.ApplHandle);
  // The object may have gone since the result came (a purged message: its
  // handle now looks up as null, where a pointer would name freed memory),
  // or this is a second final result the constructor left unlinked: neither
  // has anything of ours to deliver, and stopping on them would let the
  // library's late or repeated results end the daemon.
  if (!obj || obj->pbPrmStatus != this) return;
  if (obj->IsTrackingObject()) {
    auto* ppto = static_cast<PBPrmTrackingObject*>(obj);
    HA_ASSERT(ppto->pbPrmStatus == this);
    ppto->PrmResultIs(&prmResult);
  } else {
    PBBasePendingObject* ppm = obj;
    HA_ASSERT(ppm->pbPrmStatus == this);
    ppm->pbPrmStatus = nullptr;
    ppm->Finish();
  }
}

void pbs_prm_callback(_PrmResult result) {
  if (result.RC != 0)
    GS_TRACE(TRACE_ERROR) << "PRM reported result with RC = " << result.RC << ", Errno = "
                          << result.Errno << "(" << std::strerror(result.Errno) << ")"
                          << ", Node = " << result.Node << ", ApplHandle = "
                          << reinterpret_cast<const void*>(static_cast<std::uintptr_t>(
                                 static_cast<std::uint32_t>(result.ApplHandle)))
                          << ", UseCnt = " << result.UseCnt << endl;
  if (result.UseCnt == 0) new PBPrmStatus(result);
}
