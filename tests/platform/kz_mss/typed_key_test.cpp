// Guards copying typed keys through their byte form (the topology daemon
// keeps marshalled keys in 256-byte fields of its shared record and copies
// keys between status records this way) and releasing keys that live in
// records the library does not own.
#include <gtest/gtest.h>

#include "support.h"

using namespace msstest;

namespace {

// Runs over the library's own table of key types. A type added there fails the count below until
// this test is looked at again.
TEST(MssTypedKey, MarshalRoundTripGivesAnEqualKeyForEveryType) {
  std::size_t count = 0;
  const mss::KeyTypeInfo *types = mss::key_types(&count);
  ASSERT_EQ(count, 6u);
  for (std::size_t i = 0; i < count; i++) {
    SCOPED_TRACE(types[i].name);
    sec_key_s key{};
    ASSERT_EQ(sec_generate_typed_key(types[i].code, &key, nullptr), 0);
    // Set by hand to a value a zeroed copy could not have, so the version check proves that the
    // number travelled through the bytes.
    key.version = 42;
    sec_buffer_s buf{0, nullptr};
    ASSERT_EQ(sec_marshal_typed_key(&key, &buf), 0) << recorded().message;
    // The byte form is a fixed 16-byte header followed by the value, so a 32-byte AES key takes 48
    // bytes.
    EXPECT_EQ(buf.length, 16 + key.length);
    if (!types[i].asymmetric) {
      EXPECT_LE(buf.length, 256) << "a marshalled symmetric key must fit the daemon's 256-byte field";
    }

    sec_key_s copy{};
    ASSERT_EQ(sec_unmarshal_typed_key(&buf, &copy), 0) << recorded().message;
    EXPECT_EQ(copy.type, key.type);
    EXPECT_EQ(copy.version, 42);
    EXPECT_EQ(value_of(copy), value_of(key));
    EXPECT_NE(copy.value, key.value) << "the copy must own a block of its own";
    EXPECT_EQ(copy.schedule, nullptr);

    // The copy signs exactly as the original.
    Bytes data = pattern(100, 2);
    sec_buffer_s in{100, data.data()};
    sec_buffer_s s1{0, nullptr}, s2{0, nullptr};
    ASSERT_EQ(sec_sign_message(&key, &in, &s1), 0);
    ASSERT_EQ(sec_verify_message(&copy, &in, &s1), 0);
    ASSERT_EQ(sec_sign_message(&copy, &in, &s2), 0);
    // Comparing the bytes works because signing must give the same result for the same key and
    // data, with no random part, for the asymmetric types too.
    EXPECT_EQ(std::memcmp(s1.value, s2.value, static_cast<std::size_t>(s1.length)), 0);
    std::free(s1.value);
    std::free(s2.value);
    // Signatures and marshalled bytes are blocks owned by the caller and go back with free, while
    // keys go back through their release call.
    std::free(buf.value);
    sec_release_typed_key(&key);
    sec_release_typed_key(&copy);
  }
}

TEST(MssTypedKey, MarshalledBytesHaveTheDocumentedLayout) {
  Bytes v = fromHex("0123456789abcdef");
  sec_key_s key = key_of(SEC_C_KEYTYPE_DES_MD5, -1, v);
  sec_buffer_s buf{0, nullptr};
  ASSERT_EQ(sec_marshal_typed_key(&key, &buf), 0);
  Bytes got(static_cast<unsigned char *>(buf.value), static_cast<unsigned char *>(buf.value) + buf.length);
  // The fields are big-endian: 544b, format 0001, type 00010202, version ffffffff for -1, length
  // 00000008, then the eight value bytes unchanged.
  EXPECT_EQ(toHex(got), "544b000100010202ffffffff000000080123456789abcdef");
  std::free(buf.value);
}

TEST(MssTypedKey, DamagedByteFormsAreRefused) {
  Bytes good = fromHex("544b000100010202000000070000000801234567" "89abcdef");
  // Each entry spoils one thing in a valid form of 24 bytes. For "length 0" the total of 16 bytes
  // agrees with the header, so only the zero length can be refused; "huge length" turns 8 into
  // 0x7F000008.
  struct Case {
    const char *name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"header only", Bytes(good.begin(), good.begin() + 16)},
      {"cut value", Bytes(good.begin(), good.end() - 1)},
      {"extra byte", [&] { Bytes b = good; b.push_back(0); return b; }()},
      {"foreign magic", [&] { Bytes b = good; b[0] = 0; return b; }()},
      {"later format", [&] { Bytes b = good; b[3] = 2; return b; }()},
      {"length 0", [&] { Bytes b(good.begin(), good.begin() + 16); b[15] = 0; return b; }()},
      {"huge length", [&] { Bytes b = good; b[12] = 0x7F; return b; }()},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    sec_buffer_s buf{static_cast<kz_int32_t>(c.bytes.size()), c.bytes.empty() ? nullptr : c.bytes.data()};
    sec_key_s key{};
    EXPECT_EQ(sec_unmarshal_typed_key(&buf, &key), 4);
    // A refused form must leave no block behind, which is why the loop never releases key.
    EXPECT_EQ(key.value, nullptr);
    EXPECT_EQ(recorded().id, "2650-434");
  }
  // The undamaged bytes must be accepted, or the refusals above would prove nothing.
  sec_buffer_s buf{static_cast<kz_int32_t>(good.size()), good.data()};
  sec_key_s key{};
  ASSERT_EQ(sec_unmarshal_typed_key(&buf, &key), 0);
  EXPECT_EQ(key.version, 7);
  sec_release_typed_key(&key);
  EXPECT_EQ(sec_unmarshal_typed_key(nullptr, &key), 4);
  EXPECT_EQ(sec_unmarshal_typed_key(&buf, nullptr), 4);
  // Claims 40 bytes but has no data, so the pointer must be checked and not just the length.
  sec_buffer_s lying{40, nullptr};
  EXPECT_EQ(sec_unmarshal_typed_key(&lying, &key), 4);
  sec_key_s empty{SEC_C_KEYTYPE_DES_MD5, 1, 0, nullptr, nullptr};
  EXPECT_EQ(sec_marshal_typed_key(&empty, &buf), 4);
  EXPECT_EQ(sec_marshal_typed_key(&key, nullptr), 4);
}

// Keys in static storage, as the daemon's status records and tavd's slots are.
sec_key_s g_slot;

// The record is a static object, so the release may free only the value block it points to;
// freeing the record itself would corrupt the heap.
TEST(MssTypedKey, ReleaseFreesTheValueAndLeavesTheRecord) {
  ASSERT_EQ(sec_generate_typed_key(SEC_C_KEYTYPE_AES256_MD5, &g_slot, nullptr), 0);
  g_slot.version = 9;
  EXPECT_EQ(sec_release_typed_key(&g_slot), 0);
  EXPECT_EQ(g_slot.value, nullptr);
  EXPECT_EQ(g_slot.length, 0);
  EXPECT_EQ(g_slot.type, SEC_C_KEYTYPE_AES256_MD5) << "type and version stay for the caller";
  EXPECT_EQ(g_slot.version, 9);
  // The first release set the value to null, so a second one finds nothing to free twice.
  EXPECT_EQ(sec_release_typed_key(&g_slot), 0) << "releasing an empty key is harmless";
  EXPECT_EQ(sec_release_typed_key(nullptr), 0);
}

}  // namespace
