#include "seccmds/keyfilemgr/key_array.h"

#include <cstdlib>
#include <cstring>

namespace keyfilemgr {

namespace {
// The second call is made at most this often: a file that keeps growing
// cannot hold the command, and a third "buffer too small" is the read's
// failure, never an empty listing answered with success.
constexpr int kReadAttempts = 3;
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
