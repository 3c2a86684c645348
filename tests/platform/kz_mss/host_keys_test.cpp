// Guards reading the host authentication keys as typed keys, as the
// monitoring daemon and keycachebuild -q do: the local private and public
// keys from host key files and another host's public key from the trusted
// host list, all written by the host authentication library itself in a
// private directory (through its DIZUR_TESTING_* switches).
#include <gtest/gtest.h>

#include "hostauth/hostauth.h"
#include "support.h"

using namespace msstest;

namespace {

class MssHostKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("DIZUR_TESTING_PVTK_FILE", pvt_.c_str(), 1);
    setenv("DIZUR_TESTING_PUBK_FILE", pub_.c_str(), 1);
    setenv("DIZUR_TESTING_THL_FILE", thl_.c_str(), 1);
    write_file(thl_, {}, 0444);
    install_local_keys(8194);
  }
  void TearDown() override {
    unsetenv("DIZUR_TESTING_PVTK_FILE");
    unsetenv("DIZUR_TESTING_PUBK_FILE");
    unsetenv("DIZUR_TESTING_THL_FILE");
  }
  // A new key pair of host key type `method` in both host key files; the
  // public token is also listed as host "nodea" in the trusted host list.
  void install_local_keys(int method) {
    sec_buffer_t pt = nullptr, ut = nullptr;
    ASSERT_EQ(sec_generate_rsa_localhost_token(method, &pt, &ut), 0);
    ASSERT_EQ(sec__replace_keyfile(pvt_.c_str(), 1, pt), 0);
    ASSERT_EQ(sec__replace_keyfile(pub_.c_str(), 2, ut), 0);
    ASSERT_EQ(sec_store_host_token("nodea", ut), 0);
    pvt_token_ = bytes_of(pt);
    pub_token_ = bytes_of(ut);
    sec_release_host_token(&pt);
    sec_release_host_token(&ut);
  }
  static Bytes bytes_of(sec_buffer_t t) {
    auto *p = static_cast<unsigned char *>(t->value);
    return Bytes(p, p + t->length);
  }
  static Bytes key_part(const Bytes &token) { return Bytes(token.begin() + 8, token.end()); }

  TempDir dir_;
  std::string pvt_ = dir_.file("kz_has.qkf");
  std::string pub_ = dir_.file("kz_has.pkf");
  std::string thl_ = dir_.file("kz_has.thl");
  Bytes pvt_token_, pub_token_;
};

TEST_F(MssHostKeys, LocalKeysReadAsTypedKeysOfTheMappedType) {
  sec_key_s pvt{}, pub{};
  ASSERT_EQ(sec_read_host_keys(nullptr, &pvt, nullptr), 0) << recorded().message;
  EXPECT_EQ(pvt.type, SEC_C_KEYTYPE_RSA1024_SHA) << "host key type 8194 is rsa1024_sha";
  EXPECT_EQ(pvt.version, 0);
  EXPECT_EQ(value_of(pvt), key_part(pvt_token_)) << "the typed key is the token's key blob";
  ASSERT_EQ(sec_read_host_keys(nullptr, nullptr, &pub), 0);
  EXPECT_EQ(value_of(pub), key_part(pub_token_));

  // The local private key signs what the public key checks.
  Bytes data = pattern(68, 5);
  sec_buffer_s in{68, data.data()};
  sec_buffer_s sig{0, nullptr};
  ASSERT_EQ(sec_sign_message(&pvt, &in, &sig), 0);
  EXPECT_EQ(sec_verify_message(&pub, &in, &sig), 0);
  std::free(sig.value);
  sec_release_typed_key(&pvt);
  sec_release_typed_key(&pub);

  ASSERT_EQ(sec_read_host_keys(nullptr, &pvt, &pub), 0) << "both local keys in one call";
  EXPECT_EQ(value_of(pub), key_part(pub_token_));
  sec_release_typed_key(&pvt);
  sec_release_typed_key(&pub);
}

