/*
 * Keeps iconv descriptors in a table under numeric handles and converts whole texts into malloc'd
 * buffers. Opening registers a converter under a fresh number, a conversion looks it up and works
 * on it, and closing drops the table entry. The table lock guards the map and the counter, while a
 * converter's own lock is held through a conversion because an iconv descriptor carries shift
 * state between calls.
 */
#include "platform/kz_cu/cu_iconv.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"

namespace {

constexpr std::size_t kMaxInput = 64u << 20;

struct Converter {
  std::mutex mu;
  iconv_t cd = reinterpret_cast<iconv_t>(-1);
  int flags = 0;
  // Runs when the last shared_ptr goes, so a conversion that already holds its reference keeps the
  // descriptor open until it ends.
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
};

std::mutex g_mu;
std::map<cu_iconv_t, std::shared_ptr<Converter>> g_handles;
// Starts at 1, so the 0 that a failed open leaves in *handle matches no open converter.
cu_iconv_t g_next = 1;

int set_err(int code, const char* text) {
  return cu_set_error_1(code, nullptr, CU_CATALOG, 1, 30 + code, "Code-set conversion failed: %1$s.", text);
}

}  // namespace

int cu_iconv_open_1(const char* codeset, int flags, cu_iconv_t* handle) {
  if (!handle || (flags & ~(CU_ICONV_FROM_UTF8 | CU_ICONV_NUL_TERMINATED)))
    return set_err(CU_ERR_INVALID, "invalid arguments");
  *handle = 0;
  std::string local = codeset && *codeset ? codeset : nl_langinfo(CODESET);
  auto c = std::make_shared<Converter>();
  c->flags = flags;
  bool to_utf8 = !(flags & CU_ICONV_FROM_UTF8);
  c->cd = to_utf8 ? iconv_open("UTF-8", local.c_str()) : iconv_open(local.c_str(), "UTF-8");
  if (c->cd == reinterpret_cast<iconv_t>(-1)) {
    if (errno == EINVAL) return set_err(CU_ERR_NOT_SUPPORTED, "the conversion is not supported");
    if (errno == ENOMEM) return set_err(CU_ERR_NOMEM, "out of memory");
    return set_err(CU_ERR_RESOURCE, std::strerror(errno));
  }
  std::lock_guard<std::mutex> lock(g_mu);
  *handle = g_next++;
  g_handles.emplace(*handle, std::move(c));
  return CU_SUCCESS;
}

int cu_iconv_str_1(cu_iconv_t handle, int /*flags*/, const char* in, std::size_t* inlen, char** out,
                   std::size_t* outlen) {
  std::shared_ptr<Converter> c;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_handles.find(handle);
    if (it != g_handles.end()) c = it->second;
  }
  if (!c || !in || !inlen || !out || !outlen) return set_err(CU_ERR_INVALID, "invalid arguments");
  *out = nullptr;
  *outlen = 0;
  std::size_t n = *inlen;
  // "abc" gives n = 4, the NUL included. A text with no NUL within kMaxInput gives kMaxInput + 1
  // and is refused by the next check.
  if (n == 0) n = strnlen(in, kMaxInput) + 1;
  if (n > kMaxInput) return set_err(CU_ERR_INVALID, "the text is too long");
  // For n = 4 this is 32 bytes. The allocation has one byte more for the closing NUL, which cap
  // leaves out so that iconv cannot use it.
  std::size_t cap = n * 4 + 16;
  char* buf = static_cast<char*>(std::malloc(cap + 1));
  if (!buf) return set_err(CU_ERR_NOMEM, "out of memory");
  std::lock_guard<std::mutex> lock(c->mu);
  iconv(c->cd, nullptr, nullptr, nullptr, nullptr);  // initial shift state
  char* src = const_cast<char*>(in);
  std::size_t left = n, used = 0;
  // iconv advances src and left itself, so after E2BIG the next round resumes where the last one
  // stopped. The output position is kept as an offset because realloc may move the buffer.
  for (;;) {
    char* dst = buf + used;
    std::size_t room = cap - used;
    std::size_t r = iconv(c->cd, &src, &left, &dst, &room);
    used = static_cast<std::size_t>(dst - buf);
    if (r != static_cast<std::size_t>(-1)) {
      // Flush any shift sequence.
      dst = buf + used;
      room = cap - used;
      // A flush that lacks room falls through to the E2BIG branch; the next round then has no
      // input left and in effect repeats the flush.
      if (iconv(c->cd, nullptr, nullptr, &dst, &room) != static_cast<std::size_t>(-1)) {
        used = static_cast<std::size_t>(dst - buf);
        break;
      }
    }
    if (errno == E2BIG) {
      cap *= 2;
      char* bigger = static_cast<char*>(std::realloc(buf, cap + 1));
      if (!bigger) {
        std::free(buf);
        return set_err(CU_ERR_NOMEM, "out of memory");
      }
      buf = bigger;
      continue;
    }
    std::free(buf);
    if (errno == EILSEQ || errno == EINVAL) return set_err(CU_ERR_UNTRANSLATABLE, "the text holds characters that cannot be converted");
    return set_err(CU_ERR_INTERNAL, std::strerror(errno));
  }
  buf[used] = '\0';
  *out = buf;
  *outlen = used;
  *inlen = n - left;
  return CU_SUCCESS;
}

int cu_iconv_close_1(cu_iconv_t handle) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_handles.erase(handle) ? CU_SUCCESS : set_err(CU_ERR_INVALID, "the handle is not open");
}
