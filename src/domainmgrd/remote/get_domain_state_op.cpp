#include "domainmgrd/remote/get_domain_state_op.h"

#include "domainmgrd/messages/dmg_errlog.h"
#include "domainmgrd/messages/dmg_messages.h"

namespace dmg {

namespace {
bool is(const kz_structured_data_t* sd, unsigned i, std::uint32_t type) {
  return sd && sd->count > i && sd->elements[i].type == type;
}
}  // namespace

void GetDomainStateOp::doOperation(TAVACSessionV1* session, norq_rmf::RMErrorList* errors, void*) {
  const char* fn = "GetDomainStateOp::doOperation";
  setActionErrorCode(0);
  errors_ = errors;
  try {
    TAVACInvokeClassActionRequestV1 req("ZEQ.PeerDomain", "GetDomainState", nullptr, 0, 1u, KZ_UINT32, 0u);
    session->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
    raise_request_error(fn, req);
  } catch (const std::exception& e) {
    record_target_failure(this, errors, e);
    return;
  }
  std::lock_guard<std::mutex> g(mu_);
  // An answer that holds no value this node can read (another node's
  // malformed or foreign answer) is no answer: taken as done, it would read
  // as an offline sub-domain and the merge would decide on it.
  if (getState() == TGT_RUNNING) setState(answered_ ? TGT_DONE : TGT_FAILING);
}

int GetDomainStateOp::handleCallback(TAVACResponseBaseV1* response) {
  auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
  if (!r) return 0;
  if (r->mc_error.mc_errnum != 0) {
    setActionErrorCode(r->mc_error.mc_errnum);
    cu_error_t* err = pkg_error(40, 102, "GetDomainStateOp::handleCallback", getName(),
                                r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
    if (errors_) errors_->addError(getName(), err);
    cu_rel_error_1(err);
    setState(TGT_FAILING);
    return 0;
  }
  const kz_structured_data_t* sd = r->mc_data;
  std::lock_guard<std::mutex> g(mu_);
  // The values are scanned until a complete one is taken; an offline
  // peer's two-element value leaves the scan going on.
  if (valid_) return 0;
  if (!is(sd, 0, KZ_UINT32) || sd->elements[0].value.val_uint32 != 0 || !is(sd, 1, KZ_UINT32)) return 0;
  answered_ = true;
  result_ = sd->elements[0].value.val_uint32;
  op_ = sd->elements[1].value.val_uint32;
  if ((op_ == 1 || op_ == 4 || op_ == 5) && is(sd, 2, KZ_RSRC_HANDLE_PTR) && is(sd, 3, KZ_UINT64) &&
      is(sd, 4, KZ_UINT32) && is(sd, 5, KZ_UINT32) && is(sd, 6, KZ_UINT32) && is(sd, 7, KZ_UINT32) &&
      is(sd, 8, KZ_UINT64)) {
    if (sd->elements[2].value.ptr_rsrc_handle) rh_ = *sd->elements[2].value.ptr_rsrc_handle;
    version_ = sd->elements[3].value.val_uint64;
    quorum_ = sd->elements[4].value.val_uint32;
    count_ = sd->elements[5].value.val_uint32;
    crit_ = sd->elements[6].value.val_uint32;
    min_ = sd->elements[7].value.val_uint32;
    node_ = sd->elements[8].value.val_uint64;
    valid_ = true;
  }
  setState(TGT_DONE);
  return 0;
}

bool GetDomainStateOp::isValid() const {
  std::lock_guard<std::mutex> g(mu_);
  return valid_;
}

std::uint32_t GetDomainStateOp::getResultCode() const {
  std::lock_guard<std::mutex> g(mu_);
  return result_;
}

bool GetDomainStateOp::answered() const {
  std::lock_guard<std::mutex> g(mu_);
  return answered_;
}
std::uint32_t GetDomainStateOp::getOpState() const {
  std::lock_guard<std::mutex> g(mu_);
  return op_;
}
std::uint32_t GetDomainStateOp::getOpQuorumState() const {
  std::lock_guard<std::mutex> g(mu_);
  return quorum_;
}
std::uint64_t GetDomainStateOp::getConfigVersion() const {
  std::lock_guard<std::mutex> g(mu_);
  return version_;
}

}  // namespace dmg
