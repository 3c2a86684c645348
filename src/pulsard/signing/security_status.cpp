/*
 * Copies, moves and releases the keys held by security statuses and the key cache. A copy goes
 * through the library's marshalled form, so that each record owns its key memory; moving a status
 * is such a copy followed by the release of the source.
 */
#include "pulsard/signing/security_status.h"

#include <cstdlib>
#include <cstring>

#include "platform/kz_mss/typed_key.h"

namespace {

void release_buffer_zeroed(sec_buffer_s& b) {
  if (b.value != nullptr && b.length > 0) explicit_bzero(b.value, static_cast<std::size_t>(b.length));
  std::free(b.value);
  b = {0, nullptr};
}

void clear_key(sec_key_s& key) {
  sec_release_typed_key(&key);
  key = sec_key_s{};
}

}  // namespace

int copyKey(const sec_key_s& from, sec_key_s& to) {
  // Has to come before clear_key(to), which would otherwise release the source key itself.
  if (&from == &to) return 1;
  clear_key(to);
  if (key_is_empty(from)) return 1;
  sec_key_s src = from;  // the library takes a non-const key; it only reads it
  sec_buffer_s marshalled{0, nullptr};
  if (sec_marshal_typed_key(&src, &marshalled) != 0) return 0;
  sec_key_s copy{};
  const int rc = sec_unmarshal_typed_key(&marshalled, &copy);
  release_buffer_zeroed(marshalled);
  if (rc != 0) return 0;
  to = copy;
  return 1;
}

bool moveSecStatus(Hb_Security_Status& from, Hb_Security_Status& to) {
  if (&from == &to) return true;
  // The copy is the only step that can fail, so it is made before either record is touched.
  sec_key_s copy{};
  if (!copyKey(from.key, copy)) return false;
  clear_key(to.key);
  // The record takes over the copy's memory, so copy is not released here.
  to.key = copy;
  to.securityOn = from.securityOn;
  to.keyCount = from.keyCount;
  to.FELK_compatible = from.FELK_compatible;
  release_security_status(from);
  return true;
}

void release_security_status(Hb_Security_Status& status) {
  clear_key(status.key);
  status = Hb_Security_Status{};
}

void release_key_cache(Hb_Key_Cache& cache) {
  for (sec_key_s& k : cache.keyCache) clear_key(k);
  cache.keyCacheCount = 0;
}
