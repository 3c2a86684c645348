/*
 * Encodes and decodes error details in two places: a standalone ced and the variable part of a
 * response record. encode_ced lays out descriptors, message and string arguments, and
 * ced_response_size tells the caller how much room place_ced_in_response needs. Offsets count from
 * byte 12 in a ced but from the record start in a response, so placing one means rebasing its
 * message and string offsets. Both decoders share load_arg and text_at, and differ in the base and
 * limit they pass.
 */
#include "proto/tav_client/error_detail.h"

#include <cstring>

#include "proto/tav_client/response_records.h"

namespace tavp {

namespace {

// The NUL-terminated text at off within [base, base + size), or false.
bool text_at(const std::uint8_t* base, std::size_t size, std::uint64_t off, std::string& out) {
  // Testing off first keeps size - off from wrapping, and the search stops at the end of the
  // range, so an unterminated text gives false instead of reading on.
  if (off >= size) return false;
  const void* nul = std::memchr(base + off, 0, size - off);
  if (!nul) return false;
  out.assign(reinterpret_cast<const char*>(base + off), static_cast<const std::uint8_t*>(nul) - (base + off));
  return true;
}

// A descriptor is 16 bytes: the kind, a zero word, then eight bytes that depend on the kind.
// Strings and 32-bit numbers use only the first four of those and zero the rest; other kinds are
// stored as one 64-bit number.
void store_arg(std::uint8_t* p, const ErrorArg& a, std::uint32_t string_off, ByteOrder o) {
  store_u32(p, a.kind, o);
  store_u32(p + 4, 0, o);
  if (a.kind == kArgString) {
    store_u32(p + 8, string_off, o);
    store_u32(p + 12, 0, o);
  } else if (a.kind == kArgInt32) {
    // Only the low half is kept: a value of 0xFFFFFFFFFFFFFFFF is stored as 0xFFFFFFFF and
    // load_arg returns it zero-extended, not as a negative number.
    store_u32(p + 8, static_cast<std::uint32_t>(a.value), o);
    store_u32(p + 12, 0, o);
  } else {
    store_u64(p + 8, a.value, o);
  }
}

// For a string only the offset is handed back. The caller fetches the text, since it alone knows
// the base and the limit the offset counts against.
void load_arg(const std::uint8_t* p, ByteOrder o, ErrorArg& a, std::uint32_t& string_off) {
  a.kind = load_u32(p, o);
  string_off = 0;
  if (a.kind == kArgString)
    string_off = load_u32(p + 8, o);
  else if (a.kind == kArgInt32)
    a.value = load_u32(p + 8, o);
  else
    a.value = load_u64(p + 8, o);
}

}  // namespace

std::vector<std::uint8_t> encode_ced(const ErrorDetail& d, ByteOrder o) {
  std::size_t nargs = d.args.size() < kCedMaxArgs ? d.args.size() : kCedMaxArgs;
  // The + 1 here and in the loop below is each text's terminator. The buffer starts zeroed, so the
  // copies never write one. Message "abc" with one string argument "xy" gives 16 + 4 + 3 = 23
  // bytes of body, the message at 16 and the argument at 20.
  std::size_t body = nargs * kErrArgSize + d.message.size() + 1;
  for (std::size_t i = 0; i < nargs; ++i)
    if (d.args[i].kind == kArgString) body += d.args[i].text.size() + 1;
  std::vector<std::uint8_t> out(kCedHeadSize + body, 0);
  std::uint32_t msg_off = static_cast<std::uint32_t>(nargs * kErrArgSize);
  store_u32(out.data(), static_cast<std::uint32_t>(body), o);
  store_u32(out.data() + 4, msg_off, o);
  store_u32(out.data() + 8, static_cast<std::uint32_t>(nargs), o);
  std::size_t pos = kCedHeadSize + msg_off;
  std::memcpy(out.data() + pos, d.message.data(), d.message.size());
  pos += d.message.size() + 1;
  for (std::size_t i = 0; i < nargs; ++i) {
    std::uint32_t soff = 0;
    if (d.args[i].kind == kArgString) {
      soff = static_cast<std::uint32_t>(pos - kCedHeadSize);
      std::memcpy(out.data() + pos, d.args[i].text.data(), d.args[i].text.size());
      pos += d.args[i].text.size() + 1;
    }
    store_arg(out.data() + kCedHeadSize + i * kErrArgSize, d.args[i], soff, o);
  }
  return out;
}

bool decode_ced(const void* ced, std::size_t size, ByteOrder o, ErrorDetail& d) {
  d = ErrorDetail{};
  if (size < kCedHeadSize) return false;
  const auto* b = static_cast<const std::uint8_t*>(ced);
  std::uint64_t body = load_u32(b, o);
  // Comparing against size less the head avoids adding to an untrusted length. From here on the
  // body length, not size, limits the offsets.
  if (body > size - kCedHeadSize) return false;
  const std::uint8_t* v = b + kCedHeadSize;
  std::uint32_t nargs = load_u32(b + 8, o);
  if (nargs > kCedMaxArgs || std::uint64_t{nargs} * kErrArgSize > body) return false;
  if (!text_at(v, body, load_u32(b + 4, o), d.message)) return false;
  d.args.resize(nargs);
  for (std::uint32_t i = 0; i < nargs; ++i) {
    std::uint32_t soff;
    load_arg(v + i * kErrArgSize, o, d.args[i], soff);
    if (d.args[i].kind == kArgString && !text_at(v, body, soff, d.args[i].text)) return false;
  }
  return true;
}

std::size_t ced_response_size(const std::vector<std::uint8_t>& ced, ByteOrder o) {
  if (ced.size() < kCedHeadSize) return 0;
  // Rounding keeps what follows in the response on an 8-byte boundary: a 23-byte body takes 24.
  return round8(load_u32(ced.data(), o));
}

void place_ced_in_response(const std::vector<std::uint8_t>& ced, std::uint8_t* rsp, std::size_t at, ByteOrder o) {
  std::uint32_t body = load_u32(ced.data(), o);
  std::uint32_t nargs = load_u32(ced.data() + 8, o);
  std::memcpy(rsp + at, ced.data() + kCedHeadSize, body);
  // Each offset grows by `at`. With the variable part at 64, a message offset of 16 becomes 80 and
  // a string offset of 20 becomes 84.
  store_u32(rsp + kOffRspMsgOff, static_cast<std::uint32_t>(at + load_u32(ced.data() + 4, o)), o);
  store_u32(rsp + kOffRspArgsOff, nargs ? static_cast<std::uint32_t>(at) : 0xFFFFFFFFu, o);
  store_u32(rsp + kOffRspNargs, nargs, o);
  for (std::uint32_t i = 0; i < nargs; ++i) {
    std::uint8_t* a = rsp + at + i * kErrArgSize;
    if (load_u32(a, o) == kArgString) store_u32(a + 8, static_cast<std::uint32_t>(at + load_u32(a + 8, o)), o);
  }
}

bool decode_response_detail(const void* rsp, std::size_t size, ByteOrder o, ErrorDetail& d) {
  d = ErrorDetail{};
  if (size < kRspCommonSize) return false;
  const auto* b = static_cast<const std::uint8_t*>(rsp);
  std::uint32_t msg_off = load_u32(b + kOffRspMsgOff, o);
  // An absent message is no error; the text just stays empty. After a false return, d may hold the
  // parts read before the failure.
  if (msg_off != 0xFFFFFFFFu && !text_at(b, size, msg_off, d.message)) return false;
  std::uint32_t nargs = load_u32(b + kOffRspNargs, o);
  if (nargs == 0) return true;
  std::uint64_t args_off = load_u32(b + kOffRspArgsOff, o);
  if (nargs > kCedMaxArgs || args_off > size || std::uint64_t{nargs} * kErrArgSize > size - args_off) return false;
  d.args.resize(nargs);
  for (std::uint32_t i = 0; i < nargs; ++i) {
    std::uint32_t soff;
    load_arg(b + args_off + i * kErrArgSize, o, d.args[i], soff);
    if (d.args[i].kind == kArgString && !text_at(b, size, soff, d.args[i].text)) return false;
  }
  return true;
}

}  // namespace tavp
