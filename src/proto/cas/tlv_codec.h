// Encoders and decoders of the tag-length-value items (layout in
// tlv_format.h): byte-order conversions, strings in UTF-8, byte streams, the
// output buffer the record encoders fill, and the cursor the record decoders
// read through. No state but the two process-wide code-set handles, opened on
// first use (serialised) and kept; every function may run on any thread.
//
// Results: 0, or a code with the calling thread's error object set:
//   4 received data invalid (a length that is wrong or runs past the data),
//   6 memory exhausted or a fixed output buffer too small, 23 missing
//   argument or internal failure of the conversion library, 26 code-set
//   conversion unavailable or impossible.
// A failing encoder leaves the buffer's cursor where it was; a failing reader
// leaves the cursor unchanged and returns no buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kz_cu/cu_iconv.h"
#include "proto/cas/tlv_format.h"

// Output of the encoders: bytes base[0 .. cursor) are written; capacity
// bytes are allocated (malloc). With grow set a full buffer is enlarged, else
// an item that does not fit fails with 6.
struct cas_outbuf {
  unsigned char *base;
  std::size_t cursor;
  std::size_t capacity;
  bool grow;
};

// Input of the readers: the next byte and the end of the received bytes.
// No reader ever looks at or past end.
struct cas_cursor {
  const unsigned char *pos;
  const unsigned char *end;
  std::size_t left() const { return static_cast<std::size_t>(end - pos); }
};

// ---- scalars: host value <-> big-endian wire bytes (4 or 2 bytes; the 64-bit
// forms as two 4-byte words). A null pointer gives 23 (2649-101, its position).
int cas__encode_16int(const std::uint16_t *in, unsigned char *out);
int cas__unencode_16int(const unsigned char *in, std::uint16_t *out);
int cas__encode_32int(const std::uint32_t *in, unsigned char *out);
int cas__unencode_32int(const unsigned char *in, std::uint32_t *out);
int cas__encode_32flt(const float *in, unsigned char *out);
int cas__unencode_32flt(const unsigned char *in, float *out);
// High-order word first.
int cas__encode_64int(const std::uint64_t *in, unsigned char *first, unsigned char *second);
int cas__unencode_64int(const unsigned char *first, const unsigned char *second, std::uint64_t *out);
// Low-order word of the bit pattern first.
int cas__encode_64flt(const double *in, unsigned char *first, unsigned char *second);
int cas__unencode_64flt(const unsigned char *first, const unsigned char *second, double *out);

// ---- code sets
extern cu_iconv_t cto_utf8_hdl;    // local code set to UTF-8 (0 until opened)
extern cu_iconv_t cfrom_utf8_hdl;  // UTF-8 to local code set
// One handle for codeset (direction 0 to UTF-8, 1 from UTF-8); up to five attempts.
int cas__open_utf8_hdl(const char *codeset, int direction, cu_iconv_t *handle);
// Opens whichever of the two is empty for the locale's code set.
int cas__setup_utf8_hdls(cu_iconv_t *to, cu_iconv_t *from);
// One conversion of inlen bytes into a new block (*out, *outlen; freed by the
// caller with cas__safe_free); the handles must be set up.
int cas__conv_str_to_utf8(const char *in, std::size_t inlen, char **out, std::size_t *outlen);
int cas__conv_utf8_to_str(const char *in, std::size_t inlen, char **out, std::size_t *outlen);
// A NUL-terminated local text (its NUL included) as a new UTF-8 block of
// *length bytes (NUL included), and back.
int cas__encode_string(const char *string, char **utf8, std::size_t *length);
int cas__unencode_string(const char *utf8, std::size_t length, char **string, std::size_t *outlen);
// A new zeroed copy of length bytes (length 0 or no bytes: 23, 2649-101).
int cas__encode_bytestream(const void *bytes, std::size_t length, unsigned char **out);
int cas__unencode_bytestream(const void *bytes, std::size_t length, unsigned char **out);

// Zeroes length bytes and frees the block; null accepted. Returns length.
std::size_t cas__safe_free(void *block, std::size_t length);

// ---- items
// Makes room for `needed` more bytes (6 with 2649-102 naming caller when the
// buffer may not grow or cannot).
int cas__marshal_grow_mem(cas_outbuf *out, std::size_t needed, const char *caller);
int cas__marshal_32int(std::uint16_t tag, std::uint32_t value, cas_outbuf *out);
int cas__marshal_64int(std::uint16_t tag, std::uint64_t value, cas_outbuf *out);
// A null string is written as tag and length 0.
int cas__marshal_string(std::uint16_t tag, const char *string, cas_outbuf *out);
// No bytes or length 0 is written as tag and length 0.
int cas__marshal_bytestream(std::uint16_t tag, const void *bytes, std::size_t length, cas_outbuf *out);
// A bare tag (an end label, or the opening tag of a host id list).
int cas__marshal_tag(std::uint16_t tag, cas_outbuf *out);

// Readers. A tag is read by the caller (cas__unmarshal_tag); each reader then
// starts on the item's length word and leaves the cursor after the item.
int cas__unmarshal_tag(cas_cursor *cur, std::uint16_t *tag);
// The length must be exactly 4 (8), else 4 with 2649-136.
int cas__unmarshal_32int(cas_cursor *cur, std::uint32_t *value);
int cas__unmarshal_64int(cas_cursor *cur, std::uint64_t *value);
// Length 0 gives no string and length 0. Otherwise the value must be UTF-8
// text with exactly one NUL, at its end; *string is a new local text and
// *length its length with the NUL.
int cas__unmarshal_string(cas_cursor *cur, std::size_t *length, char **string);
// Length 0 gives no bytes; otherwise a new copy.
int cas__unmarshal_bytestream(cas_cursor *cur, std::size_t *length, unsigned char **bytes);
// The length word of a byte-stream item alone, checked against the data:
// the cursor moves to the first value byte.
int cas__unmarshal_length(cas_cursor *cur, std::size_t *length);
// Passes over an item of a tag the decoder does not know, so that a record
// of a newer peer, with items this side has no field for, still reads: the
// item must be a 32-bit integer item whose value counts the further bytes
// that belong to it; they must lie within the data (else 4 with 2649-136).
int cas__skip_item(cas_cursor *cur);
