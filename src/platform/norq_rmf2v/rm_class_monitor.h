// The monitoring of a class's dynamic class attributes, for a class whose
// class attributes are events (the value of one is the fact that it happened,
// reported as 1): which of them the daemon monitors (a bit per attribute, ids
// 0..count-1), the requests that start and stop monitoring, and the report of
// the events.
//
// An id out of range is answered with the error `badId` makes (the class's
// own message, recorded under the request's name). Starting reports the
// started ids at once through the class's reportDynAttributeValues; a failure
// there answers each of them with the mapped error. Each request ends with
// ResponseComplete. Calls of one class are serialised by the framework.
#pragma once

#include <cstdint>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace norq_rmf2v {

class RMClassMonitor {
 public:
  // A new error (the caller releases it) recorded under `function`.
  using ErrorMaker = cu_error_t* (*)(const char* function);
  static constexpr int kMaxAttrs = 32;

  // `rccp` outlives this object; `count` is 0..kMaxAttrs (larger throws
  // std::length_error).
  RMClassMonitor(RMRccp* rccp, int count, ErrorMaker badId);

  bool valid(int id) const { return id >= 0 && id < count_; }
  bool monitored(int id) const { return valid(id) && (bits_ & (1u << id)); }

  void start(RMAttributeValueResponse* rsp, const rm_monitoring_data* entries, unsigned count);
  void stop(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count);

  // Each monitored id asked for, once, with the value 1: into `rsp` when
  // given, else as the class's change notification. Nothing when none is.
  void reportEvents(const rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) const;

 private:
  RMRccp* rccp_;
  int count_;
  ErrorMaker badId_;
  std::uint32_t bits_ = 0;
};

}  // namespace norq_rmf2v
