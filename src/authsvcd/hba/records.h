// The service's work on its four records (the encoders and decoders are the
// protocol's, proto/cas/records_codec.h): checking a request, building and
// sending replies, filling the encrypted data of new credentials, judging a
// time stamp, and releasing records whose client identity is borrowed.
// Records belong to one worker; any thread.
#pragma once

#include <string>

#include "authsvcd/hba/client_identity.h"
#include "proto/cas/records_format.h"

// New zeroed records with their magic and version 1 (null when memory is
// exhausted); the _release functions delete everything the record owns and
// free the record itself.
hba_request *hba__request_new();
hba_creds *hba__creds_new();
void hba__creds_release(hba_creds *creds);
hba_encdata *hba__encdata_new();
void hba__encdata_release(hba_encdata *encdata);

// Decodes and checks a request payload (magic 0x6C706172, version 1).
// 23 with 2649-119 for a missing payload, 2649-118 for a wrong magic or
// version; the decoder's code (4, 6, 26) for malformed data.
int hba__request_create(const sec_buffer_desc *payload, hba_request *request);
void hba__request_delete(hba_request *request);

// A reply record with its magic and version 1.
void hba__reply_new(hba_reply *reply);
// A copy of the session key bytes into the reply. 0 or 6.
int hba__reply_add_key(hba_reply *reply, const hba_skey *key);
// Encodes the reply with its status into *out. 0, or 23 with 2649-118.
int hba__reply_construct(hba_reply *reply, std::uint32_t status, sec_buffer_desc *out);
// A failure reply: the status, the calling thread's error object, no key and
// no credentials, encoded into *out; the reply is released afterwards.
int hba__reply_construct_error_handle(hba_reply *reply, std::uint32_t status, const char *file,
                                      const char *function, int line, sec_buffer_desc *out);
// Releases the error object and, unless keep, the credentials, key and
// identity; clears the record.
void hba__reply_delete(hba_reply *reply, int keep);

// Release everything a record owns except, with keep, the client identity it
// borrowed from an hba_user.
void hba__creds_delete(hba_creds *creds, int keep);
void hba__encdata_delete(hba_encdata *encdata, int keep);

// The encrypted data of new credentials of version 1 or 2: magic, version,
// the client's host and user lent from user, the target "name@host" (a
// string, or a one-entry list of type 2), everything else empty and time
// stamp 0 (the caller stamps it). 0, 23 or 6.
int hba__get_cred_encdata_v1(const hba_request *request, const hba_user *user, hba_encdata *encdata);
int hba__get_cred_encdata_v2(const hba_request *request, const hba_user *user, hba_encdata *encdata);

// With a time-to-live (hcred_ttl) of 0 every stamp passes. Otherwise 33
// (2649-129) when the stamp is further than that from now in either
// direction (a stamp of 0 among them); 23 when the clock cannot be read.
// Version 1 credentials with a stamp of 0 are not brought here.
int hba__encdata_check_timestamp(const hba_encdata *encdata);

// A host identity list's names, space-separated, for the trace: cut after
// 1024 characters with "..." (none for no list).
std::string hba__hostlist_names(const hba_hostidlist *list);
