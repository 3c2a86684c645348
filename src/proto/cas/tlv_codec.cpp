/*
 * Turns numbers, text and byte strings into tagged big-endian items in a growing output buffer,
 * and reads them back from a cursor over received data. Writers reserve room first, put tag and
 * length, then the value, and move the cursor last; readers start just after a tag that
 * cas__unmarshal_tag has consumed, and check the length before touching the value. Text travels as
 * UTF-8, converted through two process-wide handles that are opened on first use under a mutex and
 * then shared by all threads. Failures give 4 for bad data, 6 for memory or size, 23 for a bad
 * argument or converter fault and 26 for code set trouble.
 */
#include "proto/cas/tlv_codec.h"

#include <langinfo.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kz_cu/cu_codes.h"
#include "hostauth/common/byte_order.h"
#include "hostauth/common/ascii_codeset.h"
#include "proto/cas/cas_messages.h"

using namespace cas;

// Zero means not opened yet. Only cas__setup_utf8_hdls fills these two, and ready() takes a
// nonzero cfrom_utf8_hdl as proof that both are usable.
cu_iconv_t cto_utf8_hdl = 0;
cu_iconv_t cfrom_utf8_hdl = 0;

namespace {

// Held for the whole of cas__setup_utf8_hdls, so that two threads making the first conversion
// together do not both open the handles.
pthread_mutex_t g_setup = PTHREAD_MUTEX_INITIALIZER;
// Whether the local code set keeps ASCII text as it is (set with the
// handles): then ASCII text is copied, without the converter and its lock.
std::atomic<bool> g_plain_ascii{false};

int param(const char *func, int pos) { return fail(23, kMsgLibParam, func, pos, 0u); }
int bad_data() { return fail(4, kMsgBadData); }
int no_memory(const char *func, std::size_t bytes) {
  return fail(6, kMsgLibMemory, func, static_cast<int>(bytes));
}

// Appends tag and length (the caller made room).
unsigned char *put_header(cas_outbuf *out, std::uint16_t tag, std::uint32_t length) {
  // The pointer is good only until the next cas__marshal_grow_mem, which may move the buffer. The
  // cursor stays put here; the caller advances it once the value is written.
  unsigned char *p = out->base + out->cursor;
  hostauth::store_be16(p, tag);
  hostauth::store_be32(p + kTagBytes, length);
  return p + kItemHeaderBytes;
}

// On success the caller owns *out and frees it; *outlen counts the terminating NUL when inlen did.
int convert(cu_iconv_t handle, const char *routine, const char *in, std::size_t inlen, char **out,
            std::size_t *outlen) {
  if (handle != 0 && in != nullptr && g_plain_ascii.load(std::memory_order_relaxed)) {
    char *copy = nullptr;
    // False sends the text on to the converter; true with a null copy means the allocation failed.
    if (hostauth::ascii_copy(in, inlen, &copy, outlen)) {
      if (copy == nullptr) return no_memory(routine, inlen);
      *out = copy;
      return 0;
    }
  }
  // The converter takes the length by pointer, so it gets a copy and inlen stays intact for the
  // error message.
  std::size_t len = inlen;
  char *result = nullptr;
  std::size_t rlen = 0;
  int rc = cu_iconv_str_1(handle, 0, in, &len, &result, &rlen);
  switch (rc) {
    case 0:
      *out = result;
      *outlen = rlen;
      return 0;
    case CU_ERR_NOMEM:
      return no_memory(routine, inlen);
    case CU_ERR_INVALID:
    case CU_ERR_INTERNAL:
      return fail(23, kMsgLibInternal, "cu_iconv_open", rc, routine);
    default:
      return fail(26, kMsgCodesetConvert);
  }
}

}  // namespace

// ---- scalars

int cas__encode_16int(const std::uint16_t *in, unsigned char *out) {
  if (in == nullptr) return param("cas__encode_16int", 1);
  if (out == nullptr) return param("cas__encode_16int", 2);
  hostauth::store_be16(out, *in);
  return 0;
}

int cas__unencode_16int(const unsigned char *in, std::uint16_t *out) {
  if (in == nullptr) return param("cas__unencode_16int", 1);
  if (out == nullptr) return param("cas__unencode_16int", 2);
  *out = static_cast<std::uint16_t>((in[0] << 8) | in[1]);
  return 0;
}

int cas__encode_32int(const std::uint32_t *in, unsigned char *out) {
  if (in == nullptr) return param("cas__encode_32int", 1);
  if (out == nullptr) return param("cas__encode_32int", 2);
  hostauth::store_be32(out, *in);
  return 0;
}

