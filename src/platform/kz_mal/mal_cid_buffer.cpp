// The client identity buffer (0x87) of mal_buffer_format.h.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kz_cu/cu_cluster.h"
#include "platform/kz_mal/mal_buffer_format.h"
#include "platform/kz_mal/mal_buffers.h"
#include "platform/kz_mal/mal_codes.h"
#include "platform/kz_mal/mal_trace.h"
#include "platform/kz_mal/mal_utf8.h"
#include "proto/wire/byte_order.h"

using namespace mal;

namespace {

constexpr const char* kWrap = "sec__wrap_cid_buffer";
constexpr const char* kUnwrap = "sec__unwrap_cid_buffer";

// The growing output of the writer; its bytes move to the caller at the end.
struct Out {
  std::vector<std::uint8_t> bytes;

  // Appends a 16-bit length and the UTF-8 form of text (its NUL included).
  int add_text(const char* text) {
    int inlen = static_cast<int>(std::strlen(text)) + 1;
    char* utf8 = nullptr;
    int outlen = 0;
    int rc = sec__convert_to_utf8(text, &inlen, &utf8, &outlen);
    if (rc) return rc;
    // The length field has 16 bits: a longer text would be written with a
    // wrapped length the reader takes apart wrongly.
    if (outlen > 0xffff) {
      std::free(utf8);
      return fail(kBadBuffer, kMsgBadBuffer);
    }
    std::size_t at = bytes.size();
    if (!grow(2 + static_cast<std::size_t>(outlen))) {
      std::free(utf8);
      return fail(kNoMemory, kMsgAllocFailed, kWrap, static_cast<int>(at + 2 + outlen));
    }
    store_u16(bytes.data() + at, static_cast<std::uint16_t>(outlen), ByteOrder::kBig);
    std::memcpy(bytes.data() + at + 2, utf8, static_cast<std::size_t>(outlen));
    std::free(utf8);
    return 0;
  }

