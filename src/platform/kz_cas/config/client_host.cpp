// The local host's canonical name, for the daemon and the security commands.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cas/host_cache.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

std::int32_t casd__get_clienthost(char *buffer, std::int32_t *length) {
  static const char *kFunc = "casd__get_clienthost";
  if (buffer == nullptr) return fail(23, kMsgDaemonParam, kFunc, 1, 0u);
  if (length == nullptr || *length < 1) return fail(23, kMsgDaemonParam, kFunc, 2, 0u);
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return fail(32, kMsgSocket, kFunc, errno);
  struct hostent *h = nullptr;
  if (cas__gethostbyname(name, &h) != 0 || h == nullptr || h->h_name == nullptr || h->h_name[0] == '\0')
    return fail(32, kMsgNoHostName);
  std::size_t n = std::strlen(h->h_name);
  if (n > static_cast<std::size_t>(*length)) return fail(23, kMsgDaemonParam, kFunc, 2, static_cast<unsigned>(*length));
  std::memcpy(buffer, h->h_name, n);
  *length = static_cast<std::int32_t>(n);
  return 0;
}