int cas__unencode_32int(const unsigned char *in, std::uint32_t *out) {
  if (in == nullptr) return param("cas__unencode_32int", 1);
  if (out == nullptr) return param("cas__unencode_32int", 2);
  *out = hostauth::load_be32(in);
  return 0;
}

int cas__encode_32flt(const float *in, unsigned char *out) {
  if (in == nullptr) return param("cas__encode_32flt", 1);
  if (out == nullptr) return param("cas__encode_32flt", 2);
  // The bit pattern is copied with memcpy because reading a float through an integer pointer would
  // break the aliasing rules. 1.0f goes out as 3F 80 00 00.
  std::uint32_t bits;
  std::memcpy(&bits, in, 4);
  hostauth::store_be32(out, bits);
  return 0;
}

int cas__unencode_32flt(const unsigned char *in, float *out) {
  if (in == nullptr) return param("cas__unencode_32flt", 1);
  if (out == nullptr) return param("cas__unencode_32flt", 2);
  std::uint32_t bits = hostauth::load_be32(in);
  std::memcpy(out, &bits, 4);
  return 0;
}

// The halves go to two separate places, high word first: 0x0000000100000002 puts 1 in first and 2
// in second.
int cas__encode_64int(const std::uint64_t *in, unsigned char *first, unsigned char *second) {
  if (in == nullptr) return param("cas__encode_64int", 1);
  if (first == nullptr) return param("cas__encode_64int", 2);
  if (second == nullptr) return param("cas__encode_64int", 3);
  hostauth::store_be32(first, static_cast<std::uint32_t>(*in >> 32));
  hostauth::store_be32(second, static_cast<std::uint32_t>(*in));
  return 0;
}

int cas__unencode_64int(const unsigned char *first, const unsigned char *second, std::uint64_t *out) {
  if (first == nullptr) return param("cas__unencode_64int", 1);
  if (second == nullptr) return param("cas__unencode_64int", 2);
  if (out == nullptr) return param("cas__unencode_64int", 3);
  *out = (std::uint64_t{hostauth::load_be32(first)} << 32) | hostauth::load_be32(second);
  return 0;
}

// Word order is the reverse of cas__encode_64int: the low word goes into first. 1.0, with bits
// 0x3FF0000000000000, gives 0 in first and 0x3FF00000 in second. cas__unencode_64flt relies on the
// same order, so the two must change together.
int cas__encode_64flt(const double *in, unsigned char *first, unsigned char *second) {
  if (in == nullptr) return param("cas__encode_64flt", 1);
  if (first == nullptr) return param("cas__encode_64flt", 2);
  if (second == nullptr) return param("cas__encode_64flt", 3);
  std::uint64_t bits;
  std::memcpy(&bits, in, 8);
  hostauth::store_be32(first, static_cast<std::uint32_t>(bits));
  hostauth::store_be32(second, static_cast<std::uint32_t>(bits >> 32));
  return 0;
}

int cas__unencode_64flt(const unsigned char *first, const unsigned char *second, double *out) {
  if (first == nullptr) return param("cas__unencode_64flt", 1);
  if (second == nullptr) return param("cas__unencode_64flt", 2);
  if (out == nullptr) return param("cas__unencode_64flt", 3);
  std::uint64_t bits = (std::uint64_t{hostauth::load_be32(second)} << 32) | hostauth::load_be32(first);
  std::memcpy(out, &bits, 8);
  return 0;
}

// ---- code sets

int cas__open_utf8_hdl(const char *codeset, int direction, cu_iconv_t *handle) {
  if (handle == nullptr) return param("cas__open_utf8_hdl", 3);
  // Out of memory and an invalid request end the loop at once with their own results, and an
  // unsupported code set breaks out to result 26. Other codes are tried again, five attempts in
  // all.
  for (int attempt = 0; attempt < 5; attempt++) {
    int rc = cu_iconv_open_1(codeset, direction, handle);
    if (rc == 0) return 0;
    if (rc == CU_ERR_NOMEM) return fail(6, kMsgLibMemory, "cu_iconv_open", 20);
    if (rc == CU_ERR_INVALID) return fail(23, kMsgLibInternal, "cu_iconv_open", rc, "cas__utf8_setup");
    if (rc == CU_ERR_NOT_SUPPORTED) break;
  }
  *handle = 0;
  return fail(26, kMsgCodesetSetup);
}

