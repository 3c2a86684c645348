// Guards the typed key file calls as the topology daemon and keyfilemgr use
// them: adding with explicit versions and -1, the active key, reading one or
// all keys (the two-call protocol, including a file that grows in between),
// deleting, every return code from a situation that causes it, and the
// file's mode, owner and links across changes.
#include <gtest/gtest.h>

#include "support.h"

using namespace msstest;

namespace {

// Each test gets its own fixture object and so its own directory. file_ is only a path at first:
// nothing creates the file until a test adds a key or writes it, so a test can start from a
// missing file.
class MssTypedKeyFile : public ::testing::Test {
 protected:
  // Returns the library's code unchanged, so a test can assert success or a certain failure. A
  // version of -1 leaves the choice of number to the library.
  int add(std::int32_t version, const Bytes &value, std::uint32_t type = SEC_C_KEYTYPE_DES_MD5) {
    // The local copy stays alive until the write has returned, so the key handed to the library
    // never outlasts its bytes.
    Bytes v = value;
    sec_key_s k = key_of(type, version, v);
    return sec_write_typed_key(file_.c_str(), &k);
  }
  // Version and value of the key read for `version`; version -99 on failure.
  std::pair<std::int32_t, Bytes> read(std::int32_t version) {
    sec_key_s k{};
    // -99 cannot be mistaken for a stored version: the tests treat 0 as valid and -1 as a request,
    // and versions below -1 are refused.
    if (sec_read_typed_key(file_.c_str(), version, &k) != 0)
      return {-99, {}};
    // The value has to be copied out before the release, because the release frees the block and
    // leaves the key with a null value and length 0.
    std::pair<std::int32_t, Bytes> r{k.version, value_of(k)};
    sec_release_typed_key(&k);
    return r;
  }
  // Versions of all keys through the two-call read, in the order given.
  std::vector<std::int32_t> versions() {
    // The first call passes no buffer and only learns how many bytes the second one needs. An
    // empty result can mean a failed read as well as a file without keys, so the tests compare it
    // with lists that are not empty.
    kz_int32_t size = 0;
    sec_key_t keys = nullptr;
    if (sec_read_typed_keyfile(file_.c_str(), nullptr, &size, &keys) != 0)
      return {};
    void *buf = std::calloc(1, static_cast<std::size_t>(size));
    // count changes its unit across the call: it goes in as the buffer's size in bytes and comes
    // back as the number of keys. With three keys it goes in as 3 * sizeof(sec_key_s) and comes
    // back as 3.
    kz_int32_t count = size;
    std::vector<std::int32_t> out;
    if (sec_read_typed_keyfile(file_.c_str(), buf, &count, &keys) == 0) {
      for (int i = 0; i < count; i++) {
        out.push_back(keys[i].version);
        // Releasing a key frees its value block but not the array element, which lies inside buf.
        // That is why buf is freed only after the loop.
        sec_release_typed_key(&keys[i]);
      }
    }
    std::free(buf);
    return out;
  }

  // Must stay declared before file_: members are initialised in declaration order, and the
  // initialiser of file_ calls dir_.
  TempDir dir_;
  std::string file_ = dir_.file("hb.keys");
};

// Follows the numbering through explicit and chosen versions on one file: -1 gives 1, then 5 and 3
// are added by hand, then -1 gives 6.
TEST_F(MssTypedKeyFile, MissingFileIsCreatedAndVersionsChosen) {
  // Reading has to fail while the file is missing; the add on the next line is what creates it.
  EXPECT_EQ(read(-1).first, -99);
  ASSERT_EQ(add(-1, pattern(8, 1)), 0) << recorded().message;
  EXPECT_EQ(read(-1), std::make_pair(1, pattern(8, 1))) << "the first key without a version must be version 1";
  ASSERT_EQ(add(5, pattern(8, 2)), 0);
  ASSERT_EQ(add(3, pattern(8, 3)), 0);
  EXPECT_EQ(read(-1).first, 5) << "the active key must be the highest version, not the last added";
  // The chosen version is one above the highest present, 5 + 1 = 6. Counting on from the last key
  // added would give 4, and counting keys would give 4 as well.
  ASSERT_EQ(add(-1, pattern(8, 4)), 0);
  EXPECT_EQ(read(-1), std::make_pair(6, pattern(8, 4)));
  EXPECT_EQ(read(3), std::make_pair(3, pattern(8, 3)));
  // The keys were added in the order 1, 5, 3, 6, so this also shows that reading sorts them from
  // the highest version down.
  EXPECT_EQ(versions(), (std::vector<std::int32_t>{6, 5, 3, 1}));
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"hb.keys"}) << "no temporary file may be left behind";
}

