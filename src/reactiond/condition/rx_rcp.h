// What the control points of an association and of an event response share:
// attributes in a row of the class's resource table, a Locked attribute, and
// one dynamic attribute, ConfigChanged (id 0).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/norq_rmf2v/rm_rcp.h"

namespace reaction {

class RxRcp : public norq_rmf2v::RMRcp {
 public:
  // `defs` holds `attrCount` attributes, `lockedAttr` among them.
  RxRcp(const kz_resource_handle_t* handle, norq_rmf2v::RMRccp* rccp, const RMPersAttrDefs* defs, int attrCount,
        int lockedAttr)
      : RMRcp(handle, rccp, 1), defs_(defs), attrCount_(attrCount), lockedAttr_(lockedAttr) {}

  void getAttributeValues(norq_rmf2v::RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) override;
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override;

  // Reads attributes of the row (values freed with free_read); false when it cannot.
  bool read(const int* ids, unsigned n, kz_value_t* out);
  // The same, false only when there is no row: a registry failure throws.
  bool readRow(const int* ids, unsigned n, kz_value_t* out);
  // Locked, or the row cannot be read.
  bool checkIsLocked();
  // A change was written: notify and report ConfigChanged.
  void reportConfigChanged(const rm_attribute_value* values, unsigned count);

 private:
  const RMPersAttrDefs* defs_;
  int attrCount_;
  int lockedAttr_;
  std::atomic<std::uint32_t> configChanged_{0};
};

}  // namespace reaction