  bool grow(std::size_t n) {
    try {
      bytes.resize(bytes.size() + n);
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
};

// A bounded reader of the received bytes.
struct In {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t at;

  bool take(std::size_t k) const { return k <= n - at; }

  // A 16-bit length and that many bytes of UTF-8 text ending in its NUL,
  // converted into a new text. min is the smallest length accepted.
  int text(std::size_t min, char** out, std::uint16_t* len_out) {
    *out = nullptr;
    if (!take(2)) return fail(kBadBuffer, kMsgBadBuffer);
    std::uint16_t len = load_u16(p + at, ByteOrder::kBig);
    if (len_out) *len_out = len;
    if (len == 0 && min == 0) {
      at += 2;
      return 0;
    }
    if (len < min || len == 0 || !take(2 + std::size_t{len})) return fail(kBadBuffer, kMsgBadBuffer);
    const char* s = reinterpret_cast<const char*>(p + at + 2);
    // One NUL, at the end: the buffer comes from another process, and a text
    // with an inner NUL would read as one name up to it and as another by
    // its length.
    if (strnlen(s, len) != std::size_t{len} - 1) return fail(kBadBuffer, kMsgBadBuffer);
    int inlen = len, outlen = 0;
    int rc = sec__convert_from_utf8(s, &inlen, out, &outlen);
    if (rc) return rc;
    at += 2 + std::size_t{len};
    return 0;
  }
};

int give(Out& o, sec_buffer_s* out) {
  void* v = std::malloc(o.bytes.size());
  if (!v) return fail(kNoMemory, kMsgAllocFailed, kWrap, static_cast<int>(o.bytes.size()));
  std::memcpy(v, o.bytes.data(), o.bytes.size());
  out->value = v;
  out->length = static_cast<std::int32_t>(o.bytes.size());
  return 0;
}

}  // namespace

int sec__wrap_cid_buff(int code, int version, int flags, const sec_privset_info_s* ps, sec_buffer_s* out) {
  if (!out) return fail(kBadBuffer, kMsgBadBuffer);
  out->length = 0;
  out->value = nullptr;
  Out o;
  if (!o.grow(kCidUnauthSize)) return fail(kNoMemory, kMsgAllocFailed, kWrap, static_cast<int>(kCidUnauthSize));
  std::uint8_t* p = o.bytes.data();
  p[0] = kTypeCid;
  p[1] = static_cast<std::uint8_t>(version);
  std::uint64_t node = 0;
  cu_get_node_id_1(&node);
  store_u64(p + kCidNodeOff, node, ByteOrder::kBig);
  store_u32(p + kCidCodeOff, static_cast<std::uint32_t>(code), ByteOrder::kBig);
  if (code != 0) {
    if (!ps || !ps->name) return fail(kBadBuffer, kMsgBadBuffer);
    if (!o.grow(kCidNameOff - kCidUnauthSize)) return fail(kNoMemory, kMsgAllocFailed, kWrap, static_cast<int>(kCidNameOff));
    std::uint32_t f = static_cast<std::uint32_t>(flags) | kCidFlagRequired;
    store_u32(o.bytes.data() + kCidFlagsOff, f, ByteOrder::kBig);
    store_u32(o.bytes.data() + kCidReservedOff, 0, ByteOrder::kBig);
    int rc = o.add_text(ps->name);
    if (rc) return rc;
    if (f & kCidFlagPrivset) {
      if (!ps->name2) {
        if (!o.grow(2)) return fail(kNoMemory, kMsgAllocFailed, kWrap, static_cast<int>(o.bytes.size() + 2));
      } else {
        if ((rc = o.add_text(ps->name2))) return rc;
        std::int32_t count = ps->group_count < 0 ? 0 : ps->group_count;
        if (count && !ps->groups) return fail(kBadBuffer, kMsgBadBuffer);
        std::size_t at = o.bytes.size();
        if (!o.grow(4)) return fail(kNoMemory, kMsgAllocFailed, kWrap, static_cast<int>(at + 4));
        store_u32(o.bytes.data() + at, static_cast<std::uint32_t>(count), ByteOrder::kBig);
        for (std::int32_t i = 0; i < count; ++i) {
          const char* g = static_cast<const char*>(ps->groups[i].value);
          if (!g) return fail(kBadBuffer, kMsgBadBuffer);
          if ((rc = o.add_text(g))) return rc;
        }
      }
    }
  }
  int rc = give(o, out);
  if (rc == 0)
    sec__trace_fmt(SEC_TRACE_INFO, 2, "cid wrapped: code 0x%08x version %d length %d", code, version, out->length);
  return rc;
}

int sec__unwrap_cid_buff(const sec_buffer_s* in, int* code, int* version, std::uint64_t* nodeid, int* flags,
                         sec_privset_info_s* ps) {
  if (code) *code = 0;
  if (version) *version = 0;
  if (nodeid) *nodeid = 0;
  if (flags) *flags = 0;
  if (ps) std::memset(ps, 0, sizeof *ps);
  if (!in || !in->value || in->length < static_cast<std::int32_t>(kCidUnauthSize) || !ps)
    return fail(kBadBuffer, kMsgBadBuffer);
  In r{static_cast<const std::uint8_t*>(in->value), static_cast<std::size_t>(in->length), 0};
  if (r.p[0] != kTypeCid) return fail(kBadBuffer, kMsgBadBuffer);
  if (version) *version = r.p[1];
  if (nodeid) *nodeid = load_u64(r.p + kCidNodeOff, ByteOrder::kBig);
  std::uint32_t c = load_u32(r.p + kCidCodeOff, ByteOrder::kBig);
  if (code) *code = static_cast<int>(c);
  if (c == 0) {
    sec__trace_fmt(SEC_TRACE_INFO, 2, "cid unwrapped: code 0 version %d", r.p[1]);
    return 0;
  }
  if (r.n < kCidNameOff) return fail(kBadBuffer, kMsgBadBuffer);
  std::uint32_t f = load_u32(r.p + kCidFlagsOff, ByteOrder::kBig);
  if (!(f & kCidFlagRequired)) return fail(kBadBuffer, kMsgBadBuffer);
  if (flags) *flags = static_cast<int>(f);
  r.at = kCidNameOff;
  int rc = r.text(2, &ps->name, nullptr);
  if (rc == 0 && (f & kCidFlagPrivset)) {
    std::uint16_t len2 = 0;
    rc = r.text(0, &ps->name2, &len2);
    if (rc == 0 && len2 != 0) {
      if (!r.take(4)) {
        rc = fail(kBadBuffer, kMsgBadBuffer);
      } else {
        std::uint32_t count = load_u32(r.p + r.at, ByteOrder::kBig);
        r.at += 4;
        // Each group takes at least 3 bytes: a count beyond what is left is malformed.
        if (count > (r.n - r.at) / 3) {
          rc = fail(kBadBuffer, kMsgBadBuffer);
        } else if (count > 0) {
          ps->groups = static_cast<sec_buffer_s*>(std::calloc(count, sizeof(sec_buffer_s)));
          if (!ps->groups) {
            rc = fail(kNoMemory, kMsgAllocFailed, kUnwrap, static_cast<int>(count * sizeof(sec_buffer_s)));
          } else {
            ps->group_count = static_cast<std::int32_t>(count);
            for (std::uint32_t i = 0; i < count && rc == 0; ++i) {
              char* g = nullptr;
              rc = r.text(1, &g, nullptr);
              if (rc == 0) {
                ps->groups[i].value = g;
                ps->groups[i].length = static_cast<std::int32_t>(std::strlen(g) + 1);
              }
            }
          }
        }
      }
    }
  }
  if (rc)
    sec__free_privset_info(ps);
  else
    sec__trace_fmt(SEC_TRACE_INFO, 2, "cid unwrapped: code 0x%08x version %d flags 0x%08x groups %d", c, r.p[1], f,
                   ps->group_count);
  return rc;
}
