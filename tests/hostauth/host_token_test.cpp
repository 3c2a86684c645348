// Guards host tokens: the byte layout (big-endian magic 0xC5EC0001 and type,
// then the key), parsing checks, printing as hexadecimal text and reading it
// back.
#include "hostauth/token/host_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

namespace {

using namespace hatest;

Bytes bytes_of(sec_buffer_t t) {
  const auto *p = static_cast<const unsigned char *>(t->value);
  return Bytes(p, p + t->length);
}

TEST(HostToken, CreateLaysOutHeaderBigEndianThenKey) {
  Bytes key = {0xde, 0xad, 0xbe, 0xef, 0x01};
  sec_buffer_t tok = nullptr;
  ASSERT_EQ(sec_create_host_token("nodea", 5, key.data(), 8194, &tok), 0);
  Bytes expect = {0xC5, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x20, 0x02, 0xde, 0xad, 0xbe, 0xef, 0x01};
  EXPECT_EQ(bytes_of(tok), expect);
  EXPECT_EQ(sec_release_host_token(&tok), 0);
  EXPECT_EQ(tok, nullptr);
  EXPECT_EQ(sec_release_host_token(nullptr), 0);
  EXPECT_EQ(sec_release_host_token(&tok), 0);
}

TEST(HostToken, CreateRefusesBadArguments) {
  unsigned char k[4] = {1, 2, 3, 4};
  sec_buffer_t tok = nullptr;
  sec_buffer_s other{0, nullptr};
  sec_buffer_t set = &other;
  struct Case {
    const char *name;
    int len;
    const void *key;
    int type;
    sec_buffer_t *out;
    int pos;
  } cases[] = {
      {"", 4, k, 8193, &tok, 1},     {nullptr, 4, k, 8193, &tok, 1}, {"h", 0, k, 8193, &tok, 2},
      {"h", 4, nullptr, 8193, &tok, 3}, {"h", 4, k, 255, &tok, 4},   {"h", 4, k, 8195, &tok, 4},
      {"h", 4, k, 8193, nullptr, 5}, {"h", 4, k, 8193, &set, 5},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sec_create_host_token(c.name, c.len, c.key, c.type, c.out), 4) << "position " << c.pos;
    Recorded r = recorded_error();
    EXPECT_EQ(r.first_line.substr(0, 8), "2650-951");
    EXPECT_NE(r.message.find("Positional parameter number: " + std::to_string(c.pos)), std::string::npos)
        << r.message;
  }
  EXPECT_EQ(tok, nullptr);
}

TEST(HostToken, ParseGivesHostOrderCopyAndRejectsForeignTokens) {
  Bytes key = {9, 8, 7};
  sec_buffer_t tok = nullptr;
  ASSERT_EQ(sec_create_host_token("h", 3, key.data(), 8193, &tok), 0);
  sec_host_token_s *id = nullptr;
  kz_int32_t len = -1;
  ASSERT_EQ(sec_parse_host_token(tok, &len, &id), 0);
  EXPECT_EQ(len, 3);
  EXPECT_EQ(id->sht_magic, 0xC5EC0001u);
  EXPECT_EQ(id->sht_type, 8193u);
  EXPECT_EQ(std::memcmp(id->sht_key, key.data(), 3), 0);
  EXPECT_EQ(sec_release_parsed_token(&id), 0);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(sec_release_parsed_token(nullptr), 0);
  sec_release_host_token(&tok);

  struct Case {
    const char *what;
    Bytes bytes;
  } bad[] = {
      {"wrong magic", {0xC5, 0xED, 0, 1, 0, 0, 0x20, 0x01, 1}},
      {"version 2", {0xC5, 0xEC, 0, 2, 0, 0, 0x20, 0x01, 1}},
      {"type 255", {0xC5, 0xEC, 0, 1, 0, 0, 0x00, 0xFF, 1}},
      {"type 8195", {0xC5, 0xEC, 0, 1, 0, 0, 0x20, 0x03, 1}},
      {"shorter than its header", {0xC5, 0xEC, 0, 1, 0, 0, 0x20}},
      {"little-endian header", {0x01, 0x00, 0xEC, 0xC5, 0x01, 0x20, 0, 0, 1}},
  };
  for (Case &c : bad) {
    sec_buffer_s b{static_cast<kz_int32_t>(c.bytes.size()), c.bytes.data()};
    sec_host_token_s *out = nullptr;
    kz_int32_t l = 0;
    EXPECT_EQ(sec_parse_host_token(&b, &l, &out), 4) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
}

TEST(HostToken, PrintGivesLowerCaseHexAndMethodName) {
  struct Case {
    int type;
    const char *method;
  } cases[] = {{8193, "rsa512"}, {8194, "rsa1024"}, {1234, "?"}};
  Bytes key = {0x0A, 0xFF, 0x00, 0x7b};
  for (const Case &c : cases) {
    sec_buffer_t tok = nullptr;
    ASSERT_EQ(sec_create_host_token("h", 4, key.data(), c.type, &tok), 0);
    char *hex = nullptr, *meth = nullptr;
    ASSERT_EQ(sec_print_host_token(tok, &hex, &meth), 0);
    EXPECT_STREQ(hex, "0aff007b");
    EXPECT_STREQ(meth, c.method);
    std::free(hex);
    std::free(meth);
    sec_release_host_token(&tok);
  }
}

TEST(HostToken, SetFromHexTextReadsBothCasesAndRefusesOddOrForeignText) {
  sec_buffer_t tok = nullptr;
  ASSERT_EQ(sec_set_host_token("0a1B", 8193, &tok), 0);
  Bytes expect = {0xC5, 0xEC, 0x00, 0x01, 0x00, 0x00, 0x20, 0x01, 0x0A, 0x1B};
  EXPECT_EQ(bytes_of(tok), expect);

  // Printing and setting are inverse.
  char *hex = nullptr, *meth = nullptr;
  ASSERT_EQ(sec_print_host_token(tok, &hex, &meth), 0);
  sec_buffer_t back = nullptr;
  ASSERT_EQ(sec_set_host_token(hex, 8193, &back), 0);
  EXPECT_EQ(bytes_of(back), expect);
  std::free(hex);
  std::free(meth);
  sec_release_host_token(&back);
  sec_release_host_token(&tok);

  struct Case {
    const char *text;
    int type;
    int code;
  } bad[] = {{"abc", 8193, 31}, {"zz", 8193, 4}, {"0g", 8193, 4}, {"", 8193, 4}, {"00", 12, 4}};
  for (const Case &c : bad) {
    sec_buffer_t t = nullptr;
    EXPECT_EQ(sec_set_host_token(c.text, c.type, &t), c.code) << c.text;
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(recorded_id(), "2650-951") << c.text;
  }
}

}  // namespace
