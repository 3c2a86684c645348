#include "hostauth/locid/local_ids.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "platform/kz_cu/cu_host.h"

using namespace hostauth;

namespace {

bool valid(const sec_locid_s *e) { return e != nullptr && (e->sls_magic >> 16) == (kLocidMagic >> 16); }

void free_element(sec_locid_s *e) {
  if (e->sls_name != nullptr)
    sec__safe_free(e->sls_name, std::strlen(e->sls_name) + 1);
  sec__safe_free(e, sizeof(*e));
}

}  // namespace

kz_int32_t sec__release_locid_list(sec_locid_s *idl) {
  // Iterative form of "the rest first, then this one": frees the valid prefix.
  while (valid(idl)) {
    sec_locid_s *next = idl->sls_next;
    free_element(idl);
    idl = next;
  }
  return 0;
}

kz_int32_t sec_release_locid_list(sec_locid_s *idl) { return sec__release_locid_list(idl); }

kz_int32_t sec__alloc_locname(sec_locid_s **idl, const char *name, int ntype, int family) {
  static const char *kFunc = "sec__alloc_locname";
  if (idl == nullptr || *idl != nullptr)
    return err_param(kInternal, kFunc, 1, reinterpret_cast<std::uintptr_t>(idl));
  if (name == nullptr || name[0] == '\0')
    return err_param(kInternal, kFunc, 2, reinterpret_cast<std::uintptr_t>(name));
  if (ntype != kLocidName && ntype != kLocidAddress)
    return err_param(kInternal, kFunc, 3, static_cast<std::uint32_t>(ntype));
  auto *e = static_cast<sec_locid_s *>(std::calloc(1, sizeof(sec_locid_s)));
  if (e == nullptr)
    return err_nomem("sec__alloc_locname(1)", sizeof(sec_locid_s));
  e->sls_name = strdup(name);
  if (e->sls_name == nullptr) {
    std::free(e);
    return err_nomem("sec__alloc_locname(2)", static_cast<long>(std::strlen(name) + 1));
  }
  e->sls_magic = kLocidMagic;
  e->sls_type = static_cast<std::uint32_t>(ntype);
  e->sls_family = static_cast<std::uint32_t>(family);
  *idl = e;
  return 0;
}

kz_int32_t sec__add_locid_to_list(sec_locid_s **idl, const char *name, int ntype, int family, int loopbk) {
  if (idl == nullptr)
    return err_param(kInternal, "sec__add_locid_to_list", 1, 0);
  sec_locid_s *e = nullptr;
  int rc = sec__alloc_locname(&e, name, ntype, family);
  if (rc != 0)
    return rc;
  if (loopbk == 0 || *idl == nullptr) {
    e->sls_next = loopbk == 0 ? *idl : nullptr;
    *idl = e;
    return 0;
  }
  sec_locid_s *tail = *idl;
  while (tail->sls_next != nullptr)
    tail = tail->sls_next;
  tail->sls_next = e;
  return 0;
}

kz_int32_t sec__query_localids(sec_locid_s **idl, int flags) {
  static const char *kFunc = "sec__query_localids";
  if (idl == nullptr || *idl != nullptr)
    return err_param(kInternal, kFunc, 1, reinterpret_cast<std::uintptr_t>(idl));
  // One snapshot of every address with its interface's flags, in place of an
  // IPv4 socket with SIOCGIFCONF and SIOCGIFFLAGS: on Linux SIOCGIFCONF lists
  // IPv4 addresses only, so the node's IPv6 addresses, which the walk below
  // must list, would never be among its identities, and credentials naming
  // them would be refused. No socket is made, so its failure (2650-940)
  // cannot occur; an interface that goes away meanwhile is simply absent.
  struct ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) {
    int e = errno;
    if (e == ENOMEM)
      return err_nomem("getifaddrs", 0);
    return err_ifquery_ioctl(e);
  }
  sec_locid_s *list = nullptr;
  int rc = 0;
  for (struct ifaddrs *ifa = all; ifa != nullptr && rc == 0; ifa = ifa->ifa_next) {
    if (ifa->ifa_addr == nullptr)
      continue;
    int family = ifa->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6)
      continue;
    if ((ifa->ifa_flags & IFF_UP) == 0)
      continue;
    bool loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    if (loopback && (flags & kLocidNoLoopback) != 0)
      continue;
    char text[256] = {};
    const void *addr = family == AF_INET
                           ? static_cast<const void *>(&reinterpret_cast<sockaddr_in *>(ifa->ifa_addr)->sin_addr)
                           : static_cast<const void *>(&reinterpret_cast<sockaddr_in6 *>(ifa->ifa_addr)->sin6_addr);
    if (inet_ntop(family, addr, text, sizeof(text) - 1) == nullptr)
      continue;
    char name[256] = {};
    if (family == AF_INET && (flags & kLocidNoLookup) == 0) {
      struct hostent *he = nullptr;
      if (cu_gethostbyaddr_1(addr, 4, AF_INET, &he) == 0 && he != nullptr && he->h_name != nullptr)
        std::snprintf(name, sizeof(name), "%s", he->h_name);
    }
    // Address first, then name: at the head (other interfaces) the name ends
    // up before its address, at the end (loopback) after it.
    int lb = loopback ? 1 : 0;
    rc = sec__add_locid_to_list(&list, text, kLocidAddress, family, lb);
    if (rc == 0 && name[0] != '\0')
      rc = sec__add_locid_to_list(&list, name, kLocidName, family, lb);
  }
  freeifaddrs(all);
  if (rc != 0) {
    sec__release_locid_list(list);
    return rc;
  }
  *idl = list;
  return 0;
}

kz_int32_t sec_get_locid_list(sec_locid_s **idl, int noloc) { return sec__query_localids(idl, noloc); }
