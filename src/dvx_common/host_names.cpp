#include "dvx_common/host_names.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dvx_common/connectivity_names.h"
#include "platform/kz_cu/cu_host.h"

namespace DVX_COMMON {

namespace {

constexpr std::size_t kMaxPrimary = 100;

bool ipv4(const char* text, in_addr* out) { return text && ::inet_pton(AF_INET, text, out) == 1; }

}  // namespace

int fetchLocalHostPrimaryHostnames(kz_array_t** names, unsigned long long options) {
  if (names) *names = nullptr;
  if (options & kOptNoPrimary) return kPrimaryRefused;
  char host[kMaxPrimary + 1] = {};
  if (::gethostname(host, kMaxPrimary) != 0) return kPrimaryNoHostName;
  hostent* e = nullptr;
  if (cu_gethostbyname_1(host, &e) != 0 || !e || !e->h_name) return kPrimaryNoEntry;
  std::string official(e->h_name, ::strnlen(e->h_name, kMaxPrimary));
  kz_array_t* a = pack_names({official});
  if (!a) return kPrimaryNoMemory;
  if (names)
    *names = a;
  else
    std::free(a);
  return kPrimaryOk;
}

int ip2hostname(const char* address, char** name) {
  in_addr a{};
  if (!ipv4(address, &a)) return 1;
  hostent* e = nullptr;
  if (cu_gethostbyaddr_1(&a, 4, AF_INET, &e) != 0 || !e || !e->h_name) return 1;
  char* copy = strdup(e->h_name);
  if (!copy) return 1;
  *name = copy;
  return 0;
}

int ip2hostname(const char* address, char* name, unsigned size) {
  if (size == 0) return 1;
  char* found = nullptr;
  if (ip2hostname(address, &found) != 0) return 1;
  // At most size-1 bytes and a terminator: a name that filled the buffer
  // unterminated would be read past its end by every caller.
  std::size_t n = std::min<std::size_t>(std::strlen(found), size - 1);
  std::memcpy(name, found, n);
  name[n] = '\0';
  std::free(found);
  return 0;
}

int hostname2ip(const char* hostName, char** address) {
  hostent* e = nullptr;
  if (!hostName || cu_gethostbyname_1(hostName, &e) != 0 || !e || e->h_addrtype != AF_INET || !e->h_addr_list ||
      !e->h_addr_list[0])
    return 0;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, e->h_addr_list[0], text, sizeof text))
    if (char* copy = strdup(text)) *address = copy;
  return 0;
}

int hostname2ip(const char* hostName, char* address, unsigned size) {
  char* found = nullptr;
  hostname2ip(hostName, &found);
  if (found && std::strlen(found) < size) std::memcpy(address, found, std::strlen(found) + 1);
  std::free(found);
  return 0;
}

bool isElementOf(kz_value_t value, const kz_array_t* array, int type, unsigned long long options) {
  for (std::uint32_t i = 0; array && i < array->count; ++i) {
    const kz_value_t& e = array->elements[i];
    switch (type) {
      case KZ_INT32:
      case KZ_UINT32:
        if (e.val_uint32 == value.val_uint32) return true;
        break;
      case KZ_INT64:
      case KZ_UINT64:
        if (e.val_uint64 == value.val_uint64) return true;
        break;
      case KZ_FLOAT32:
        if (e.val_float32 == value.val_float32) return true;
        break;
      case KZ_FLOAT64:
        if (e.val_float64 == value.val_float64) return true;
        break;
      case KZ_CHAR_PTR:
        if (e.ptr_char && value.ptr_char &&
            ((options & kOptIgnoreCase) ? ::strcasecmp(e.ptr_char, value.ptr_char)
                                        : std::strcmp(e.ptr_char, value.ptr_char)) == 0)
          return true;
        break;
      default:
        return false;
    }
  }
  return false;
}

bool areEqual(const kz_array_t* a, const kz_array_t* b, int type, unsigned long long options) {
  std::uint32_t na = a ? a->count : 0, nb = b ? b->count : 0;
  if (na != nb) return false;
  for (std::uint32_t i = 0; i < na; ++i)
    if (!isElementOf(a->elements[i], b, type, options)) return false;
  return true;
}

bool isValidNonLocalMachineName(const char* hostName) {
  if (!hostName || !*hostName) return false;
  for (const char* local : {"localhost", "loopback", "localhost.localdomain"})
    if (::strcasecmp(hostName, local) == 0) return false;
  return true;
}

bool isValidNonLoopbackIPAddress(const char* address) {
  in_addr a{};
  if (!ipv4(address, &a)) return false;
  unsigned first = ntohl(a.s_addr) >> 24;
  return first != 0 && first != 127;
}

}  // namespace DVX_COMMON

void strtolower(char* text) {
  for (; text && *text; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}
