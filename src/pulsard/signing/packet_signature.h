// Signing a daemon packet with one typed key and checking it, over the bytes as
// they stand on the wire (forms in signed_packet_format.h).
//
// Pure functions: no state, no messages (the caller reports), any thread. A
// packet's byte order is taken from the packet itself, so a packet written by
// a host of the other order is signed and checked in that order. Every length
// read from a packet is checked against what arrived before it is used; a
// failed check leaves the bytes untouched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kz_mss/mss_key.h"
#include "hb_common/util/byte_order.h"

// The signing information of a packet as it arrived.
struct SigningInfo {
  ByteOrder order = kHostOrder;      // the sender's
  std::int32_t key_version = 0;      // Treceive seconds
  std::int32_t length_word = 0;      // Treceive microseconds, as a number
  std::uint8_t short_signature[4]{};  // the same 4 bytes as they came (FELK)
  std::int32_t len = 0;              // body bytes the header declares
  std::uint32_t reserved = 0;        // the sender's build time (seconds)

  // Treceive is not {0, 0}.
  bool is_signed() const { return key_version != 0 || length_word != 0; }
  // The body signature length outside FELK, when length_word is a usable one:
  // 1..1024 and within the body; else 0.
  std::int32_t body_signature_length() const;
};

// Reads the signing information of the n bytes at bytes. False, out untouched,
// when fewer than a header arrived, len is negative or beyond the largest body,
// or fewer body bytes arrived than len declares.
bool read_signing_info(const std::uint8_t* bytes, std::size_t n, SigningInfo& out);

enum class SignOutcome {
  kSigned,
  kMalformed,       // the bytes are no packet (see read_signing_info)
  kNoRoom,          // the signature does not fit within the capacity
  kLibraryFailure,  // the library refused to sign; code holds its result
  kBadSignature,    // the library gave a signature outside 1..1024 bytes
};

struct SignResult {
  SignOutcome outcome = SignOutcome::kMalformed;
  std::size_t length = 0;  // the packet's new length (kSigned)
  int code = 0;            // the library's result (kLibraryFailure)
};

// Signs the packet of n bytes in place with key, within capacity bytes. A body
// signature recorded by an earlier signing is replaced, not shifted again, so
// signing a stored packet twice gives the same layout. felk selects the short
// form. On any outcome but kSigned the bytes are as they were.
SignResult sign_packet(sec_key_s& key, bool felk, std::uint8_t* bytes, std::size_t n, std::size_t capacity);

// Rewrites a signed packet into its unsigned form: outside FELK the body
// signature is removed (body moved back, len reduced); Treceive := {0, 0}.
// Returns the new length; 0, bytes untouched, when the packet is malformed or,
// outside FELK, carries no usable signature length.
std::size_t make_unsigned(std::uint8_t* bytes, std::size_t n, bool felk);

enum class VerifyOutcome {
  kValid,
  kMalformed,       // the bytes are no packet
  kBadLength,       // outside FELK: signature length outside 1..1024 or above len
  kMismatch,        // the signature is not key's
  kLibraryFailure,  // the library could not check; code holds its result
};

struct VerifyResult {
  VerifyOutcome outcome = VerifyOutcome::kMalformed;
  std::size_t length = 0;  // kValid: the packet's length in its unsigned form
  int code = 0;            // kLibraryFailure: the library's result
};

// Checks the packet of n bytes against key. On kValid the bytes are rewritten
// into the unsigned form (as make_unsigned) and length gives its size; on any
// other outcome they are untouched.
VerifyResult verify_packet(sec_key_s& key, bool felk, std::uint8_t* bytes, std::size_t n);
