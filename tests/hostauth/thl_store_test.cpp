// Guards the trusted host list file: records stored, replaced and struck out
// byte for byte in place under the file lock; look-ups that ignore letter
// case and take the first live record; damaged files that give an error
// instead of a crash; and a lock or a missing file that change nothing.
#include "hostauth/thl/thl_store.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostauth/file/utf8.h"
#include "hostauth/thl/thl_entry.h"
#include "hostauth/thl/thl_io.h"
#include "hostauth/thl/thl_name.h"
#include "hostauth/token/host_token.h"
#include "support.h"

namespace {

using namespace hatest;

// Each test works on its own list file, reached through the environment variable, and compares its
// bytes with records built by thl_record. Tokens made by token() stay alive until the fixture is
// destroyed, so tests need not release them.
class ThlStore : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("kz_has.thl");
    setenv("DIZUR_TESTING_THL_FILE", file_.c_str(), 1);
    write_file(file_, {});
  }
  void TearDown() override { unsetenv("DIZUR_TESTING_THL_FILE"); }

  // The name "x" given here does not reach the list: a record carries the host name passed to the
  // store call.
  sec_buffer_t token(const Bytes &key, int type = 8193) {
    sec_buffer_t t = nullptr;
    EXPECT_EQ(sec_create_host_token("x", static_cast<int>(key.size()), key.data(), type, &t), 0);
    tokens_.push_back(t);
    return t;
  }
  int store(const char *host, const Bytes &key) { return sec_store_host_token(host, token(key)); }
  // Returns the key found for the host, without the 8 bytes in front of it in the token value, or
  // an empty result when no token came back. The token is released here, so callers must judge
  // success by *rc.
  Bytes lookup(const char *host, int *rc) {
    sec_buffer_t t = nullptr;
    *rc = sec_get_host_token(host, &t);
    Bytes out;
    if (t != nullptr) {
      const auto *p = static_cast<const unsigned char *>(t->value);
      out.assign(p + 8, p + t->length);
      sec_release_host_token(&t);
    }
    return out;
  }
  ~ThlStore() override {
    // t is a copy of the stored handle, so the entries in tokens_ keep their old values; that is
    // harmless only because the vector is destroyed right after.
    for (sec_buffer_t t : tokens_)
      sec_release_host_token(&t);
  }

  TempDir dir_;
  std::string file_;
  std::vector<sec_buffer_t> tokens_;
};

TEST_F(ThlStore, FileNameComesFromTheTestSwitch) {
  char *name = nullptr;
  ASSERT_EQ(sec__get_thl_filename(&name), 0);
  EXPECT_EQ(std::string(name), file_);
  std::free(name);
  unsetenv("DIZUR_TESTING_THL_FILE");
  // The function accepts only a null pointer, so the freed name has to be reset before the next
  // call. The caller owns the returned block and releases it with free.
  name = nullptr;
  ASSERT_EQ(sec__get_thl_filename(&name), 0);
  EXPECT_STREQ(name, "/var/kz/cfg/kz_has.thl");
  char *set = name;
  EXPECT_EQ(sec__get_thl_filename(&set), 23) << "a name block already set must be refused";
  std::free(name);
}

TEST_F(ThlStore, StoringUnlistedHostsAppendsRecordsByteForByte) {
  Bytes ka = key_bytes(69, 1), kb = key_bytes(133, 2);
  ASSERT_EQ(store("nodea", ka), 0);
  ASSERT_EQ(sec_store_host_token("10.1.2.3", token(kb, 8194)), 0);
  // The records stand in the order of the stores with nothing between them: 28 + 5 + 1 + 69 = 103
  // bytes, then 28 + 8 + 1 + 133 = 170. The token type is stored per record, here 8193 and 8194.
  Bytes expect = cat({thl_record("nodea", 8193, ka), thl_record("10.1.2.3", 8194, kb)});
  EXPECT_EQ(read_file(file_), expect);
  // Checks the helper's own record against the layout: the size word covers the 28-byte header
  // including itself, the name, its closing zero byte and the key, 103 in all.
  EXPECT_EQ(get_be32(expect, 0), 28u + 5 + 1 + 69);
  EXPECT_EQ(file_mode(file_), 0444u) << "list left writable after a change";
}