int cas__setup_utf8_hdls(cu_iconv_t *to, cu_iconv_t *from) {
  if (to == nullptr) return param("cas__setup_utf8_hdls", 1);
  if (from == nullptr) return param("cas__setup_utf8_hdls", 2);
  pthread_mutex_lock(&g_setup);
  char codeset[256];
  // Copied because nl_langinfo returns storage that a later call or a setlocale may overwrite. The
  // handles keep the code set of the locale in force when they were opened; a later setlocale does
  // not reopen them.
  std::snprintf(codeset, sizeof codeset, "%s", nl_langinfo(CODESET));
  int rc = 0;
  // The flag describes the global handles only, so a call with a caller's own pair leaves it
  // alone.
  if (to == &cto_utf8_hdl) g_plain_ascii.store(hostauth::codeset_keeps_ascii(codeset), std::memory_order_relaxed);
  if (*to == 0) rc = cas__open_utf8_hdl(codeset, CU_ICONV_TO_UTF8, to);
  // The from handle has to be opened last, since ready() looks at that one alone and concludes
  // that the other is there too.
  if (rc == 0 && *from == 0) {
    rc = cas__open_utf8_hdl(codeset, CU_ICONV_FROM_UTF8, from);
    if (rc != 0) {
      // Both or neither: without the second handle the first is closed and zeroed, so the next
      // call starts from the beginning.
      cu_iconv_close_1(*to);
      *to = 0;
    }
  }
  pthread_mutex_unlock(&g_setup);
  return rc;
}

namespace {

int ready() {
  // Once both are open they never change again, so a reader needs no lock.
  if (__atomic_load_n(&cfrom_utf8_hdl, __ATOMIC_ACQUIRE) != 0) return 0;
  return cas__setup_utf8_hdls(&cto_utf8_hdl, &cfrom_utf8_hdl);
}

}  // namespace

// Does not open the handles itself. A direct caller must have run the setup before;
// cas__encode_string does so through ready().
int cas__conv_str_to_utf8(const char *in, std::size_t inlen, char **out, std::size_t *outlen) {
  return convert(cto_utf8_hdl, "cas__conv_str_to_utf8", in, inlen, out, outlen);
}

int cas__conv_utf8_to_str(const char *in, std::size_t inlen, char **out, std::size_t *outlen) {
  return convert(cfrom_utf8_hdl, "cas__conv_utf8_to_str", in, inlen, out, outlen);
}

int cas__encode_string(const char *string, char **utf8, std::size_t *length) {
  if (string == nullptr) return param("cas__encode_string", 1);
  if (utf8 == nullptr) return param("cas__encode_string", 2);
  if (length == nullptr) return param("cas__encode_string", 3);
  int rc = ready();
  if (rc != 0) return rc;
  // The NUL is converted and counted as part of the text, so "abc" has length 4 and an empty
  // string 1.
  return cas__conv_str_to_utf8(string, std::strlen(string) + 1, utf8, length);
}

int cas__unencode_string(const char *utf8, std::size_t length, char **string, std::size_t *outlen) {
  if (utf8 == nullptr) return param("cas__unencode_string", 1);
  if (string == nullptr) return param("cas__unencode_string", 3);
  if (outlen == nullptr) return param("cas__unencode_string", 4);
  int rc = ready();
  if (rc != 0) return rc;
  return cas__conv_utf8_to_str(utf8, length, string, outlen);
}

// An empty input is refused with 23 here, whereas cas__marshal_bytestream accepts one and writes
// an empty item.
int cas__encode_bytestream(const void *bytes, std::size_t length, unsigned char **out) {
  if (bytes == nullptr || length == 0) return param("cas__encode_bytestream", 1);
  if (out == nullptr) return param("cas__encode_bytestream", 3);
  auto *copy = static_cast<unsigned char *>(std::calloc(1, length));
  if (copy == nullptr) return no_memory("cas__encode_bytestream", length);
  std::memcpy(copy, bytes, length);
  *out = copy;
  return 0;
}

int cas__unencode_bytestream(const void *bytes, std::size_t length, unsigned char **out) {
  if (bytes == nullptr || length == 0) return param("cas__unencode_bytestream", 1);
  if (out == nullptr) return param("cas__unencode_bytestream", 3);
  auto *copy = static_cast<unsigned char *>(std::calloc(1, length));
  if (copy == nullptr) return no_memory("cas__unencode_bytestream", length);
  std::memcpy(copy, bytes, length);
  *out = copy;
  return 0;
}

