// Compiled ACL buffers: what a text compiles to, byte for byte, the order of
// sub-ACLs and entries, duplicates, validation of buffers from outside, and
// the conversion of the other byte order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/kz_acl/acl_eval.h"
#include "tests/platform/kz_acl/acl_support.h"

namespace {

using acltest::Bytes;
using acltest::bytes_of;
using acltest::compile;
using acltest::listing;
using acltest::pending_id;

// The four-line example: its compiled bytes, little-endian.
const Bytes kFourLines = {
    0x85, 0x01, 0x02, 0x03, 0x00,
    // user dce: length 26, type 4, one entry, "dce"
    0x1a, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00, 0x04, 'd', 'c', 'e', 0x00,
    0x01, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 'o', 'p', 's', 'b', 0x00,
    // unauthenticated: length 17, one entry without identity
    0x11, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    // user unix: length 39, two entries, opsa before opsb
    0x27, 0x00, 0x00, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00, 0x05, 'u', 'n', 'i', 'x', 0x00,
    0x01, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00, 'o', 'p', 's', 'a', 0x00,
    0x01, 0x03, 0x00, 0x00, 0x00, 0x05, 0x00, 'o', 'p', 's', 'b', 0x00,
};
const char* kFourLineText = "u unix opsb rw\nu unix opsa r\nn\nu dce opsb c\n";

TEST(CompiledAcl, SubAclsInReverseOrderOfCreationEntriesSorted) {
  sec_buffer_s acl{};
  ASSERT_EQ(compile(kFourLineText, &acl), 0);
  EXPECT_EQ(bytes_of(acl), kFourLines);
  EXPECT_EQ(listing(&acl), (std::vector<std::string>{"4:dce:opsb:4", "1:::0", "4:unix:opsa:1", "4:unix:opsb:3"}));
  EXPECT_EQ(sec__check_acl_buffer(&acl), 0);
  sec_release_acl(&acl);
}

TEST(CompiledAcl, NoEntriesCompileToTheFiveByteHeader) {
  sec_buffer_s acl{};
  ASSERT_EQ(compile("# nothing\n\n", &acl), 0);
  EXPECT_EQ(bytes_of(acl), (Bytes{0x85, 0x01, 0x02, 0x00, 0x00}));
  sec_release_acl(&acl);
}

TEST(CompiledAcl, DuplicatesFromTextAreErrors) {
  struct Case {
    const char* text;
    const char* msg;
  } cases[] = {
      {"g Staff r\ng staff w\n", "2650-175"},
      {"o r\no w\n", "2650-174"},
      {"u UNIX Root r\nu unix root w\n", "2650-157"},
      {"e unix a* r\ne unix A* w\n", "2650-157"},
  };
  for (const Case& c : cases) {
    sec_buffer_s acl{};
    EXPECT_EQ(compile(c.text, &acl), 43) << c.text;
    EXPECT_EQ(pending_id(), c.msg) << c.text;
    EXPECT_EQ(acl.value, nullptr);
  }
}

TEST(CompiledAcl, ExpandedEntriesKeepTheirOrder) {
  sec_buffer_s acl{};
  ASSERT_EQ(compile("e unix z* r\ne unix a* w\ne unix m* c\n", &acl), 0);
  EXPECT_EQ(listing(&acl), (std::vector<std::string>{"8:unix:z*:1", "8:unix:a*:2", "8:unix:m*:4"}));
  sec_release_acl(&acl);
}

TEST(CompiledAcl, ManyEntriesInSortedOrderCompileWithoutDeepening) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "u unix user" + std::to_string(100000 + i) + " r\n";
  sec_buffer_s acl{};
  ASSERT_EQ(compile(text, &acl), 0);
  EXPECT_EQ(listing(&acl).size(), 20000u);
  sec_release_acl(&acl);
}

