/*
 * Signs, checks and strips packets in place. Each of these operations starts with
 * read_signing_info, which holds len to the bytes that arrived; the offset arithmetic that follows
 * rests on its success. Outside FELK the signature stands between header and body and covers the
 * signed header and the body, with len counted as if no signature were there. Under FELK four
 * bytes in the header cover the signed header alone. Signing and verifying must build the same
 * input bytes, and both write to the packet only after their last check.
 */
#include "pulsard/signing/packet_signature.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kz_mss/signature.h"
#include "pulsard/protocol/packet.h"
#include "pulsard/protocol/packet_codec.h"
#include "pulsard/signing/signed_packet_format.h"

namespace {

void put_i32(std::uint8_t* p, std::int32_t v, ByteOrder o) { store_u32(p, static_cast<std::uint32_t>(v), o); }

std::int32_t get_i32(const std::uint8_t* p, ByteOrder o) { return static_cast<std::int32_t>(load_u32(p, o)); }

// Compares without an early exit, so the time taken says nothing about where
// the bytes first differ.
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  unsigned diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<unsigned>(a[i] ^ b[i]);
  return diff == 0;
}

struct Signature {
  sec_buffer_s buf{0, nullptr};
  int rc = 0;
  // buf starts out null, so this is harmless when the library has not filled it.
  ~Signature() { std::free(buf.value); }
};

// Signs size bytes at data; the signature is released with the object.
void sign_bytes(sec_key_s& key, const std::uint8_t* data, std::size_t size, Signature& out) {
  sec_buffer_s in{static_cast<kz_int32_t>(size), const_cast<std::uint8_t*>(data)};
  out.rc = sec_sign_message(&key, &in, &out.buf);
}

// Removes a body signature of s bytes and records the packet as unsigned.
std::size_t strip_body_signature(std::uint8_t* bytes, const SigningInfo& info, std::int32_t s) {
  // With len 180 and s 80, the 100 body bytes move down to the end of the header and len becomes
  // 100. The two ranges can overlap, hence memmove. Clearing 8 bytes zeroes both the key version
  // and the length word, the two values is_signed tests.
  const std::size_t body = static_cast<std::size_t>(info.len - s);
  std::memmove(bytes + PACKET_HEADER_SIZE, bytes + PACKET_HEADER_SIZE + s, body);
  put_i32(bytes + kPacketLenOffset, info.len - s, info.order);
  std::memset(bytes + kSigInfoVersionOffset, 0, 8);
  return PACKET_HEADER_SIZE + body;
}

}  // namespace

std::int32_t SigningInfo::body_signature_length() const {
  // Holding the length to len as well keeps len - s from going negative in the callers. 0 means
  // that there is no usable length.
  if (length_word < kMinBodySignature || length_word > kMaxBodySignature || length_word > len) return 0;
  return length_word;
}

bool read_signing_info(const std::uint8_t* bytes, std::size_t n, SigningInfo& out) {
  if (bytes == nullptr || n < PACKET_HEADER_SIZE) return false;
  SigningInfo info;
  info.order = packet_byte_order(bytes, n);
  info.key_version = get_i32(bytes + kSigInfoVersionOffset, info.order);
  info.length_word = get_i32(bytes + kSigInfoLengthOffset, info.order);
  std::memcpy(info.short_signature, bytes + kSigInfoLengthOffset, kShortSignatureBytes);
  info.len = get_i32(bytes + kPacketLenOffset, info.order);
  info.reserved = load_u32(bytes + kPacketReservedOffset, info.order);
  // A negative len has to be refused before the cast would turn it into a huge size. n is at least
  // a header here, so the subtraction below cannot wrap; bytes beyond len are tolerated.
  if (info.len < 0 || static_cast<std::size_t>(info.len) > PACKET_MAX_BODY) return false;
  if (n - PACKET_HEADER_SIZE < static_cast<std::size_t>(info.len)) return false;
  out = info;
  return true;
}

