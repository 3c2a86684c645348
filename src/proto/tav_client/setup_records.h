// Encoders and decoders of the session set-up records (command_records.h)
// and of their answers (response_records.h), and of whole groups.
//
// Encoders write the order they are given; decoders of command records read
// host order (the daemon converts a group before it reads it) and decoders of
// answers read the order they are given. Every decoder checks each offset and
// length against the record and fails rather than read outside it. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/tav_client/error_detail.h"
#include "proto/wire/byte_order.h"

namespace tavp {

using Bytes = std::vector<std::uint8_t>;

// The session information words (start session 0x10 and command 0x2e).
struct SessionInfo {
  std::uint32_t pid = 0;
  std::uint32_t start_time = 0;
  std::uint32_t word60 = 0, word64 = 0;
  std::string client_string;
  std::uint32_t word72 = 0, word76 = 0, word80 = 0, word84 = 0;
  std::uint32_t options = 0;
};

// ---- command records (client side)
// Start session: with `negotiate` only the flags are meaningful; otherwise the
// locale record, the method list (none: offset -1) and the session information.
Bytes encode_start_session(std::uint32_t id, bool negotiate, const Bytes& locale,
                           const std::optional<Bytes>& methods, const SessionInfo& si, ByteOrder o);
Bytes encode_version_negotiation(std::uint32_t id, const Bytes& locale, const std::vector<std::uint32_t>& versions,
                                 ByteOrder o);
Bytes encode_auth_methods(std::uint32_t id, const Bytes& methods, ByteOrder o);
Bytes encode_authenticate(std::uint32_t id, const std::optional<Bytes>& token, ByteOrder o);
Bytes encode_protection_check(std::uint32_t id, bool ask, ByteOrder o);
Bytes encode_session_info(std::uint32_t id, const SessionInfo& si, ByteOrder o);

// ---- command records (daemon side, host order)
// An (offset, length) pair of a record: absent when the offset is -1.
struct Blob {
  bool present = false;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};
// The pair at off_field/len_field; false when the pair points outside the record.
bool record_blob(const std::uint8_t* rec, std::size_t rlen, std::size_t off_field, std::size_t len_field, Blob& out);
// The session information words; false when the record is too short or the
// client string is outside it or has no terminator (at most 4095 bytes kept).
bool decode_session_info(const std::uint8_t* rec, std::size_t rlen, SessionInfo& si);
// The offered versions (low 16 bits of each word); false when the count runs
// past the record.
bool decode_version_list(const std::uint8_t* rec, std::size_t rlen, std::vector<std::uint16_t>& versions);

// ---- answers
struct SetupAnswer {
  std::uint32_t code = 0, id = 0, flags = 0, reserved = 0xFFFFFFFF, v10_word = 0, error = 0;
  std::uint32_t word56 = 0, word60 = 0;
  Bytes data;          // the data at 64 for start session, authenticate, methods
  ErrorDetail detail;  // error message and arguments, when the answer has them
  bool has_detail = false;
};
// The record (a multiple of 8 long) in order o; `ced` is an error detail record
// (error_detail.h) or empty. For start session, authenticate and methods
// word56/word60 are set from `data` (64 and its length, or none and 0).
Bytes encode_setup_answer(const SetupAnswer& a, const Bytes& ced, ByteOrder o);
bool decode_setup_answer(const std::uint8_t* rec, std::size_t rlen, ByteOrder o, SetupAnswer& a);

}  // namespace tavp
