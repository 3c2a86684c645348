// New resource handles for the domain's replicated classes, and the empty
// value of an attribute's data type.
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace dmg {

// One new handle of class `classId` in `*out`. When `fixed` is 0 and the
// domain's handle `cluster` is a peer domain's (top bit of its id3 set), the
// handle carries the domain's id (cu_mk_resource_handle_icid_1); otherwise
// the framework makes it for node `nodeNumber` (makeResourceHandles). 0, or
// the framework's failure code. Any thread.
int makeOneResourceHandle(norq_rmf2v::RMRmcp* rmcp, std::uint16_t classId, const kz_resource_handle_t* cluster,
                          std::uint32_t nodeNumber, std::uint32_t fixed, kz_resource_handle_t* out);

// The empty value of `type` in `*value`: the common library's shared empty
// text, binary value, invalid handle, structured data, byte string or array
// for those types; all bytes zero for every other type.
void initialize_empty_kz_value(kz_data_type_t type, kz_value_t* value);

}  // namespace dmg
