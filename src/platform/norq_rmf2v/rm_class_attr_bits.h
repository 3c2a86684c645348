// A set of a class's class attributes (a bit per attribute, ids 0..count-1)
// that the daemon switches on and off by request: the notified persistent
// attributes (RMClassNotify) and the monitored dynamic ones (RMClassMonitor).
//
// An id out of range is answered with the error `badId` makes (the class's
// own message, recorded under the request's name); a valid id is never
// refused. Calls of one class are serialised by the framework.
#pragma once

#include <cstdint>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace norq_rmf2v {

class RMClassAttrBits {
 public:
  // A new error (the caller releases it) recorded under `function`.
  using ErrorMaker = cu_error_t* (*)(const char* function);
  static constexpr int kMaxAttrs = 32;

  // `rccp` outlives this object; `count` is 0..kMaxAttrs (larger throws
  // std::length_error).
  RMClassAttrBits(RMRccp* rccp, int count, ErrorMaker badId);

  bool valid(int id) const { return id >= 0 && id < count_; }
  bool has(int id) const { return valid(id) && (bits_ & (1u << id)); }

 protected:
  void add(int id) { bits_ |= 1u << id; }
  cu_error_t* badId(const char* function) const { return badId_(function); }
  // The check of the request steps (rm_attr_steps.h): badId for an id out of range.
  auto refusal() const {
    return [this](rm_attribute_id_t id, const char* function) { return valid(id) ? nullptr : badId_(function); };
  }
  // The request that takes `ids` out of the set: each valid id is answered
  // without an error, the others with badId(function); then ResponseComplete.
  void removeRequest(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                     const char* function);

  RMRccp* rccp_;

 private:
  int count_;
  ErrorMaker badId_;
  std::uint32_t bits_ = 0;
};

}  // namespace norq_rmf2v