TEST_F(ThlStore, StoringAgainWithSameLengthKeyRewritesTheSlot) {
  Bytes k1 = key_bytes(69, 1), k2 = key_bytes(69, 50);
  write_file(file_, cat({thl_record("nodea", 8193, k1), thl_record("nodeb", 8193, k1)}));
  // The name matches regardless of letter case, but the slot takes over the spelling of the new
  // store, so nodea becomes NODEA.
  ASSERT_EQ(store("NODEA", k2), 0);
  EXPECT_EQ(read_file(file_), cat({thl_record("NODEA", 8193, k2), thl_record("nodeb", 8193, k1)}))
      << "the slot must be rewritten in place with the new record";
  int rc = -1;
  EXPECT_EQ(lookup("nodea", &rc), k2);
  EXPECT_EQ(rc, 0);
}

TEST_F(ThlStore, StoringLongerKeyClearsOldSlotAndAppends) {
  Bytes k1 = key_bytes(10, 1), k2 = key_bytes(20, 2), kb = key_bytes(5, 3);
  write_file(file_, cat({thl_record("a", 8193, k1), thl_record("b", 8193, kb)}));
  ASSERT_EQ(store("a", k2), 0);
  // The old slot has 28 + 1 + 1 + 10 = 40 bytes and the new record needs 50, so it cannot stay.
  // Only the first 16 bytes of the cleared slot are filled in below; type, name and key are wiped.
  // The slot size must remain 40, as readers use it to reach "b".
  Bytes cleared(28 + 1 + 1 + 10, 0);
  Bytes head;
  put_be32(head, 40);          // slot size kept
  put_be32(head, 0);           // length 0: cleared
  put_be32(head, 0xC5EC0001);  // magic kept
  put_be32(head, 1);           // struck out
  std::copy(head.begin(), head.end(), cleared.begin());
  EXPECT_EQ(read_file(file_), cat({cleared, thl_record("b", 8193, kb), thl_record("a", 8193, k2)}));
  int rc = -1;
  EXPECT_EQ(lookup("a", &rc), k2);
}

TEST_F(ThlStore, StoringShorterKeyReusesTheClearedSlot) {
  Bytes k1 = key_bytes(20, 1), k2 = key_bytes(8, 9);
  write_file(file_, thl_record("a", 8193, k1));
  // The new record needs 28 + 1 + 1 + 8 = 38 bytes and the slot has 50, so it fits and nothing is
  // appended.
  ASSERT_EQ(store("a", k2), 0);
  // Same slot (size word 50), the shorter record written from offset 4 on,
  // the rest of the slot zero.
  EXPECT_EQ(read_file(file_), thl_record("a", 8193, k2, 2, 50));
  int rc = -1;
  EXPECT_EQ(lookup("A", &rc), k2);
  EXPECT_EQ(rc, 0);
  // A 20-byte key needs exactly the 50 bytes of the slot. This works only because the shorter
  // store before it kept the size word at 50 instead of lowering it to 38.
  ASSERT_EQ(store("a", key_bytes(20, 4)), 0);
  EXPECT_EQ(read_file(file_).size(), 50u) << "an equal-size key must fit the reused slot";
}

TEST_F(ThlStore, DeleteOnlyStrikesOutAndLookupThenFails) {
  Bytes k = key_bytes(12, 1);
  Bytes before = cat({thl_record("a", 8193, k), thl_record("b", 8193, k)});
  write_file(file_, before);
  ASSERT_EQ(sec_delete_host_token("B"), 0);
  // Only the mark changes, from 2 (live) to 1 (struck out); name and key bytes stay in the file.
  // "B" also shows that deletion ignores letter case.
  EXPECT_EQ(read_file(file_), cat({thl_record("a", 8193, k), thl_record("b", 8193, k, 1)}));
  int rc = -1;
  lookup("b", &rc);
  EXPECT_EQ(rc, 16);
  EXPECT_EQ(recorded_id(), "2650-949");
  Bytes after_delete = read_file(file_);
  EXPECT_EQ(sec_delete_host_token("c"), 16);
  EXPECT_EQ(read_file(file_), after_delete) << "deleting an unlisted host changed the file";
}

TEST_F(ThlStore, FirstLiveRecordOfANameWins) {
  Bytes k1 = key_bytes(6, 1), k2 = key_bytes(6, 2), k3 = key_bytes(6, 3);
  // The first record of the name is struck out and must be passed over, so the live second one is
  // the answer, not the third.
  write_file(file_, cat({thl_record("dup", 8193, k1, 1), thl_record("Dup", 8193, k2), thl_record("dup", 8193, k3)}));
  int rc = -1;
  EXPECT_EQ(lookup("DUP", &rc), k2);
  EXPECT_EQ(rc, 0);
}

