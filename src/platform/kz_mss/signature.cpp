/*
 * Checks the arguments of the public signing calls and leaves the cryptography to make_signature
 * and check_signature. Each call runs check_key first, which also yields the type entry that fixes
 * the signature length, and then tests its other arguments in order, so the first bad one is
 * reported by its position.
 */
#include "platform/kz_mss/signature.h"

#include <cstdlib>

#include "platform/kz_mss/key_check.h"
#include "platform/kz_mss/mss_codes.h"
#include "platform/kz_mss/mss_error.h"
#include "platform/kz_mss/sign_algorithms.h"

namespace {

using namespace mss;

// True for a buffer whose length and bytes can be read.
bool readable(const sec_buffer_s *b) { return b != nullptr && b->length >= 0 && (b->length == 0 || b->value != nullptr); }

// Call only after readable() has accepted the buffer; the result may be null when the length is 0.
const unsigned char *bytes_of(const sec_buffer_s *b) { return static_cast<const unsigned char *>(b->value); }

}  // namespace

kz_int32_t sec_sign_message2(sec_key_t key, sec_buffer_t data, kz_int32_t count, kz_int32_t *siglen) {
  static const char *kFunc = "sec_sign_message2";
  (void)data;  // the length of a signature does not depend on the message
  const KeyTypeInfo *info = nullptr;
  int rc = check_key(key, kFunc, &info);
  if (rc != kOk)
    return rc;
  if (count < 0)
    return err_bad_arg(kFunc, 3);
  if (siglen == nullptr)
    return err_bad_arg(kFunc, 4);
  *siglen = info->signature_length;
  return kOk;
}

kz_int32_t sec_sign_message(sec_key_t key, sec_buffer_t data, sec_buffer_t signature) {
  static const char *kFunc = "sec_sign_message";
  const KeyTypeInfo *info = nullptr;
  int rc = check_key(key, kFunc, &info);
  if (rc != kOk)
    return rc;
  if (!readable(data))
    return err_bad_arg(kFunc, 2);
  if (signature == nullptr)
    return err_bad_arg(kFunc, 3);
  std::size_t n = static_cast<std::size_t>(info->signature_length);
  auto *sig = static_cast<unsigned char *>(std::malloc(n));
  if (sig == nullptr)
    return err_no_memory(kFunc, static_cast<long>(n));
  // Signs into a private block, so *signature stays untouched on every failure.
  rc = make_signature(*key, *info, bytes_of(data), static_cast<std::size_t>(data->length), sig, kFunc);
  if (rc != kOk) {
    std::free(sig);
    return rc;
  }
  signature->length = static_cast<kz_int32_t>(n);
  signature->value = sig;
  return kOk;
}

// An empty signature, even with a null value, is readable and so ends as a mismatch (34), not a
// bad argument. A negative length is refused before the cast could make it a huge size.
kz_int32_t sec_verify_message(sec_key_t key, sec_buffer_t data, sec_buffer_t signature) {
  static const char *kFunc = "sec_verify_message";
  const KeyTypeInfo *info = nullptr;
  int rc = check_key(key, kFunc, &info);
  if (rc != kOk)
    return rc;
  if (!readable(data))
    return err_bad_arg(kFunc, 2);
  if (!readable(signature))
    return err_bad_arg(kFunc, 3);
  return check_signature(*key, *info, bytes_of(data), static_cast<std::size_t>(data->length), bytes_of(signature),
                         static_cast<std::size_t>(signature->length), kFunc);
}
