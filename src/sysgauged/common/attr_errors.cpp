/*
 * Checks one value of a set request and returns the first error found, or null; the caller passes
 * the same `seen` set for the whole request.
 */
#include "sysgauged/common/attr_errors.h"

namespace sysgauge {

cu_error_t* check_set_value(const rm_attribute_value& v, const RMPersAttrDefs* defs, unsigned count,
                            std::set<rm_attribute_id_t>* seen) {
  bool valid = v.rm_attribute_id >= 0 && static_cast<unsigned>(v.rm_attribute_id) < count;
  // The id is recorded before its validity is known, so an unknown id given twice is refused first
  // as unknown, then as repeated with an empty name.
  if (!seen->insert(v.rm_attribute_id).second) return err_repeated(valid ? defs[v.rm_attribute_id].pName : "");
  if (!valid) return err_bad_id();
  const RMPersAttrDefs& d = defs[v.rm_attribute_id];
  if (d.properties & RM_PATTR_READ_ONLY) return err_read_only(d.pName);
  if (d.dataType != v.rm_data_type) return err_wrong_type(d.pName);
  return nullptr;
}

}  // namespace sysgauge
