// Credential verification on the target host: the credentials must have
// been signed by a host of this host's trusted host list, made for the
// presenting process's user on this host, and be fresh; then the client's
// identity "user@host" and the session key sealed for this host are handed
// back. Version 2 credentials name their source by a list; each entry is
// tried in order until one passes every check.
#pragma once

#include <cstddef>
#include <cstdint>

#include "authsvcd/hba/client_identity.h"
#include "proto/cas/records_format.h"

constexpr std::size_t kHostNameRoom = 1024;

// Verifies request->hrq_data for the presenting identity (its host becomes
// this host's description). On success the reply holds hrp_identity,
// hrp_key (unless the request says HBA_F_NO_SESSION_KEY or the credentials
// carry none) and the ambiguity flag; host_name (kHostNameRoom bytes, zeroed
// by the caller) the name by which the client addressed this host. *version
// is set as soon as it is known. 0 or a status (9, 12, 13, 16, 23, 31, 33, 6).
int hba__verify_creds(const hba_request *request, hba_user *presenting, char *host_name, std::uint32_t *version,
                      hba_reply *reply);
