#include "hostauth/file/utf8_handle.h"

#include <iconv.h>
#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hostauth {

namespace {

struct Converter {
  iconv_t cd;
  pthread_mutex_t mutex;  // iconv state is per descriptor
};

}  // namespace

int conv_open(const char *codeset, int flags, sec_utf8_hdl_t *handle) {
  if (codeset == nullptr || handle == nullptr || (flags != 0 && flags != 1))
    return 17;
  iconv_t cd = flags == 0 ? iconv_open("UTF-8", codeset) : iconv_open(codeset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1))
    return errno == EINVAL ? 18 : (errno == ENOMEM ? 15 : 16);
  auto *c = new (std::nothrow) Converter;
  if (c == nullptr) {
    iconv_close(cd);
    return 15;
  }
  c->cd = cd;
  pthread_mutex_init(&c->mutex, nullptr);
  *handle = c;
  return 0;
}

int conv_str(sec_utf8_hdl_t handle, const char *in, std::size_t *inlen, char **out, std::size_t *outlen) {
  if (handle == nullptr || in == nullptr || inlen == nullptr || out == nullptr || outlen == nullptr)
    return 17;
  auto *c = static_cast<Converter *>(handle);
  std::size_t cap = *inlen * 4 + 4;
  auto *buf = static_cast<char *>(std::malloc(cap));
  if (buf == nullptr)
    return 15;
  char *src = const_cast<char *>(in);
  std::size_t left = *inlen;
  char *dst = buf;
  std::size_t room = cap;
  pthread_mutex_lock(&c->mutex);
  iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
  std::size_t r = iconv(c->cd, &src, &left, &dst, &room);
  int err = errno;
  if (r != static_cast<std::size_t>(-1))
    r = iconv(c->cd, nullptr, nullptr, &dst, &room);
  pthread_mutex_unlock(&c->mutex);
  if (r == static_cast<std::size_t>(-1)) {
    std::free(buf);
    return err == E2BIG ? 20 : 19;
  }
  *out = buf;
  *outlen = cap - room;
  return 0;
}

void conv_close(sec_utf8_hdl_t handle) {
  if (handle == nullptr)
    return;
  auto *c = static_cast<Converter *>(handle);
  iconv_close(c->cd);
  pthread_mutex_destroy(&c->mutex);
  delete c;
}

}  // namespace hostauth
