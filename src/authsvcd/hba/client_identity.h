// Who is asking, and which host this is: the client identity of one request
// (its user from the kernel's credentials of the connection, never from what
// the client says), the local host's names and addresses, and the host id
// list operations the credential checks share. Everything works on records
// of the calling worker; any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "hostauth/common/sec_buffer.h"
#include "proto/cas/items_format.h"

struct hba_user {
  std::uint32_t hu_version;  // 1: host as one name; 2: host as a host id list
  std::uint32_t hu_uid;
  sec_buffer_desc hu_name;   // the user name, its NUL counted
  sec_buffer_desc hu_host;   // version 1 a name (NUL counted); 2 an hba_hostidlist *, count x 12
};

// Local identity selection of hba__get_localhost_idlist.
constexpr int kLocalNames = 0x1;
constexpr int kLocalAddresses = 0x2;

// The user of the connected socket from its peer credentials (SO_PEERCRED):
// 0; 10 (2649-006) when the kernel gives none; 15 (2649-022) for a user id
// without a password entry; 6 memory; 23 missing argument.
int hba__get_authsvcd_client_user(int socket, hba_user *user);

// The same for the user the listener took from the connection's peer
// credentials (cas_request's uid).
int hba__get_client_user_of(uid_t uid, hba_user *user);

// The login name of uid as a new string: 0, 15 or 6. Names are kept for a
// few seconds, and forgotten within a second of a change of the password
// file.
int kz__get_username(uid_t uid, char **name);

// The host of a version 1 identity: the given name unchanged, else the local
// canonical name (casd__get_clienthost). 0, 23, 32 or 6.
int hba__get_authsvcd_client_hostname_v1(hba_user *user, const char *host);

// The host of a version 2 identity as a list of host names: with
// SEC_F_NO_RESOLVE in flags one entry, the given name or the system's host
// name; without it every local host name. 0, 10, 23 or 6.
int hba__get_authsvcd_client_hostname_v2(hba_user *user, const char *host, std::uint32_t flags);

// The host of a version 2 identity as a list of addresses: the given one, or
// every local address. 0, 23 or 6.
int hba__get_authsvcd_client_ipaddr_v2(hba_user *user, const char *address);

// Appends the local host's names (selection bit 0) and addresses (bit 1) to
// list, in the order of the local identity list, each once (names compared
// ignoring case) and no more than kMaxClientHostIds in all.
int hba__get_localhost_idlist(int selection, hba_hostidlist *list);

// Releases the user name and the host (a list with its entries), zeroed,
// and clears the record.
void hba__user_delete(hba_user *user);

// The first entry named name (ignoring ASCII case) of the identity type:
// 0 found, 16 not (no message); 23 (2649-119) for bad arguments, an identity
// type outside 1 to 4, or an inconsistent list.
int hba__find_host_in_list(const char *name, std::uint32_t type, const hba_hostidlist *list);
// Appends an entry; duplicates are not checked. 0, 6 or 23.
int hba__add_host_to_list(const char *name, std::uint32_t type, hba_hostidlist *list);
// Removes the first matching entry: 0, 16 when none, 6 or 23.
int hba__del_host_from_list(const char *name, std::uint32_t type, hba_hostidlist *list);
