// The text ACL format: one line at a time into entries, with the errors the
// parser reports and where it goes on after them; and permission letters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kz_acl/acl_perms.h"
#include "tests/platform/kz_acl/acl_support.h"

namespace {

using acltest::pending_id;

// What one parser call gave. msg is the pending error's id and stays empty unless rc is above 1.
struct Parsed {
  int rc;
  kz_uint8_t type;
  std::string mech, id;
  kz_uint32_t perms;
  std::string msg;
};

// Calls the parser until it returns 0 and keeps a result for every call, failed ones too, so a
// test can see where reading resumes. The text is copied because the parser takes a pointer to
// writable characters, and remaining counts the added zero byte. The guard bounds the loop should
// the parser stop advancing.
std::vector<Parsed> parse_all(const std::string& text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char* cursor = buf.data();
  int remaining = static_cast<int>(text.size()) + 1, line = 1;
  std::vector<Parsed> out;
  for (int guard = 0; guard < 10000; ++guard) {
    // Without this, an error left by an earlier line could pass for this line's.
    cu_set_no_error_1();
    sec_acle_s e;
    int rc = sec__read_acle_from_text(nullptr, &cursor, &remaining, &line, &e);
    if (rc == 0) break;
    // A std::string can't be built from a null pointer, so a null identity becomes "".
    out.push_back({rc, e.type, e.mnemonic, e.identity ? e.identity : "", e.permissions, rc > 1 ? pending_id() : ""});
  }
  return out;
}

// EXPECT_EQ lets the test go on after a mismatch, so an empty result still needs a value to
// return.
Parsed one(const std::string& line) {
  auto all = parse_all(line + "\n");
  EXPECT_EQ(all.size(), 1u) << line;
  return all.empty() ? Parsed{} : all[0];
}

// Blank and comment lines give rc 1 with type 0, which sets them apart from the end of text, rc 0.
// A # opens a comment only where a word would begin: "n rw#more" fails on its permissions. Letters
// add up as bits, so qlev is 0x20 + 0x40 + 0x80 + 0x200 = 0x2e0. A mechanism name may have 16
// characters, not 17.
TEST(AclText, LinesAndTheirEntries) {
  struct Case {
    const char* line;
    int rc;
    kz_uint8_t type;
    const char* mech;
    const char* id;
    kz_uint32_t perms;
    const char* msg;
  } cases[] = {
      {"n", 1, 1, "", "", 0, ""},
      {"o rw", 1, 2, "", "", 0x3, ""},
      {"g staff", 1, 16, "", "staff", 0, ""},
      {"g staff rwc # admins", 1, 16, "", "staff", 0x7, ""},
      {"U UNIX root rw #comment", 1, 4, "unix", "root", 0x3, ""},
      {"  e krb5 *@REALM qlev", 1, 8, "krb5", "*@REALM", 0x2e0, ""},
      {"u unix opsb", 1, 4, "unix", "opsb", 0, ""},
      {"u unix", 42, 0, "", "", 0, "2650-172"},
      {"e unix", 42, 0, "", "", 0, "2650-172"},
      {"g", 42, 0, "", "", 0, "2650-172"},
      {"user unix root", 42, 0, "", "", 0, "2650-179"},
      {"x", 42, 0, "", "", 0, "2650-179"},
      {"n rw extra", 42, 0, "", "", 0, "2650-173"},
      {"u unix root rw extra", 42, 0, "", "", 0, "2650-173"},
      {"n rw#more", 36, 0, "", "", 0, "2650-180"},
      {"o rz", 36, 0, "", "", 0, "2650-180"},
      {"u abcdefghijklmnop root r", 1, 4, "abcdefghijklmnop", "root", 1, ""},
      {"u abcdefghijklmnopq root r", 42, 0, "", "", 0, "2650-145"},
      {"   # only a comment", 1, 0, "", "", 0, ""},
      {"\t\v", 1, 0, "", "", 0, ""},
      {"u unix #root", 42, 0, "", "", 0, "2650-172"},
  };
  for (const Case& c : cases) {
    Parsed p = one(c.line);
    EXPECT_EQ(p.rc, c.rc) << c.line;
    EXPECT_EQ(p.type, c.type) << c.line;
    EXPECT_EQ(p.mech, c.mech) << c.line;
    EXPECT_EQ(p.id, c.id) << c.line;
    EXPECT_EQ(p.perms, c.perms) << c.line;
    EXPECT_EQ(p.msg, c.msg) << c.line;
  }
}

TEST(AclText, LineLengthLimitIsWithItsTerminator) {
  std::string fits = "g " + std::string(1096 - 3, 'a');  // 1095 characters and the line feed
  // The b line has 1096 characters before its line feed, one more than fits.
  auto all = parse_all(fits + "\ng " + std::string(1096 - 2, 'b') + "\nn\n");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].rc, 1);
  EXPECT_EQ(all[0].id.size(), 1093u);
  EXPECT_EQ(all[1].rc, 37);
  EXPECT_EQ(all[1].msg, "2650-158");
  EXPECT_EQ(all[2].rc, 1);  // the parse goes on at the next line
  EXPECT_EQ(all[2].type, 1);
}

