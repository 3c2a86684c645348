/*
 * Keeps a set of attribute ids as bits of one 32-bit word and takes ids out of it on request,
 * through the shared request steps.
 */
#include "platform/norq_rmf2v/rm_class_attr_bits.h"

#include <stdexcept>

#include "platform/norq_rmf2v/rm_attr_steps.h"

namespace norq_rmf2v {

RMClassAttrBits::RMClassAttrBits(RMRccp* rccp, int count, ErrorMaker badId)
    : rccp_(rccp), count_(count), badId_(badId) {
  // With 32 attributes the highest id is 31, the top bit of bits_; a 33rd would need a shift by
  // 32, which is undefined.
  if (count < 0 || count > kMaxAttrs) throw std::length_error("too many class attributes for one set");
}

void RMClassAttrBits::removeRequest(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                                    const char* function) {
  rm_steps::disable(rsp, ids, count, function, refusal(), [this](rm_attribute_id_t id) { bits_ &= ~(1u << id); });
}

}  // namespace norq_rmf2v
