// Guards trusted host lists in memory: reading the file sorted and unsorted,
// set operations between lists, recording a list, the modification test, and
// compaction that keeps exactly the live records in their order and replaces
// the file only as a whole.
#include "hostauth/thlist/thl_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "hostauth/thlist/thl_list_file.h"
#include "hostauth/thlist/thl_list_merge.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "support.h"

namespace {

using namespace hatest;

using Pairs = std::vector<std::pair<std::string, Bytes>>;

// Turns a list into (name, key) pairs that can be compared with ==, and checks the backward links
// on the way. A null list gives an empty result, which is how the tests see an empty list.
Pairs contents(const sec_thlist_s *l) {
  Pairs out;
  const sec_thlist_s *prev = nullptr;
  // prev trails l by one element, so the head is compared with null and every later element with
  // the one the walk just left.
  for (; l != nullptr; prev = l, l = l->stl_next) {
    EXPECT_EQ(l->stl_prev, prev) << "backward link broken at " << l->stl_hostname;
    // The key starts 8 bytes into the token value, and stl_id->length counts those 8 bytes too: a
    // 4-byte key gives length 12, and bytes 8 to 11 are the key.
    const auto *p = static_cast<const unsigned char *>(l->stl_id->value);
    out.emplace_back(l->stl_hostname, Bytes(p + 8, p + l->stl_id->length));
  }
  return out;
}

// Goes through contents(), so a test that compares only the names still checks every backward
// link.
std::vector<std::string> names(const sec_thlist_s *l) {
  std::vector<std::string> out;
  for (auto &p : contents(l))
    out.push_back(p.first);
  return out;
}

// Each test gets its own list file in a temporary directory, and the environment variable directs
// the library to it. Lists that a test builds or receives go into lists_ through list() or keep()
// and are released in TearDown.
class ThlList : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("kz_has.thl");
    setenv("DIZUR_TESTING_THL_FILE", file_.c_str(), 1);
    // The file has to exist even when empty: the library reports a missing list as error 21 and
    // does not create one.
    write_file(file_, {});
  }
  void TearDown() override {
    // lists_ may hold null entries, since list({}) and an empty result are recorded like any other
    // list.
    for (sec_thlist_s *l : lists_)
      sec_release_thl_list(l);
    unsetenv("DIZUR_TESTING_THL_FILE");
  }
  // A sorted list of (name, key) built in memory.
  sec_thlist_s *list(const Pairs &pairs) {
    sec_thlist_s *l = nullptr;
    // Pairs are added from last to first, as the deletion test does with c, b, a, so the first
    // pair ends up as the head. Callers pass their pairs already in byte order of the names.
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
      sec_buffer_t t = nullptr;
      EXPECT_EQ(sec_create_host_token("x", static_cast<int>(it->second.size()), it->second.data(), 8193, &t), 0);
      EXPECT_EQ(sec_add_host_token_to_list(it->first.c_str(), t, &l), 0);
      // The handle is released at once although the list is used later, so an element must not
      // depend on the caller's handle staying alive.
      sec_release_host_token(&t);
    }
    lists_.push_back(l);
    return l;
  }
  // Records a list for release in TearDown and returns it unchanged. Call it once per list and
  // only with the final head, as a second entry would release the same elements twice.
  sec_thlist_s *keep(sec_thlist_s *l) {
    lists_.push_back(l);
    return l;
  }
  TempDir dir_;
  std::string file_;
  std::vector<sec_thlist_s *> lists_;
};

