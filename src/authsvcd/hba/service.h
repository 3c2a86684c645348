// The host-based authentication service "hbas" and its three requests:
// acquire credentials for a target ("acqc"), authenticate credentials
// presented to the caller ("auth"), and both at once for mutual
// authentication ("acqa"). Handlers run on workers, several at once; the
// outcome travels in the reply record's status, never in the envelope's.
#pragma once

#include <cstdint>

#include "authsvcd/server/registry.h"
#include "proto/cas/records_format.h"

// Registers the service with its three requests. 0 or 6.
int cas__register_hba();

int hba_acquire_creds(cas_request *request, sec_buffer_desc *payload, sec_buffer_desc *reply_payload,
                      cas_xdata *reply);
int hba_authenticate(cas_request *request, sec_buffer_desc *payload, sec_buffer_desc *reply_payload,
                     cas_xdata *reply);
int hba_authenticate_acquire(cas_request *request, sec_buffer_desc *payload, sec_buffer_desc *reply_payload,
                             cas_xdata *reply);

// The request for the credentials back to an authenticated identity
// "user@host": names copied into the caller's zeroed buffers (128 and 1024
// bytes). 23 when either part does not fit its buffer or the identity has
// no "@".
int hba__get_mutual_request(const hba_reply *verified, std::uint32_t version, hba_request *request, char *name,
                            char *host);
