// Guards where a daemon packet carries its signature, for every key type, both
// signed forms (body signature; FELK's short form) and both byte orders: the
// exact bytes a peer sees, the check that takes them back to the unsigned
// packet, refusal of any changed byte, and hostile signature lengths handled
// without reading past what arrived.
#include <gtest/gtest.h>

#include "pulsard/signing/packet_signature.h"
#include "pulsard/signing/signed_packet_format.h"
#include "support.h"

using namespace signtest;

namespace {

// siglen is the full length of the signature this key type makes, which is also how far the body
// moves in the body signature form.
struct TypeCase {
  std::uint32_t type;
  const char* name;
  int siglen;
};

const TypeCase kTypes[] = {
    {SEC_C_KEYTYPE_DES_CBC, "des_cbc", 8},        {SEC_C_KEYTYPE_DES_MD5, "des_md5", 16},
    {SEC_C_KEYTYPE_3DES_MD5, "3des_md5", 16},     {SEC_C_KEYTYPE_AES256_MD5, "aes256_md5", 16},
    {SEC_C_KEYTYPE_RSA512_SHA, "rsa512_sha", 64}, {SEC_C_KEYTYPE_RSA1024_SHA, "rsa1024_sha", 128},
};

// A generated key of type with version 7.
struct Key {
  // A constructor cannot use ASSERT, so the result of the generation is kept in rc for the test to
  // check. The tests sign and verify with k alone; pub lasts only as long as the constructor.
  explicit Key(std::uint32_t type) {
    OwnedKey pub;
    rc = sec_generate_typed_key(type, &k.key, &pub.key);
    // Set after generation, which fills in the key. The tests look for this 7 in the first word of
    // a signed packet.
    k.key.version = 7;
  }
  int rc = -1;
  OwnedKey k;
};

// The library's own signature of data.
Bytes library_signature(sec_key_s& key, const Bytes& data) {
  // sec_buffer_s is given a writable pointer, so the const input is copied first.
  Bytes copy = data;
  sec_buffer_s in{static_cast<kz_int32_t>(copy.size()), copy.data()};
  // Starts with no buffer; sec_sign_message() supplies one, which is released with free() below.
  // If signing fails, out stays empty.
  sec_buffer_s sig{0, nullptr};
  Bytes out;
  if (sec_sign_message(&key, &in, &sig) == 0) {
    const auto* b = static_cast<const std::uint8_t*>(sig.value);
    out.assign(b, b + sig.length);
  }
  std::free(sig.value);
  return out;
}

// The range is not checked: from + n must not go past b.size().
Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

}  // namespace

TEST(PacketSignature, BodySignatureFormForEveryKeyTypeAndByteOrder) {
  const Bytes body = pattern(40, 3);
  for (const TypeCase& t : kTypes) {
    Key key(t.type);
    ASSERT_EQ(key.rc, 0) << t.name;
    // Both orders run on the same machine, so one of the two passes always has to swap the header
    // words.
    for (ByteOrder order : {kHostOrder, other_order(kHostOrder)}) {
      SCOPED_TRACE(std::string(t.name) + (order == kHostOrder ? " host order" : " other order"));
      Wire w = make_packet(GROUP_PROCLAIM, body, static_cast<std::uint32_t>(kNow), order);
      // Kept before sign_packet(), which rewrites the buffer in place; it serves both as signing
      // input and as the expected result of the check.
      const Bytes unsigned_form = w.bytes();

      SignResult r = sign_packet(key.k.key, false, w.data(), w.n, w.capacity());
      ASSERT_EQ(r.outcome, SignOutcome::kSigned);
      // For aes256_md5 this is 76 + 16 + 40 = 132 bytes.
      ASSERT_EQ(r.length, PACKET_HEADER_SIZE + t.siglen + body.size()) << "signed packet length";
      w.n = r.length;
      const Bytes signed_form = w.bytes();

      // What a peer reads: key version and signature length in Treceive, len counting
      // the signature, the signature first in the body, the body after it.
      EXPECT_EQ(static_cast<int>(load_u32(signed_form.data(), order)), 7);
      EXPECT_EQ(static_cast<int>(load_u32(signed_form.data() + 4, order)), t.siglen);
      EXPECT_EQ(load_u32(signed_form.data() + 12, order), body.size() + t.siglen);
      EXPECT_EQ(slice(signed_form, PACKET_HEADER_SIZE + t.siglen, body.size()), body);
      // The signature is the library's over the 68 header bytes (len = body) and body.
      Bytes data = slice(unsigned_form, 8, 68);
      data.insert(data.end(), body.begin(), body.end());
      EXPECT_EQ(slice(signed_form, PACKET_HEADER_SIZE, t.siglen), library_signature(key.k.key, data));

      VerifyResult v = verify_packet(key.k.key, false, w.data(), w.n);
      ASSERT_EQ(v.outcome, VerifyOutcome::kValid);
      // The check moves the body back and returns the shorter length, which w must take over
      // before its bytes are compared.
      w.n = v.length;
      EXPECT_EQ(w.bytes(), unsigned_form) << "the checked packet is not the packet that was signed";
    }
  }
}

