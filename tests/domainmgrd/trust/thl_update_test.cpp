// The domain's nodes in the trusted host list: a rewrite of a list file
// (fixture files byte for byte) keeps live entries in place with their new
// keys, puts new names at the end, drops struck-out and duplicate entries;
// a node set enters each node's first name and addresses with its key; the
// list is 0444 with no temporary file after every call, is never created,
// and writers working at the same time (rewrites and in-place stores) lose
// nothing.
#include "domainmgrd/trust/thl_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hostauth/thl/thl_store.h"
#include "platform/norq_rmf/rm_errors.h"
#include "tests/hostauth/support.h"

namespace {

using namespace dmg;
using hatest::Bytes;

// Tokens and fixture records share this one type, so a record the code writes can be compared byte
// for byte with one built by the test.
constexpr std::uint32_t kType = 8193;

// A host token: magic and type, big-endian, then the key.
Bytes token(const Bytes& key) {
  // With a 16-byte key the token is 24 bytes long: two 4-byte words, then the key. An empty key
  // would still leave 8 header bytes, so the cases of a node without a key pass {} and not a token
  // of an empty key.
  Bytes t;
  hatest::put_be32(t, 0xC5EC0001u);
  hatest::put_be32(t, kType);
  t.insert(t.end(), key.begin(), key.end());
  return t;
}

// The part of a record the tests compare. An active word of 2 is a live entry, 1 a struck-out one.
// Type and slot size are left out, so a check on them has to compare raw bytes.
struct Entry {
  std::string name;
  std::uint32_t active;
  Bytes key;
  bool operator==(const Entry& o) const { return name == o.name && active == o.active && key == o.key; }
};
// Used by the test library when a comparison fails. It prints the first key byte only, while
// operator== compares the whole key.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.name << "/" << e.active << "/" << (e.key.empty() ? 0 : int(e.key[0]));
}

// Walks the list by each record's big-endian size word at offset 0; the active word is at 12, key
// length at 20, name length at 24 and the name at 28. One byte lies between name and key: for
// "beta" the name takes bytes 28 to 31 and the key starts at 33.
std::vector<Entry> entries(const Bytes& f) {
  std::vector<Entry> out;
  for (std::size_t off = 0; off + 28 <= f.size();) {
    std::uint32_t size = hatest::get_be32(f, off);
    // A size below the 28 header bytes, zero above all, could keep the walk on one spot for ever,
    // and a size past the end would read outside the file. The walk ends there and returns what it
    // has so far.
    if (size < 28 || off + size > f.size()) break;
    std::uint32_t namelen = hatest::get_be32(f, off + 24), keylen = hatest::get_be32(f, off + 20);
    Entry e{std::string(f.begin() + off + 28, f.begin() + off + 28 + namelen), hatest::get_be32(f, off + 12),
            Bytes(f.begin() + off + 29 + namelen, f.begin() + off + 29 + namelen + keylen)};
    out.push_back(e);
    // Steps by the slot size and not by name and key lengths, so a slot with unused room at its
    // end is passed over whole.
    off += size;
  }
  return out;
}

Bytes K(unsigned char seed) { return hatest::key_bytes(16, seed); }

// Gives each test its own directory and points the code under test at a list there through an
// environment variable. The variable belongs to the whole process, so TearDown takes it away
// again.
class TrustedHostList : public ::testing::Test {
 protected:
  void SetUp() override {
    // This only forms the path. No list exists until a test writes one, which the test of a
    // missing list depends on.
    file_ = dir_.file("kz_has.thl");
    setenv("DIZUR_TESTING_THL_FILE", file_.c_str(), 1);
  }
  void TearDown() override { unsetenv("DIZUR_TESTING_THL_FILE"); }

  // The in-memory list of the additions, in the order they were made.
  int rewrite(const std::vector<std::pair<std::string, Bytes>>& additions) {
    // Without additions the list stays null, and the update then returns 4 instead of rewriting
    // anything.
    sec_thlist_s* list = nullptr;
    for (const auto& a : additions) {
      Bytes t = token(a.second);
      // The buffer points at the bytes of t, which is destroyed at the end of each pass, so
      // nothing may rely on this buffer after the add call.
      sec_buffer_s b{static_cast<kz_int32_t>(t.size()), t.data()};
      EXPECT_EQ(sec_add_host_token_to_list(a.first.c_str(), &b, &list), 0);
    }
    // The update does not take the list over: it is released here whether the update succeeded or
    // not, and the result is kept across the release.
    int rc = sec_upd_thl_from_list(list);
    sec_release_thl_list(list);
    return rc;
  }
  void expectAtRest() {
    EXPECT_EQ(hatest::file_mode(file_), 0444u);
    EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp")) << "a temporary file stayed behind";
  }

