#include "platform/kz_mal/mal_buffers.h"

#include <cstdlib>
#include <cstring>

#include "platform/kz_mal/mal_buffer_format.h"
#include "platform/kz_mal/mal_codes.h"
#include "platform/kz_mal/mal_trace.h"
#include "proto/wire/byte_order.h"

using namespace mal;

namespace {

void clear(sec_buffer_s* b) {
  if (!b) return;
  b->length = 0;
  b->value = nullptr;
}

// The length of an optional data buffer: 0 for none, -1 when it is not usable.
long data_length(const sec_buffer_s* data) {
  if (!data || data->length == 0) return 0;
  if (data->length < 0 || !data->value) return -1;
  return data->length;
}

// A new buffer of n bytes in *out; 6 with message 4 when memory runs out.
int alloc(std::size_t n, sec_buffer_s* out, const char* func, bool msg35) {
  void* p = n ? std::calloc(1, n) : nullptr;
  if (n && !p) {
    clear(out);
    return msg35 ? fail(kNoMemory, kMsgAllocFailed, func, static_cast<int>(n)) : fail(kNoMemory, kMsgNoMemory);
  }
  out->value = p;
  out->length = static_cast<std::int32_t>(n);
  return 0;
}

// Copies in[from, length) into data (empty when nothing is left).
int copy_rest(const sec_buffer_s* in, std::size_t from, sec_buffer_s* data, const char* func, bool msg35) {
  clear(data);
  std::size_t n = static_cast<std::size_t>(in->length);
  if (from >= n) return 0;
  int rc = alloc(n - from, data, func, msg35);
  if (rc) return rc;
  std::memcpy(data->value, static_cast<const std::uint8_t*>(in->value) + from, n - from);
  return 0;
}

bool usable(const sec_buffer_s* in, std::size_t min) {
  return in && in->value && in->length >= 0 && static_cast<std::size_t>(in->length) >= min;
}

}  // namespace

std::uint64_t ntohl64(std::uint64_t v) {
  std::uint8_t b[8];
  std::memcpy(b, &v, 8);
  return load_u64(b, ByteOrder::kBig);
}

std::uint64_t htonl64(std::uint64_t v) {
  std::uint8_t b[8];
  store_u64(b, v, ByteOrder::kBig);
  std::uint64_t out;
  std::memcpy(&out, b, 8);
  return out;
}

int sec__wrap_mech_ccdb(const sec_buffer_s* data, int code, int version, int x1, int x2, sec_buffer_s* out) {
  if (!out) return fail(kBadBuffer, kMsgBadBuffer);
  clear(out);
  long dlen = data_length(data);
  if (dlen < 0) return fail(kBadBuffer, kMsgBadBuffer);
  std::size_t head = version == 2 ? kHeadTvms : kHeadTvm;
  int rc = alloc(head + static_cast<std::size_t>(dlen), out, "sec__wrap_mech_ccdb", false);
  if (rc) return rc;
  auto* p = static_cast<std::uint8_t*>(out->value);
  p[0] = kTypeCcdb;
  p[1] = static_cast<std::uint8_t>(version);
  store_u32(p + 2, static_cast<std::uint32_t>(code), ByteOrder::kBig);
  if (version == 2) {
    p[6] = static_cast<std::uint8_t>(x1);
    p[7] = static_cast<std::uint8_t>(x2);
  }
  if (dlen) std::memcpy(p + head, data->value, static_cast<std::size_t>(dlen));
  sec__trace_fmt(SEC_TRACE_INFO, 2, "ccdb wrapped: code 0x%08x version %d length %d", code, version, out->length);
  return 0;
}

