/*
 * Reads a typed key file through the library, either for the newest key's version alone or for all
 * its keys. The full read first calls the library without a buffer to learn the size, then again
 * with a buffer of that size, and starts over with a larger one when the file has grown in
 * between. buffer_ and keys_ belong together and last until the next read or the object's end.
 */
#include "pulsard/signing/key_file_keys.h"

#include <cstdlib>
#include <cstring>

#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/typed_key.h"
#include "platform/kz_mss/typed_key_file.h"

namespace {

constexpr int kMaxReadAttempts = 3;

}  // namespace

bool key_file_unreadable_code(int code) {
  return code == mss::kFileDamaged || code == mss::kNoLock || code == mss::kNotPermitted || code == mss::kNoFile;
}

int read_newest_key_version(const std::string& path, int& code) {
  sec_key_s key{};
  code = sec_read_typed_key(path.c_str(), SEC_C_KEYVERSION_NONE, &key);
  if (code != 0) {
    sec_release_typed_key(&key);
    return -1;
  }
  const int version = key.version;
  sec_release_typed_key(&key);
  return version;
}

KeyFileKeys::~KeyFileKeys() { release(); }

void KeyFileKeys::release() {
  // The keys are released before the buffer behind them is freed; clearing the members then makes
  // a repeated call harmless.
  for (std::size_t i = 0; i < count_; ++i) sec_release_typed_key(&keys_[i]);
  std::free(buffer_);
  buffer_ = nullptr;
  keys_ = nullptr;
  count_ = 0;
}

bool KeyFileKeys::read(const std::string& path) {
  release();
  failure_ = Failure::kNone;
  code_ = 0;
  attempts_ = 0;

  kz_int32_t size = 0;
  sec_key_t keys = nullptr;
  int rc = sec_read_typed_keyfile(path.c_str(), nullptr, &size, &keys);
  if (rc != 0 || size < 1) {
    failure_ = rc == 0 || key_file_unreadable_code(rc) ? Failure::kUnreadable : Failure::kOther;
    code_ = rc;
    return false;
  }
  for (;;) {
    void* buffer = std::calloc(1, static_cast<std::size_t>(size));
    if (buffer == nullptr) {
      failure_ = Failure::kNoMemory;
      return false;
    }
    // count goes in as the buffer's size and comes back as the number of keys, or, with kNoMemory,
    // as the size now needed.
    kz_int32_t count = size;
    keys = nullptr;
    rc = sec_read_typed_keyfile(path.c_str(), buffer, &count, &keys);
    if (rc == 0 && count >= 1 && keys != nullptr) {
      buffer_ = buffer;
      keys_ = keys;
      count_ = static_cast<std::size_t>(count);
      return true;
    }
    std::free(buffer);
    ++attempts_;
    if (rc != mss::kNoMemory || count < 1) {
      failure_ = rc == 0 || key_file_unreadable_code(rc) ? Failure::kUnreadable : Failure::kOther;
      code_ = rc;
      return false;
    }
    // The first read and three retries may end in kNoMemory; the fourth such result gives up.
    if (attempts_ > kMaxReadAttempts) {
      failure_ = Failure::kNoMemory;
      code_ = rc;
      return false;
    }
    size = count;  // the size the grown file now needs
  }
}
