#include "hostauth/file/utf8.h"

#include <langinfo.h>
#include <locale.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostauth/common/ascii_codeset.h"
#include "hostauth/common/sec_error.h"

using namespace hostauth;

sec_utf8_hdl_t hto_utf8_hdl = 0;
sec_utf8_hdl_t hfrom_utf8_hdl = 0;

namespace {

pthread_mutex_t g_setup = PTHREAD_MUTEX_INITIALIZER;
// Set once both handles are open, with whether the local code set keeps
// ASCII as it is.
std::atomic<bool> g_ready{false};
std::atomic<bool> g_plain_ascii{false};

constexpr const char *kSetup = "sec__utf8_setup";

int convert(sec_utf8_hdl_t h, const char *label, const char *in, std::size_t inlen, char **out,
            std::size_t *outlen) {
  if (h == 0)
    return err_translate(kCodeset, label);
  // Plain ASCII in a code set that keeps ASCII converts to the same bytes:
  // copied without the converter, which only costs time.
  if (g_plain_ascii.load(std::memory_order_relaxed) && in[inlen - 1] == '\0') {
    char *copy = nullptr;
    if (hostauth::ascii_copy(in, inlen, &copy, outlen)) {
      if (copy == nullptr)
        return err_nomem("cu_iconv_open", 0);
      *out = copy;
      return 0;
    }
  }
  std::size_t len = inlen;
  char *result = nullptr;
  std::size_t rlen = 0;
  int rc = cu_iconv_str_1(h, 0, in, &len, &result, &rlen);
  switch (rc) {
    case 0:
      break;
    case 15:
      return err_nomem("cu_iconv_open", 0);
    case 17:
    case 20:
      return err_internal(kInternal, "cu_iconv_open", rc, label);
    default:
      return err_translate(kCodeset, label);
  }
  if (rlen == 0 || result[rlen - 1] != '\0') {
    // The input's NUL must come through; a text without one is not a name.
    std::free(result);
    return err_translate(kCodeset, label);
  }
  *out = result;
  *outlen = rlen;
  return 0;
}

}  // namespace

kz_int32_t sec__open_utf8_hdl(const char *codeset, int flags, sec_utf8_hdl_t *handle) {
  if (handle == nullptr)
    return err_param(kInternal, kSetup, 3, 0);
  int rc = 0;
  for (int attempt = 0; attempt < 5; attempt++) {
    rc = cu_iconv_open_1(codeset, flags, handle);
    if (rc == 0)
      return 0;
    if (rc == 15)
      return err_nomem("cu_iconv_open", 20);
    if (rc == 17)
      return err_internal(kInternal, "cu_iconv_open", 17, kSetup);
    if (rc == 18)
      return err_codeset(kCodeset, kSetup, codeset);
  }
  *handle = 0;
  return err_i18n(kCodeset, kSetup);
}

kz_int32_t sec__setup_utf8_hdls(sec_utf8_hdl_t *toh, sec_utf8_hdl_t *fromh) {
  if (toh == nullptr)
    return err_param(kInternal, kSetup, 1, 0);
  if (fromh == nullptr)
    return err_param(kInternal, kSetup, 2, 0);
  (void)setlocale(LC_ALL, nullptr);
  char codeset[256];
  std::snprintf(codeset, sizeof(codeset), "%s", nl_langinfo(CODESET));
  int rc = 0;
  if (*toh == 0) {
    rc = sec__open_utf8_hdl(codeset, 0, toh);
    if (rc != 0)
      return rc;
  }
  if (*fromh == 0) {
    rc = sec__open_utf8_hdl(codeset, 1, fromh);
    if (rc != 0) {
      cu_iconv_close_1(*toh);
      *toh = 0;
      return rc;
    }
  }
  return 0;
}

kz_int32_t sec__close_utf8_hdls(sec_utf8_hdl_t *toh, sec_utf8_hdl_t *fromh) {
  if (toh == &hto_utf8_hdl || fromh == &hfrom_utf8_hdl)
    g_ready.store(false, std::memory_order_release);  // the next use opens them again
  if (toh != nullptr && *toh != 0) {
    cu_iconv_close_1(*toh);
    *toh = 0;
  }
  if (fromh != nullptr && *fromh != 0) {
    cu_iconv_close_1(*fromh);
    *fromh = 0;
  }
  return 0;
}

kz_int32_t sec__conv_str_to_utf8(const char *local_string, std::size_t local_length, char **utf8_string,
                                 std::size_t *utf8_length) {
  static const char *kFunc = "sec_conv_str_to_utf8";
  if (local_string == nullptr || local_length == 0)
    return err_param(kInternal, kFunc, 1, 0);
  if (utf8_string == nullptr)
    return err_param(kInternal, kFunc, 3, 0);
  if (utf8_length == nullptr)
    return err_param(kInternal, kFunc, 4, 0);
  return convert(hto_utf8_hdl, kFunc, local_string, local_length, utf8_string, utf8_length);
}

kz_int32_t sec__conv_utf8_to_str(const char *utf8_string, std::size_t utf8_length, char **local_string,
                                 std::size_t *local_length) {
  static const char *kFunc = "sec__conv_utf8_to_str";
  if (utf8_string == nullptr || utf8_length == 0)
    return err_param(kInternal, kFunc, 1, 0);
  if (local_string == nullptr)
    return err_param(kInternal, kFunc, 3, 0);
  if (local_length == nullptr)
    return err_param(kInternal, kFunc, 4, 0);
  return convert(hfrom_utf8_hdl, kFunc, utf8_string, utf8_length, local_string, local_length);
}

namespace hostauth {

int setup_utf8() {
  if (g_ready.load(std::memory_order_acquire))
    return 0;
  // Threads of a daemon may make their first call at the same time.
  pthread_mutex_lock(&g_setup);
  int rc = (hto_utf8_hdl != 0 && hfrom_utf8_hdl != 0) ? 0
                                                                    : sec__setup_utf8_hdls(&hto_utf8_hdl, &hfrom_utf8_hdl);
  if (rc == 0) {
    g_plain_ascii.store(codeset_keeps_ascii(nl_langinfo(CODESET)), std::memory_order_relaxed);
    g_ready.store(true, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_setup);
  return rc;
}

}  // namespace hostauth
