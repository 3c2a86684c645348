// The local host's identities: the textual addresses of its interfaces that
// are up, and the host names those IPv4 addresses resolve to. Lists are owned
// by the caller; no shared state, any thread. Blocking: name look-ups of the
// addresses (unless option 0x2 skips them).
#pragma once

#include <cstdint>

#include "hostauth/common/sec_buffer.h"

namespace hostauth {
constexpr std::uint32_t kLocidMagic = 0xBEAD0001u;
constexpr int kLocidName = 1;     // a host name
constexpr int kLocidAddress = 2;  // an address text
constexpr int kLocidNoLoopback = 0x1;
constexpr int kLocidNoLookup = 0x2;
}  // namespace hostauth

struct sec_locid_s {
  std::uint32_t sls_magic;   // 0xBEAD0001 (high half 0xBEAD: a valid element)
  std::uint32_t sls_type;    // 1 host name, 2 address text
  std::uint32_t sls_family;  // 2 IPv4, 10 IPv6
  char *sls_name;            // owned text
  struct sec_locid_s *sls_next;
};
typedef struct sec_locid_s sec_locid_desc;
typedef struct sec_locid_s *sec_locid_t;

// Builds the list into *idl (must be null). noloc: 0x1 leaves loopback
// interfaces out, 0x2 skips the name look-up of IPv4 addresses. Order:
// identities of other interfaces first (the last seen first, each host name
// before its address), then those of loopback interfaces in the order seen
// (each address before its name). An empty list is null with result 0.
kz_int32_t sec_get_locid_list(sec_locid_s **idl, int noloc);

// Frees a whole list; null accepted; 0.
kz_int32_t sec_release_locid_list(sec_locid_s *idl);

// Frees an element and the rest of the list behind it; an element without the
// magic (and everything behind it) is left alone. Names and elements are
// zeroed before they are freed.
kz_int32_t sec__release_locid_list(sec_locid_s *idl);

// A new element with a copy of name in *idl (must be null); ntype 1 or 2.
kz_int32_t sec__alloc_locname(sec_locid_s **idl, const char *name, int ntype, int family);

// Adds a new element: at the end of the list when loopbk is not 0, else at its head.
kz_int32_t sec__add_locid_to_list(sec_locid_s **idl, const char *name, int ntype, int family, int loopbk);

// The work of sec_get_locid_list.
kz_int32_t sec__query_localids(sec_locid_s **idl, int flags);
