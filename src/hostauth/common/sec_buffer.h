// The byte buffer every key, token and file image of the security libraries
// travels in. Bytes are malloc'ed so that any caller may free them.
#pragma once

#include <cstdint>

typedef std::int32_t kz_int32_t;
typedef std::uint32_t kz_uint32_t;

#ifndef HA_SEC_BUFFER_S_DEFINED
#define HA_SEC_BUFFER_S_DEFINED
struct sec_buffer_s {
  kz_int32_t length;  // bytes at value
  void *value;        // malloc'ed bytes, or null
};
typedef struct sec_buffer_s sec_buffer_desc;
typedef struct sec_buffer_s *sec_buffer_t;
#endif
