#include "hostauth/thl/thl_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hostauth/common/byte_order.h"
#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/file/utf8.h"
#include "hostauth/thl/thl_entry.h"
#include "hostauth/thl/thl_io.h"
#include "hostauth/thl/thl_name.h"
#include "hostauth/token/host_token_format.h"

using namespace hostauth;

namespace {

constexpr int kModeAtRest = 0444;
constexpr int kModeChanging = 0644;

// Back to the mode at rest; a failure here must not replace the error the
// caller reports.
void restore_mode(const char *file) { (void)chmod(file, kModeAtRest); }

bool token_usable(sec_buffer_t t) {
  return t != nullptr && t->value != nullptr && t->length >= static_cast<kz_int32_t>(kTokenHeaderSize);
}

}  // namespace

kz_int32_t sec__modify_thl(const char *hostname, const sec_thl_entry_s *newentry, std::uint32_t recopts) {
  static const char *kFunc = "sec__modify_thl";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kInternal, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  std::uint32_t op = recopts & (kThlStore | kThlDelete);
  if (op != kThlStore && op != kThlDelete)
    return err_param(kInternal, kFunc, 3, recopts);
  if (op == kThlStore && newentry == nullptr)
    return err_param(kInternal, kFunc, 2, 0);

  char *file = nullptr;
  int rc = sec__get_thl_filename(&file);
  if (rc != 0)
    return rc;
  rc = setup_utf8();
  // The list must exist: it is never created here (nor its lock file then).
  if (rc == 0)
    rc = sec__test_file(file);
  int writers = -1;
  if (rc == 0)
    rc = lock_writers(file, &writers, kFunc);
  if (rc == 0)
    rc = sec__change_file_perms(file, kModeChanging);
  if (rc != 0) {
    if (writers >= 0)
      restore_mode(file);
    unlock_writers(&writers, kFunc);
    sec__safe_free(file, kNameBlock);
    return rc;
  }
  int fd = -1;
  rc = open_and_lock(file, true, &fd, kFunc);
  if (rc != 0) {
    restore_mode(file);
    unlock_writers(&writers, kFunc);
    sec__safe_free(file, kNameBlock);
    return rc;
  }

  sec_thl_entry_s *old = nullptr;
  rc = sec__find_host_in_thl(hostname, fd, &old);
  if (op == kThlDelete) {
    // Every live record of the host goes: in a list that holds the host twice
    // (written by hand, or damaged) the next one would otherwise become the
    // host's key the moment the first is struck out.
    bool struck = false;
    while (rc == 0) {
      rc = sec__deactivate_thl_entry(file, fd);
      sec__safe_free(old, std::size_t{old->thl_recsize} + 4);
      old = nullptr;
      if (rc != 0)
        break;
      struck = true;
      rc = sec__find_host_in_thl(hostname, fd, &old);
    }
    if (struck && rc == kNotListed)
      rc = 0;
  } else if (rc == 0) {
    rc = sec__replace_host_in_thl(old, newentry, file, fd);
  } else if (rc == kNotListed) {
    rc = sec__seek_in_file(fd, 0, SEEK_END, kFunc, nullptr);
    if (rc == 0)
      rc = sec__write_host_to_thl(newentry, file, fd, 1);
  }
  if (old != nullptr)
    sec__safe_free(old, std::size_t{old->thl_recsize} + 4);

  // A change asked for synchronously that did not reach the disk is not
  // reported as stored: the caller would take a key for trusted that a
  // crash then loses.
  if (rc == 0 && (recopts & kThlSync) != 0 && fdatasync(fd) != 0)
    rc = err_internal(kInternal, "fdatasync", errno, kFunc);
  sec__unlock_file(fd, kFunc);
  sec__close_file(&fd);
  restore_mode(file);
  unlock_writers(&writers, kFunc);
  sec__safe_free(file, kNameBlock);
  return rc;
}

kz_int32_t sec_get_host_token(const char *hostname, sec_buffer_t *htoken) {
  static const char *kFunc = "sec_get_host_token";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  if (htoken == nullptr || *htoken != nullptr)
    return err_param(kBadArg, kFunc, 2, reinterpret_cast<std::uintptr_t>(htoken));
  char *file = nullptr;
  int rc = sec__get_thl_filename(&file);
  if (rc != 0)
    return rc;
  rc = setup_utf8();
  int fd = -1;
  if (rc == 0)
    rc = open_and_lock(file, false, &fd, kFunc);
  if (rc == 0) {
    sec_thl_entry_s *rec = nullptr;
    rc = sec__find_host_in_thl(hostname, fd, &rec);
    if (rc == 0) {
      rc = sec__create_token_from_entry(rec, htoken);
      sec__safe_free(rec, std::size_t{rec->thl_recsize} + 4);
    }
    sec__unlock_file(fd, kFunc);
    sec__close_file(&fd);
  }
  sec__safe_free(file, kNameBlock);
  return rc;
}

kz_int32_t sec_store_host_token(const char *hostname, sec_buffer_t htoken) {
  static const char *kFunc = "sec_store_host_token";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  if (!token_usable(htoken))
    return err_param(kBadArg, kFunc, 2, reinterpret_cast<std::uintptr_t>(htoken));
  sec_thl_entry_s *rec = nullptr;
  int rc = sec__create_thl_entry(hostname, htoken, &rec);
  if (rc != 0)
    return rc;
  std::size_t size = load_be32(&rec->thl_recsize);
  rc = sec__modify_thl(hostname, rec, kThlSync | kThlStore);
  sec__safe_free(rec, size);
  return rc;
}

kz_int32_t sec_delete_host_token(const char *hostname) {
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kBadArg, "sec_delete_host_token", 1, reinterpret_cast<std::uintptr_t>(hostname));
  return sec__modify_thl(hostname, nullptr, kThlSync | kThlDelete);
}
