/*
 * Makes single resource handles and sets values to the empty form of their data type.
 */
#include "domainmgrd/records/resource_handles.h"

#include <cstring>

#include "platform/kz_cu/cu_rsrc_id.h"

namespace dmg {

int makeOneResourceHandle(norq_rmf2v::RMRmcp* rmcp, std::uint16_t classId, const kz_resource_handle_t* cluster,
                          std::uint32_t nodeNumber, std::uint32_t fixed, kz_resource_handle_t* out) {
  // With fixed 0 and the top bit of id3 set, the handle is built from the cluster's id1 and needs
  // no rmcp; otherwise a null rmcp gives -1.
  if (fixed == 0 && cluster && (cluster->id3 & 0x80000000u))
    return cu_mk_resource_handle_icid_1(classId, cluster->id1, out);
  if (!rmcp) return -1;
  return rmcp->makeResourceHandles(classId, nodeNumber, static_cast<int>(fixed), 1, out);
}

void initialize_empty_kz_value(kz_data_type_t type, kz_value_t* value) {
  std::memset(value, 0, sizeof *value);
  switch (type) {
    case KZ_CHAR_PTR: value->ptr_char = cu_ptr_empty_char_1; return;
    case KZ_BINARY_PTR: value->ptr_binary = cu_ptr_empty_binary_1; return;
    case KZ_RSRC_HANDLE_PTR: value->ptr_rsrc_handle = cu_ptr_invld_rsrc_hndl_1; return;
    case KZ_SD_PTR: value->ptr_sd = cu_ptr_empty_sd_1; return;
    case KZ_SBS_PTR: value->ptr_binary = cu_ptr_empty_sbs_1; return;
    default: break;
  }
  int t = static_cast<int>(type);
  // The range test comes before the table lookup, so an unknown type stays all zero, as scalars
  // do.
  if (t >= 0 && t <= KZ_SD_PTR_ARRAY && (cu_dtc_table_1[t] & CU_DTC_ARRAY)) value->ptr_array = cu_ptr_empty_array_1;
}

}  // namespace dmg
