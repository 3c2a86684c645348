// Which local address this host uses to reach other hosts: the cluster-management
// server's host-name helper, shared by routeaddr and the server's manager.
//
// For each target an IPv4 dotted address is taken as it stands; any other text is
// resolved with the host-name look-up of libkz_cu (up to 10 attempts while the
// resolver says to try again; IPv4 first, then IPv6). A UDP socket is connected to
// the target's first address (nothing is sent) and its local address is the source
// address. With flags bit 0 clear the result is that address as text ("10.1.2.3",
// "fe80::1"); with it set, the host name the address resolves to (its text when it
// resolves to none). Other bits below 16 have no meaning yet and are
// accepted; flags of 16 or more are refused with *result untouched.
//
// The result is one block holding the kz_array_t of KZ_CHAR_PTR elements and their
// texts, released with a single free() (the caller owns it); it holds the distinct
// results in target order. Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

namespace DVX_COMMON {

enum {
  kConnectivityOk = 0,
  kConnectivityBadFlags = 1,      // flags of 16 or more
  kConnectivityLookupFailed = 2,  // the look-up failed
  kConnectivityNoAddress = 3,     // the look-up found no entry, or one without an address
  kConnectivitySocket = 4,        // socket() failed
  kConnectivityConnect = 5,       // connect() failed (no route, for instance)
  kConnectivitySockname = 6,      // getsockname() failed
  kConnectivityNoMemory = 7,      // the result could not be allocated
};

// `names` as one block holding the kz_array_t of KZ_CHAR_PTR elements and their
// texts, released with a single free(); null when memory runs out.
kz_array_t* pack_names(const std::vector<std::string>& names);

// One target. On success *result is a new array of one element; on another
// failure than bad flags it is null.
int fetchConnectivityNames(char* target, kz_array_t** result, unsigned long long flags);

// Every target of the null-terminated list; the first failure ends the call (nothing
// returned).
int fetchConnectivityNames(char** targets, kz_array_t** result, unsigned long long flags);

}  // namespace DVX_COMMON
