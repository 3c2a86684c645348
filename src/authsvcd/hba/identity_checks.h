// Whether credentials were made for the process that presents them on this
// host, whether a version 2 source is the same inside and outside the signed
// data, and whether the client's identity is ambiguous because its host is a
// loopback host. Names are resolved through the common utility library.
#pragma once

#include <netdb.h>

#include <cstddef>
#include <cstdint>

#include "authsvcd/hba/client_identity.h"
#include "proto/cas/records_format.h"

// Kinds of a host text.
constexpr int kHostName = 1;
constexpr int kHostAddress = 2;

// 0 when the target is the presenting user (case ignored) on this host (a
// loopback target only when the client host is this host too); else 31
// (2649-137).
int hba__verify_creds_targetcheck(const hba_user *presenting, const hba_encdata *encdata, const char *client_host,
                                  const char *target_name, const char *target_host, std::size_t name_length,
                                  int kind);
// 0 when host is this host (loopback set for a loopback match), 16 when not,
// 23 when a name cannot be resolved or an address not converted.
int hba__verify_creds_hostcheck(const hba_user *presenting, const char *host, int kind, int *loopback);
int hba__verify_creds_testtargetip(const hostent *resolved, const char *address, int *loopback);
// 0 with ambiguous set when the client host is a loopback address; 23.
int hba__verify_creds_ambigcheck(const char *client_host, int kind, int *ambiguous);
// 0, or 13 (2649-130) when a version 2 candidate is not in the signed list
// or the plain and the signed lists differ.
int hba__verify_cred_challenge_v2(const char *candidate, std::uint32_t type, const hba_creds *creds,
                                  const hba_encdata *encdata);
// True for "localhost" (a name) and "127.0.0.1" or "::1" (addresses).
bool hba__is_loopback(const char *host, std::uint32_t type);