// Wipes before freeing, with explicit_bzero because a plain memset ahead of free may be optimized
// away. The length must not exceed the block's size.
std::size_t cas__safe_free(void *block, std::size_t length) {
  if (block != nullptr) {
    explicit_bzero(block, length);
    std::free(block);
  }
  return length;
}

// ---- items out

int cas__marshal_grow_mem(cas_outbuf *out, std::size_t needed, const char *caller) {
  if (out == nullptr) return param(caller, 1);
  std::size_t total = out->cursor + needed;
  if (total <= out->capacity) return 0;
  if (!out->grow) return no_memory(caller, total);
  auto *p = static_cast<unsigned char *>(std::realloc(out->base, total));
  if (p == nullptr) return no_memory(caller, total);
  std::memset(p + out->capacity, 0, total - out->capacity);
  out->base = p;
  out->capacity = total;
  return 0;
}

// Tag 0xB0A2 with value 1 becomes B0 A2, 00 00 00 04, 00 00 00 01.
int cas__marshal_32int(std::uint16_t tag, std::uint32_t value, cas_outbuf *out) {
  int rc = cas__marshal_grow_mem(out, kInt32ItemBytes, "cas__marshal_32int");
  if (rc != 0) return rc;
  hostauth::store_be32(put_header(out, tag, 4), value);
  out->cursor += kInt32ItemBytes;
  return 0;
}

int cas__marshal_64int(std::uint16_t tag, std::uint64_t value, cas_outbuf *out) {
  int rc = cas__marshal_grow_mem(out, kInt64ItemBytes, "cas__marshal_64int");
  if (rc != 0) return rc;
  unsigned char *v = put_header(out, tag, 8);
  hostauth::store_be32(v, static_cast<std::uint32_t>(value >> 32));
  hostauth::store_be32(v + 4, static_cast<std::uint32_t>(value));
  out->cursor += kInt64ItemBytes;
  return 0;
}

int cas__marshal_string(std::uint16_t tag, const char *string, cas_outbuf *out) {
  // A null string becomes an item of length 0, while "" becomes one of length 1 holding the NUL,
  // so the reader can tell them apart.
  if (string == nullptr) return cas__marshal_bytestream(tag, nullptr, 0, out);
  char *utf8 = nullptr;
  std::size_t n = 0;
  int rc = cas__encode_string(string, &utf8, &n);
  if (rc != 0) return rc;
  rc = cas__marshal_bytestream(tag, utf8, n, out);
  // The temporary UTF-8 copy is wiped and freed whether or not the item was written.
  cas__safe_free(utf8, n);
  return rc;
}

// The bytes must not lie inside out's own buffer, because growing it may move them before the
// copy.
int cas__marshal_bytestream(std::uint16_t tag, const void *bytes, std::size_t length, cas_outbuf *out) {
  if (bytes == nullptr) length = 0;
  // cas__unmarshal_length applies the same limit, so a longer value is refused here instead of
  // being sent to a peer that would reject it.
  if (length > kMaxItemValue) return fail(6, kMsgLibMemory, "cas__marshal_bytestream", static_cast<int>(length));
  int rc = cas__marshal_grow_mem(out, kItemHeaderBytes + length, "cas__marshal_bytestream");
  if (rc != 0) return rc;
  unsigned char *v = put_header(out, tag, static_cast<std::uint32_t>(length));
  if (length > 0) std::memcpy(v, bytes, length);
  out->cursor += kItemHeaderBytes + length;
  return 0;
}

// Writes no length after the tag, so a reader that meets such a label must not go on to read one.
int cas__marshal_tag(std::uint16_t tag, cas_outbuf *out) {
  int rc = cas__marshal_grow_mem(out, kTagBytes, "cas__marshal_tag");
  if (rc != 0) return rc;
  hostauth::store_be16(out->base + out->cursor, tag);
  out->cursor += kTagBytes;
  return 0;
}

// ---- items in

int cas__unmarshal_tag(cas_cursor *cur, std::uint16_t *tag) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__unmarshal_tag", 1);
  if (cur->left() < kTagBytes) return bad_data();
  *tag = static_cast<std::uint16_t>((cur->pos[0] << 8) | cur->pos[1]);
  cur->pos += kTagBytes;
  return 0;
}

int cas__unmarshal_length(cas_cursor *cur, std::size_t *length) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__unmarshal_length", 1);
  if (cur->left() < kLengthBytes) return bad_data();
  std::uint32_t n = hostauth::load_be32(cur->pos);
  // The subtraction cannot wrap, as the line above made sure that the length field itself is
  // there. With 20 bytes left a length of 16 passes and 17 fails.
  if (n > kMaxItemValue || n > cur->left() - kLengthBytes) return bad_data();
  cur->pos += kLengthBytes;
  *length = n;
  return 0;
}