TEST_F(MssTypedKeyFile, DeleteRemovesOneVersionAndActiveMovesDown) {
  for (int v : {1, 2, 3})
    ASSERT_EQ(add(v, pattern(8, static_cast<unsigned char>(v))), 0);
  // Version 2 lies in the middle, so its removal must leave a gap: 3 and 1 keep their numbers and
  // 3 stays active.
  ASSERT_EQ(sec_delete_typed_key(file_.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 2), 0) << recorded().message;
  EXPECT_EQ(versions(), (std::vector<std::int32_t>{3, 1}));
  EXPECT_EQ(read(2).first, -99);
  ASSERT_EQ(sec_delete_typed_key(file_.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 3), 0);
  EXPECT_EQ(read(-1).first, 1) << "deleting the active key must make the next lower version active";
  ASSERT_EQ(sec_delete_typed_key(file_.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 1), 0);
  sec_key_s k{};
  // An empty file gives 37, while a version that is absent among other keys gives 9. Callers can
  // tell the two apart by the code.
  EXPECT_EQ(sec_read_typed_key(file_.c_str(), -1, &k), 37) << "a file whose last key was deleted holds no keys";
  // While a file holds keys, a key of another type is refused with 27. Here no key is left to
  // compare with, so the change from DES to AES goes through.
  ASSERT_EQ(add(-1, pattern(32, 7), SEC_C_KEYTYPE_AES256_MD5), 0)
      << "a file without keys must take a key of any type: " << recorded().message;
  // Numbering starts again at 1, since the deleted versions 1 to 3 no longer count towards the
  // highest.
  EXPECT_EQ(read(-1).first, 1);
}

// One failing call. code is expected twice, as the return value and in the recorded error, and id
// is the message identifier that separates failures sharing a code.
struct CodeCase {
  const char *situation;
  std::function<int(const std::string &file)> call;
  int code;
  const char *id;
};

