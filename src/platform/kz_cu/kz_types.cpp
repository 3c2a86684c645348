/*
 * Defines shared empty and invalid values, with constant pointers to them, and two tables that
 * describe data types by their code. A range check tells whether a code is a value type.
 */
#include "platform/kz_cu/kz_types.h"

namespace {

kz_binary_t g_empty_binary = {0, {0}};
kz_binary_t g_empty_sbs = {0, {0}};
kz_array_t g_empty_array = {0, 0, {}};
kz_structured_data_t g_empty_sd = {0, 0, {}};
// Invalid means all bits set in each field, not zero.
kz_resource_handle_t g_invalid_handle = {0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
char g_empty_char[1] = {0};

}  // namespace

const std::uint32_t cu_dtc_table_1[KZ_TYPE_COUNT] = {
    0, 0, 0, 0, 0, 0, 0, 0,                             // 0..7
    CU_DTC_POINTER, CU_DTC_POINTER, CU_DTC_POINTER,     // 8..10
    CU_DTC_POINTER, CU_DTC_POINTER,                     // 11, 12
    CU_DTC_POINTER | CU_DTC_ARRAY, CU_DTC_POINTER | CU_DTC_ARRAY, CU_DTC_POINTER | CU_DTC_ARRAY,
    CU_DTC_POINTER | CU_DTC_ARRAY, CU_DTC_POINTER | CU_DTC_ARRAY, CU_DTC_POINTER | CU_DTC_ARRAY,
    CU_DTC_POINTER | CU_DTC_ARRAY, CU_DTC_POINTER | CU_DTC_ARRAY, CU_DTC_POINTER | CU_DTC_ARRAY,
    CU_DTC_POINTER | CU_DTC_ARRAY,  // 13..22
};

// Maps an array type (13..22) to its element type; the other entries are KZ_UNKNOWN.
const kz_data_type_t cu_dtc_base_types_1[KZ_TYPE_COUNT] = {
    KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN,
    KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN, KZ_UNKNOWN,
    KZ_INT32, KZ_UINT32, KZ_INT64, KZ_UINT64, KZ_FLOAT32, KZ_FLOAT64,
    KZ_CHAR_PTR, KZ_BINARY_PTR, KZ_RSRC_HANDLE_PTR, KZ_SD_PTR,
};

// Only the pointers are const. The objects are shared, so a write through one shows everywhere.
char* const cu_ptr_empty_char_1 = g_empty_char;
kz_binary_t* const cu_ptr_empty_binary_1 = &g_empty_binary;
kz_array_t* const cu_ptr_empty_array_1 = &g_empty_array;
kz_structured_data_t* const cu_ptr_empty_sd_1 = &g_empty_sd;
kz_binary_t* const cu_ptr_empty_sbs_1 = &g_empty_sbs;
kz_resource_handle_t* const cu_ptr_invld_rsrc_hndl_1 = &g_invalid_handle;

// Both ends are included; this relies on the order of the type codes.
bool cu_is_value_type_1(int type) { return type >= KZ_INT32 && type <= KZ_SD_PTR_ARRAY; }
