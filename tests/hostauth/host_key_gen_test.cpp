// Guards host key generation: a new 1024-bit pair comes out as a private token
// of 8 + 323 bytes (the factors) and a public token of 8 + 135 bytes
// (exponent 65537) that work together with RSA, types other than 8193 and
// 8194 are refused, and the key files
// written from the tokens read back unchanged.
#include "hostauth/keyfile/host_key_gen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/pk/rsa.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/token/host_token.h"
#include "support.h"

namespace {

using namespace hatest;

TEST(HostKeyGen, PairOfEachTypeWorksWithRsa) {
  // n is the modulus length in bytes, 64 for 512 bits and 128 for 1024. A public blob has three
  // leading bytes, the modulus, one exponent length byte and three exponent bytes: 3 + 64 + 1 + 3
  // = 71, and 3 + 128 + 1 + 3 = 135.
  struct Case {
    int type;
    int pvt_blob;
    int pub_blob;
    int n;
  } cases[] = {{8193, 163, 71, 64}, {8194, 323, 135, 128}};
  for (const Case &c : cases) {
    sec_buffer_t pvt = nullptr, pub = nullptr;
    ASSERT_EQ(sec_generate_rsa_localhost_token(c.type, &pvt, &pub), 0) << c.type;
    EXPECT_EQ(pvt->length, 8 + c.pvt_blob);
    EXPECT_EQ(pub->length, 8 + c.pub_blob);
    auto *pb = static_cast<unsigned char *>(pvt->value);
    auto *ub = static_cast<unsigned char *>(pub->value);
    // The token header is big-endian on every machine, unlike the key file header, which is in
    // host order.
    EXPECT_EQ(get_be32(Bytes(pb, pb + 8), 0), 0xC5EC0001u);
    EXPECT_EQ(get_be32(Bytes(pb, pb + 8), 4), static_cast<std::uint32_t>(c.type));
    EXPECT_EQ(pb[8], 16) << "private blob form, with factors";
    EXPECT_EQ(ub[8], 18) << "public blob form";
    EXPECT_EQ(ub[8 + 3 + c.n], 3) << "exponent length";
    EXPECT_EQ(Bytes(ub + 8 + 4 + c.n, ub + 8 + 7 + c.n), (Bytes{1, 0, 1})) << "public exponent 65537";
    // What the private key does, the public key undoes.
    Bytes block(static_cast<std::size_t>(c.n), 0);
    // Byte 0 stays zero, which keeps the number below a modulus that fills all n bytes. A larger
    // number would come back reduced and the round trip would not match.
    for (int i = 1; i < c.n; i++)
      block[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 13);
    Bytes work = block;
    // NiBO_rsa works in place and returns the block length. It takes the bare blob, hence the step
    // over the 8-byte token header.
    ASSERT_EQ(NiBO_rsa(pb + 8, work.data()), c.n);
    EXPECT_NE(work, block);
    ASSERT_EQ(NiBO_rsa(ub + 8, work.data()), c.n);
    EXPECT_EQ(work, block) << "public and private token do not belong together";
    sec_release_host_token(&pvt);
    sec_release_host_token(&pub);
  }
}

TEST(HostKeyGen, TwoGenerationsGiveDifferentKeys) {
  sec_buffer_t p1 = nullptr, u1 = nullptr, p2 = nullptr, u2 = nullptr;
  ASSERT_EQ(sec_generate_rsa_localhost_token(8193, &p1, &u1), 0);
  ASSERT_EQ(sec_generate_rsa_localhost_token(8193, &p2, &u2), 0);
  // Both tokens have the same type, so their lengths and headers agree and a difference must lie
  // in the key bytes.
  EXPECT_NE(std::memcmp(u1->value, u2->value, static_cast<std::size_t>(u1->length)), 0);
  for (sec_buffer_t *t : {&p1, &u1, &p2, &u2})
    sec_release_host_token(t);
}

TEST(HostKeyGen, TypesItCannotMakeAreRefused) {
  sec_buffer_t p = nullptr, u = nullptr;
  // Type 2048 gives 23 with a recorded message, while the types below give 4. The key file reader
  // does accept 2048; only generation refuses it.
  EXPECT_EQ(sec_generate_rsa_localhost_token(2048, &p, &u), 23);
  EXPECT_EQ(recorded_id(), "2650-951");
  EXPECT_EQ(sec_generate_rsa_localhost_token(8195, &p, &u), 4);
  EXPECT_EQ(sec_generate_rsa_localhost_token(255, &p, &u), 4);
  EXPECT_EQ(sec_generate_rsa_localhost_token(8194, nullptr, &u), 4);
  // An output pointer that is already set is refused, which protects a token the caller still
  // holds from being overwritten.
  sec_buffer_s b{};
  sec_buffer_t set = &b;
  EXPECT_EQ(sec_generate_rsa_localhost_token(8194, &p, &set), 4);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(u, nullptr);
}

TEST(HostKeyGen, GeneratedKeysSurviveTheirKeyFiles) {
  TempDir dir;
  std::string pvtf = dir.file("kz_has.qkf"), pubf = dir.file("kz_has.pkf");
  setenv("DIZUR_TESTING_PVTK_FILE", pvtf.c_str(), 1);
  setenv("DIZUR_TESTING_PUBK_FILE", pubf.c_str(), 1);
  sec_buffer_t pvt = nullptr, pub = nullptr;
  ASSERT_EQ(sec_generate_rsa_localhost_token(8194, &pvt, &pub), 0);
  ASSERT_EQ(sec__replace_keyfile(pvtf.c_str(), 1, pvt), 0);
  ASSERT_EQ(sec__replace_keyfile(pubf.c_str(), 2, pub), 0);
  // A key file header is 12 bytes against the token's 8, because the file also stores the key
  // length. The 331-byte private token thus becomes a 335-byte file.
  EXPECT_EQ(read_file(pvtf).size(), 12u + 323u);
  EXPECT_EQ(read_file(pubf).size(), 12u + 135u);
  // Kind 1 is the private key and kind 2 the public one. sec_get_localhost_token takes no path and
  // finds the files through the two environment variables.
  for (auto [kind, orig] : {std::pair{1, pvt}, std::pair{2, pub}}) {
    sec_buffer_t back = nullptr;
    ASSERT_EQ(sec_get_localhost_token(kind, &back), 0);
    ASSERT_EQ(back->length, orig->length);
    EXPECT_EQ(std::memcmp(back->value, orig->value, static_cast<std::size_t>(back->length)), 0);
    sec_release_host_token(&back);
  }
  sec_release_host_token(&pvt);
  sec_release_host_token(&pub);
  // The variables are process-wide, so they are removed before other tests look up the file names.
  unsetenv("DIZUR_TESTING_PVTK_FILE");
  unsetenv("DIZUR_TESTING_PUBK_FILE");
}

}  // namespace