// All the cases run against the same file, which works only because each of them must fail and
// leave it as it was. A case that succeeded would disturb the ones after it.
TEST_F(MssTypedKeyFile, EveryListedCodeFromItsSituation) {
  ASSERT_EQ(add(4, pattern(8, 1)), 0);
  std::string missing = dir_.file("none");
  auto read_v = [](std::int32_t v) {
    // v is captured by value because the returned function is stored in the table and runs long
    // after read_v has returned.
    return [v](const std::string &f) {
      sec_key_s k{};
      int rc = sec_read_typed_key(f.c_str(), v, &k);
      // Released even when the read failed: k starts zeroed, and releasing a key without a value
      // does nothing.
      sec_release_typed_key(&k);
      return rc;
    };
  };
  auto write_k = [](std::uint32_t type, std::int32_t v, std::size_t len) {
    // Copies the three parameters, since the returned function outlives the call that made it.
    return [=](const std::string &f) {
      Bytes val = pattern(len, 5);
      sec_key_s k = key_of(type, v, val);
      return sec_write_typed_key(f.c_str(), &k);
    };
  };
  // The file holds one DES_MD5 key of version 4. Version 4 is therefore the duplicate, 9 is
  // absent, and 5 is free, so writes with 5 fail for their type or value alone. The 16-byte AES
  // key and the unknown type also differ from the file's type, yet expect 4 and not 27: the key
  // itself is checked before it is compared with the file.
  const CodeCase cases[] = {
      {"read a missing file", [&](const std::string &) { return read_v(-1)(missing); }, 37, "2650-422"},
      {"read a directory", [&](const std::string &) { return read_v(-1)(dir_.path()); }, 37, "2650-422"},
      {"read a missing version", read_v(9), 9, "2650-425"},
      {"read version -2", read_v(-2), 4, "2650-429"},
      {"read a null path", [](const std::string &) { sec_key_s k{}; return sec_read_typed_key(nullptr, -1, &k); }, 4,
       "2650-429"},
      {"read into a null key", [](const std::string &f) { return sec_read_typed_key(f.c_str(), -1, nullptr); }, 4,
       "2650-429"},
      {"write a version present", write_k(SEC_C_KEYTYPE_DES_MD5, 4, 8), 9, "2650-426"},
      {"write another key type", write_k(SEC_C_KEYTYPE_DES_CBC, 5, 8), 27, "2650-427"},
      {"write a DES key of 7 bytes", write_k(SEC_C_KEYTYPE_DES_MD5, 5, 7), 4, "2650-432"},
      {"write an AES key of 16 bytes", write_k(SEC_C_KEYTYPE_AES256_MD5, 5, 16), 4, "2650-432"},
      {"write an RSA key that is no blob", write_k(SEC_C_KEYTYPE_RSA512_SHA, 5, 131), 4, "2650-432"},
      {"write an unknown key type", write_k(0x00090909, 5, 8), 4, "2650-432"},
      {"write version -3", write_k(SEC_C_KEYTYPE_DES_MD5, -3, 8), 4, "2650-429"},
      {"write into a missing directory",
       [&](const std::string &) { return write_k(SEC_C_KEYTYPE_DES_MD5, 1, 8)(dir_.file("no/such")); }, 37,
       "2650-428"},
      {"delete a missing version",
       [](const std::string &f) { return sec_delete_typed_key(f.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 5); }, 9,
       "2650-425"},
      {"delete with another key type",
       [](const std::string &f) { return sec_delete_typed_key(f.c_str(), 1, SEC_C_KEYTYPE_AES256_MD5, 4); }, 27,
       "2650-427"},
      {"delete with a mode other than 1",
       [](const std::string &f) { return sec_delete_typed_key(f.c_str(), 2, SEC_C_KEYTYPE_DES_MD5, 4); }, 4,
       "2650-429"},
      {"delete version -1",
       [](const std::string &f) { return sec_delete_typed_key(f.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, -1); }, 4,
       "2650-429"},
      {"delete from a missing file",
       [&](const std::string &) { return sec_delete_typed_key(missing.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 4); }, 37,
       "2650-422"},
  };
  // Taken after the setup key is in place, so the comparison at the end covers the whole run of
  // failing calls byte by byte.
  Bytes before = read_file(file_);
  for (const CodeCase &c : cases) {
    SCOPED_TRACE(c.situation);
    // Clears the recorded error first. Many cases share code 4, so an error left by the case
    // before could otherwise pass for one that this call failed to record.
    cu_set_no_error_1();
    EXPECT_EQ(c.call(file_), c.code);
    Recorded r = recorded();
    EXPECT_EQ(r.code, c.code) << "every failure must record its error: " << r.message;
    EXPECT_EQ(r.id, c.id) << r.message;
  }
  EXPECT_EQ(read_file(file_), before) << "failed calls must leave the key file unchanged";
  // Both a read and a delete were aimed at this path, and neither may bring it into being; only a
  // write creates a key file.
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a delete must never create a key file";
  EXPECT_EQ(dir_.entries(), std::vector<std::string>{"hb.keys"});
}

// 0x7FFFFFFF is the largest 32-bit signed version, so one above the highest does not exist. The
// add must fail with 9, the code of a version already present, and not wrap to a negative number.
TEST_F(MssTypedKeyFile, HighestVersionLeavesNoFreeVersionForMinusOne) {
  ASSERT_EQ(add(0x7FFFFFFF, pattern(8, 1)), 0);
  EXPECT_EQ(add(-1, pattern(8, 2)), 9);
  // Only the automatic choice is exhausted. An explicit lower version still goes in, and sorts
  // after the highest one.
  ASSERT_EQ(add(0, pattern(8, 3)), 0) << "version 0 is a valid version";
  EXPECT_EQ(versions(), (std::vector<std::int32_t>{0x7FFFFFFF, 0}));
}

TEST_F(MssTypedKeyFile, FullFileRefusesAnotherKey) {
  // 1024 keys through hand-built bytes, then one more through the library.
  FileLayout s;
  // The cast keeps the low eight bits, so pattern seeds repeat every 256 keys. That does no harm,
  // as the versions are what tell the records apart.
  for (int v = 1; v <= 1024; v++)
    s.records.push_back({v, pattern(8, static_cast<unsigned char>(v))});
  write_file(file_, build_file(s));
  EXPECT_EQ(versions().size(), 1024u);
  EXPECT_EQ(add(-1, pattern(8, 1)), 37);
  // The identifier matters here, because 37 is also the code for a missing file, an empty file and
  // a failed creation.
  EXPECT_EQ(recorded().id, "2650-436");
  // Deleting the lowest version frees a place but leaves 1024 as the highest, so the next add
  // becomes 1025 and does not take the freed number 1.
  ASSERT_EQ(sec_delete_typed_key(file_.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 1), 0);
  EXPECT_EQ(add(-1, pattern(8, 1)), 0);
  EXPECT_EQ(read(-1).first, 1025);
}

