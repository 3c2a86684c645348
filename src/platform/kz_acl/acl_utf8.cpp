/*
 * Converts texts between the locale's code set and UTF-8. Each direction has its own handle,
 * opened once through pthread_once on first use and then shared by the process; both directions
 * run through convert, which maps the converter's return codes to ACL codes. A handle that could
 * not be opened stays 0, and as opening is not tried again, later conversions that way fail with
 * kCodeset.
 */
#include "platform/kz_acl/acl_utf8.h"

#include <langinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_cu/cu_iconv.h"

namespace {

cu_iconv_t acl__to_utf8_hdl = 0;
cu_iconv_t acl__from_utf8_hdl = 0;
pthread_once_t acl__init_to_utf8_once_block = PTHREAD_ONCE_INIT;
pthread_once_t acl__init_from_utf8_once_block = PTHREAD_ONCE_INIT;

void open_handle(int direction, cu_iconv_t* h) {
  char codeset[256] = {};
  // The code set is that of the locale in force when the handle is opened; a later setlocale does
  // not change it.
  const char* cs = nl_langinfo(CODESET);
  // The array starts zeroed and its last byte is never written, so a name cut at 255 characters is
  // still terminated.
  if (cs) std::strncpy(codeset, cs, sizeof codeset - 1);
  cu_iconv_t handle = 0;
  if (cu_iconv_open_1(codeset, direction, &handle) == 0) *h = handle;
}

void open_to() { open_handle(CU_ICONV_TO_UTF8, &acl__to_utf8_hdl); }
void open_from() { open_handle(CU_ICONV_FROM_UTF8, &acl__from_utf8_hdl); }

int convert(cu_iconv_t h, const char* routine, const char* in, std::size_t* inlen, char** out, std::size_t* outlen) {
  *out = nullptr;
  *outlen = 0;
  if (h == 0) return acl::fail(acl::kCodeset, acl::kMsgConvInit);
  int rc = cu_iconv_str_1(h, 0, in, inlen, out, outlen);
  switch (rc) {
    case 0:
      return 0;
    case 15:
      return acl::fail(acl::kNoMemory, acl::kMsgMemory, routine, static_cast<int>(*inlen));
    case 17:
    case 20:
      return acl::fail(acl::kInternal, acl::kMsgInternal, "kzacl_utils", __LINE__, rc);
    default:
      return acl::fail(acl::kCodeset, acl::kMsgConv);
  }
}

}  // namespace

void acl__init_to_utf8_handle(void) { pthread_once(&acl__init_to_utf8_once_block, open_to); }
void acl__init_from_utf8_handle(void) { pthread_once(&acl__init_from_utf8_once_block, open_from); }

int acl__convert_to_utf8(const char* in, std::size_t* inlen, char** out, std::size_t* outlen) {
  acl__init_to_utf8_handle();
  return convert(acl__to_utf8_hdl, "acl__convert_to_utf8", in, inlen, out, outlen);
}

int acl__convert_from_utf8(const char* in, std::size_t* inlen, char** out, std::size_t* outlen) {
  acl__init_from_utf8_handle();
  return convert(acl__from_utf8_hdl, "acl__convert_from_utf8", in, inlen, out, outlen);
}
