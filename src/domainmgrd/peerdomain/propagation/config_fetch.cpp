/*
 * Sends this node's configuration versions to a peer and installs the changes that come back.
 * doOperation builds and submits the request, and handleCallback takes the answer and does the
 * installing. The two share result_: doOperation sets it to 2 before submitting and reads it as
 * soon as submitRequest returns, so the callback must have finished by then.
 */
#include "domainmgrd/peerdomain/propagation/config_fetch.h"

#include <cerrno>
#include <memory>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/change/domain_change.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/nodefiles/domain_trust.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/peerdomain/migration/version_migration.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/remote/harvest_ops.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

void UpdateConfigOp::doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void*) {
  const char* fn = "UpdateConfigOp::doOperation";
  setActionErrorCode(0);
  result_ = 2;
  ValueBlock b;
  try {
    unsigned char* vbuf = nullptr;
    unsigned vlen = 0;
    // The update object is held until the answer has been taken, and given
    // back however the request ends.
    norq_rmf2v::RMVerUpd* vu = domain_->obtainVerUpd();
    struct Release {
      Domain* d;
      ~Release() { d->releaseVerUpd(); }
    } release{domain_};
    vu->getVersions(&vbuf, &vlen);
    kz_binary_t* versions = b.binary(vbuf, vlen);
    // versions is still used after this free, so it must not point into vbuf.
    std::free(vbuf);
    std::unique_ptr<TAVACInvokeClassActionRequestV1> req;
    // The number before the arguments must match the type and value pairs that follow: with force_
    // 0 three pairs go out, with force_ 1 a fourth carries the 1.
    if (force_)
      req = std::make_unique<TAVACInvokeClassActionRequestV1>(
          "ZEQ.PeerDomain", "GetConfigDeltas", nullptr, 0, 4u, KZ_CHAR_PTR, b.text(domain_->getName()),
          KZ_RSRC_HANDLE_PTR, b.handle(*domain_->getResourceHandle()), KZ_BINARY_PTR, versions, KZ_UINT32, force_);
    else
      req = std::make_unique<TAVACInvokeClassActionRequestV1>(
          "ZEQ.PeerDomain", "GetConfigDeltas", nullptr, 0, 3u, KZ_CHAR_PTR, b.text(domain_->getName()),
          KZ_RSRC_HANDLE_PTR, b.handle(*domain_->getResourceHandle()), KZ_BINARY_PTR, versions);
    session->submitRequest(req.get(), static_cast<TAVACCallbackBaseV1*>(this));
    if (req->failed()) {
      result_ = 3;
      raise_request_error(fn, *req);
    }
    // Still 2 here means that no answer settled the outcome, for example when the response held no
    // class action. It becomes 3, and the state moves to failing only if it is still running, so a
    // state set earlier stays.
    if (result_ != 1) {
      result_ = 3;
      if (getState() == TGT_RUNNING) setState(TGT_FAILING);
      return;
    }
  } catch (const std::exception& e) {
    result_ = 3;
    record_target_failure(this, errors, e);
    return;
  }
  setState(TGT_DONE);
}

int UpdateConfigOp::handleCallback(TAVACResponseBaseV1* response) {
  const char* fn = "UpdateConfigOp::handleCallback";
  auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
  if (!r) return 0;
  if (r->mc_error.mc_errnum != 0) {
    // The peer's error number is stored before raising, so the target keeps it.
    setActionErrorCode(r->mc_error.mc_errnum);
    result_ = 3;
    raise_response_error(fn, r->mc_error);
  }
  const kz_structured_data_t* sd = r->mc_count ? r->mc_data : nullptr;
  if (!sd_is(sd, 0, KZ_BINARY_PTR) || !sd->elements[0].value.ptr_binary) {
    // No changes to take: the answer is good and nothing changes here.
    result_ = 1;
    setState(TGT_DONE);
    return 0;
  }
  const kz_binary_t* data = sd->elements[0].value.ptr_binary;
  // Taken as every writer takes them: no other writer's half-recorded
  // change is carried into this commit or dropped by it.
  DomainChangeLocks locks;
  try {
    norq_rmf2v::RMVerUpd* vu = locks.lockUpdate(domain_);
    // These must be read before the update is applied, since they are the baseline for the
    // comparisons below. If only the interface version moves, say from 5 to 6, configInstalled
    // runs and updMixedVersions does not.
    std::uint64_t before = vu->getCommittedVersion(), nodesBefore = vu->getObjectVersion(kObjPeerNode),
                  ifsBefore = vu->getObjectVersion(kObjNetworkInterface);
    vu->applyUpdates(data->data, data->length, 1);
    vu->commitUpdates(data->data, data->length);
    trace_info(1, "the configuration of %s went from version 0x%llx to 0x%llx", domain_->getName(),
               static_cast<unsigned long long>(before), static_cast<unsigned long long>(vu->getCommittedVersion()));
    bool nodesChanged = vu->getObjectVersion(kObjPeerNode) != nodesBefore;
    // The files that follow the nodes and their addresses change only with them.
    if (nodesChanged || vu->getObjectVersion(kObjNetworkInterface) != ifsBefore)
      configInstalled(static_cast<PeerDomainRcp*>(domain_), vu);
    if (nodesChanged) updMixedVersions(static_cast<PeerDomainRcp*>(domain_));
  } catch (...) {
    // Covers the steps after commitUpdates too, so a 3 does not prove that the configuration
    // stayed as it was.
    result_ = 3;
    throw;
  }
  // Set last, so doOperation sees 1 only once the follow-up work is done.
  result_ = 1;
  setState(TGT_DONE);
  return 0;
}

}  // namespace dmg
