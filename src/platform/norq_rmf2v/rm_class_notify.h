// The change notifications of a class's persistent attributes, for a class
// whose class attributes only the manager itself writes: which of them the
// daemon asked to be told of (a bit per attribute, ids 0..count-1), the
// requests that enable and disable them, and the refusal of every set.
//
// An id out of range is answered with the error `badId` makes (the class's
// own message, recorded under the request's name); a valid id is never
// refused. Enabling an attribute that was not yet notified reports its value
// at once through the class's reportPersAttributeValues (a failure there is
// dropped: the request still completes). Each request ends with
// ResponseComplete. Calls of one class are serialised by the framework.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_rmf2v/rm_rccp.h"

namespace norq_rmf2v {

class RMClassNotify {
 public:
  // A new error (the caller releases it) recorded under `function`.
  using ErrorMaker = cu_error_t* (*)(const char* function);
  static constexpr int kMaxAttrs = 32;

  // `rccp` outlives this object; `count` is 0..kMaxAttrs (larger throws
  // std::length_error).
  RMClassNotify(RMRccp* rccp, int count, ErrorMaker badId);

  bool valid(int id) const { return id >= 0 && id < count_; }
  bool notified(int id) const { return valid(id) && (bits_ & (1u << id)); }

  void enable(RMAttributeValueResponse* rsp, const rm_attribute_id_t* ids, unsigned count);
  void disable(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count);
  // Refuses each value: `badId` for an id out of range, `notSettable` for the others.
  void refuseSet(RMAttributeIdResponse* rsp, const rm_attribute_value* values, unsigned count,
                 ErrorMaker notSettable) const;

  // The ids of a report: valid, notified, each once, in the order asked.
  std::vector<int> toReport(const rm_attribute_id_t* ids, unsigned count) const;
  // The values of a report: into `rsp` when given, else as the class's change
  // notification.
  void deliver(RMAttributeValueResponse* rsp, const std::vector<rm_attribute_value>& values) const;

 private:
  RMRccp* rccp_;
  int count_;
  ErrorMaker badId_;
  std::uint32_t bits_ = 0;
};

}  // namespace norq_rmf2v
