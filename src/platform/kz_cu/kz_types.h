// Attribute value types shared by the registry, the monitoring daemon and the resource
// managers: type codes, value records, and the per-type flag tables.
//
// Decisions taken for this stand-in:
// - Type code 12 is one code with two names, KZ_SBS_PTR and KZ_SELECTION_STRING_PTR: a
//   serialised byte string held like a binary (kz_binary_t).
// - Records with a variable tail (kz_binary_t, kz_structured_data_t, kz_array_t) are
//   allocated with the KZ_*_SIZE macros for their element count.
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
  KZ_UNKNOWN = 0,
  KZ_NONE = 1,
  KZ_INT32 = 2,
  KZ_UINT32 = 3,
  KZ_INT64 = 4,
  KZ_UINT64 = 5,
  KZ_FLOAT32 = 6,
  KZ_FLOAT64 = 7,
  KZ_CHAR_PTR = 8,
  KZ_BINARY_PTR = 9,
  KZ_RSRC_HANDLE_PTR = 10,
  KZ_SD_PTR = 11,
  KZ_SBS_PTR = 12,
  KZ_SELECTION_STRING_PTR = 12,
  KZ_INT32_ARRAY = 13,
  KZ_UINT32_ARRAY = 14,
  KZ_INT64_ARRAY = 15,
  KZ_UINT64_ARRAY = 16,
  KZ_FLOAT32_ARRAY = 17,
  KZ_FLOAT64_ARRAY = 18,
  KZ_CHAR_PTR_ARRAY = 19,
  KZ_BINARY_PTR_ARRAY = 20,
  KZ_RSRC_HANDLE_PTR_ARRAY = 21,
  KZ_SD_PTR_ARRAY = 22,
} kz_data_type_t;

#define KZ_TYPE_COUNT 23

struct kz_binary_t;
struct kz_resource_handle_t;
struct kz_structured_data_t;
struct kz_array_t;

// One value: numbers in place, everything from KZ_CHAR_PTR on through a pointer.
typedef union {
  std::int32_t val_int32;
  std::uint32_t val_uint32;
  std::int64_t val_int64;
  std::uint64_t val_uint64;
  float val_float32;
  double val_float64;
  char* ptr_char;
  kz_binary_t* ptr_binary;
  kz_resource_handle_t* ptr_rsrc_handle;
  kz_structured_data_t* ptr_sd;
  kz_array_t* ptr_array;
  void* ptr;
} kz_value_t;

struct kz_binary_t {
  std::uint32_t length;
  unsigned char data[1];  // `length` bytes
};
#define KZ_BINARY_SIZE(n) (offsetof(kz_binary_t, data) + ((n) ? (n) : 1))

// 20 bytes: header (low 13 bits class id, bit 14 node id present), location, four ids.
struct kz_resource_handle_t {
  std::uint16_t header;
  std::uint16_t location;
  std::uint32_t id1, id2, id3, id4;
};

struct kz_sd_element_t {
  std::uint32_t type;  // kz_data_type_t
  std::uint32_t pad;
  kz_value_t value;
};

struct kz_structured_data_t {
  std::uint32_t count;
  std::uint32_t pad;
  kz_sd_element_t elements[1];  // `count` elements
};
#define KZ_SD_SIZE(n) (offsetof(kz_structured_data_t, elements) + ((n) ? (n) : 1) * sizeof(kz_sd_element_t))

struct kz_array_t {
  std::uint32_t count;
  std::uint32_t pad;
  kz_value_t elements[1];  // `count` values of the array's element type
};
#define KZ_ARRAY_SIZE(n) (offsetof(kz_array_t, elements) + ((n) ? (n) : 1) * sizeof(kz_value_t))

// Flag bits of cu_dtc_table_1.
#define CU_DTC_POINTER 0x4  // the value is held through a pointer (to be freed)
#define CU_DTC_ARRAY 0x10   // the type is an array type

// Per type code (0..22): the CU_DTC_* flags.
extern const std::uint32_t cu_dtc_table_1[KZ_TYPE_COUNT];

// Per type code: the element type of an array type (13..22 give 2..11), 0 otherwise.
extern const kz_data_type_t cu_dtc_base_types_1[KZ_TYPE_COUNT];

// Shared empty values: values equal to these are never released.
extern char* const cu_ptr_empty_char_1;
extern kz_binary_t* const cu_ptr_empty_binary_1;
extern kz_array_t* const cu_ptr_empty_array_1;
extern kz_structured_data_t* const cu_ptr_empty_sd_1;
extern kz_binary_t* const cu_ptr_empty_sbs_1;
extern kz_resource_handle_t* const cu_ptr_invld_rsrc_hndl_1;  // every field 0xFF..

// True for the type codes 2..22 (the types a value can have).
bool cu_is_value_type_1(int type);
