#include "platform/kz_mss/typed_key_file.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "platform/kz_mss/key_check.h"
#include "platform/kz_mss/key_file_format.h"
#include "platform/kz_mss/key_file_store.h"
#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/mss_error.h"

namespace {

using namespace mss;

bool usable_path(const char *path) { return path != nullptr && path[0] != '\0'; }

// Hands a copy of one entry to the caller's key.
int give_key(const KeyFileImage &image, const KeyFileEntry &e, sec_key_t key, const char *func) {
  Secret copy;
  if (!copy.assign(e.value.data(), e.value.size()))
    return err_no_memory(func, static_cast<long>(e.value.size()));
  key->type = image.type;
  key->version = e.version;
  key->length = static_cast<kz_int32_t>(copy.size());
  key->value = copy.release();
  key->schedule = nullptr;
  return kOk;
}

const KeyFileEntry *find_version(const KeyFileImage &image, std::int32_t version) {
  for (const KeyFileEntry &e : image.keys)
    if (e.version == version)
      return &e;
  return nullptr;
}

}  // namespace

kz_int32_t sec_read_typed_key(const char *path, kz_int32_t version, sec_key_t key) {
  static const char *kFunc = "sec_read_typed_key";
  if (!usable_path(path))
    return err_bad_arg(kFunc, 1);
  if (version < SEC_C_KEYVERSION_NONE)
    return err_bad_arg(kFunc, 2);
  if (key == nullptr)
    return err_bad_arg(kFunc, 3);
  try {
    KeyFileImage image;
    int rc = read_key_file(path, &image, kFunc);
    if (rc != kOk)
      return rc;
    if (image.keys.empty())
      return err_no_keys(path);
    const KeyFileEntry *e = version == SEC_C_KEYVERSION_NONE ? &image.keys.front() : find_version(image, version);
    if (e == nullptr)
      return err_version_missing(path, version);
    return give_key(image, *e, key, kFunc);
  } catch (const std::bad_alloc &) {
    return err_no_memory(kFunc, 0);
  }
}

kz_int32_t sec_read_typed_keyfile(const char *path, void *buffer, kz_int32_t *count, sec_key_t *keys) {
  static const char *kFunc = "sec_read_typed_keyfile";
  if (!usable_path(path))
    return err_bad_arg(kFunc, 1);
  if (buffer != nullptr && reinterpret_cast<std::uintptr_t>(buffer) % alignof(sec_key_s) != 0)
    return err_bad_arg(kFunc, 2);
  if (count == nullptr)
    return err_bad_arg(kFunc, 3);
  if (buffer != nullptr && keys == nullptr)
    return err_bad_arg(kFunc, 4);
  try {
    KeyFileImage image;
    int rc = read_key_file(path, &image, kFunc);
    if (rc != kOk)
      return rc;
    if (image.keys.empty())
      return err_no_keys(path);
    // At most 1024 keys of 32 bytes: the size always fits the count word.
    auto needed = static_cast<kz_int32_t>(image.keys.size() * sizeof(sec_key_s));
    if (buffer == nullptr) {
      *count = needed;
      return kOk;
    }
    if (*count < needed) {
      int given = *count;
      *count = needed;
      return err_buffer_small(path, given, needed);
    }
    auto *array = static_cast<sec_key_t>(buffer);
    std::size_t filled = 0;
    for (; filled < image.keys.size(); filled++) {
      rc = give_key(image, image.keys[filled], &array[filled], kFunc);
      if (rc != kOk)
        break;
    }
    if (rc != kOk) {
      for (std::size_t i = 0; i < filled; i++)
        wipe_free(array[i].value, static_cast<std::size_t>(array[i].length));
      std::memset(buffer, 0, filled * sizeof(sec_key_s));
      return rc;
    }
    *count = static_cast<kz_int32_t>(filled);
    *keys = array;
    return kOk;
  } catch (const std::bad_alloc &) {
    return err_no_memory(kFunc, 0);
  }
}

kz_int32_t sec_write_typed_key(const char *path, sec_key_t key) {
  static const char *kFunc = "sec_write_typed_key";
  if (!usable_path(path))
    return err_bad_arg(kFunc, 1);
  const KeyTypeInfo *info = nullptr;
  int rc = check_key(key, kFunc, &info);
  if (rc != kOk)
    return rc;
  if (key->version < SEC_C_KEYVERSION_NONE)
    return err_bad_arg(kFunc, 2);
  const sec_key_s k = *key;
  return change_key_file(
      path,
      [&](KeyFileImage &image, bool) -> int {
        if (!image.keys.empty() && image.type != k.type)
          return err_other_type(path, image.type, k.type);
        std::int32_t version = k.version;
        if (version == SEC_C_KEYVERSION_NONE) {
          std::int32_t highest = image.keys.empty() ? 0 : image.keys.front().version;
          if (highest == std::numeric_limits<std::int32_t>::max())
            return err_version_present(path, highest, "no version is free above the highest");
          version = highest + 1;
        } else if (find_version(image, version) != nullptr) {
          return err_version_present(path, version, "the version is already in the file");
        }
        if (image.keys.size() >= kKeyFileMaxKeys)
          return err_file_full(path, static_cast<int>(kKeyFileMaxKeys));
        KeyFileEntry e;
        e.version = version;
        if (!e.value.assign(k.value, static_cast<std::size_t>(k.length)))
          return err_no_memory(kFunc, k.length);
        image.type = k.type;
        image.keys.push_back(std::move(e));
        return kOk;
      },
      kFunc);
}

kz_int32_t sec_delete_typed_key(const char *path, kz_int32_t mode, kz_uint32_t type, kz_int32_t version) {
  static const char *kFunc = "sec_delete_typed_key";
  if (!usable_path(path))
    return err_bad_arg(kFunc, 1);
  if (mode != 1)
    return err_bad_arg(kFunc, 2);
  if (version < 0)
    return err_bad_arg(kFunc, 4);
  return change_key_file(
      path,
      [&](KeyFileImage &image, bool exists) -> int {
        if (!exists)
          return err_file_missing(path, "No such file or directory");
        if (image.keys.empty())
          return err_no_keys(path);
        if (image.type != type)
          return err_other_type(path, image.type, type);
        for (auto it = image.keys.begin(); it != image.keys.end(); ++it) {
          if (it->version == version) {
            image.keys.erase(it);
            return kOk;
          }
        }
        return err_version_missing(path, version);
      },
      kFunc);
}
