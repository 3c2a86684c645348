/*
 * Converts in both directions between a host token, which is a header followed by a key, and a
 * list record, which adds the host name. The two directions use different record forms: creation
 * yields a record in file byte order, ready to be written, while token building expects one
 * already decoded to host order. Each result is stored through the output pointer only when
 * complete, so that pointer stays null on failure.
 */
#include "hostauth/thl/thl_entry.h"

#include <cstdlib>
#include <cstring>

#include "hostauth/common/byte_order.h"
#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/file/utf8.h"
#include "hostauth/thl/thl_record_codec.h"
#include "hostauth/token/host_token_codec.h"
#include "hostauth/token/host_token_format.h"

using namespace hostauth;

kz_int32_t sec__create_thl_entry(const char *hostname, sec_buffer_t htoken, sec_thl_entry_s **entry) {
  static const char *kFunc = "sec__create_thl_entry";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kInternal, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  if (htoken == nullptr || htoken->value == nullptr || htoken->length < static_cast<kz_int32_t>(kTokenHeaderSize))
    return err_param(kInternal, kFunc, 2, reinterpret_cast<std::uintptr_t>(htoken));
  if (entry == nullptr || *entry != nullptr)
    return err_param(kInternal, kFunc, 3, reinterpret_cast<std::uintptr_t>(entry));

  int rc = setup_utf8();
  if (rc != 0)
    return rc;
  char *utf8 = nullptr;
  std::size_t utf8len = 0;
  rc = sec__conv_str_to_utf8(hostname, std::strlen(hostname) + 1, &utf8, &utf8len);
  if (rc != 0)
    return rc;
  // The terminator was converted too, so strlen finds the end; utf8len stays the buffer size
  // needed for the release.
  std::size_t namelen = utf8len > 0 ? std::strlen(utf8) : 0;

  const auto *tok = static_cast<const unsigned char *>(htoken->value);
  std::size_t keylen = static_cast<std::size_t>(htoken->length) - kTokenHeaderSize;
  if (thl_record_size(namelen, keylen) == 0) {
    sec__safe_free(utf8, utf8len);
    // A size of 0 means the record would not fit. Trying again with an empty name tells which
    // argument to blame: if the key alone is too long it is the token, otherwise the name.
    if (thl_record_size(0, keylen) == 0)
      return err_param(kInternal, kFunc, 2, static_cast<std::uint32_t>(htoken->length));
    return err_param(kInternal, kFunc, 1, namelen);
  }
  sec_thl_entry_s *rec = thl_encode_record(utf8, namelen, token_type(tok), tok + kTokenOffKey, keylen);
  sec__safe_free(utf8, utf8len);
  if (rec == nullptr)
    return err_nomem(kFunc, thl_record_size(namelen, keylen));
  *entry = rec;
  return 0;
}

kz_int32_t sec__create_token_from_entry(const sec_thl_entry_s *entry, sec_buffer_t *htoken) {
  static const char *kFunc = "sec__create_token_from_entry";
  if (entry == nullptr || entry->thl_magic != kThlMagic)
    return err_param(kInternal, kFunc, 1, entry != nullptr ? entry->thl_magic : 0);
  if (htoken == nullptr || *htoken != nullptr)
    return err_param(kInternal, kFunc, 2, reinterpret_cast<std::uintptr_t>(htoken));
  // With the 8-byte token header, a 100-byte key gives 108 bytes.
  std::size_t len = kTokenHeaderSize + entry->thl_idlen;
  auto *desc = static_cast<sec_buffer_t>(std::calloc(1, sizeof(sec_buffer_s)));
  if (desc == nullptr)
    return err_nomem(kFunc, sizeof(sec_buffer_s));
  auto *bytes = static_cast<unsigned char *>(std::malloc(len));
  if (bytes == nullptr) {
    std::free(desc);
    return err_nomem(kFunc, static_cast<long>(len));
  }
  token_encode_header(bytes, entry->thl_idtype);
  std::memcpy(bytes + kTokenOffKey, thl_key_of(entry), entry->thl_idlen);
  desc->length = static_cast<kz_int32_t>(len);
  desc->value = bytes;
  *htoken = desc;
  return 0;
}