TEST(PacketSignature, ShortFormForEveryKeyTypeAndByteOrder) {
  const Bytes body = pattern(24, 9);
  for (const TypeCase& t : kTypes) {
    Key key(t.type);
    ASSERT_EQ(key.rc, 0) << t.name;
    for (ByteOrder order : {kHostOrder, other_order(kHostOrder)}) {
      SCOPED_TRACE(std::string(t.name) + (order == kHostOrder ? " host order" : " other order"));
      Wire w = make_packet(HEART_BEAT, body, static_cast<std::uint32_t>(kNow), order);
      const Bytes unsigned_form = w.bytes();
      SignResult r = sign_packet(key.k.key, true, w.data(), w.n, w.capacity());
      ASSERT_EQ(r.outcome, SignOutcome::kSigned);
      // No signature is inserted; its first 4 bytes take the place of the signature length in the
      // second header word.
      EXPECT_EQ(r.length, unsigned_form.size()) << "the short form must not change the packet's length";
      const Bytes signed_form = w.bytes();
      EXPECT_EQ(static_cast<int>(load_u32(signed_form.data(), order)), 7);
      // Only the 68 header bytes go into the signature here, so the body is not covered by it.
      EXPECT_EQ(slice(signed_form, 4, 4), slice(library_signature(key.k.key, slice(unsigned_form, 8, 68)), 0, 4));
      // Everything from byte 8 on stays as it was, so the length at offset 12 still counts the
      // body alone.
      EXPECT_EQ(slice(signed_form, 8, signed_form.size() - 8), slice(unsigned_form, 8, unsigned_form.size() - 8));

      VerifyResult v = verify_packet(key.k.key, true, w.data(), w.n);
      ASSERT_EQ(v.outcome, VerifyOutcome::kValid);
      w.n = v.length;
      EXPECT_EQ(w.bytes(), unsigned_form);
    }
  }
}

TEST(PacketSignature, SigningAStoredPacketAgainGivesTheSameLayout) {
  Key key(SEC_C_KEYTYPE_AES256_MD5);
  for (bool felk : {false, true}) {
    Wire w = make_packet(HEART_BEAT, pattern(16, 1), static_cast<std::uint32_t>(kNow));
    SignResult first = sign_packet(key.k.key, felk, w.data(), w.n, w.capacity());
    ASSERT_EQ(first.outcome, SignOutcome::kSigned);
    w.n = first.length;
    const Bytes once = w.bytes();
    // The input is now a packet that already carries a signature. In the body form it has grown
    // from 92 to 108 bytes; inserting another 16 would make 124 and sign the old signature as if
    // it were body.
    SignResult second = sign_packet(key.k.key, felk, w.data(), w.n, w.capacity());
    ASSERT_EQ(second.outcome, SignOutcome::kSigned);
    w.n = second.length;
    EXPECT_EQ(w.bytes(), once) << (felk ? "FELK" : "body form") << ": the body was shifted a second time";
  }
}

TEST(PacketSignature, AnyChangedByteIsRefusedAndLeavesThePacketAsItCame) {
  Key key(SEC_C_KEYTYPE_DES_MD5);
  // Same type and same version 7 as key, so the signature length fits and only the key bytes can
  // cause the refusal.
  Key other(SEC_C_KEYTYPE_DES_MD5);
  Wire w = make_packet(GROUP_PROCLAIM, pattern(32, 5), static_cast<std::uint32_t>(kNow));
  // The signature length of des_md5. The packet is then 76 header bytes, 16 of signature and 32 of
  // body, 124 in all.
  const std::size_t s = 16;
  ASSERT_EQ(sign_packet(key.k.key, false, w.data(), w.n, w.capacity()).outcome, SignOutcome::kSigned);
  w.n += s;
  const Bytes good = w.bytes();

  struct Case {
    const char* what;
    std::size_t offset;
  };
  // The offsets take the first and last byte of each region: the signature covers 76 to 91 and the
  // body 92 to 123. The first 8 bytes are not listed because they lie outside the signed data.
  const Case cases[] = {
      {"kind", 8},           {"from_id", 20},          {"reserved (build time)", 56},
      {"machinesInst", 72},  {"first signature byte", 76}, {"last signature byte", 76 + s - 1},
      {"first body byte", 76 + s}, {"last body byte", 76 + s + 31},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    // Flipping one bit with XOR always gives a different value, whatever the byte was.
    b[c.offset] ^= 0x20;
    VerifyResult v = verify_packet(key.k.key, false, b.data(), b.size());
    EXPECT_EQ(v.outcome, VerifyOutcome::kMismatch) << "a packet with a changed " << c.what << " was taken";
    // The expected packet is the good one with the same flip. Checking a signature involves the
    // packet in its unsigned form, so this catches a refusal that leaves the body moved or the
    // length reduced.
    Bytes expect = good;
    expect[c.offset] ^= 0x20;
    EXPECT_EQ(b, expect) << "a refused packet was changed";
  }
  Bytes b = good;
  EXPECT_EQ(verify_packet(other.k.key, false, b.data(), b.size()).outcome, VerifyOutcome::kMismatch)
      << "a packet signed with another key was taken";
  // The same holds when the key is wrong and not the packet: the buffer must come back untouched.
  EXPECT_EQ(b, good);

  // The short form signs the header only, so a changed header byte is refused too.
  Wire f = make_packet(HEART_BEAT, {}, static_cast<std::uint32_t>(kNow));
  ASSERT_EQ(sign_packet(key.k.key, true, f.data(), f.n, f.capacity()).outcome, SignOutcome::kSigned);
  f.buf[56] ^= 1;
  EXPECT_EQ(verify_packet(key.k.key, true, f.data(), f.n).outcome, VerifyOutcome::kMismatch);
}