TEST_F(ThlStore, DeleteLeavesNoFurtherRecordOfTheHostLive) {
  // A list holding a host twice: deleting it once must not make the older key
  // the host's key.
  Bytes k1 = key_bytes(6, 1), k2 = key_bytes(6, 2), k3 = key_bytes(6, 3);
  // The deletion has to go on to the end of the file after its first match, and the record of
  // another host in between must stay untouched.
  write_file(file_, cat({thl_record("dup", 8193, k1), thl_record("other", 8193, k2), thl_record("DUP", 8193, k3)}));
  ASSERT_EQ(sec_delete_host_token("dup"), 0);
  int rc = -1;
  lookup("dup", &rc);
  EXPECT_EQ(rc, 16) << "the second record of the host became its key";
  EXPECT_EQ(read_file(file_), cat({thl_record("dup", 8193, k1, 1), thl_record("other", 8193, k2),
                                   thl_record("DUP", 8193, k3, 1)}));
  EXPECT_EQ(lookup("other", &rc), k2);
}

TEST_F(ThlStore, MissingListIsNeverCreated) {
  unlink(file_.c_str());
  // Store and delete both report the missing file as 21; neither may open the list in a way that
  // creates it.
  EXPECT_EQ(store("a", key_bytes(4, 1)), 21);
  EXPECT_EQ(recorded_id(), "2650-958");
  EXPECT_EQ(sec_delete_host_token("a"), 21);
  EXPECT_NE(access(file_.c_str(), F_OK), 0) << "store created the missing list file";
}

TEST_F(ThlStore, DamagedFilesGiveErrorsNeverACrash) {
  Bytes good = thl_record("good", 8193, key_bytes(8, 1));
  Bytes big;
  // The file is longer than the 4093 bytes announced, so only the upper limit of 4092 for a record
  // can refuse it. It is the one case with an error number of its own.
  put_be32(big, 4093);
  big.resize(4100, 0);
  Bytes small;
  // One byte less than the 28-byte header, the smallest size word that could hold a record.
  put_be32(small, 27);
  small.resize(27, 0);
  Bytes namelong = thl_record("n", 8193, key_bytes(8, 1));
  namelong[27] = 200;  // name length beyond the slot
  Bytes keylong = thl_record("n", 8193, key_bytes(8, 1));
  // Byte 20 is the high byte of the key length, so the length becomes 0x7F000008 while the whole
  // slot has 38 bytes. It has to be checked before anything is allocated or copied by it.
  keylong[20] = 0x7F;  // key length of about 2 GB
  Bytes truncated = thl_record("n", 8193, key_bytes(8, 1));
  // The size word still says 38, but only 35 bytes are left in the file.
  truncated.resize(truncated.size() - 3);
  // A size of zero would never move a reader forward, so accepting it could loop without end.
  Bytes zero_size(40, 0);

  struct Case {
    const char *what;
    Bytes file;
    const char *id;
  } cases[] = {
      {"size word 4093", big, "2650-986"},
      {"size word below the header", small, "2650-959"},
      {"name beyond the slot", namelong, "2650-959"},
      {"key beyond the slot", keylong, "2650-959"},
      {"record cut short", truncated, "2650-959"},
      {"three stray bytes at the end", cat({good, Bytes{1, 2, 3}}), "2650-959"},
      {"zero size word", zero_size, "2650-959"},
  };
  for (const Case &c : cases) {
    write_file(file_, c.file);
    int rc = -1;
    // None of the files lists "other", so the search cannot end early on a match and has to run
    // into the damage, also where an intact record comes first.
    lookup("other", &rc);
    EXPECT_EQ(rc, 21) << c.what;
    EXPECT_EQ(recorded_id(), c.id) << c.what;
    // The store must find the damage while it scans, before it writes a byte; the comparison below
    // would show even a partial change.
    EXPECT_EQ(store("other", key_bytes(8, 1)), 21) << c.what;
    EXPECT_EQ(read_file(file_), c.file) << c.what << ": a store into a damaged list changed it";
  }
}