TEST_F(ThlList, ReadingTheFileSortedAndUnsorted) {
  write_file(file_, cat({thl_record("B", 8193, key_bytes(4, 1)), thl_record("X", 8193, key_bytes(4, 9), 1),
                         thl_record("A", 8193, key_bytes(4, 2)), thl_record("C", 8193, key_bytes(4, 3))}));
  // Bit 0x2 gives name order and 0x1 the reverse of the file order: the live records B, A, C come
  // out as C, A, B. No bit at all acts like 0x1, and 0x4 or 0x8 makes no difference to the result.
  // The struck-out X appears in none of them.
  struct Case {
    int opts;
    std::vector<std::string> expect;
  } cases[] = {
      {0x2 | 0x8, {"A", "B", "C"}}, {0x2 | 0x4, {"A", "B", "C"}}, {0x1 | 0x8, {"C", "A", "B"}},
      {0x1 | 0x4, {"C", "A", "B"}}, {0, {"C", "A", "B"}},
  };
  for (const Case &c : cases) {
    sec_thlist_s *l = nullptr;
    ASSERT_EQ(sec_get_thl_list_opts(&l, c.opts), 0) << c.opts;
    keep(l);
    EXPECT_EQ(names(l), c.expect) << "options " << c.opts;
  }
  sec_thlist_s *l = nullptr;
  ASSERT_EQ(sec_get_thl_list(&l), 0);
  keep(l);
  Pairs got = contents(l);
  ASSERT_EQ(got.size(), 3u);
  // Element 1 tells the two orders apart: it is B in name order but would be A in the reversed
  // file order, so the call without options must sort.
  EXPECT_EQ(got[1], std::make_pair(std::string("B"), key_bytes(4, 1)));
  // 0x1 with 0x2, and 0x4 with 0x8, exclude each other, so setting both bits of a pair is an
  // argument error.
  EXPECT_EQ(sec_get_thl_list_opts(&l, 0x3), 4);
  EXPECT_EQ(sec_get_thl_list_opts(&l, 0xC), 4);
  EXPECT_EQ(sec_get_thl_list_opts(nullptr, 0), 4);
}

TEST_F(ThlList, FileOfStruckOutRecordsReadsAsEmpty) {
  write_file(file_, cat({thl_record("a", 8193, key_bytes(4, 1), 1), thl_record("b", 8193, key_bytes(4, 1), 1)}));
  // The pointer starts as a non-null dummy, so the check below passes only if the read itself
  // stores null.
  sec_thlist_s *l = reinterpret_cast<sec_thlist_s *>(0x1);
  ASSERT_EQ(sec_get_thl_list(&l), 0);
  EXPECT_EQ(l, nullptr);
}

TEST_F(ThlList, DamagedFileGivesErrorAndNoList) {
  Bytes bad = thl_record("a", 8193, key_bytes(4, 1));
  // Byte 27 is the low byte of the name length. 99 does not fit the slot of 28 + 1 + 1 + 4 = 34
  // bytes. The intact record "ok" comes first, so the reader already has an element when it meets
  // the damage and has to drop it.
  bad[27] = 99;
  write_file(file_, cat({thl_record("ok", 8193, key_bytes(4, 1)), bad}));
  for (int opts : {0x4, 0x8}) {
    sec_thlist_s *l = nullptr;
    EXPECT_EQ(sec_get_thl_list_opts(&l, opts), 21);
    EXPECT_EQ(l, nullptr) << "a partial list was handed out";
  }
}

TEST_F(ThlList, SetOperations) {
  Bytes k1 = key_bytes(4, 1), k2 = key_bytes(4, 2), k3 = key_bytes(4, 3);
  // Commands 0, 1 and 2 are union, intersection and difference. The difference is symmetric: {A,
  // B} and {B, C} leave A and C. A host with the same token in both lists appears once. Names
  // compare by exact bytes, so "A" and "a" are two hosts, while localhost is left out in each of
  // the spellings used here.
  struct Case {
    const char *what;
    Pairs a, b;
    int command;
    Pairs expect;
  } cases[] = {
      {"union", {{"A", k1}}, {{"A", k1}, {"B", k2}}, 0, {{"A", k1}, {"B", k2}}},
      {"union of empties", {}, {}, 0, {}},
      {"intersection with empty", {{"A", k1}}, {}, 1, {}},
      {"intersection", {{"A", k1}, {"B", k2}}, {{"B", k2}, {"C", k3}}, 1, {{"B", k2}}},
      {"difference", {{"A", k1}, {"B", k2}}, {{"B", k2}, {"C", k3}}, 2, {{"A", k1}, {"C", k3}}},
      {"difference with empty", {}, {{"B", k2}, {"C", k3}}, 2, {{"B", k2}, {"C", k3}}},
      {"case matters", {{"a", k1}}, {{"A", k2}}, 0, {{"A", k2}, {"a", k1}}},
      {"localhost left out", {{"LocalHost", k1}, {"b", k2}}, {{"localhost", k1}}, 0, {{"b", k2}}},
      {"localhost left out of difference", {{"LOCALHOST", k1}}, {}, 2, {}},
  };
  for (const Case &c : cases) {
    sec_thlist_s *out = reinterpret_cast<sec_thlist_s *>(0x1);
    // Both inputs and the result are released separately in TearDown, so the merge may not move
    // elements of an input into the result.
    ASSERT_EQ(sec_merge_thl_lists(list(c.a), list(c.b), c.command, &out), 0) << c.what;
    keep(out);
    EXPECT_EQ(contents(out), c.expect) << c.what;
  }
}