TEST(PacketSignature, HostileSignatureLengthsAreRefusedWithinWhatArrived) {
  Key key(SEC_C_KEYTYPE_DES_MD5);
  Wire w = make_packet(GROUP_PROCLAIM, pattern(32, 5), static_cast<std::uint32_t>(kNow));
  ASSERT_EQ(sign_packet(key.k.key, false, w.data(), w.n, w.capacity()).outcome, SignOutcome::kSigned);
  w.n += 16;
  const Bytes good = w.bytes();
  // The length field of the signed packet: 32 body bytes plus 16 of signature.
  const std::int32_t len = 48;

  struct Case {
    const char* what;
    std::int32_t length_word;
    VerifyOutcome expect;
  };
  // The limits are tried from both sides. 49 is one more than the 48 bytes present and is refused
  // on length alone, while 48 and 8 fit, so they get as far as the signature comparison and fail
  // there.
  const Case cases[] = {
      {"zero", 0, VerifyOutcome::kBadLength},
      {"negative", -16, VerifyOutcome::kBadLength},
      {"above 1024", 1025, VerifyOutcome::kBadLength},
      {"longer than the body", len + 1, VerifyOutcome::kBadLength},
      {"shorter than the signature", 8, VerifyOutcome::kMismatch},
      {"the whole body", len, VerifyOutcome::kMismatch},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    // The cast keeps the bit pattern, so -16 is sent as 0xFFFFFFF0 and is negative only when read
    // as a signed number.
    store_u32(b.data() + 4, static_cast<std::uint32_t>(c.length_word), kHostOrder);
    const Bytes sent = b;
    EXPECT_EQ(verify_packet(key.k.key, false, b.data(), b.size()).outcome, c.expect) << c.what;
    EXPECT_EQ(b, sent) << c.what << ": a refused packet was changed";
    // make_unsigned() looks at the length but not at the signature, so it gives 0 for just the
    // cases refused as kBadLength. It comes last because removing a signature rewrites b.
    EXPECT_EQ(make_unsigned(b.data(), b.size(), false) != 0, c.expect != VerifyOutcome::kBadLength) << c.what;
  }

  // A len beyond what arrived, or fewer bytes than a header, is no packet at all.
  Bytes b = good;
  // Claims 65 bytes after the header where 48 arrived: 76 + 65 = 141 against 124.
  store_u32(b.data() + 12, 49 + 16, kHostOrder);
  EXPECT_EQ(verify_packet(key.k.key, false, b.data(), b.size()).outcome, VerifyOutcome::kMalformed);
  // The largest signed 32-bit value: adding the 76-byte header to it in 32 bits would overflow, so
  // this tries the length check at its extreme.
  store_u32(b.data() + 12, 0x7FFFFFFF, kHostOrder);
  EXPECT_EQ(verify_packet(key.k.key, false, b.data(), b.size()).outcome, VerifyOutcome::kMalformed);
  // One byte less than the 76-byte header.
  EXPECT_EQ(verify_packet(key.k.key, false, b.data(), 75).outcome, VerifyOutcome::kMalformed);
  // Signing refuses such a packet as well; b still carries the oversized length here.
  EXPECT_EQ(sign_packet(key.k.key, false, b.data(), b.size(), b.size()).outcome, SignOutcome::kMalformed);
}

TEST(PacketSignature, NoRoomForTheSignatureLeavesThePacketUnsent) {
  Key key(SEC_C_KEYTYPE_RSA512_SHA);
  Wire w = make_packet(GROUP_PROCLAIM, pattern(20, 2), static_cast<std::uint32_t>(kNow));
  const Bytes before = w.bytes();
  // An rsa512_sha signature needs 64 bytes and the buffer offers 63 spare, so it misses by exactly
  // one.
  SignResult r = sign_packet(key.k.key, false, w.data(), w.n, w.n + 63);
  EXPECT_EQ(r.outcome, SignOutcome::kNoRoom);
  // Room has to be checked before the body is moved, or a failed call would leave the packet half
  // shifted.
  EXPECT_EQ(w.bytes(), before) << "a packet that could not be signed was changed";
}