  hatest::TempDir dir_;
  std::string file_;
};

// In the first case gamma is added before beta, yet beta keeps its second place with K(9) and
// gamma goes last. With NodeA the place stays but the spelling becomes that of the addition. The
// damaged tail claims 0x4000 (16384) bytes where 7 are left, so nothing of it is kept.
TEST_F(TrustedHostList, RewriteKeepsPlacesReplacesKeysAndDropsWhatIsDead) {
  using hatest::thl_record;
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::pair<std::string, Bytes>> additions;
    std::vector<Entry> result;
  } cases[] = {
      {"a listed name keeps its place and gets the new key; a new name goes to the end",
       hatest::cat({thl_record("alpha", kType, K(1)), thl_record("beta", kType, K(2))}),
       {{"gamma", K(3)}, {"beta", K(9)}},
       {{"alpha", 2, K(1)}, {"beta", 2, K(9)}, {"gamma", 2, K(3)}}},
      {"a struck-out and a live entry of a name not given: only the live one stays",
       hatest::cat({thl_record("x", kType, K(1), 1), thl_record("x", kType, K(2))}),
       {{"other", K(3)}},
       {{"x", 2, K(2)}, {"other", 2, K(3)}}},
      {"a struck-out entry of a given name is dropped and the new one goes to the end",
       hatest::cat({thl_record("s", kType, K(1), 1), thl_record("a", kType, K(2))}),
       {{"s", K(5)}},
       {{"a", 2, K(2)}, {"s", 2, K(5)}}},
      {"one address given for two nodes: the node added later wins",
       {},
       {{"10.0.0.1", K(1)}, {"10.0.0.1", K(2)}},
       {{"10.0.0.1", 2, K(2)}}},
      {"two live entries of one name are reduced to the first",
       hatest::cat({thl_record("d", kType, K(1)), thl_record("d", kType, K(2))}),
       {{"z", K(3)}},
       {{"d", 2, K(1)}, {"z", 2, K(3)}}},
      {"names are one entry whatever their letter case, as look-ups see them",
       hatest::cat({thl_record("NodeA", kType, K(1)), thl_record("b", kType, K(2))}),
       {{"nodea", K(7)}},
       {{"nodea", 2, K(7)}, {"b", 2, K(2)}}},
      {"new names follow in the order they were added",
       {},
       {{"n1", K(1)}, {"n2", K(2)}, {"n3", K(3)}},
       {{"n1", 2, K(1)}, {"n2", 2, K(2)}, {"n3", 2, K(3)}}},
      {"a damaged tail ends the walk; what came before and the new names stay",
       hatest::cat({thl_record("a", kType, K(1)), Bytes{0, 0, 0x40, 0, 1, 2, 3}}),
       {{"b", K(2)}},
       {{"a", 2, K(1)}, {"b", 2, K(2)}}},
  };
  // Each case writes its own starting file, so no result depends on the case before it.
  for (const Case& c : cases) {
    hatest::write_file(file_, c.file);
    EXPECT_EQ(rewrite(c.additions), 0) << c.what;
    EXPECT_EQ(entries(hatest::read_file(file_)), c.result) << c.what;
    expectAtRest();
  }
}

TEST_F(TrustedHostList, KeptEntriesStayByteForByte) {
  // Header, name, the byte between and a 16-byte key need 28 + 5 + 1 + 16 = 50 bytes; the slot has
  // 96. A rewrite that packed records anew would change the size word and move beta.
  Bytes alpha = hatest::thl_record("alpha", kType, K(1), 2, 96);  // a slot larger than its record
  hatest::write_file(file_, hatest::cat({alpha, hatest::thl_record("beta", kType, K(2))}));
  ASSERT_EQ(rewrite({{"beta", K(4)}}), 0);
  Bytes after = hatest::read_file(file_);
  // Must stop the test here: on a shorter file the iterators below would run past its end.
  ASSERT_GE(after.size(), alpha.size());
  EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(alpha.size())), alpha);
  // Comparing the whole rest also shows that nothing follows beta, neither its old record nor
  // padding.
  EXPECT_EQ(Bytes(after.begin() + static_cast<long>(alpha.size()), after.end()), hatest::thl_record("beta", kType, K(4)));
}

