// Host-name look-ups of the authentication daemon and its commands, kept for
// a few seconds: a credential check resolves the same few names (this host,
// its peers) again and again, and each look-up reads the hosts file or asks
// the name service. An entry is used for at most kHostCacheSeconds, and not
// at all once the hosts file changed (its inode, size, modification or
// change time; looked at once every kHostFileCheckMs), so an edited
// /etc/hosts counts within a second and the name service's answers at most
// kHostCacheSeconds late. Unknown names are kept
// as well; a look-up the resolver asks to retry is not. Any thread.
#pragma once

#include <netdb.h>

namespace cas {
constexpr int kHostCacheSeconds = 5;
constexpr int kHostFileCheckMs = 1000;
constexpr unsigned kHostCacheEntries = 256;
}  // namespace cas

// As cu_gethostbyname_1: 0 with *entry the host (null when unknown), valid
// until this thread's next call; CU_ERR_RESOURCE or CU_ERR_INVALID.
int cas__gethostbyname(const char *name, struct hostent **entry);
