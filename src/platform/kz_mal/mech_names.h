// Translation between mechanism mnemonics and codes (the pseudo-mechanism
// "none" has code 0) through the slots in use, and the environment entry
// texts that name a process's mechanisms. The caller holds SEC_STATE's mutex
// for the translations.
#pragma once

#include <cstddef>

#include "hostauth/common/sec_buffer.h"

namespace mal {
inline constexpr std::size_t kMaxMnemonic = 16;
}

// The white-space separated mnemonics of text as a new mechanism list buffer
// (0x81) in *buf, each code once, in order. An unknown mnemonic gives 8 when
// strict is not null, else it is passed over; a word of more than 16
// characters gives 8. An empty text gives 0, count 0 and no buffer.
int sec__translate_mech_mnemonics(const void* strict, const char* text, sec_buffer_s* buf, int* count);

// The mnemonics of the first count codes of a mechanism list, blank separated,
// into text (size bytes, always terminated); codes without a slot are passed
// over. 0; 7 when the buffer is not a list of that many codes; 21 when text is
// too small.
int sec__translate_mech_codes(const sec_buffer_s* buf, int count, char* text, std::size_t size);

// 1 when one of the words of text is exactly "none", else 0 (0 also when a
// word of more than 16 characters comes first; message 66 is recorded).
int sec__contains_mech_none(const char* text);

// "KZ_SEC_IMP_MECHS=<value>" in a static buffer (out null for an empty name).
// 21 for a name over 64 or a value over 256 characters.
int sec__create_varval(const char* name, const char* value, char** out);
// "<name>=" in a static buffer (out null for an empty name); 21 for a name
// over 64 characters (the text is still written, cut).
int sec__create_empty_varval(const char* name, char** out);