TEST_F(ThlStore, RecordsThatNoReaderCouldReadAreRefused) {
  // 28 + 1 + 1 + 4070 = 4100 bytes is above the limit of 4092, while the 4000-byte key further
  // down gives 4030 and is accepted. The refusal comes before the file is touched.
  Bytes huge(4070, 1);
  EXPECT_EQ(store("h", huge), 23) << "a record above 4092 bytes would stop every reader of the list";
  EXPECT_TRUE(read_file(file_).empty());
  EXPECT_EQ(store("h", Bytes(4000, 1)), 0);
}

TEST_F(ThlStore, InMemoryReaderStopsAtTheImageEnd) {
  Bytes img = cat({thl_record("a", 8193, key_bytes(5, 1)), thl_record("b", 8193, key_bytes(5, 2))});
  const char *p = reinterpret_cast<const char *>(img.data());
  const char *end = p + img.size();
  int n = 0;
  while (true) {
    sec_thl_entry_s *e = nullptr;
    std::uint32_t elen = 0;
    // The end of the image is reported as success with a null entry, so a caller must test e as
    // well as the return code.
    ASSERT_EQ(sec__read_entry_from_thlmem(p, end, &e, &elen), 0);
    if (e == nullptr)
      break;
    EXPECT_EQ(e->thl_magic, 0xC5EC0001u);
    EXPECT_EQ(e->thl_active, 2u);
    EXPECT_EQ(e->thl_idlen, 5u);
    // elen does not count the 4-byte size word: each record takes 28 + 1 + 1 + 5 = 35 bytes, elen
    // is 31, and the step is 35.
    p += elen + 4;
    n++;
    // Every entry is a block of its own that the caller has to free.
    std::free(e);
  }
  EXPECT_EQ(n, 2);
  sec_thl_entry_s *e = nullptr;
  std::uint32_t elen = 0;
  // The end is set to 30 bytes, past the header but before the end of the 35-byte record.
  EXPECT_EQ(sec__read_entry_from_thlmem(reinterpret_cast<const char *>(img.data()),
                                        reinterpret_cast<const char *>(img.data()) + 30, &e, &elen),
            21)
      << "a record running past the image end must be refused";
}

