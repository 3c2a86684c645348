#include "platform/norq_rmf2v/rm_class_attr_bits.h"

#include <stdexcept>

#include "platform/norq_rmf/rm_error_ref.h"

namespace norq_rmf2v {

RMClassAttrBits::RMClassAttrBits(RMRccp* rccp, int count, ErrorMaker badId)
    : rccp_(rccp), count_(count), badId_(badId) {
  if (count < 0 || count > kMaxAttrs) throw std::length_error("too many class attributes for one set");
}

void RMClassAttrBits::removeRequest(RMAttributeIdResponse* rsp, const rm_attribute_id_t* ids, unsigned count,
                                    const char* function) {
  for (unsigned i = 0; i < count; ++i) {
    if (!valid(ids[i])) {
      norq_rmf::RMErrorRef e(badId_(function));
      rsp->AttributeIdResponse(ids[i], e.e);
    } else {
      bits_ &= ~(1u << ids[i]);
      rsp->AttributeIdResponse(ids[i], nullptr);
    }
  }
  rsp->ResponseComplete();
}

}  // namespace norq_rmf2v
