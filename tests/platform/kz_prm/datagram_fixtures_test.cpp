// Guards the datagram layout against the bytes a peer puts on the wire: every
// kind of both versions, written out by hand from the layout in network order
// (the other order from this host's), read by the library's decoder with every
// field checked. The keyed fixtures carry a key id and mac computed apart from
// this code (SHA-256 and HMAC-SHA256 of the fixture key and bytes with the
// openssl command), so the domain key is checked against them too.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/kz_prm/auth/domain_key.h"
#include "platform/kz_prm/wire/datagram_codec.h"

namespace kzprm::wire {
namespace {

// Turns written-out hex into datagrams and holds the codec to them in both directions. The text
// constants pass through hex() into decode(), and the result is compared with numbers typed in
// again, so a wrong offset or byte order shows. The encoders must then produce the same bytes from
// filled-in structs. Keyed datagrams also go through a DomainKey built from fixtureKey(), which
// must accept their mac. Two tables of malformed datagrams pin the error decode() gives.
std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char ch : text) {
    if (std::isspace(static_cast<unsigned char>(ch))) continue;
    // The text must hold nothing but hex digits and white space. Either letter case works, which
    // the fixtures need: their macs are in lower case, the rest in upper.
    int v = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0' : std::tolower(ch) - 'a' + 10;
    // high is -1 while no half byte waits, so white space may fall even between two digits. "4B"
    // keeps 4, then pushes 4 << 4 | 11 = 0x4B.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

// The fixture key: bytes 00 01 02 ... 1f.
std::vector<uint8_t> fixtureKey() {
  std::vector<uint8_t> k;
  for (int i = 0; i < 32; ++i) k.push_back(static_cast<uint8_t>(i));
  return k;
}
constexpr uint64_t kFixtureKeyId = 0x53cf80f2fe8ef122ULL;
// Boot A belongs to the side that sends data and responses, boot B to the side that acks and
// challenges. An ack carries both, B in its header and A as ackedBoot, so a mix-up of the two
// fields cannot pass.
constexpr uint64_t kBootA = 0x0000018C2F3A4B5CULL;
constexpr uint64_t kBootB = 0x000001900A0B0C0DULL;

// magic | version | kind | domain | reserved | dstNode | srcNode (keyed) | boot
const std::string kPlainData =
    "4B5A504D 01 01 00 00 0002 0000 0000018C2F3A4B5C"
    "00000007 00000005 C0000000 00000003"  // seq, base, flags, length
    "616263";
const std::string kPlainAck =
    "4B5A504D 01 02 00 00 0003 0000 000001900A0B0C0D"
    "0000018C2F3A4B5C 00000007";  // ackedBoot, seq
const std::string kManagedData =  // a managed node's view (domain 2) of an empty message
    "4B5A504D 01 01 02 00 0000 0000 0000018C2F3A4B5C"
    "00000001 00000001 00000000 00000000";
// The trailer follows the payload, 8 bytes of key id and 32 of mac: 36 of header + 3 + 40 = 79
// bytes.
const std::string kKeyedData =
    "4B5A504D 02 01 00 00 0002 0003 0000018C2F3A4B5C"
    "00000007 00000005 C0000000 00000003 616263"
    "53CF80F2FE8EF122"
    "dd07a6be7340681cfc0d68866ef9902fb712764b69e66b352590d366f2700d03";
const std::string kKeyedAck =
    "4B5A504D 02 02 00 00 0003 0002 000001900A0B0C0D"
    "0000018C2F3A4B5C 00000007"
    "53CF80F2FE8EF122"
    "232ceed014c1b24fbba22e8d3761b58492c5db8e8e35a0b631263600d50c4d3d";
const std::string kKeyedChallenge =
    "4B5A504D 02 03 00 00 0003 0002 000001900A0B0C0D"
    "0123456789ABCDEF"  // nonce
    "53CF80F2FE8EF122"
    "2c37d8734bd98601bd4f5aa93a09b0dda270a6fe64c1b10f9cd008b6051eff6c";
const std::string kKeyedResponse =
    "4B5A504D 02 04 00 00 0002 0003 0000018C2F3A4B5C"
    "0123456789ABCDEF 00000005"  // nonce, base
    "53CF80F2FE8EF122"
    "abfb3991056a73de322e18ee8617b2cb339515063a1213e39f5036cfd29e4b8f";

TEST(DatagramFixtures, PlainDataAndAckReadFieldByField) {
  std::vector<uint8_t> b = hex(kPlainData);
  ASSERT_EQ(b.size(), kDataHeaderSize + 3);
  Decoded d = decode(b);
  ASSERT_EQ(d.error, DecodeError::kNone) << decodeErrorText(d.error);
  EXPECT_EQ(d.version, kVersionPlain);
  EXPECT_EQ(d.kind, Kind::kData);
  EXPECT_EQ(d.data.common.domain, 0);
  EXPECT_EQ(d.data.common.dstNode, 2);
  EXPECT_EQ(d.data.common.srcNode, 0);
  EXPECT_EQ(d.data.common.boot, kBootA);
  EXPECT_EQ(d.data.seq, 7u);
  EXPECT_EQ(d.data.base, 5u);
  EXPECT_EQ(d.data.flags, 0xC0000000u);
  EXPECT_EQ(d.data.length, 3u);
  EXPECT_EQ(std::string(d.payload.begin(), d.payload.end()), "abc");
  EXPECT_TRUE(d.mac.empty()) << "a plain datagram has no trailer";

  b = hex(kPlainAck);
  ASSERT_EQ(b.size(), kAckSize);
  d = decode(b);
  ASSERT_EQ(d.error, DecodeError::kNone) << decodeErrorText(d.error);
  EXPECT_EQ(d.kind, Kind::kAck);
  EXPECT_EQ(d.ack.common.dstNode, 3);
  EXPECT_EQ(d.ack.common.boot, kBootB);
  EXPECT_EQ(d.ack.ackedBoot, kBootA);
  EXPECT_EQ(d.ack.seq, 7u);

  // Length 0 is a valid message: the datagram ends with its header, and the payload is empty
  // rather than an error.
  b = hex(kManagedData);
  d = decode(b);
  ASSERT_EQ(d.error, DecodeError::kNone) << decodeErrorText(d.error);
  EXPECT_EQ(d.data.common.domain, 2);
  EXPECT_EQ(d.data.length, 0u);
  EXPECT_TRUE(d.payload.empty());
}

TEST(DatagramFixtures, KeyedKindsReadFieldByFieldAndCarryTheKeysMac) {
  auto key = DomainKey::fromBytes(fixtureKey());
  ASSERT_TRUE(key);
  // Checked before any mac, because the four keyed fixtures name this id in their trailers.
  EXPECT_EQ(key->id(), kFixtureKeyId) << "the key id is not SHA-256(\"kz_prm key id\" || key)";

  struct Case {
    const char* name;
    const std::string* text;
    size_t size;
    Kind kind;
    uint16_t dst, src;
    uint64_t boot;
  };
  // Nodes and boot follow the direction: data and response go from 3 to 2 under boot A, ack and
  // challenge from 2 to 3 under boot B, so a swap of dst and src shows.
  const Case cases[] = {
      {"data", &kKeyedData, kDataHeaderSize + 3 + kTrailerSize, Kind::kData, 2, 3, kBootA},
      {"ack", &kKeyedAck, kAckSize + kTrailerSize, Kind::kAck, 3, 2, kBootB},
      {"challenge", &kKeyedChallenge, kChallengeSize + kTrailerSize, Kind::kChallenge, 3, 2, kBootB},
      {"response", &kKeyedResponse, kResponseSize + kTrailerSize, Kind::kResponse, 2, 3, kBootA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = hex(*c.text);
    ASSERT_EQ(b.size(), c.size);
    Decoded d = decode(b);
    ASSERT_EQ(d.error, DecodeError::kNone) << decodeErrorText(d.error);
    EXPECT_EQ(d.version, kVersionKeyed);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.common().dstNode, c.dst);
    EXPECT_EQ(d.common().srcNode, c.src);
    EXPECT_EQ(d.common().boot, c.boot);
    EXPECT_EQ(d.keyId, kFixtureKeyId);
    // The mac covers all that comes before it, key id included: for the data fixture 79 - 32 = 47
    // bytes.
    EXPECT_EQ(d.covered.size(), b.size() - kMacSize);
    EXPECT_TRUE(key->verify(d.covered, d.mac)) << "the mac of the fixture does not check";
    // Any byte changed, the trailer's own key id included, breaks the mac.
    for (size_t at : {size_t{5}, size_t{11}, b.size() - kTrailerSize - 1, b.size() - kTrailerSize, b.size() - 1}) {
      std::vector<uint8_t> bent = b;
      // The offsets hit the kind, the low byte of srcNode, the last byte before the trailer, the
      // first of the key id and the last of the mac. In the data fixture the third turns the
      // payload's 'c' into 'b'.
      bent[at] ^= 0x01;
      Decoded e = decode(bent);
      if (e.error != DecodeError::kNone) continue;  // no longer a datagram at all
      EXPECT_FALSE(key->verify(e.covered, e.mac)) << "byte " << at << " changed and the mac still checks";
    }
  }
  Decoded d = decode(hex(kKeyedData));
  EXPECT_EQ(d.data.seq, 7u);
  EXPECT_EQ(d.data.base, 5u);
  EXPECT_EQ(d.data.flags, 0xC0000000u);
  EXPECT_EQ(std::string(d.payload.begin(), d.payload.end()), "abc");
  d = decode(hex(kKeyedAck));
  EXPECT_EQ(d.ack.ackedBoot, kBootA);
  EXPECT_EQ(d.ack.seq, 7u);
  d = decode(hex(kKeyedChallenge));
  EXPECT_EQ(d.challenge.nonce, 0x0123456789ABCDEFULL);
  d = decode(hex(kKeyedResponse));
  EXPECT_EQ(d.response.nonce, 0x0123456789ABCDEFULL);
  EXPECT_EQ(d.response.base, 5u);
}

// What each version refuses of the other's layout.
TEST(DatagramFixtures, EachVersionKeepsToItsOwnLayout) {
  struct Case {
    const char* name;
    std::string text;
    DecodeError want;
  };
  // Lengths are kept right where another error is wanted, so that a size check cannot answer
  // first: the plain challenge has its full 28 bytes, version 3 a whole 36-byte empty message. The
  // response's 80 filler digits make up the 40-byte trailer; decode() takes no key, so it cannot
  // judge the mac.
  const Case cases[] = {
      {"plain with a sender node", "4B5A504D 01 02 00 00 0003 0002 000001900A0B0C0D 0000018C2F3A4B5C 00000007",
       DecodeError::kBadReserved},
      {"plain challenge", "4B5A504D 01 03 00 00 0003 0000 000001900A0B0C0D 0123456789ABCDEF", DecodeError::kBadKind},
      {"keyed without its trailer", "4B5A504D 02 02 00 00 0003 0002 000001900A0B0C0D 0000018C2F3A4B5C 00000007",
       DecodeError::kTooShort},
      {"keyed response with base 0",
       "4B5A504D 02 04 00 00 0002 0003 0000018C2F3A4B5C 0123456789ABCDEF 00000000" + std::string(80, '0'),
       DecodeError::kBadSequence},
      {"version 3", "4B5A504D 03 01 00 00 0002 0000 0000018C2F3A4B5C 00000001 00000001 00000000 00000000",
       DecodeError::kBadVersion},
  };
  for (const Case& c : cases) {
    Decoded d = decode(hex(c.text));
    EXPECT_EQ(d.error, c.want) << c.name << ": " << decodeErrorText(d.error);
  }
}

// The encoders write what the layout says: the same bytes as the fixtures.
TEST(DatagramFixtures, EncodersWriteTheFixtureBytes) {
  DataHeader h;
  h.common.version = kVersionKeyed;
  h.common.dstNode = 2;
  h.common.srcNode = 3;
  h.common.boot = kBootA;
  h.seq = 7;
  h.base = 5;
  h.flags = 0xC0000000;
  h.length = 3;
  std::vector<uint8_t> b(kDataHeaderSize);
  encodeDataHeader(h, b.data());
  std::vector<uint8_t> want = hex(kKeyedData);
  EXPECT_EQ(b, std::vector<uint8_t>(want.begin(), want.begin() + kDataHeaderSize));
  h.common.version = kVersionPlain;  // the plain form leaves the sender out
  // b still holds the keyed bytes and h.common.srcNode is still 3, so the encoder itself has to
  // put 0000 into bytes 10 and 11 to match.
  encodeDataHeader(h, b.data());
  want = hex(kPlainData);
  EXPECT_EQ(b, std::vector<uint8_t>(want.begin(), want.begin() + kDataHeaderSize));

  Response r;
  r.common.version = kVersionKeyed;
  r.common.dstNode = 2;
  r.common.srcNode = 3;
  r.common.boot = kBootA;
  r.nonce = 0x0123456789ABCDEFULL;
  r.base = 5;
  b.assign(kResponseSize, 0);
  encodeResponse(r, b.data());
  want = hex(kKeyedResponse);
  EXPECT_EQ(b, std::vector<uint8_t>(want.begin(), want.begin() + kResponseSize));
  auto key = DomainKey::fromBytes(fixtureKey());
  uint8_t trailer[kTrailerSize];
  encodeKeyId(key->id(), trailer);
  // The mac is taken over two pieces, the 32-byte body and the 8 bytes of key id, as if they were
  // joined. The key id must therefore be encoded first, and the mac lands right behind it.
  key->mac({b, std::span<const uint8_t>(trailer, kKeyIdSize)}, trailer + kKeyIdSize);
  EXPECT_EQ(std::vector<uint8_t>(trailer, trailer + kTrailerSize),
            std::vector<uint8_t>(want.begin() + kResponseSize, want.end()));
}

// Acks that ride on data: two acks for node 3's instance, then one record,
// exactly as a bundle's.
const std::string kPlainAckedData =
    "4B5A504D 01 07 00 00 0003 0000 000001900A0B0C0D"
    "0000018C2F3A4B5C 0002 0001"  // ackedBoot, ackCount, count
    "00000007 00000008"           // the acked seqs
    "00000004 00000004 00000001 00000002 6869";  // seq, base, flags, length, "hi"

TEST(DatagramFixtures, AckedDataReadsFieldByFieldAndIsEncodedAlike) {
  std::vector<uint8_t> b = hex(kPlainAckedData);
  // 32 bytes up to the counts, two acks of 4, a record header of 16 and "hi" make 58.
  ASSERT_EQ(b.size(), kAckedDataHeaderSize + 8 + kRecordHeaderSize + 2);
  Decoded d = decode(b);
  ASSERT_EQ(d.error, DecodeError::kNone) << decodeErrorText(d.error);
  EXPECT_EQ(d.kind, Kind::kDataAcked);
  EXPECT_EQ(d.common().dstNode, 3);
  EXPECT_EQ(d.common().boot, kBootB);
  EXPECT_EQ(d.ack.ackedBoot, kBootA);
  EXPECT_EQ(d.ackSeqs, (std::vector<uint32_t>{7, 8}));
  ASSERT_EQ(d.records.size(), 1u);
  EXPECT_EQ(d.records[0].header.seq, 4u);
  EXPECT_EQ(d.records[0].header.base, 4u);
  EXPECT_EQ(d.records[0].header.flags, 1u);
  EXPECT_EQ(std::string(d.records[0].bytes, d.records[0].bytes + d.records[0].header.length), "hi");
  EXPECT_EQ(d.data.seq, 4u) << "the first record stands for the datagram's data";

  // Version, domain and sender are left at their defaults; the comparison with b below pins them
  // to plain, 0 and 0.
  Common c;
  c.dstNode = 3;
  c.boot = kBootB;
  const uint32_t seqs[] = {7, 8};
  // The two payload bytes are left out here and pushed once both encoders are done, since growing
  // the vector may move the storage their pointers lead into.
  std::vector<uint8_t> e(kAckedDataHeaderSize + sizeof seqs + kRecordHeaderSize);
  // The 1 is the record count; the ack count 0002 has to come from the length of seqs.
  encodeAckedDataHeader(c, kBootA, seqs, 1, e.data());
  DataHeader r;
  r.seq = 4;
  r.base = 4;
  r.flags = 1;
  r.length = 2;
  encodeRecordHeader(r, e.data() + kAckedDataHeaderSize + sizeof seqs);
  e.push_back('h');
  e.push_back('i');
  EXPECT_EQ(e, b);

  // What the decoder refuses of the kind.
  const std::string head = "4B5A504D 01 07 00 00 0003 0000 000001900A0B0C0D 0000018C2F3A4B5C";
  // One well-formed record of 18 bytes. The cases join it to head with counts and acks of their
  // own.
  const std::string record = "00000004 00000004 00000001 00000002 6869";
  struct Case {
    const char* name;
    std::string text;
    DecodeError want;
  };
  // Records out of sequence are seq 4, then 6 where 5 is due. The acks cut short announce 3, which
  // is 12 bytes, and bring 4. 0x0081 announces 129 acks, and all are there with the nonzero seq
  // 0x11111111, so neither missing bytes nor an ack of seq 0 can be the cause.
  const Case cases[] = {
      {"no acks", head + "0000 0001" + record, DecodeError::kBadLength},
      {"no records", head + "0001 0000 00000007", DecodeError::kBadLength},
      {"ack seq 0", head + "0001 0001 00000000" + record, DecodeError::kBadSequence},
      {"acks cut short", head + "0003 0001 00000007", DecodeError::kTooShort},
      {"bytes after the records", head + "0001 0001 00000007" + record + "00", DecodeError::kBadLength},
      {"records not in sequence",
       head + "0001 0002 00000007" + record + "00000006 00000004 00000001 00000000", DecodeError::kBadSequence},
      {"more acks than an ack bundle holds", head + "0081 0001" + std::string(8 * 129, '1') + record,
       DecodeError::kBadLength},
  };
  for (const Case& k : cases) {
    Decoded f = decode(hex(k.text));
    EXPECT_EQ(f.error, k.want) << k.name << ": " << decodeErrorText(f.error);
  }
}

}  // namespace
}  // namespace kzprm::wire