// The item has to be a 32-bit one, whose value counts the further bytes to pass over: 00 00 00 04,
// 00 00 00 03 and three more bytes move the cursor by 11. The work is done on a copy, so a failure
// leaves the caller's cursor just behind the tag.
int cas__skip_item(cas_cursor *cur) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__skip_item", 1);
  cas_cursor c = *cur;
  std::uint32_t further = 0;
  int rc = cas__unmarshal_32int(&c, &further);
  if (rc != 0) return rc;
  if (further > c.left()) return bad_data();
  c.pos += further;
  *cur = c;
  return 0;
}

int cas__unmarshal_32int(cas_cursor *cur, std::uint32_t *value) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__unmarshal_32int", 1);
  if (value == nullptr) return param("cas__unmarshal_32int", 2);
  // Eight bytes are the length field and the value, the tag being consumed already. The size test
  // comes first so that the length is not read past the end.
  if (cur->left() < 8 || hostauth::load_be32(cur->pos) != 4) return bad_data();
  *value = hostauth::load_be32(cur->pos + 4);
  cur->pos += 8;
  return 0;
}

int cas__unmarshal_64int(cas_cursor *cur, std::uint64_t *value) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__unmarshal_64int", 1);
  if (value == nullptr) return param("cas__unmarshal_64int", 2);
  if (cur->left() < 12 || hostauth::load_be32(cur->pos) != 8) return bad_data();
  *value = (std::uint64_t{hostauth::load_be32(cur->pos + 4)} << 32) | hostauth::load_be32(cur->pos + 8);
  cur->pos += 12;
  return 0;
}

// The cursor and both outputs are set only on success. The caller owns the string; an empty item
// succeeds with a null string and length 0.
int cas__unmarshal_string(cas_cursor *cur, std::size_t *length, char **string) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__unmarshal_string", 1);
  if (length == nullptr) return param("cas__unmarshal_string", 2);
  if (string == nullptr) return param("cas__unmarshal_string", 3);
  cas_cursor c = *cur;
  std::size_t n = 0;
  int rc = cas__unmarshal_length(&c, &n);
  if (rc != 0) return rc;
  if (n == 0) {
    *cur = c;
    *length = 0;
    *string = nullptr;
    return 0;
  }
  // One NUL, the last byte: a text with an inner NUL would read as another.
  const auto *v = reinterpret_cast<const char *>(c.pos);
  // n is at least 1 here, so n - 1 is a valid index. The bytes 61 00 pass, 61 and 61 00 00 fail.
  if (v[n - 1] != '\0' || std::memchr(v, '\0', n - 1) != nullptr) return bad_data();
  char *local = nullptr;
  std::size_t llen = 0;
  rc = cas__unencode_string(v, n, &local, &llen);
  if (rc != 0) return rc;
  // Checked again after conversion, because strlen below needs a NUL within the result.
  if (llen == 0 || local[llen - 1] != '\0') {
    cas__safe_free(local, llen);
    return fail(26, kMsgCodesetConvert);
  }
  // The cursor moves by the encoded length, while *length is that of the local text: C3 A9 00
  // moves it by 3, but in ISO 8859-1 gives length 2.
  c.pos += n;
  *cur = c;
  *length = std::strlen(local) + 1;
  *string = local;
  return 0;
}

int cas__unmarshal_bytestream(cas_cursor *cur, std::size_t *length, unsigned char **bytes) {
  if (cur == nullptr || cur->pos == nullptr) return param("cas__unmarshal_bytestream", 1);
  if (length == nullptr) return param("cas__unmarshal_bytestream", 2);
  if (bytes == nullptr) return param("cas__unmarshal_bytestream", 3);
  cas_cursor c = *cur;
  std::size_t n = 0;
  int rc = cas__unmarshal_length(&c, &n);
  if (rc != 0) return rc;
  unsigned char *copy = nullptr;
  // An empty item succeeds with a null pointer and length 0, so callers must not take null for a
  // failed allocation.
  if (n > 0) {
    copy = static_cast<unsigned char *>(std::malloc(n));
    if (copy == nullptr) return no_memory("cas__unmarshal_bytestream", n);
    std::memcpy(copy, c.pos, n);
  }
  c.pos += n;
  *cur = c;
  *length = n;
  *bytes = copy;
  return 0;
}
