#include "domainmgrd/peerdomain/propagation/propagation_remote.h"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "domainmgrd/records/value_block.h"
#include "domainmgrd/remote/tav_target.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

void RemotePropagationThread::record(const cu_error_t* err) {
  if (!cancelled_.load() && propag_) propag_->addError(propag_->getRcp(), row_->nodeId, err);
}

void RemotePropagationThread::run(void*) {
  if (cancelled_.load() || index_ < 0) return;
  {
    // Another node's answer may replace this row's address list meanwhile
    // (under the propagation lock): read without it, the copy could come
    // from a list already freed.
    std::lock_guard<Propagation> g(*propag_);
    if (static_cast<std::size_t>(index_) >= row_->addrs.size()) return;
    addr_ = row_->addrs[static_cast<std::size_t>(index_)];
  }
  std::uint32_t q = propag_->getStartQuorumType();
  options_ = MC_SESSION_OPTS_IP_AUTHENTICATION | MC_SESSION_OPTS_LOCAL_SCOPE;
  int attempts = 10;
  // Ten opens at most, and each way without IP authentication only once:
  // the bound is never reached, it only keeps a library that answers
  // unexpectedly from holding the thread in this loop.
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<TAVACSessionV1> s;
    try {
      s = std::make_unique<TAVACSessionV1>(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, addr_.c_str(), 0u,
                                           static_cast<mc_session_opts_t>(options_));
    } catch (const TAVACOperErrorV1& e) {
      int c = e.getCode();
      if (c == 2 && --attempts > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if ((c == 39 || c == 51) && (options_ & MC_SESSION_OPTS_IP_AUTHENTICATION)) {
        options_ &= ~static_cast<unsigned>(MC_SESSION_OPTS_IP_AUTHENTICATION);
        continue;
      }
      if (c == 2) {
        row_->retryTime = Propagation::getTime() + 500000;
        row_->state = PROPAG_RETRY;
      } else {
        cu_error_t* err = e.copyError();
        if (q == 0) record(err);
        cu_rel_error_1(err);
        row_->state = PROPAG_FINISHED;
      }
      return;
    } catch (const std::exception& e) {
      // Any other failure to open the session ends this node's exchange.
      cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
      if (q == 0) record(err);
      cu_rel_error_1(err);
      row_->state = PROPAG_FINISHED;
      return;
    }
    {
      // Cancelled before the session is remembered: the driver is ending
      // and joins this thread, so the request is not sent (sent, it would
      // hold the join until the node answers; its answer is no longer read).
      std::lock_guard<std::mutex> g(mu_);
      if (cancelled_.load()) return;
      session_ = s.get();
    }
    bool again = false;
    try {
      ValueBlock b;
      TAVACInvokeClassActionRequestV1 req(
          "ZEQ.PeerDomain", "PropagateConfig", nullptr, 0, 9u, KZ_UINT32, 1u, KZ_CHAR_PTR,
          b.text(propag_->getRcp()->getName()), KZ_UINT32, propag_->getStartTime(), KZ_UINT64,
          static_cast<long long>(propag_->getLatestVersion()), KZ_UINT32, propag_->getOperation(), KZ_UINT32,
          propag_->shouldPropagate() ? 1u : 0u, KZ_UINT32, propag_->getTimeLimit(), KZ_UINT32,
          propag_->getEndCriteria(), KZ_UINT32, q);
      ip_auth_failed_ = false;
      answered_ = false;
      results_.clear();
      s->submitRequest(&req, static_cast<TAVACCallbackBaseV1*>(this));
      mergeAnswer();
      if (!req.failed()) {
        if ((options_ & MC_SESSION_OPTS_IP_AUTHENTICATION) && ip_auth_failed_) {
          options_ &= ~static_cast<unsigned>(MC_SESSION_OPTS_IP_AUTHENTICATION);
          again = true;
        }
      } else {
        int c = req.getErrorCode();
        if (c == 3 || c == 4 || c == 10 || c == 11 || c == 19) {
          row_->state = PROPAG_RETRY;
        } else if (c == 0x40010 && (options_ & MC_SESSION_OPTS_IP_AUTHENTICATION)) {
          options_ &= ~static_cast<unsigned>(MC_SESSION_OPTS_IP_AUTHENTICATION);
          again = true;
        } else {
          if (q == 0) record(req.getError());
          row_->state = PROPAG_FINISHED;
        }
      }
    } catch (const std::exception& e) {
      cu_error_t* err = norq_rmf::RMMapExceptionToError(e);
      if (q == 0) record(err);
      cu_rel_error_1(err);
      row_->state = PROPAG_FINISHED;
    }
    {
      std::lock_guard<std::mutex> g(mu_);
      session_ = nullptr;
    }
    if (!again) return;
  }
  row_->state = PROPAG_FINISHED;
}

int RemotePropagationThread::handleCallback(TAVACResponseBaseV1* response) {
  auto* r = static_cast<TAVACClassActionResponseV1*>(response)->getClassAction();
  if (!r) return 0;
  const char* fn = "PropagateInfo::handleCallback";
  trace_info(2, "%s answer: error 0x%x from %s", request_action_of(this), static_cast<unsigned>(r->mc_error.mc_errnum),
             addr_.c_str());
  if (r->mc_error.mc_errnum != 0) {
    std::uint32_t e = r->mc_error.mc_errnum;
    if (e == 0x4000a) {
      row_->state = PROPAG_RETRY;
    } else if (e == 6) {
      propag_->lock();
      row_->configVersion = PROPAG_VERSION_UNSUPPORTED;
      propag_->unlock();
      row_->state = PROPAG_FINISHED;
    } else if (e == 0x40010 && (options_ & MC_SESSION_OPTS_IP_AUTHENTICATION)) {
      ip_auth_failed_ = true;
    } else {
      cu_error_t* err = pkg_error(15, 24, fn, addr_.c_str(), r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
      propag_->addError(propag_->getRcp(), row_->nodeId, err);
      cu_rel_error_1(err);
      row_->state = PROPAG_FINISHED;
    }
    return 0;
  }
  // The library hands the answer's results over one at a time: merged one
  // by one, the header's newer version would mark every row stale before
  // the rows that confirm them come, and the driver evaluating in between
  // would count no active row. They are merged together once all are here.
  results_.push_back(decodePropagAnswer(r->mc_count ? r->mc_data : nullptr));
  answered_ = true;
  return 0;
}

void RemotePropagationThread::mergeAnswer() {
  if (!answered_) return;
  propag_->mergeAnswer(row_->nodeId, addr_, results_);
  results_.clear();
  answered_ = false;
  row_->state = PROPAG_FINISHED;
}

}  // namespace dmg
