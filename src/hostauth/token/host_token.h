// Host identifier tokens (format in host_token_format.h): building, releasing,
// parsing, printing as hexadecimal text and reading back from it. No state;
// any thread. Returned blocks are malloc'ed and owned by the caller.
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "hostauth/token/host_token_format.h"

// A token of hostidlen + 8 bytes for hostidlen key bytes at hostid and the
// type hostidtype (256 to 8194); hostname must be a non-empty text but is not
// stored. *htoken must be null and receives a new descriptor with new bytes.
kz_int32_t sec_create_host_token(const char *hostname, kz_int32_t hostidlen, const void *hostid,
                                 kz_int32_t hostidtype, sec_buffer_t *htoken);

// Zeroes and frees the token bytes and the descriptor and sets *htoken null;
// null is accepted; always 0.
kz_int32_t sec_release_host_token(sec_buffer_t *htoken);

// Checks a token and gives a copy with both header words in host order in *id
// (released with sec_release_parsed_token) and the key length in *length.
kz_int32_t sec_parse_host_token(sec_buffer_t htoken, kz_int32_t *length, sec_host_token_s **id);

// Frees a parsed copy and clears *id; null is accepted; always 0.
kz_int32_t sec_release_parsed_token(sec_host_token_s **id);

// *outstr receives the key bytes as lower-case hexadecimal text and *methname
// a 16-byte block with the method name ("rsa512", "rsa1024", else "?").
kz_int32_t sec_print_host_token(sec_buffer_t htoken, char **outstr, char **methname);

// The inverse of printing: a token of type methcode whose key bytes are read
// from the hexadecimal text idhex, two digits a byte (either letter case).
// An odd length gives 31; a character that is no hexadecimal digit gives 4.
kz_int32_t sec_set_host_token(const char *idhex, kz_int32_t methcode, sec_buffer_t *htoken);

namespace hostauth {

// A new token descriptor of header + keylen bytes (magic and type big-endian);
// null when memory is short. The caller fills nothing further.
sec_buffer_t new_token(std::uint32_t type, const void *key, std::size_t keylen);

// Zeroes and frees a token's bytes and its descriptor; null is accepted.
void free_token(sec_buffer_t token);

// Method name of a key type: "rsa512", "rsa1024" or "?".
const char *method_name(std::uint32_t type);

}  // namespace hostauth
