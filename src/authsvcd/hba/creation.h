// Credential creation: what this host knows of the client (its user and this
// host's identity) and of the target, with a time stamp and a session key
// sealed for the target host, signed with this host's private key and
// wrapped with the client's host identity.
#pragma once

#include <cstdint>

#include "authsvcd/hba/client_identity.h"
#include "authsvcd/hba/key_cache.h"
#include "proto/cas/records_format.h"

// Creates credentials for the request into reply (hrp_creds, and hrp_key
// when a session key was made). source_host names this host for the
// credentials' client host; empty: this host's own identity. The client
// identity's version and host are set on the way. 0 or a status; the reply
// is untouched on failure.
int hba__get_creds(const hba_request *request, hba_user *user, const hba_keyref &private_key,
                   const char *source_host, hba_reply *reply);

// 2 when flags hold SEC_F_NO_RESOLVE, else 1.
int hba__get_creds_isresolve(std::uint32_t flags);
// Whether the text after the first "@" of host (or all of it) is an IPv4
// address other than 0.0.0.0 or an IPv6 address.
bool hba__get_creds_isaddr(const char *host);
// The current second: 0, or 23 (2649-118) with *seconds 0.
int hba__timestamp(std::uint32_t *seconds);
