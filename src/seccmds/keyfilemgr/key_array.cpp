#include "seccmds/keyfilemgr/key_array.h"

#include <cstdlib>
#include <cstring>

namespace keyfilemgr {

namespace {
// The two calls are made once: a file that grew between them answers the
// second call "buffer too small", which is the read's failure (reported as
// such), never an empty listing answered with success.
constexpr int kReadAttempts = 1;
}  // namespace

kz_int32_t read_key_array(const char *path, KeyFileReader read, KeyArray *out) {
  *out = KeyArray{};
  kz_int32_t size = 0;
  kz_int32_t rc = read(path, nullptr, &size, nullptr);
  for (int attempt = 1; rc == 0; ++attempt) {
    void *buffer = std::calloc(1, size > 0 ? static_cast<std::size_t>(size) : 1);
    if (buffer == nullptr)
      return -1;
    kz_int32_t count = size;
    sec_key_t keys = nullptr;
    rc = read(path, buffer, &count, &keys);
    if (rc == 0) {
      *out = KeyArray{buffer, size, count, keys};
      return 0;
    }
    std::free(buffer);
    if (rc != 6 || count <= size || attempt == kReadAttempts)
      return rc;
    size = count;
    rc = 0;
  }
  return rc;
}

}  // namespace keyfilemgr