// The loader builds its trees at the end (balanced); adding the same entries
// one by one to the trees must give the same buffer and refuse the same
// duplicate, in sorted, reversed and shuffled texts of every entry type.
TEST(CompiledAcl, TheBalancedBuildCompilesAsAddingOneByOne) {
  auto one_by_one = [](const std::vector<std::string>& lines, Bytes* out, std::string* msg) {
    sec_acltree_s** trees = nullptr;
    int count = 0, rc = 0;
    for (const std::string& l : lines) {
      std::string t = l + "\n";
      std::vector<char> buf(t.begin(), t.end());
      buf.push_back('\0');
      char* cursor = buf.data();
      int remaining = static_cast<int>(t.size()) + 1, line = 1;
      sec_acle_s e;
      ASSERT_EQ(sec__read_acle_from_text(nullptr, &cursor, &remaining, &line, &e), 1) << l;
      if ((rc = sec__add_acle_to_trees(&e, &trees, &count))) break;
    }
    sec_buffer_s acl{};
    if (rc == 0) rc = sec__acltrees_to_acl(trees, count, &acl);
    *msg = rc ? pending_id() : "";
    *out = bytes_of(acl);
    sec_release_acl(&acl);
    sec__free_acltrees(trees, count);
  };
  std::vector<std::string> lines = {"n r", "o w"};
  for (int i = 0; i < 300; ++i) {
    std::string n = std::to_string(1000 + i * 7 % 300);
    lines.push_back("u unix user" + n + " r");
    lines.push_back("u KRB5 Princ" + n + "@REALM w");
    lines.push_back("g group" + n + " c");
    if (i % 10 == 0) lines.push_back("e unix pat" + n + "* x");
  }
  std::vector<std::string> reversed(lines.rbegin(), lines.rend()), shuffled = lines, sorted = lines;
  std::sort(sorted.begin(), sorted.end());
  std::srand(41);
  for (std::size_t i = shuffled.size() - 1; i > 0; --i) std::swap(shuffled[i], shuffled[std::rand() % (i + 1)]);
  std::vector<std::string> dup = shuffled;
  dup.insert(dup.begin() + 400, "u UNIX USER1010 c");  // the same identity in other case
  std::vector<std::string> dupExpanded = sorted;
  dupExpanded.push_back("e unix PAT1000* r");
  for (const auto* text : {&lines, &reversed, &shuffled, &sorted, &dup, &dupExpanded}) {
    std::string joined;
    for (const std::string& l : *text) joined += l + "\n";
    sec_buffer_s acl{};
    int rc = compile(joined, &acl);
    std::string msg = rc ? pending_id() : "";
    Bytes want;
    std::string wantMsg;
    one_by_one(*text, &want, &wantMsg);
    EXPECT_EQ(bytes_of(acl), want);
    EXPECT_EQ(msg, wantMsg);
    EXPECT_EQ(rc != 0, text == &dup || text == &dupExpanded);
    sec_release_acl(&acl);
  }
}

