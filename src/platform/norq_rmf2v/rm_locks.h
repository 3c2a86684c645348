// Scoped locks of a class and of a resource: re-entrant for the holding
// thread (nested scopes on one thread re-enter), released when the scope ends,
// also by an exception.
#pragma once

#include "platform/norq_rmf2v/rm_rccp.h"
#include "platform/norq_rmf2v/rm_rcp.h"

namespace norq_rmf2v {

class lockRccp {
 public:
  explicit lockRccp(RMRccp* r) : r_(r) { r_->lock(); }
  ~lockRccp() { r_->unlock(); }
  lockRccp(const lockRccp&) = delete;
  lockRccp& operator=(const lockRccp&) = delete;

 private:
  RMRccp* r_;
};

class lockRcp {
 public:
  explicit lockRcp(RMRcp* r) : r_(r) { r_->lock(); }
  ~lockRcp() { r_->unlock(); }
  lockRcp(const lockRcp&) = delete;
  lockRcp& operator=(const lockRcp&) = delete;

 private:
  RMRcp* r_;
};

}  // namespace norq_rmf2v