TEST_F(MssTypedKeyFile, TwoCallReadReportsBytesThenKeys) {
  for (int v : {10, 20, 30})
    ASSERT_EQ(add(v, pattern(8, static_cast<unsigned char>(v))), 0);
  // Starts at a senseless value to show that the first call sets size without relying on what was
  // in it.
  kz_int32_t size = -5;
  sec_key_t keys = nullptr;
  ASSERT_EQ(sec_read_typed_keyfile(file_.c_str(), nullptr, &size, &keys), 0);
  EXPECT_EQ(size, static_cast<kz_int32_t>(3 * sizeof(sec_key_s))) << "the first call reports the buffer size in bytes";

  void *buf = std::calloc(1, static_cast<std::size_t>(size));
  kz_int32_t count = size;
  ASSERT_EQ(sec_read_typed_keyfile(file_.c_str(), buf, &count, &keys), 0);
  ASSERT_EQ(count, 3);
  // keys is an output that points at the start of the caller's buffer, so the array must not be
  // freed apart from buf.
  EXPECT_EQ(static_cast<void *>(keys), buf) << "the keys are in the caller's buffer";
  EXPECT_EQ(keys[0].version, 30) << "the active key comes first";
  EXPECT_EQ(keys[2].version, 10);
  EXPECT_EQ(value_of(keys[1]), pattern(8, 20));
  for (int i = 0; i < count; i++) {
    // Values are separate blocks the caller zeroes and frees, as keyfilemgr does.
    std::memset(keys[i].value, 0, static_cast<std::size_t>(keys[i].length));
    // Plain free is part of the contract being tested: the library has to allocate each value with
    // the malloc family, because callers free the blocks themselves without the release call.
    std::free(keys[i].value);
  }
  // Comes last, since the pointers to the value blocks are stored inside buf.
  std::free(buf);
}

TEST_F(MssTypedKeyFile, FileGrowingBetweenCallsGivesCode6AndNewSize) {
  ASSERT_EQ(add(1, pattern(8, 1)), 0);
  kz_int32_t size = 0;
  sec_key_t keys = nullptr;
  ASSERT_EQ(sec_read_typed_keyfile(file_.c_str(), nullptr, &size, &keys), 0);
  // size was measured for one key, so from here on it is one sec_key_s too small.
  ASSERT_EQ(add(2, pattern(8, 2)), 0);  // another process adds a key meanwhile

  void *buf = std::calloc(1, static_cast<std::size_t>(size));
  kz_int32_t count = size;
  EXPECT_EQ(sec_read_typed_keyfile(file_.c_str(), buf, &count, &keys), 6);
  EXPECT_EQ(recorded().id, "2650-433");
  // On code 6 count stays in bytes and does not become a number of keys: it goes in as 1 *
  // sizeof(sec_key_s) and comes back as 2 * sizeof(sec_key_s).
  EXPECT_EQ(count, static_cast<kz_int32_t>(2 * sizeof(sec_key_s))) << "code 6 must report the size now needed";
  EXPECT_EQ(static_cast<unsigned char *>(buf)[0], 0) << "a refused buffer is not written";
  buf = std::realloc(buf, static_cast<std::size_t>(count));
  // realloc leaves the added bytes undefined, so the whole buffer is cleared again before the
  // retry.
  std::memset(buf, 0, static_cast<std::size_t>(count));
  // count already holds the new size in bytes from the refused call, so it can be passed on as it
  // is.
  ASSERT_EQ(sec_read_typed_keyfile(file_.c_str(), buf, &count, &keys), 0) << "the retry with the new size must work";
  ASSERT_EQ(count, 2);
  EXPECT_EQ(keys[0].version, 2);
  for (int i = 0; i < count; i++)
    sec_release_typed_key(&keys[i]);
  std::free(buf);
}

