// The typed buffers of the security library: method lists (0x81) and tokens
// (0x82), and the helpers that hand bytes to callers in sec_buffer_s.
//
//   method list  u8 0x81, u8 version 1, then u32 mechanism codes (big-endian)
//   token        u8 0x82, u8 version 1, u32 mechanism code (big-endian), data
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/kz_sec/kz_sec.h"

namespace kzsec {

inline constexpr std::uint8_t kTypeMethodList = 0x81;
inline constexpr std::uint8_t kTypeToken = 0x82;
inline constexpr std::uint8_t kBufferVersion = 1;
inline constexpr std::size_t kTokenHeadSize = 6;
inline constexpr std::size_t kMaxMethods = 8;
inline constexpr std::size_t kMaxTokenSize = 65536;

using Bytes = std::vector<std::uint8_t>;

Bytes encode_method_list(const std::vector<std::uint32_t>& mechs);
// The codes of a method list; nullopt when it is not one (or holds more than
// kMaxMethods codes).
std::optional<std::vector<std::uint32_t>> decode_method_list(const sec_buffer_s* buf);

struct Token {
  std::uint32_t mechanism = 0;
  Bytes data;
};
Bytes encode_token(const Token& t);
std::optional<Token> decode_token(const sec_buffer_s* buf);

// Copies bytes into a new malloc'ed buffer for the caller. SEC_E_NOMEM on failure.
int give_buffer(const Bytes& bytes, sec_buffer_s* out);
// A new malloc'ed copy of a text, or null.
char* give_text(const char* s);

// Records the calling thread's error (kzseclib.cat, set 1) and returns code.
int fail(int code, const char* function, const char* text);

}  // namespace kzsec