TEST_F(ThlList, HostListedWithTwoTokensStopsEveryOperation) {
  // The conflict also stops intersection and difference: no command picks one of the two tokens,
  // and the dummy pointer must come back as null.
  for (int command : {0, 1, 2}) {
    sec_thlist_s *out = reinterpret_cast<sec_thlist_s *>(0x1);
    EXPECT_EQ(sec_merge_thl_lists(list({{"A", key_bytes(4, 1)}}), list({{"A", key_bytes(4, 2)}}), command, &out), 16);
    EXPECT_EQ(out, nullptr);
    Recorded r = recorded_error();
    EXPECT_EQ(r.first_line.substr(0, 8), "2650-993");
    EXPECT_NE(r.message.find("Host name: A"), std::string::npos) << r.message;
  }
  sec_thlist_s *out = nullptr;
  // 3 lies just past the last valid command. Null input lists are valid empty lists, so only the
  // command can cause this error.
  EXPECT_EQ(sec_merge_thl_lists(nullptr, nullptr, 3, &out), 4);
  EXPECT_EQ(sec_merge_thl_lists(nullptr, nullptr, 0, nullptr), 4);
}

TEST_F(ThlList, DeletingHeadMakesSecondTheHead) {
  sec_thlist_s *l = nullptr;
  Bytes k = key_bytes(4, 1);
  sec_buffer_t t = nullptr;
  sec_create_host_token("x", 4, k.data(), 8193, &t);
  for (const char *n : {"c", "b", "a"})
    ASSERT_EQ(sec_add_host_token_to_list(n, t, &l), 0);
  sec_release_host_token(&t);
  // Removing the head has to move the caller's pointer to "b" and clear its backward link,
  // otherwise l would point at a removed element.
  ASSERT_EQ(sec_del_host_token_from_list("a", &l), 0);
  ASSERT_NE(l, nullptr);
  EXPECT_STREQ(l->stl_hostname, "b");
  EXPECT_EQ(l->stl_prev, nullptr);
  ASSERT_EQ(sec_del_host_token_from_list("c", &l), 0);
  EXPECT_EQ(names(l), std::vector<std::string>{"b"});
  EXPECT_EQ(sec_del_host_token_from_list("B", &l), 16) << "list deletion compares names exactly";
  sec_thlist_s *empty = nullptr;
  // An empty list is an argument error (4), unlike a name missing from a filled list (16).
  EXPECT_EQ(sec_del_host_token_from_list("b", &empty), 4);
  // Recorded only here because the deletions above change the head; recorded earlier, TearDown
  // would start from a removed element.
  keep(l);
}

TEST_F(ThlList, RecordingAListStoresEveryElement) {
  Bytes k1 = key_bytes(5, 1), k2 = key_bytes(6, 2);
  write_file(file_, thl_record("b", 8193, key_bytes(6, 7)));
  ASSERT_EQ(sec_rec_thl_list(list({{"a", k1}, {"b", k2}})), 0);
  // "b" is already in the file with a key of the same length, so it is rewritten in place. "a" is
  // new and is appended, so the file order is b, a although the list order is a, b.
  EXPECT_EQ(read_file(file_), cat({thl_record("b", 8193, k2), thl_record("a", 8193, k1)}));
  EXPECT_EQ(sec_rec_thl_list(nullptr), 4);
}

TEST_F(ThlList, ModificationTest) {
  time_t stamp = 0;
  int modified = -1;
  // The call compares the caller's time with the file's and writes the file's time back. A stamp
  // of 0 therefore counts as modified, and the same call repeated with the returned stamp does
  // not.
  ASSERT_EQ(sec_is_thl_modified(&stamp, &modified), 0);
  EXPECT_EQ(modified, 1);
  EXPECT_GT(stamp, 0);
  ASSERT_EQ(sec_is_thl_modified(&stamp, &modified), 0);
  EXPECT_EQ(modified, 0);
  // The file's own time, even a second ahead of the clock, is taken back.
  time_t ahead = time(nullptr) + 1;
  EXPECT_EQ(sec_is_thl_modified(&ahead, &modified), 0);
  time_t future = time(nullptr) + 1000;
  EXPECT_EQ(sec_is_thl_modified(&future, &modified), 4);
  unlink(file_.c_str());
  stamp = 0;
  EXPECT_EQ(sec_is_thl_modified(&stamp, &modified), 21);
}

