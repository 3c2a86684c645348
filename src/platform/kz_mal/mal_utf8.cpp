/*
 * Converts texts through one lazily opened handle per direction. Each public conversion first runs
 * its direction's once block, then passes the handle to convert, which maps the converter's
 * results to the library's own codes.
 */
#include "platform/kz_mal/mal_utf8.h"

#include <langinfo.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "platform/kz_mal/mal_codes.h"

cu_iconv_t sec__to_utf8_hdl = 0;
cu_iconv_t sec__from_utf8_hdl = 0;

namespace {

pthread_once_t sec__init_to_utf8_once_block = PTHREAD_ONCE_INIT;
pthread_once_t sec__init_from_utf8_once_block = PTHREAD_ONCE_INIT;

// Runs once per direction: the code set is that of the locale at that moment, and a later
// setlocale does not change it. A failed open leaves the handle 0 and is not tried again.
void open_handle(int direction, cu_iconv_t* handle) {
  char codeset[256] = {};
  const char* cs = nl_langinfo(CODESET);
  if (cs) std::strncpy(codeset, cs, sizeof codeset - 1);
  cu_iconv_t h = 0;
  if (cu_iconv_open_1(codeset, direction, &h) == 0) *handle = h;
}

void open_to() { open_handle(CU_ICONV_TO_UTF8, &sec__to_utf8_hdl); }
void open_from() { open_handle(CU_ICONV_FROM_UTF8, &sec__from_utf8_hdl); }

int convert(cu_iconv_t h, const char* caller, const char* in, int* inlen, char** out, int* outlen) {
  if (!in || !inlen || *inlen < 0 || !out || !outlen) return mal::fail(mal::kInternal, mal::kMsgConvInternal, "cu_iconv_str_1", 17, caller);
  *out = nullptr;
  *outlen = 0;
  // The outputs are cleared before this test, so a caller without a handle gets a null text;
  // *inlen is written only on success.
  if (h == 0) return mal::fail(mal::kCodeset, mal::kMsgConvFailed, caller);
  std::size_t len = static_cast<std::size_t>(*inlen), rlen = 0;
  char* result = nullptr;
  int rc = cu_iconv_str_1(h, 0, in, &len, &result, &rlen);
  switch (rc) {
    case 0:
      break;
    case 15:
      return mal::fail(mal::kNoMemory, mal::kMsgAllocFailed, "cu_iconv_open", 0);
    case 17:
    case 20:
      return mal::fail(mal::kInternal, mal::kMsgConvInternal, "cu_iconv_open", rc, caller);
    default:
      return mal::fail(mal::kCodeset, mal::kMsgConvFailed, caller);
  }
  // *outlen is an int, which cannot hold a longer length. The result is freed here because the
  // caller will not receive it.
  if (rlen > 0x7fffffff) {
    std::free(result);
    return mal::fail(mal::kCodeset, mal::kMsgConvFailed, caller);
  }
  *inlen = static_cast<int>(len);
  *out = result;
  *outlen = static_cast<int>(rlen);
  return 0;
}

}  // namespace

void sec__init_to_utf8_handle(void) { pthread_once(&sec__init_to_utf8_once_block, open_to); }
void sec__init_from_utf8_handle(void) { pthread_once(&sec__init_from_utf8_once_block, open_from); }

int sec__convert_to_utf8(const char* in, int* inlen, char** out, int* outlen) {
  sec__init_to_utf8_handle();
  return convert(sec__to_utf8_hdl, "sec__convert_to_utf8", in, inlen, out, outlen);
}

int sec__convert_from_utf8(const char* in, int* inlen, char** out, int* outlen) {
  sec__init_from_utf8_handle();
  return convert(sec__from_utf8_hdl, "sec__convert_from_utf8", in, inlen, out, outlen);
}
