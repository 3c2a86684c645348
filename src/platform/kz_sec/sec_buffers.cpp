/*
 * Translates method lists and tokens to and from their byte layouts, and passes results to C
 * callers as malloc'ed memory. The decoders check type, version and size before reading further
 * and answer nullopt for what does not fit, leaving the error code to their caller.
 */
#include "platform/kz_sec/sec_buffers.h"

#include <cstdlib>
#include <cstring>

#include "platform/kz_cu/cu_error.h"
#include "proto/wire/byte_order.h"

namespace kzsec {

Bytes encode_method_list(const std::vector<std::uint32_t>& mechs) {
  Bytes b{kTypeMethodList, kBufferVersion};
  for (std::uint32_t m : mechs) {
    b.resize(b.size() + 4);
    store_u32(b.data() + b.size() - 4, m, ByteOrder::kBig);
  }
  return b;
}

std::optional<std::vector<std::uint32_t>> decode_method_list(const sec_buffer_s* buf) {
  // Negative lengths are turned away here, before the cast to size_t would make them huge.
  if (!buf || !buf->value || buf->length < 2) return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(buf->value);
  std::size_t n = static_cast<std::size_t>(buf->length);
  // Ten bytes hold (10 - 2) / 4 = 2 codes; two bytes are a valid empty list, and 34 is the longest
  // accepted.
  if (p[0] != kTypeMethodList || p[1] != kBufferVersion || (n - 2) % 4 != 0 || (n - 2) / 4 > kMaxMethods)
    return std::nullopt;
  std::vector<std::uint32_t> codes;
  for (std::size_t off = 2; off < n; off += 4) codes.push_back(load_u32(p + off, ByteOrder::kBig));
  return codes;
}

Bytes encode_token(const Token& t) {
  Bytes b(kTokenHeadSize + t.data.size());
  b[0] = kTypeToken;
  b[1] = kBufferVersion;
  store_u32(b.data() + 2, t.mechanism, ByteOrder::kBig);
  if (!t.data.empty()) std::memcpy(b.data() + kTokenHeadSize, t.data.data(), t.data.size());
  return b;
}

std::optional<Token> decode_token(const sec_buffer_s* buf) {
  // The head size is cast to signed so that a negative length compares as too short.
  if (!buf || !buf->value || buf->length < static_cast<std::int32_t>(kTokenHeadSize) ||
      static_cast<std::size_t>(buf->length) > kMaxTokenSize)
    return std::nullopt;
  const auto* p = static_cast<const std::uint8_t*>(buf->value);
  if (p[0] != kTypeToken || p[1] != kBufferVersion) return std::nullopt;
  Token t;
  t.mechanism = load_u32(p + 2, ByteOrder::kBig);
  t.data.assign(p + kTokenHeadSize, p + buf->length);
  return t;
}

int give_buffer(const Bytes& bytes, sec_buffer_s* out) {
  // Cleared first, so a failed allocation or empty input leaves the caller an empty descriptor.
  out->length = 0;
  out->value = nullptr;
  if (bytes.empty()) return 0;
  void* p = std::malloc(bytes.size());
  if (!p) return fail(SEC_E_NOMEM, "give_buffer", "Memory is exhausted.");
  std::memcpy(p, bytes.data(), bytes.size());
  out->value = p;
  out->length = static_cast<std::int32_t>(bytes.size());
  return 0;
}

char* give_text(const char* s) {
  if (!s) return nullptr;
  std::size_t n = std::strlen(s) + 1;
  char* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

// The message number is 600 plus the code: SEC_E_REFUSED (12) is reported as 612.
int fail(int code, const char* function, const char* text) {
  return cu_set_error_1(code, nullptr, "kzseclib.cat", 1, 600 + code,
                        "2650-%1$03d The security function %2$s failed: %3$s", 600 + code, function, text);
}

}  // namespace kzsec

// sec_release_buffer is the mechanism layer's (platform/kz_mal/mal_buffers.h).
