// One node's "PropagateConfig" exchange, run by the propagation's driver on
// a thread of its own (at most 32 at once): a session to one of the node's
// addresses, the request, and the answer merged into the table.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "domainmgrd/peerdomain/propagation/propagation.h"
#include "platform/kz_tavac/tavac.h"
#include "platform/norq_base/c_runnable.h"

namespace dmg {

class RemotePropagationThread : public norq_base::CRunnable, public TAVACClassActionCallbackV1 {
 public:
  RemotePropagationThread() : norq_base::CRunnable(0, 0, 1, 1) {}
  ~RemotePropagationThread() override {
    if (getRunning()) join();
  }
  void setParms(Propagation* p, PropagTableEntry* row, int index) {
    propag_ = p;
    row_ = row;
    index_ = index;
    cancelled_ = false;
  }
  void setCancel() {
    std::lock_guard<std::mutex> g(mu_);
    cancelled_ = true;
    if (session_) session_->endSession();
  }
  // One element of the node's answer (the session library hands them over
  // one at a time, before submitRequest returns): an error answer is acted
  // on at once; results are kept for mergeAnswer.
  int handleCallback(TAVACResponseBaseV1* response) override;
  // The results kept since the request was sent, merged into the table as
  // one step under its lock; the row is then finished. Nothing when no
  // result came.
  void mergeAnswer();

 protected:
  void run(void*) override;

 private:
  void record(const cu_error_t* err);
  Propagation* propag_ = nullptr;
  PropagTableEntry* row_ = nullptr;
  int index_ = 0;
  std::atomic<bool> cancelled_{false};
  std::mutex mu_;
  TAVACSessionV1* session_ = nullptr;
  std::string addr_;
  bool ip_auth_failed_ = false;
  bool answered_ = false;               // a result element came
  std::vector<PropagAnswer> results_;  // the answer's results, in order
  unsigned options_ = 0;
};

}  // namespace dmg
