// Wrapping and unwrapping the typed buffers of mal_buffer_format.h, the 64-bit
// byte-order helpers, and the release of buffers and privilege sets. Output
// buffers are malloc'ed and owned by the caller (sec__free_buffer or
// sec_release_buffer); every length read from a buffer is checked against the
// bytes that remain before it is used. Any thread.
#pragma once

#include <cstdint>

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_mal/mal_types.h"

// Results: 0; 6 memory; 7 malformed (also null arguments of the unwrappers);
// 9 a ccdb version above 2; conversion codes (23, 26) from the cid routines.
int sec__wrap_mech_ccdb(const sec_buffer_s* data, int code, int version, int x1, int x2, sec_buffer_s* out);
int sec__unwrap_mech_ccdb(const sec_buffer_s* in, int* code, int* version, char* x1, char* x2, sec_buffer_s* data);

int sec__wrap_seal_buff(const sec_buffer_s* data, int code, int value, sec_buffer_s* out);
int sec__unwrap_seal_buff(const sec_buffer_s* in, int* code, int* value, sec_buffer_s* data);

// ps is read only for a non-zero code; its texts are in the local code set.
int sec__wrap_cid_buff(int code, int version, int flags, const sec_privset_info_s* ps, sec_buffer_s* out);
// ps is cleared first and filled with texts in the local code set (released
// with sec__free_privset_info); on failure it is released again.
int sec__unwrap_cid_buff(const sec_buffer_s* in, int* code, int* version, std::uint64_t* nodeid, int* flags,
                         sec_privset_info_s* ps);

// Frees the value (zeroed first), leaves length 0 and value null; null is allowed.
void sec__free_buffer(sec_buffer_s* b);
// The public form, with API trace records: the descriptor itself is never
// freed (callers pass buffers on the stack or inside records). Returns 0.
int sec_release_buffer(sec_buffer_s* b);
// Releases both names, every group text and the group array; null is allowed.
void sec__free_privset_info(sec_privset_info_s* ps);

// A 64-bit value between network (big-endian) and host order.
std::uint64_t ntohl64(std::uint64_t v);
std::uint64_t htonl64(std::uint64_t v);
