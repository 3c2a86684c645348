// The per-attribute errors every class of the host manager answers with, and
// the checks of a request's ids that produce them.
#pragma once

#include <set>

#include "platform/norq_rmf/rm_defs.h"
#include "sysgauged/daemon/sg_messages.h"

namespace sysgauge {

// 2634-000 (0x18000): an id that names no attribute.
inline cu_error_t* err_bad_id() { return make_error(kErrBadAttr, kMsgBadAttrId); }
// 2634-000 (0x10015): an attribute the resource's variety does not have.
inline cu_error_t* err_variety() { return make_error(kErrVariety, kMsgBadAttrId); }
// 2634-006 (0x18004): an attribute given twice.
inline cu_error_t* err_repeated(const char* name) { return make_error(kErrRepeated, kMsgRepeated, name); }
// 2634-005 (0x10005): a read-only attribute.
inline cu_error_t* err_read_only(const char* name) { return make_error(kErrReadOnly, kMsgReadOnly, name); }
// 2634-007 (0x18005): a value of another type.
inline cu_error_t* err_wrong_type(const char* name) { return make_error(kErrWrongType, kMsgWrongType, name); }
// 2634-003 (0x10008): no resource has the handle.
inline cu_error_t* err_no_handle() { return make_error(kErrNoHandle, kMsgNoHandle); }

// Whether a persistent or dynamic definition is in variety `v`.
inline bool in_variety(const std::uint8_t* varieties, std::uint32_t v) { return rm_variety_has(varieties, v); }

// The set checks of a set request, in their order: repeated id, unknown id,
// read-only attribute, wrong type. Null when the value may be written.
cu_error_t* check_set_value(const rm_attribute_value& v, const RMPersAttrDefs* defs, unsigned count,
                            std::set<rm_attribute_id_t>* seen);

}  // namespace sysgauge