TEST_F(MssTypedKeyFile, TwoCallReadRefusals) {
  kz_int32_t count = 0;
  sec_key_t keys = nullptr;
  EXPECT_EQ(sec_read_typed_keyfile(file_.c_str(), nullptr, &count, &keys), 37) << "missing file";
  // A file of zero bytes exists but holds no keys. It gives the same 37 as a missing one, and the
  // add that follows must accept it.
  write_file(file_, {});
  EXPECT_EQ(sec_read_typed_keyfile(file_.c_str(), nullptr, &count, &keys), 37) << "file without keys";
  ASSERT_EQ(add(1, pattern(8, 1)), 0);
  // The alignment makes raw + 1 certain to be misaligned, and the double size keeps one whole key
  // inside the array even from that address.
  alignas(sec_key_s) unsigned char raw[2 * sizeof(sec_key_s)] = {};
  // Room for exactly one key, which is what the file holds, so the size cannot be the reason for
  // the refusal.
  count = sizeof(sec_key_s);
  EXPECT_EQ(sec_read_typed_keyfile(file_.c_str(), raw + 1, &count, &keys), 4) << "misaligned buffer";
  // From here each call leaves out one required pointer: the count, the key output, then the path.
  EXPECT_EQ(sec_read_typed_keyfile(file_.c_str(), raw, nullptr, &keys), 4);
  EXPECT_EQ(sec_read_typed_keyfile(file_.c_str(), raw, &count, nullptr), 4);
  EXPECT_EQ(sec_read_typed_keyfile(nullptr, nullptr, &count, &keys), 4);
}

TEST_F(MssTypedKeyFile, ChangesKeepModeOwnerAndLinks) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the key file another owner";
  ASSERT_EQ(add(1, pattern(8, 1)), 0);
  EXPECT_EQ(file_mode(file_), 0600u);
  ASSERT_EQ(chmod(file_.c_str(), 0644), 0);
  // The test runs as root, so a change that replaced the file without restoring its owner would
  // leave it with root, and the checks below would see 0.
  ASSERT_EQ(chown(file_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(add(2, pattern(8, 2)), 0);
  struct stat st {};
  ASSERT_EQ(stat(file_.c_str(), &st), 0);
  // 0644 becomes 0640: the change strips the access of others but keeps the group's read bit, so
  // it does not simply reset the mode to the 0600 of a new file.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a changed key file must never be readable by others";
  EXPECT_EQ(st.st_uid, kNobody) << "a change must keep the key file's owner";
  EXPECT_EQ(st.st_gid, kNobody);

  std::string link = dir_.file("link.keys");
  ASSERT_EQ(symlink(file_.c_str(), link.c_str()), 0);
  Bytes v = pattern(8, 3);
  sec_key_s k = key_of(SEC_C_KEYTYPE_DES_MD5, 3, v);
  ASSERT_EQ(sec_write_typed_key(link.c_str(), &k), 0) << recorded().message;
  struct stat lst {};
  // lstat looks at the link itself. stat would follow it and report a regular file whether or not
  // the link had survived.
  ASSERT_EQ(lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode)) << "a change through a link must change the file it names, keeping the link";
  // Reads through the real path, which proves that version 3 reached the target and not a separate
  // file under the link's name.
  EXPECT_EQ(read(-1).first, 3);
}

TEST_F(MssTypedKeyFile, PermissionDeniedGives36AndUnwritableDirectory37) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a child as another user";
  ASSERT_EQ(add(1, pattern(8, 1)), 0);  // root's file, mode 0600
  std::string f = file_;
  int rc = run_as(kNobody, [&] {
    sec_key_s k{};
    return sec_read_typed_key(f.c_str(), -1, &k);
  });
  EXPECT_EQ(rc, 36) << "another user reading a private key file must be refused as not permitted";
  // The call that only asks for the size has to open the file too, so it must be refused in the
  // same way as a full read.
  rc = run_as(kNobody, [&] {
    kz_int32_t n = 0;
    sec_key_t keys = nullptr;
    return sec_read_typed_keyfile(f.c_str(), nullptr, &n, &keys);
  });
  EXPECT_EQ(rc, 36);
  // The file exists but this user may not open it, so the write reports 36. The next case differs
  // in that there is no file yet.
  rc = run_as(kNobody, [&] {
    Bytes v = pattern(8, 2);
    sec_key_s k = key_of(SEC_C_KEYTYPE_DES_MD5, -1, v);
    return sec_write_typed_key(f.c_str(), &k);
  });
  EXPECT_EQ(rc, 36);
  std::string fresh = dir_.file("fresh.keys");
  rc = run_as(kNobody, [&] {
    Bytes v = pattern(8, 2);
    sec_key_s k = key_of(SEC_C_KEYTYPE_DES_MD5, -1, v);
    return sec_write_typed_key(fresh.c_str(), &k);
  });
  EXPECT_EQ(rc, 37) << "a key file that cannot be created in its directory must give 37";
  // Read as root again: the refused write must not have added a version 2.
  EXPECT_EQ(versions(), std::vector<std::int32_t>{1});
}

}  // namespace