TEST(Validation, BuffersFromOutsideAreCheckedBeforeUse) {
  struct Case {
    const char* what;
    Bytes bytes;
    int rc;
    const char* msg;
  } cases[] = {
      {"short", {0x85, 1, 2, 0}, 42, "2650-119"},
      {"unknown type", {0x85, 1, 2, 1, 0, 10, 0, 0, 0, 3, 0, 0, 0, 0, 0}, 42, "2650-120"},
      {"group with a mechanism", {0x85, 1, 2, 1, 0, 12, 0, 0, 0, 16, 0, 0, 0, 0, 2, 'x', 0}, 42, "2650-121"},
      {"two anyother", {0x85, 1, 2, 1, 0, 24, 0, 0, 0, 2, 2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                        1, 0, 0, 0, 0, 0, 0}, 42, "2650-122"},
      {"mnemonic length", {0x85, 1, 2, 1, 0, 11, 0, 0, 0, 4, 0, 0, 0, 0, 1, 0}, 42, "2650-123"},
      {"mnemonic text", {0x85, 1, 2, 1, 0, 13, 0, 0, 0, 4, 0, 0, 0, 0, 3, 'a', 0, 0}, 42, "2650-124"},
      {"mnemonic without its zero", {0x85, 1, 2, 1, 0, 13, 0, 0, 0, 4, 0, 0, 0, 0, 3, 'a', 'b', 'c'}, 42, "2650-124"},
      {"length beyond the end", {0x85, 1, 2, 1, 0, 0xff, 0, 0, 0, 1, 0, 0, 0, 0}, 42, "2650-110"},
      {"unknown type, beyond the end", {0x85, 1, 2, 1, 0, 0xff, 0, 0, 0, 3, 0, 0, 0, 0, 0}, 42, "2650-120"},
      {"anyother with a mechanism its length lacks", {0x85, 1, 2, 1, 0, 10, 0, 0, 0, 2, 0, 0, 0, 0, 2}, 42,
       "2650-121"},
      {"count beyond the length", {0x85, 1, 2, 1, 0, 10, 0, 0, 0, 1, 1, 0, 0, 0, 0}, 42, "2650-110"},
      {"sub-ACL count beyond the end", {0x85, 1, 2, 2, 0, 10, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 42, "2650-110"},
      {"bytes inside the last sub-ACL", {0x85, 1, 2, 1, 0, 12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7, 7}, 42, "2650-110"},
      {"entry version", {0x85, 1, 2, 1, 0, 17, 0, 0, 0, 1, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}, 43, "2650-125"},
      {"identity on anyother", {0x85, 1, 2, 1, 0, 18, 0, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0}, 43,
       "2650-126"},
      {"identity length", {0x85, 1, 2, 1, 0, 20, 0, 0, 0, 16, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3, 0, 'a', 0, 0}, 43,
       "2650-127"},
      {"identity beyond its sub-ACL",
       {0x85, 1, 2, 1, 0, 19, 0, 0, 0, 16, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 9, 0, 'a', 0}, 42, "2650-110"},
  };
  for (Case& c : cases) {
    sec_buffer_s b{static_cast<std::int32_t>(c.bytes.size()), c.bytes.data()};
    cu_set_no_error_1();
    EXPECT_EQ(sec__check_acl_buffer(&b), c.rc) << c.what;
    EXPECT_EQ(pending_id(), c.msg) << c.what;
    // The readers of the interface refuse it as well, or read only what is there.
    sec_aclelist_s list{};
    if (c.rc == 42 && std::string(c.what) != "bytes inside the last sub-ACL") {
      EXPECT_NE(sec_list_acl(&b, &list), 0) << c.what;
    }
    sec_release_aclelist(&list);
  }
  // Bytes after the last sub-ACL's entries: the listing reads the entries
  // only.
  {
    Bytes tail{0x85, 1, 2, 1, 0, 12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 7, 7};
    sec_buffer_s b{static_cast<std::int32_t>(tail.size()), tail.data()};
    EXPECT_EQ(listing(&b), std::vector<std::string>{});
  }
  // Every prefix of a valid buffer is refused, never read beyond.
  Bytes all = kFourLines;
  for (std::size_t n = 5; n < all.size(); ++n) {
    Bytes cut(all.begin(), all.begin() + static_cast<long>(n));
    sec_buffer_s b{static_cast<std::int32_t>(n), cut.data()};
    EXPECT_NE(sec__check_acl_buffer(&b), 0) << n;
    kz_uint32_t perms = 0;
    EXPECT_NE(sec__single_acle_perm(&b, 4, "unix", "opsb", &perms), 0) << n;
  }
}

// The four-line buffer written in the other byte order.
Bytes big_endian(Bytes b) {
  auto swap = [&](std::size_t at, int n) {
    for (int i = 0; i < n / 2; ++i) std::swap(b[at + i], b[at + n - 1 - i]);
  };
  b[2] = 1;
  swap(3, 2);
  std::size_t pos = 5;
  for (int s = 0; s < 3; ++s) {
    std::size_t len = b[pos] | b[pos + 1] << 8, count = b[pos + 5], mlen = b[pos + 9];
    swap(pos, 4);
    swap(pos + 5, 4);
    std::size_t e = pos + 10 + mlen;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t idlen = b[e + 5] | b[e + 6] << 8;
      swap(e + 1, 4);
      swap(e + 5, 2);
      e += 7 + idlen;
    }
    pos += len;
  }
  return b;
}

TEST(ByteOrder, TheOtherOrderIsConvertedInPlaceOnce) {
  Bytes other = big_endian(kFourLines);
  ASSERT_NE(other, kFourLines);
  sec_buffer_s b{static_cast<std::int32_t>(other.size()), other.data()};
  EXPECT_EQ(sec_convert_acl_to_host(1, &b), 0);
  EXPECT_EQ(other, kFourLines);
  EXPECT_EQ(sec_convert_acl_to_host(1, &b), 0);
  EXPECT_EQ(other, kFourLines);

  Bytes bad = big_endian(kFourLines);
  bad[8] = 0x7f;  // the first sub-ACL's length, in the other order, far too long
  sec_buffer_s c{static_cast<std::int32_t>(bad.size()), bad.data()};
  EXPECT_EQ(sec_convert_acl_to_host(0, &c), 42);
  EXPECT_EQ(pending_id(), "2650-110");

  // A swapped buffer asked to be checked is checked after the swap: an
  // entry of an unknown version is refused, not handed on.
  Bytes odd = big_endian(kFourLines);
  odd[5 + 26 + 17 + 10 + 5] = 2;  // the version of the last sub-ACL's first entry
  sec_buffer_s e{static_cast<std::int32_t>(odd.size()), odd.data()};
  EXPECT_EQ(sec_convert_acl_to_host(1, &e), 43);
  EXPECT_EQ(pending_id(), "2650-125");

  Bytes not_acl{0x84, 1, 2, 0, 0};
  sec_buffer_s d{5, not_acl.data()};
  EXPECT_EQ(sec_convert_acl_to_host(0, &d), 42);
  EXPECT_EQ(pending_id(), "2650-109");
  EXPECT_EQ(sec_convert_acl_to_host(0, nullptr), 4);
}

}  // namespace