TEST_F(MssHostKeys, RemoteHostPublicKeyComesFromTheTrustedHostList) {
  sec_key_s pub{};
  ASSERT_EQ(sec_read_host_keys("nodea", nullptr, &pub), 0) << recorded().message;
  EXPECT_EQ(pub.type, SEC_C_KEYTYPE_RSA1024_SHA);
  EXPECT_EQ(value_of(pub), key_part(pub_token_));
  sec_release_typed_key(&pub);

  EXPECT_EQ(sec_read_host_keys("nodez", nullptr, &pub), 16) << "a host missing from the list";
  EXPECT_EQ(pub.value, nullptr);
  EXPECT_EQ(recorded().code, 16);
}

TEST_F(MssHostKeys, ReplacedFilesAreSeenAtOnce) {
  sec_key_s before{};
  ASSERT_EQ(sec_read_host_keys(nullptr, &before, nullptr), 0);
  install_local_keys(8193);
  sec_key_s after{}, listed{};
  ASSERT_EQ(sec_read_host_keys(nullptr, &after, nullptr), 0);
  EXPECT_EQ(after.type, SEC_C_KEYTYPE_RSA512_SHA) << "host key type 8193 is rsa512_sha";
  EXPECT_NE(value_of(after), value_of(before)) << "a replaced key file must be read again";
  ASSERT_EQ(sec_read_host_keys("nodea", nullptr, &listed), 0);
  EXPECT_EQ(value_of(listed), key_part(pub_token_)) << "a replaced list entry must be read again";
  for (sec_key_s *k : {&before, &after, &listed})
    sec_release_typed_key(k);
}

TEST_F(MssHostKeys, FailuresLeaveTheKeysEmpty) {
  sec_key_s pvt{}, pub{};
  EXPECT_EQ(sec_read_host_keys("", nullptr, &pub), 4);
  EXPECT_EQ(sec_read_host_keys("nodea", &pvt, &pub), 4) << "no other host's private key";
  EXPECT_EQ(sec_read_host_keys(nullptr, nullptr, nullptr), 4);

  // The public file holding a private key: nothing half-filled comes back.
  sec_buffer_t pt = nullptr, ut = nullptr;
  ASSERT_EQ(sec_generate_rsa_localhost_token(8193, &pt, &ut), 0);
  ASSERT_EQ(sec__replace_keyfile(pub_.c_str(), 2, pt), 0);
  EXPECT_EQ(sec_read_host_keys(nullptr, &pvt, &pub), 21);
  EXPECT_EQ(pvt.value, nullptr) << "a failed call must not leave the private key filled";
  EXPECT_EQ(pub.value, nullptr);
  EXPECT_EQ(recorded().id, "2650-435");
  // The private file holding a public key.
  ASSERT_EQ(sec__replace_keyfile(pvt_.c_str(), 1, ut), 0);
  EXPECT_EQ(sec_read_host_keys(nullptr, &pvt, nullptr), 21);
  sec_release_host_token(&pt);
  sec_release_host_token(&ut);

  // A listed token of a host key type without a typed key type.
  Bytes odd = pattern(20, 3);
  sec_buffer_t tok = nullptr;
  ASSERT_EQ(sec_create_host_token("nodeq", static_cast<kz_int32_t>(odd.size()), odd.data(), 300, &tok), 0);
  ASSERT_EQ(sec_store_host_token("nodeq", tok), 0);
  sec_release_host_token(&tok);
  EXPECT_EQ(sec_read_host_keys("nodeq", nullptr, &pub), 27);

  // No key file at all: the host authentication library's code.
  ASSERT_EQ(unlink(pvt_.c_str()), 0);
  EXPECT_EQ(sec_read_host_keys(nullptr, &pvt, nullptr), 21);
  EXPECT_EQ(pvt.value, nullptr);
}

}  // namespace
