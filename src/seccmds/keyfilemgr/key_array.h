// The keys of a typed key file as the listing reads them: the library's two
// calls, the first for the size of the buffer, the second into a cleared
// buffer of that size. Single-threaded.
#pragma once

#include "platform/kz_mss/mss.h"

namespace keyfilemgr {

// The library's reader, sec_read_typed_keyfile (another one in tests).
using KeyFileReader = kz_int32_t (*)(const char *path, void *buffer, kz_int32_t *count, sec_key_t *keys);

struct KeyArray {
  void *buffer = nullptr;  // owned by the caller once read; zero and free it
  kz_int32_t size = 0;     // bytes in buffer
  kz_int32_t count = 0;    // keys in the array
  sec_key_t keys = nullptr;
};

// 0 with every key of the file in *out; otherwise the reader's code, or -1
// when the buffer could not be allocated, with nothing left to free. A file
// that grows between the calls is asked for again, at most twice.
kz_int32_t read_key_array(const char *path, KeyFileReader read, KeyArray *out);

}  // namespace keyfilemgr
