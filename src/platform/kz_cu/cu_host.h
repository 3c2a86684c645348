// Host-name look-up, safe for concurrent callers.
//
// Decisions taken for this stand-in: the entry is a struct hostent kept per thread,
// valid until the same thread's next look-up (callers copy what they keep); no entry
// (*entry null, result 0) when the name or address is unknown; CU_ERR_RESOURCE when
// the resolver says to try again; CU_ERR_INVALID for bad arguments.
#pragma once

#include <netdb.h>

// IPv4 first, then IPv6. Any thread.
int cu_gethostbyname_1(const char* name, struct hostent** entry);

// `length` 4 with AF_INET or 16 with AF_INET6. Any thread.
int cu_gethostbyaddr_1(const void* address, int length, int family, struct hostent** entry);