// The conversion handles are opened once per process for the locale of the
// moment: a case that changes the locale closes them before and after, so
// that it and the cases after it convert in the locale they expect.
class LocaleForConversions {
 public:
  // Switches the locale first and closes the handles afterwards, so the next conversion opens them
  // in the new locale. If the locale does not exist, the old one stays in force and ok() tells the
  // test to skip.
  explicit LocaleForConversions(const char *name) {
    ok_ = setlocale(LC_ALL, name) != nullptr;
    sec__close_utf8_hdls(&hto_utf8_hdl, &hfrom_utf8_hdl);
  }
  // Runs also when the test skips or fails early, so the "C" locale is back for the cases that
  // follow.
  ~LocaleForConversions() {
    setlocale(LC_ALL, "C");
    sec__close_utf8_hdls(&hto_utf8_hdl, &hfrom_utf8_hdl);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST_F(ThlStore, NamesAreStoredInUtf8AndFoldedOnlyInAscii) {
  LocaleForConversions utf8("C.UTF-8");
  if (!utf8.ok())
    GTEST_SKIP() << "no C.UTF-8 locale on this machine";
  Bytes k = key_bytes(6, 1);
  // The literal is split because d and e are hex digits: written in one piece, the escape \xb6
  // would take them in as well.
  ASSERT_EQ(store("n\xc3\xb6" "de", k), 0);
  EXPECT_EQ(read_file(file_), thl_record("n\xc3\xb6" "de", 8193, k));
  int rc = -1;
  EXPECT_EQ(lookup("N\xc3\xb6" "DE", &rc), k);
  EXPECT_EQ(rc, 0);
  // \xc3\x96 is the capital form of the stored \xc3\xb6. N, D and E are matched without regard to
  // case, this letter is not.
  lookup("N\xc3\x96" "DE", &rc);
  EXPECT_EQ(rc, 16) << "letters outside ASCII are not folded";
}

TEST_F(ThlStore, NameTheLocaleCannotConvertIsRefused) {
  // In the C locale a byte above 127 is no character.
  Bytes before = read_file(file_);
  // The name is converted before the list is changed, so the failure leaves the file as it was.
  EXPECT_EQ(store("n\xf6" "de", key_bytes(6, 1)), 26);
  EXPECT_EQ(recorded_id(), "2650-957");
  EXPECT_EQ(read_file(file_), before);
}

TEST_F(ThlStore, LockHeldByAnotherProcessStopsTheChange) {
  write_file(file_, thl_record("a", 8193, key_bytes(5, 1)));
  Bytes before = read_file(file_);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The lock has to be held by another process: fcntl locks belong to a process and do not
  // conflict with its own requests.
  pid_t child = fork();
  if (child == 0) {
    int fd = open(file_.c_str(), O_RDONLY);
    struct flock fl {};
    // A read lock is enough, since a store needs the write lock and that excludes readers too.
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &fl);
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    // The store must give up before these 5 seconds are over; if it waited longer, the lock would
    // vanish and the store would succeed.
    sleep(5);
    // _exit skips destructors and exit handlers, so the child does not clean up the temporary
    // directory the parent still uses.
    _exit(0);
  }
  char c;
  // Blocks until the child has asked for its lock, so the store below cannot run ahead of it.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(store("b", key_bytes(5, 2)), 30);
  EXPECT_EQ(recorded_id(), "2650-978");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(read_file(file_), before);
  EXPECT_EQ(file_mode(file_), 0444u);
}

TEST_F(ThlStore, ConcurrentWritersInSeveralProcessesLoseNothing) {
  // Four processes store 25 hosts each at the same time.
  std::vector<pid_t> kids;
  for (int p = 0; p < 4; p++) {
    pid_t pid = fork();
    if (pid == 0) {
      int fails = 0;
      for (int i = 0; i < 25; i++) {
        std::string host = "h" + std::to_string(p) + "-" + std::to_string(i);
        // Key lengths cycle through 8, 12 and 16 bytes. The start values p * 31 + i run from 0 to
        // 117 and are different for all 100 hosts, so a key stored under the wrong name would be
        // noticed.
        Bytes key = key_bytes(static_cast<std::size_t>(8 + (i % 3) * 4), static_cast<unsigned char>(p * 31 + i));
        sec_buffer_t t = nullptr;
        sec_create_host_token("x", static_cast<int>(key.size()), key.data(), 8193, &t);
        if (sec_store_host_token(host.c_str(), t) != 0)
          fails++;
        sec_release_host_token(&t);
      }
      // The number of failures travels in the exit status, because a failed expectation in the
      // child would not count in the parent. It is at most 25 and fits the 8 bits a status has.
      _exit(fails);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) {
    int st = 0;
    waitpid(k, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "a writer failed to store its hosts";
  }
  // Checked only after all writers have ended. A store that appended at an outdated end of file
  // would have overwritten another host's record, which shows here as a lost name or a wrong key.
  for (int p = 0; p < 4; p++)
    for (int i = 0; i < 25; i++) {
      std::string host = "h" + std::to_string(p) + "-" + std::to_string(i);
      int rc = -1;
      Bytes got = lookup(host.c_str(), &rc);
      EXPECT_EQ(rc, 0) << host << " lost";
      EXPECT_EQ(got, key_bytes(static_cast<std::size_t>(8 + (i % 3) * 4), static_cast<unsigned char>(p * 31 + i)));
    }
}

TEST_F(ThlStore, ChangeWaitingForTheLockLandsInAFileReplacedMeanwhile) {
  // Another program rewrites the list into a new file and renames it into
  // place while holding the old file's lock; a store waiting for that lock
  // must go into the new file, not the orphaned old one.
  Bytes k = key_bytes(6, 1);
  write_file(file_, thl_record("old", 8193, k));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = open(file_.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fcntl(fd, F_SETLK, &fl);
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    // Gives the parent 300 ms to open the old file and start waiting for its lock before the name
    // is moved to the new file.
    usleep(300000);
    std::string tmp = file_ + ".tmp";
    Bytes rec = thl_record("renamed", 8193, k);
    int t = open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0444);
    (void)!write(t, rec.data(), rec.size());
    // Closing t does not give up the lock, which belongs to the old file; that one is released
    // only when the child exits, after the rename.
    close(t);
    rename(tmp.c_str(), file_.c_str());
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // Having got the lock, the store has to notice that the path now leads to another file and start
  // over with that one. It also has to wait here rather than give up with 30 at once.
  EXPECT_EQ(store("new", k), 0);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  // "old" is gone with the replaced file, and "new" follows the record the other program wrote.
  EXPECT_EQ(read_file(file_), cat({thl_record("renamed", 8193, k), thl_record("new", 8193, k)}));
}

}  // namespace