int sec__unwrap_mech_ccdb(const sec_buffer_s* in, int* code, int* version, char* x1, char* x2, sec_buffer_s* data) {
  if (code) *code = 0;
  if (version) *version = 0;
  if (x1) *x1 = 0;
  if (x2) *x2 = 0;
  clear(data);
  if (!in || !data || !usable(in, kHeadTvm)) return fail(kBadBuffer, kMsgBadBuffer);
  const auto* p = static_cast<const std::uint8_t*>(in->value);
  if (p[0] != kTypeCcdb) return fail(kBadBuffer, kMsgBadBuffer);
  if (p[1] > 2) return fail(kBadVersion, kMsgBadVersion);
  std::size_t head = p[1] == 2 ? kHeadTvms : kHeadTvm;
  if (static_cast<std::size_t>(in->length) < head) return fail(kBadBuffer, kMsgBadBuffer);
  if (code) *code = static_cast<int>(load_u32(p + 2, ByteOrder::kBig));
  if (version) *version = p[1];
  if (p[1] == 2) {
    if (x1) *x1 = static_cast<char>(p[6]);
    if (x2) *x2 = static_cast<char>(p[7]);
  }
  int rc = copy_rest(in, head, data, "sec__unwrap_mech_ccdb", false);
  if (rc == 0)
    sec__trace_fmt(SEC_TRACE_INFO, 2, "ccdb unwrapped: code 0x%08x version %d data length %d",
                   load_u32(p + 2, ByteOrder::kBig), p[1], data->length);
  return rc;
}

int sec__wrap_seal_buff(const sec_buffer_s* data, int code, int value, sec_buffer_s* out) {
  if (!out) return fail(kBadBuffer, kMsgBadBuffer);
  clear(out);
  long dlen = data_length(data);
  if (dlen < 0) return fail(kBadBuffer, kMsgBadBuffer);
  int rc = alloc(kHeadTvm + static_cast<std::size_t>(dlen), out, "sec__wrap_seal_buff", false);
  if (rc) return rc;
  auto* p = static_cast<std::uint8_t*>(out->value);
  p[0] = kTypeSeal;
  p[1] = static_cast<std::uint8_t>(value);
  store_u32(p + 2, static_cast<std::uint32_t>(code), ByteOrder::kBig);
  if (dlen) std::memcpy(p + kHeadTvm, data->value, static_cast<std::size_t>(dlen));
  sec__trace_fmt(SEC_TRACE_INFO, 2, "sealed data wrapped: code 0x%08x value %d length %d", code, value, out->length);
  return 0;
}

int sec__unwrap_seal_buff(const sec_buffer_s* in, int* code, int* value, sec_buffer_s* data) {
  if (code) *code = 0;
  if (value) *value = 0;
  clear(data);
  if (!data || !usable(in, kHeadTvm)) return fail(kBadBuffer, kMsgBadBuffer);
  const auto* p = static_cast<const std::uint8_t*>(in->value);
  if (p[0] != kTypeSeal) return fail(kBadBuffer, kMsgBadBuffer);
  if (value) *value = p[1];
  if (code) *code = static_cast<int>(load_u32(p + 2, ByteOrder::kBig));
  int rc = copy_rest(in, kHeadTvm, data, "sec__unwrap_seal_buff", true);
  if (rc == 0)
    sec__trace_fmt(SEC_TRACE_INFO, 2, "sealed data unwrapped: code 0x%08x value %d data length %d",
                   load_u32(p + 2, ByteOrder::kBig), p[1], data->length);
  return rc;
}

void sec__free_buffer(sec_buffer_s* b) {
  if (!b) return;
  if (b->value && b->length > 0) explicit_bzero(b->value, static_cast<std::size_t>(b->length));
  std::free(b->value);
  clear(b);
}

int sec_release_buffer(sec_buffer_s* b) {
  if (sec__trace_level(SEC_TRACE_API) >= 8)
    sec__trace_fmt(SEC_TRACE_API, 8, "sec_release_buffer: entry, buffer %p, length %d, value %p",
                   static_cast<const void*>(b), b ? b->length : 0, b ? b->value : nullptr);
  else
    sec__trace_fmt(SEC_TRACE_API, 1, "sec_release_buffer: entry");
  if (b) sec__free_buffer(b);
  sec__trace_routine_end("sec_release_buffer", 0, nullptr);
  return 0;
}

void sec__free_privset_info(sec_privset_info_s* ps) {
  if (!ps) return;
  std::free(ps->name);
  std::free(ps->name2);
  if (ps->groups) {
    for (std::int32_t i = 0; i < ps->group_count; ++i) std::free(ps->groups[i].value);
    std::free(ps->groups);
  }
  ps->name = ps->name2 = nullptr;
  ps->groups = nullptr;
  ps->group_count = 0;
}