TEST_F(TrustedHostList, NodeSetsEnterTheFirstNameAndTheAddressesOfNodesWithKeys) {
  hatest::write_file(file_, hatest::thl_record("old", kType, K(0)));
  std::vector<ThlNode> nodes = {
      {token(K(1)), {"alpha", "alphanet"}, {"10.0.0.1", "10.0.1.1"}},
      {{}, {"beta"}, {"10.0.0.2"}},           // no key: nothing
      {token(K(3)), {""}, {"10.0.0.3", ""}},  // no first name: the addresses only
  };
  updNodesTHL(nodes);
  // The order is that of the nodes, and within a node the first name comes before the addresses.
  // "alphanet" is absent because it is a second name.
  EXPECT_EQ(entries(hatest::read_file(file_)),
            (std::vector<Entry>{{"old", 2, K(0)}, {"alpha", 2, K(1)}, {"10.0.0.1", 2, K(1)}, {"10.0.1.1", 2, K(1)},
                                {"10.0.0.3", 2, K(3)}}));
  expectAtRest();

  // Nothing to enter: the list is not touched at all.
  struct stat before {}, after {};
  ::chmod(file_.c_str(), 0400);
  ::stat(file_.c_str(), &before);
  // Two ways to have nothing to enter: no nodes, and a single node without a key.
  updNodesTHL({});
  updNodesTHL({{{}, {"beta"}, {"10.0.0.2"}}});
  ::stat(file_.c_str(), &after);
  // A list replaced by a new file would show another inode, and a rewrite would leave mode 0444
  // instead of the 0400 set above. Equal contents alone would not prove that the list was left
  // alone.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0400u);
}

TEST_F(TrustedHostList, AMissingListIsNeverCreated) {
  EXPECT_EQ(rewrite({{"a", K(1)}}), 21);
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_FALSE(std::filesystem::exists(file_ + ".tmp"));
  // The same failure that the list call reports as 21 comes out of the node call as an exception.
  EXPECT_THROW(updNodesTHL({{token(K(1)), {"a"}, {}}}), norq_rmf::RMOperError);
  EXPECT_FALSE(std::filesystem::exists(file_));
  // The file is still missing here, so 4 instead of 21 shows that a null list is reported ahead of
  // the missing file.
  EXPECT_EQ(sec_upd_thl_from_list(nullptr), 4);
}

TEST_F(TrustedHostList, SingleAddressesAreStoredAndStruckOutInPlace) {
  hatest::write_file(file_, hatest::thl_record("alpha", kType, K(1)));
  updNetIfTHL("10.0.0.9", token(K(5)));
  updNetIfTHL("10.0.0.8", {});  // no key: nothing
  EXPECT_EQ(entries(hatest::read_file(file_)), (std::vector<Entry>{{"alpha", 2, K(1)}, {"10.0.0.9", 2, K(5)}}));
  // Striking out changes the active word from 2 to 1 and leaves the record where it is, so the
  // list still has two entries. A later rewrite would drop it.
  delNetIfTHL("10.0.0.9");
  delNetIfTHL("10.0.0.7");  // not listed: no error
  std::vector<Entry> e = entries(hatest::read_file(file_));
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].active, 1u) << "struck out";
  expectAtRest();
}

TEST_F(TrustedHostList, WritersAtTheSameTimeLoseNothing) {
  // The writers need an existing list, if only an empty one, since a missing list is an error.
  hatest::write_file(file_, {});
  constexpr int kRounds = 25;
  // One counter for each thread: each writes only its own element, so no lock is needed, and the
  // counters are read after the joins.
  std::vector<int> failures(3, 0);
  auto rewriter = [&](int who) {
    for (int i = 0; i < kRounds; ++i) {
      std::string name = "r" + std::to_string(who) + "-" + std::to_string(i);
      if (rewrite({{name, K(static_cast<unsigned char>(i))}}) != 0) ++failures[who];
    }
  };
  auto storer = [&] {
    for (int i = 0; i < kRounds; ++i) {
      Bytes t = token(K(static_cast<unsigned char>(100 + i)));
      sec_buffer_s b{static_cast<kz_int32_t>(t.size()), t.data()};
      int rc = sec_store_host_token(("s-" + std::to_string(i)).c_str(), &b);
      if (rc != 0) {
        ++failures[2];
        ADD_FAILURE() << "store " << i << ": " << rc << " " << hatest::recorded_error().message;
      }
    }
  };
  std::thread a(rewriter, 0), b(rewriter, 1), c(storer);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(failures, (std::vector<int>{0, 0, 0}));
  std::vector<Entry> e = entries(hatest::read_file(file_));
  // Looks for all 75 names, 25 from each thread, as live entries. Their order is not checked,
  // because it depends on how the threads interleave.
  for (const char* prefix : {"r0-", "r1-", "s-"})
    for (int i = 0; i < kRounds; ++i) {
      std::string name = prefix + std::to_string(i);
      bool found = false;
      for (const Entry& x : e) found = found || (x.name == name && x.active == 2);
      EXPECT_TRUE(found) << name << " was lost";
    }
  expectAtRest();
}

}  // namespace