TEST(AclText, FinalLineWithoutLineFeedZeroBytesAndCarriageReturns) {
  auto last = parse_all("n\ng staff");
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1].rc, 1);
  EXPECT_EQ(last[1].id, "staff");

  // The length is given because the literal holds a zero byte, where a plain conversion would
  // stop. The text after that byte yields no entry of its own.
  auto zero = parse_all(std::string("n\no r\0g x\n", 10));
  ASSERT_EQ(zero.size(), 2u);
  EXPECT_EQ(zero[1].rc, 42);
  EXPECT_EQ(zero[1].msg, "2650-144");

  // A carriage return and a line feed end two lines: the second is empty.
  std::string crlf = "n\r\nx\r\n";
  // Called directly, not through parse_all, to check the line counter: three calls take it from 1
  // to 4, with the last line feed still unread.
  std::vector<char> buf(crlf.begin(), crlf.end());
  buf.push_back('\0');
  char* cursor = buf.data();
  int remaining = static_cast<int>(crlf.size()) + 1, line = 1;
  sec_acle_s e;
  EXPECT_EQ(sec__read_acle_from_text(nullptr, &cursor, &remaining, &line, &e), 1);
  EXPECT_EQ(sec__read_acle_from_text(nullptr, &cursor, &remaining, &line, &e), 1);
  EXPECT_EQ(sec__read_acle_from_text(nullptr, &cursor, &remaining, &line, &e), 42);
  EXPECT_NE(std::string(acltest::pending_id()), "");
  EXPECT_EQ(line, 4);
}

TEST(AclText, AnErrorDoesNotMakeAFinalLineLookCorrupted) {
  // Going on after a bad line, the final line without a line feed is still
  // read as the line it is.
  auto all = parse_all("bad line\ng staff");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].rc, 42);
  EXPECT_EQ(all[1].rc, 1);
  EXPECT_EQ(all[1].id, "staff");
}

// Letters may come in any order, but a mask is written in one fixed order.
TEST(Permissions, LettersAndMasks) {
  kz_uint32_t a = 0, b = 0;
  EXPECT_EQ(sec_translate_perms("rwc", nullptr, &a), 0);
  EXPECT_EQ(sec_translate_perms("cwr", nullptr, &b), 0);
  EXPECT_EQ(a, 0x7u);
  EXPECT_EQ(b, 0x7u);
  // One letter for each of 32 bits, and the terminator.
  char letters[33];
  EXPECT_EQ(sec_translate_bitmask(0x7, nullptr, letters), 0);
  EXPECT_STREQ(letters, "rwc");
  EXPECT_EQ(sec_translate_bitmask(0x7ff, nullptr, letters), 0);
  EXPECT_STREQ(letters, "rwcxCqledvs");
  // 0x7ff covers the eleven known letters; 0x800 is the first bit without one.
  EXPECT_EQ(sec_translate_bitmask(0x800, nullptr, letters), 36);
  EXPECT_EQ(pending_id(), "2650-178");
  EXPECT_EQ(sec_translate_perms("rZ", nullptr, &a), 36);
  EXPECT_EQ(pending_id(), "2650-146");
  EXPECT_EQ(a, 0u);  // not the bit of the r before the bad letter
  EXPECT_EQ(sec_translate_perms(nullptr, nullptr, &a), 0);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(sec_translate_perms("r", nullptr, nullptr), 4);
  EXPECT_EQ(sec_translate_bitmask(1, nullptr, nullptr), 4);

  // A caller's set replaces the built-in letters: "ab" gives 0x100 + 0x1, and r is now unknown.
  // The count must match the array.
  sec_perm_template_s mine[] = {{0x100, 'a', "alpha", "first"}, {0x1, 'b', "beta", "second"}};
  sec_perm_set_s set{2, mine};
  EXPECT_EQ(sec_translate_perms("ab", &set, &a), 0);
  EXPECT_EQ(a, 0x101u);
  EXPECT_EQ(sec_translate_perms("r", &set, &a), 36);
}

}  // namespace
