/*
 * Runs the reentrant resolver calls through one retry loop that works on per-thread storage, so a
 * returned entry points into memory that the thread's next look-up overwrites. Both public calls
 * clear *entry once their arguments pass, then hand the loop a lambda with the family bound. The
 * loop sets *entry only on a hit, so success with a null entry means not found.
 */
#include "platform/kz_cu/cu_host.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <vector>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"

namespace {

struct Slot {
  struct hostent entry;
  std::vector<char> buf = std::vector<char>(8192);
};
thread_local Slot t_slot;

template <typename Call>
int lookup(Call call, struct hostent** entry, const char* what) {
  // Six ERANGE answers in a row try 8 KiB up to 256 KiB and end in CU_ERR_NOMEM. The buffer stays
  // grown, so the thread's next look-up starts at 512 KiB.
  for (int attempt = 0; attempt < 6; ++attempt) {
    struct hostent* result = nullptr;
    int herr = 0;
    int rc = call(&t_slot.entry, t_slot.buf.data(), t_slot.buf.size(), &result, &herr);
    if (rc == ERANGE && t_slot.buf.size() < (1u << 20)) {
      t_slot.buf.resize(t_slot.buf.size() * 2);
      continue;
    }
    if (rc == 0 && result) {
      *entry = result;
      return CU_SUCCESS;
    }
    if (herr == HOST_NOT_FOUND || herr == NO_DATA || (rc == 0 && !result && herr != TRY_AGAIN)) return CU_SUCCESS;
    if (herr == TRY_AGAIN)
      return cu_set_error_1(CU_ERR_RESOURCE, nullptr, CU_CATALOG, 1, 40, "Looking up %1$s failed for now; try again.", what);
    return cu_set_error_1(CU_ERR_INTERNAL, nullptr, CU_CATALOG, 1, 41, "Looking up %1$s failed: %2$s.", what, hstrerror(herr));
  }
  return cu_set_error_1(CU_ERR_NOMEM, nullptr, CU_CATALOG, 1, 42, "Looking up %1$s needs too much memory.", what);
}

}  // namespace

int cu_gethostbyname_1(const char* name, struct hostent** entry) {
  if (!name || !*name || !entry)
    return cu_set_error_1(CU_ERR_INVALID, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  *entry = nullptr;
  for (int family : {AF_INET, AF_INET6}) {
    int rc = lookup(
        [&](struct hostent* h, char* b, std::size_t n, struct hostent** r, int* e) {
          return gethostbyname2_r(name, family, h, b, n, r, e);
        },
        entry, name);
    // IPv6 is asked only when IPv4 gave neither an error nor an entry; a temporary failure on IPv4
    // ends the call.
    if (rc || *entry) return rc;
  }
  return CU_SUCCESS;
}

int cu_gethostbyaddr_1(const void* address, int length, int family, struct hostent** entry) {
  if (!address || !entry || !((length == 4 && family == AF_INET) || (length == 16 && family == AF_INET6)))
    return cu_set_error_1(CU_ERR_INVALID, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  *entry = nullptr;
  return lookup(
      [&](struct hostent* h, char* b, std::size_t n, struct hostent** r, int* e) {
        return gethostbyaddr_r(address, static_cast<socklen_t>(length), family, h, b, n, r, e);
      },
      entry, "an address");
}
