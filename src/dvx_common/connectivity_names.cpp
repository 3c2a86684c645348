#include "dvx_common/connectivity_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_host.h"

namespace DVX_COMMON {
namespace {

constexpr int kLookupAttempts = 10;
constexpr unsigned long long kFlagLimit = 16;
constexpr unsigned long long kFlagHostName = 1;
constexpr in_port_t kProbePort = 9;  // a datagram socket's connect sends nothing

struct Address {
  int family = AF_INET;
  sockaddr_storage sa{};
  socklen_t len = 0;
};

int resolve(const char* target, Address* out) {
  sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(&out->sa);
  if (inet_pton(AF_INET, target, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kProbePort);
    out->len = sizeof *v4;
    return kConnectivityOk;
  }
  struct hostent* entry = nullptr;
  int rc = CU_ERR_RESOURCE;
  // Asked again only while the resolver says to try again: an unknown name
  // would only give the same answer after the same wait.
  for (int attempt = 0; attempt < kLookupAttempts && rc == CU_ERR_RESOURCE; ++attempt)
    rc = cu_gethostbyname_1(target, &entry);
  if (rc != CU_SUCCESS) return kConnectivityLookupFailed;
  if (!entry || !entry->h_addr_list || !entry->h_addr_list[0]) return kConnectivityNoAddress;
  if (entry->h_addrtype == AF_INET && entry->h_length == 4) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(kProbePort);
    std::memcpy(&v4->sin_addr, entry->h_addr_list[0], 4);
    out->len = sizeof *v4;
  } else if (entry->h_addrtype == AF_INET6 && entry->h_length == 16) {
    // A host the resolver knows only by an IPv6 address: its address is
    // connected to as one, not read as a shorter IPv4 address it is not.
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(&out->sa);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(kProbePort);
    std::memcpy(&v6->sin6_addr, entry->h_addr_list[0], 16);
    out->len = sizeof *v6;
  } else {
    return kConnectivityNoAddress;
  }
  out->family = out->sa.ss_family;
  return kConnectivityOk;
}

int source_name(const char* target, unsigned long long flags, std::string* out) {
  Address to;
  int rc = resolve(target, &to);
  if (rc) return rc;
  int fd = ::socket(to.sa.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kConnectivitySocket;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to.sa), to.len) != 0) {
    ::close(fd);
    return kConnectivityConnect;
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  int got = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  ::close(fd);
  if (got != 0) return kConnectivitySockname;
  // inet_ntop writes into this buffer of ours (no shared static one), so the
  // conversion and the look-up below need no process-wide mutex.
  char text[INET6_ADDRSTRLEN] = "";
  const void* bytes = local.ss_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
  if (!inet_ntop(local.ss_family, bytes, text, sizeof text)) return kConnectivitySockname;
  *out = text;
  if (flags & kFlagHostName) {
    // The host name, or the address text when the address has none: an empty
    // name would tell a managed node no name at all to know this server by
    // (and give it an identity of no host for its ACL).
    struct hostent* entry = nullptr;
    int length = local.ss_family == AF_INET6 ? 16 : 4;
    if (cu_gethostbyaddr_1(bytes, length, local.ss_family, &entry) == CU_SUCCESS && entry && entry->h_name &&
        *entry->h_name)
      *out = entry->h_name;
  }
  return kConnectivityOk;
}

}  // namespace

kz_array_t* pack_names(const std::vector<std::string>& names) {
  std::size_t head = KZ_ARRAY_SIZE(names.size()), total = head;
  for (const auto& n : names) total += n.size() + 1;
  auto* block = static_cast<char*>(std::malloc(total));
  if (!block) return nullptr;
  auto* array = reinterpret_cast<kz_array_t*>(block);
  std::memset(array, 0, head);
  array->count = static_cast<std::uint32_t>(names.size());
  char* text = block + head;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::memcpy(text, names[i].c_str(), names[i].size() + 1);
    array->elements[i].ptr_char = text;
    text += names[i].size() + 1;
  }
  return array;
}

int fetchConnectivityNames(char** targets, kz_array_t** result, unsigned long long flags) {
  if (flags >= kFlagLimit) return kConnectivityBadFlags;
  if (result) *result = nullptr;
  if (!targets || !result) return kConnectivityLookupFailed;
  std::vector<std::string> names;
  for (char** t = targets; *t; ++t) {
    std::string name;
    int rc = source_name(*t, flags, &name);
    if (rc) return rc;
    bool seen = false;
    for (const auto& n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  kz_array_t* array = pack_names(names);
  if (!array) return kConnectivityNoMemory;
  *result = array;
  return kConnectivityOk;
}

int fetchConnectivityNames(char* target, kz_array_t** result, unsigned long long flags) {
  char* targets[] = {target, nullptr};
  if (!target) {
    if (flags >= kFlagLimit) return kConnectivityBadFlags;
    if (result) *result = nullptr;
    return kConnectivityLookupFailed;
  }
  return fetchConnectivityNames(targets, result, flags);
}

}  // namespace DVX_COMMON