SignResult sign_packet(sec_key_s& key, bool felk, std::uint8_t* bytes, std::size_t n, std::size_t capacity) {
  SignResult r;
  SigningInfo info;
  if (!read_signing_info(bytes, n, info)) return r;
  // A body signature from an earlier signing is not part of the body.
  const std::int32_t old_s = felk || !info.is_signed() ? 0 : info.body_signature_length();
  const std::size_t body = static_cast<std::size_t>(info.len - old_s);
  const std::uint8_t* body_at = bytes + PACKET_HEADER_SIZE + old_s;

  std::vector<std::uint8_t> data(kSignedHeaderSize + (felk ? 0 : body));
  std::memcpy(data.data(), bytes + kSignedHeaderOffset, kSignedHeaderSize);
  // The signed copy states len without a signature, just as verify_packet rebuilds it. The
  // packet's own len stays as it is until signing has succeeded.
  put_i32(data.data() + (kPacketLenOffset - kSignedHeaderOffset), static_cast<std::int32_t>(body), info.order);
  if (!felk && body > 0) std::memcpy(data.data() + kSignedHeaderSize, body_at, body);

  Signature sig;
  sign_bytes(key, data.data(), data.size(), sig);
  if (sig.rc != 0) {
    r.outcome = SignOutcome::kLibraryFailure;
    r.code = sig.rc;
    return r;
  }
  const std::int32_t s = sig.buf.length;
  if (sig.buf.value == nullptr || s < kMinBodySignature || s > kMaxBodySignature ||
      (felk && static_cast<std::size_t>(s) < kShortSignatureBytes)) {
    r.outcome = SignOutcome::kBadSignature;
    return r;
  }
  const auto* sig_bytes = static_cast<const std::uint8_t*>(sig.buf.value);

  if (felk) {
    // The short form only replaces words of the header, so the packet keeps its length and
    // capacity plays no part.
    put_i32(bytes + kSigInfoVersionOffset, key.version, info.order);
    std::memcpy(bytes + kSigInfoLengthOffset, sig_bytes, kShortSignatureBytes);
    r.outcome = SignOutcome::kSigned;
    r.length = PACKET_HEADER_SIZE + static_cast<std::size_t>(info.len);
    return r;
  }
  // The room can be checked only now, when s is known; the packet has not been written to yet.
  const std::size_t total = PACKET_HEADER_SIZE + static_cast<std::size_t>(s) + body;
  if (total > capacity || body + static_cast<std::size_t>(s) > PACKET_MAX_BODY) {
    r.outcome = SignOutcome::kNoRoom;
    return r;
  }
  // Example of signing again: len 180 with an old signature of 80 gives a body of 100. A new
  // signature of 96 moves the body from 80 to 96 bytes behind the header, and len becomes 196. The
  // body must move before the longer signature is copied in, or its start would be overwritten.
  if (s != old_s) std::memmove(bytes + PACKET_HEADER_SIZE + s, body_at, body);
  std::memcpy(bytes + PACKET_HEADER_SIZE, sig_bytes, static_cast<std::size_t>(s));
  put_i32(bytes + kSigInfoVersionOffset, key.version, info.order);
  put_i32(bytes + kSigInfoLengthOffset, s, info.order);
  put_i32(bytes + kPacketLenOffset, static_cast<std::int32_t>(body) + s, info.order);
  r.outcome = SignOutcome::kSigned;
  r.length = total;
  return r;
}

std::size_t make_unsigned(std::uint8_t* bytes, std::size_t n, bool felk) {
  SigningInfo info;
  if (!read_signing_info(bytes, n, info)) return 0;
  // Under FELK nothing was inserted before the body, so clearing the header words is enough.
  if (felk) {
    std::memset(bytes + kSigInfoVersionOffset, 0, 8);
    return PACKET_HEADER_SIZE + static_cast<std::size_t>(info.len);
  }
  const std::int32_t s = info.body_signature_length();
  if (s == 0) return 0;
  return strip_body_signature(bytes, info, s);
}

VerifyResult verify_packet(sec_key_s& key, bool felk, std::uint8_t* bytes, std::size_t n) {
  VerifyResult r;
  SigningInfo info;
  if (!read_signing_info(bytes, n, info)) return r;

  if (felk) {
    // The short form is checked by signing the header again with the same key and comparing the
    // first four bytes.
    Signature sig;
    sign_bytes(key, bytes + kSignedHeaderOffset, kSignedHeaderSize, sig);
    if (sig.rc != 0) {
      r.outcome = VerifyOutcome::kLibraryFailure;
      r.code = sig.rc;
      return r;
    }
    if (sig.buf.value == nullptr || static_cast<std::size_t>(sig.buf.length) < kShortSignatureBytes ||
        !same_bytes(static_cast<const std::uint8_t*>(sig.buf.value), info.short_signature, kShortSignatureBytes)) {
      r.outcome = VerifyOutcome::kMismatch;
      return r;
    }
    std::memset(bytes + kSigInfoVersionOffset, 0, 8);
    r.outcome = VerifyOutcome::kValid;
    r.length = PACKET_HEADER_SIZE + static_cast<std::size_t>(info.len);
    return r;
  }

  const std::int32_t s = info.body_signature_length();
  if (s == 0) {
    r.outcome = VerifyOutcome::kBadLength;
    return r;
  }
  const std::size_t body = static_cast<std::size_t>(info.len - s);
  std::vector<std::uint8_t> data(kSignedHeaderSize + body);
  std::memcpy(data.data(), bytes + kSignedHeaderOffset, kSignedHeaderSize);
  put_i32(data.data() + (kPacketLenOffset - kSignedHeaderOffset), static_cast<std::int32_t>(body), info.order);
  if (body > 0) std::memcpy(data.data() + kSignedHeaderSize, bytes + PACKET_HEADER_SIZE + s, body);
  sec_buffer_s in{static_cast<kz_int32_t>(data.size()), data.data()};
  // sig points into the packet itself, so the signature may be stripped only after the library has
  // checked it.
  sec_buffer_s sig{s, bytes + PACKET_HEADER_SIZE};
  const int rc = sec_verify_message(&key, &in, &sig);
  // Result 34 is a verdict against the signature; other nonzero results mean that the library
  // could not reach one.
  if (rc == 34) {
    r.outcome = VerifyOutcome::kMismatch;
    return r;
  }
  if (rc != 0) {
    r.outcome = VerifyOutcome::kLibraryFailure;
    r.code = rc;
    return r;
  }
  r.outcome = VerifyOutcome::kValid;
  r.length = strip_body_signature(bytes, info, s);
  return r;
}