TEST_F(ThlList, CompactionWithoutDeadRecordsChangesNothing) {
  Bytes before = cat({thl_record("b", 8193, key_bytes(4, 1)), thl_record("a", 8193, key_bytes(4, 2))});
  write_file(file_, before);
  struct stat st1 {};
  stat(file_.c_str(), &st1);
  ASSERT_EQ(sec_collapse_thl(), 0);
  struct stat st2 {};
  stat(file_.c_str(), &st2);
  EXPECT_EQ(read_file(file_), before);
  // Replacing the file by a rename would give it another inode number, so this catches a rewrite
  // that equal contents would hide.
  EXPECT_EQ(st1.st_ino, st2.st_ino) << "a list without dead records was rewritten";
  EXPECT_NE(access((file_ + ".col").c_str(), F_OK), 0);
}

TEST_F(ThlList, CompactionKeepsExactlyTheLiveRecordsInTheirOrder) {
  Bytes k = key_bytes(8, 1), k2 = key_bytes(8, 2);
  // Builds a slot as a store leaves it after clearing: slot size, magic and struck-out mark stay,
  // while the length word and everything from offset 16 on are zero. Compaction can step over it
  // only by its slot size, 28 + 4 + 1 + 30 = 63.
  Bytes cleared = thl_record("gone", 8193, key_bytes(30, 5), 1);
  std::fill(cleared.begin() + 16, cleared.end(), 0);
  std::fill(cleared.begin() + 4, cleared.begin() + 8, 0);
  Bytes before = cat({thl_record("c", 8193, k), thl_record("x", 8193, k, 1), cleared, thl_record("dup", 8193, k),
                      thl_record("a", 8193, k, 2, 80), thl_record("DUP", 8193, k2)});
  write_file(file_, before);
  ASSERT_EQ(sec_collapse_thl(), 0);
  Bytes after = read_file(file_);
  // "a" sat in an 80-byte slot but needs 28 + 1 + 1 + 8 = 38 bytes, so its padding goes as well.
  // Both spellings of "dup" stay, since compaction drops dead records but not duplicates. The file
  // shrinks from 299 to 156 bytes.
  EXPECT_EQ(after, cat({thl_record("c", 8193, k), thl_record("dup", 8193, k), thl_record("a", 8193, k),
                        thl_record("DUP", 8193, k2)}));
  EXPECT_LE(after.size(), before.size());
  EXPECT_EQ(file_mode(file_), 0444u);
  EXPECT_NE(access((file_ + ".col").c_str(), F_OK), 0) << "work file left behind";
  // The first of two records of one name is still the one found.
  sec_buffer_t t = nullptr;
  ASSERT_EQ(sec_get_host_token("Dup", &t), 0);
  EXPECT_EQ(Bytes(static_cast<unsigned char *>(t->value) + 8, static_cast<unsigned char *>(t->value) + t->length), k)
      << "compaction changed which record of a duplicated name is found";
  sec_release_host_token(&t);
}

TEST_F(ThlList, CompactionNeverWritesThroughALeftoverWorkFile) {
  // A work file left by a compaction that died, here even a link to another
  // file, is removed, never written through.
  std::string victim = dir_.file("victim");
  write_file(victim, {1, 2, 3}, 0644);
  ASSERT_EQ(symlink(victim.c_str(), (file_ + ".col").c_str()), 0);
  // The struck-out record "a" is needed: without a dead record compaction leaves the file alone
  // and would not get as far as the work file.
  write_file(file_, cat({thl_record("a", 8193, key_bytes(4, 1), 1), thl_record("b", 8193, key_bytes(4, 2))}));
  ASSERT_EQ(sec_collapse_thl(), 0);
  EXPECT_EQ(read_file(victim), (Bytes{1, 2, 3})) << "compaction wrote into the file a stale work name pointed to";
  EXPECT_EQ(read_file(file_), thl_record("b", 8193, key_bytes(4, 2)));
  struct stat st {};
  // lstat looks at the name itself, so a link left behind would be noticed even if its target were
  // gone.
  EXPECT_NE(lstat((file_ + ".col").c_str(), &st), 0);
}

TEST_F(ThlList, CompactionOfMissingListFails) {
  unlink(file_.c_str());
  EXPECT_EQ(sec_collapse_thl(), 21);
  // The failed compaction must not leave a new, empty list in place of the missing one.
  EXPECT_NE(access(file_.c_str(), F_OK), 0);
}

}  // namespace
