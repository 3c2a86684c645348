/*
 * Turns mnemonic lists into buffers of codes and back by searching the slot table, and builds
 * environment texts in static buffers. The slot look-ups accept any slot in use, stale or not yet
 * loaded ones included. The buffer made by sec__translate_mech_mnemonics belongs to the caller,
 * while an environment text lasts only until the next call of the function that made it.
 */
#include "platform/kz_mal/mech_names.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_mal/mal_buffer_format.h"
#include "platform/kz_mal/mal_codes.h"
#include "platform/kz_mal/mal_trace.h"
#include "platform/kz_mal/mal_types.h"
#include "proto/wire/byte_order.h"

using namespace mal;

namespace {

// Blanks at the end give no empty word, because p > s fails there. The unsigned char casts keep
// bytes above 127 within the range isspace accepts.
std::vector<std::string> words(const char* text) {
  std::vector<std::string> out;
  const char* p = text;
  while (*p) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* s = p;
    while (*p && !std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p > s) out.emplace_back(s, p);
  }
  return out;
}

const sec_mpm_slot_s* slot_by_mnemonic(const std::string& m) {
  for (const sec_mpm_slot_s& s : SEC_STATE.slots)
    if (s.flags && s.mnemonic && m == s.mnemonic) return &s;
  return nullptr;
}

const sec_mpm_slot_s* slot_by_code(std::uint32_t code) {
  for (const sec_mpm_slot_s& s : SEC_STATE.slots)
    if (s.flags && s.code == code) return &s;
  return nullptr;
}

// The longest text is a prefix of 17 characters, a value of 256 and the NUL, 274 bytes.
char varval_buf[321];
// Room for 64 name characters, the '=' and the NUL.
char empty_varval_buf[66];

}  // namespace

int sec__translate_mech_mnemonics(const void* strict, const char* text, sec_buffer_s* buf, int* count) {
  buf->length = 0;
  buf->value = nullptr;
  *count = 0;
  if (!text || !*text) return 0;
  std::vector<std::uint32_t> codes;
  for (const std::string& w : words(text)) {
    // The length is tested before the look-up, so a long word fails even when unknown words are
    // passed over.
    if (w.size() > kMaxMnemonic) return fail(kBadMech, kMsgMnemonicLong, w.c_str());
    std::uint32_t code;
    if (w == "none") {
      code = 0;
    } else if (const sec_mpm_slot_s* s = slot_by_mnemonic(w)) {
      code = s->code;
    } else if (strict) {
      return fail(kBadMech, kMsgMnemonicUnknown, w.c_str());
    } else {
      continue;
    }
    bool seen = false;
    for (std::uint32_t c : codes) seen = seen || c == code;
    if (!seen) codes.push_back(code);
  }
  // codes may be empty here: a text of blanks, or of unknown words when strict is null, still
  // gives a buffer of kHeadTv bytes with count 0. "none none" stores a single code 0, so n is
  // kHeadTv + 4.
  std::size_t n = kHeadTv + 4 * codes.size();
  auto* p = static_cast<std::uint8_t*>(std::malloc(n));
  if (!p) return fail(kNoMemory, kMsgAllocFailed, "sec__translate_mech_mnemonics", static_cast<int>(n));
  p[0] = kTypeMechList;
  p[1] = 1;
  for (std::size_t i = 0; i < codes.size(); ++i) store_u32(p + kHeadTv + 4 * i, codes[i], ByteOrder::kBig);
  buf->value = p;
  buf->length = static_cast<std::int32_t>(n);
  *count = static_cast<int>(codes.size());
  sec__trace_fmt(SEC_TRACE_INFO, 2, "mechanisms \"%s\" translated: %d codes", text, *count);
  return 0;
}

int sec__translate_mech_codes(const sec_buffer_s* buf, int count, char* text, std::size_t size) {
  if (!text || size == 0) return fail(kConfig, kMsgConfig);
  text[0] = '\0';
  if (count <= 0) return 0;
  // The negative test must precede the cast, which would turn -1 into a huge size. A count of 3
  // needs at least kHeadTv + 12 bytes.
  if (!buf || !buf->value || buf->length < 0 ||
      static_cast<std::size_t>(buf->length) < kHeadTv + 4 * static_cast<std::size_t>(count))
    return fail(kBadBuffer, kMsgBadBuffer);
  const auto* p = static_cast<const std::uint8_t*>(buf->value);
  std::string out;
  for (int i = 0; i < count; ++i) {
    std::uint32_t code = load_u32(p + kHeadTv + 4 * static_cast<std::size_t>(i), ByteOrder::kBig);
    const char* m = nullptr;
    if (code == 0) {
      m = "none";
    } else if (const sec_mpm_slot_s* s = slot_by_code(code)) {
      m = s->mnemonic;
    }
    if (!m) continue;
    out += m;
    out += ' ';
  }
  if (!out.empty()) out.pop_back();
  // The NUL needs room too: "none" takes a size of 5. A text that does not fit is not cut; the
  // caller's stays empty.
  if (out.size() >= size) return fail(kConfig, kMsgConfig);
  std::memcpy(text, out.c_str(), out.size() + 1);
  sec__trace_fmt(SEC_TRACE_INFO, 2, "%d mechanism codes translated: \"%s\"", count, text);
  return 0;
}

int sec__contains_mech_none(const char* text) {
  if (!text) return 0;
  for (const std::string& w : words(text)) {
    if (w.size() > kMaxMnemonic) {
      // Called only to record the message; its code is dropped because the answer here is 0 or 1.
      fail(kBadMech, kMsgMnemonicLong, w.c_str());
      return 0;
    }
    if (w == "none") return 1;
  }
  return 0;
}

int sec__create_varval(const char* name, const char* value, char** out) {
  *out = nullptr;
  if (!name || !*name) return 0;
  if (std::strlen(name) > 64) return fail(kConfig, kMsgVarName, name);
  if (value && std::strlen(value) > 256) return fail(kConfig, kMsgVarValue, "KZ_SEC_IMP_MECHS");
  std::strcpy(varval_buf, "KZ_SEC_IMP_MECHS=");
  if (value) std::strcat(varval_buf, value);
  *out = varval_buf;
  return 0;
}

int sec__create_empty_varval(const char* name, char** out) {
  *out = nullptr;
  if (!name || !*name) return 0;
  std::size_t n = std::strlen(name);
  // A name of 70 characters keeps 64, with '=' at index 64 and the NUL at 65. *out is set even
  // then, so callers must check the result, not just the pointer.
  std::size_t keep = n > 64 ? 64 : n;
  std::memcpy(empty_varval_buf, name, keep);
  empty_varval_buf[keep] = '=';
  empty_varval_buf[keep + 1] = '\0';
  *out = empty_varval_buf;
  return n > 64 ? fail(kConfig, kMsgVarName, name) : 0;
}
