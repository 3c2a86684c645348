// Guards the typed key file format: the exact bytes the library writes, files
// built by hand from the documented layout read back, and damaged or foreign
// files refused with code 21 (never a crash, never a key read from them).
#include <gtest/gtest.h>

#include <random>

#include "support.h"

using namespace msstest;

namespace {

// Each test gets its own directory and the path of a file named keys inside it. Nothing exists at
// that path at first: the test creates the file through the library or with write_file. TempDir
// deletes the directory and its contents when the fixture is destroyed.
class MssKeyFileFormat : public ::testing::Test {
 protected:
  // Must stay declared before file_, whose initialiser calls dir_.file(); members are built in
  // declaration order.
  TempDir dir_;
  std::string file_ = dir_.file("keys");
};

TEST_F(MssKeyFileFormat, WrittenFileIsByteExact) {
  Bytes v = fromHex("0123456789abcdef");
  // key_of only points at v, so v has to stay alive and unresized until the write returns.
  sec_key_s k = key_of(SEC_C_KEYTYPE_DES_MD5, 3, v);
  ASSERT_EQ(sec_write_typed_key(file_.c_str(), &k), 0) << recorded().message;
  // magic, format 1, header 40, type, count 1, body 16, reserved, MD5, then
  // the record: version 3, length 8, the value.
  EXPECT_EQ(toHex(read_file(file_)),
            "4b5a544b000100280001020200000001000000100000000057936953ac76e2e4fa839a95297c5b59"
            "00000003000000080123456789abcdef")
      << "the key file on disk does not have the documented layout";
  EXPECT_EQ(file_mode(file_), 0600u) << "a new key file must be readable by its owner only";
}

TEST_F(MssKeyFileFormat, RecordsAreWrittenHighestVersionFirst) {
  Bytes a = pattern(32, 1), b = pattern(32, 2), c = pattern(32, 3);
  // The versions arrive as 5, 9, 1, so neither appending nor prepending would give the order 9, 5,
  // 1 expected below.
  for (auto [v, val] : {std::pair{5, &a}, std::pair{9, &b}, std::pair{1, &c}}) {
    sec_key_s k = key_of(SEC_C_KEYTYPE_AES256_MD5, v, *val);
    ASSERT_EQ(sec_write_typed_key(file_.c_str(), &k), 0) << recorded().message;
  }
  FileLayout s;
  s.type = SEC_C_KEYTYPE_AES256_MD5;
  s.records = {{9, b}, {5, a}, {1, c}};
  EXPECT_EQ(read_file(file_), build_file(s));
}

TEST_F(MssKeyFileFormat, HandBuiltFileReadsBackActiveKeyFirst) {
  // Records stored lowest first: the active key is the highest version, not
  // the first record.
  FileLayout s;
  s.type = SEC_C_KEYTYPE_3DES_MD5;
  // A 16-byte value sits among 24-byte ones: records of one file may differ in length, so a reader
  // has to step by each record's own length field.
  s.records = {{2, pattern(24, 10)}, {7, pattern(24, 20)}, {4, pattern(16, 30)}};
  write_file(file_, build_file(s));

  sec_key_s k{};
  ASSERT_EQ(sec_read_typed_key(file_.c_str(), -1, &k), 0) << recorded().message;
  EXPECT_EQ(k.type, SEC_C_KEYTYPE_3DES_MD5);
  EXPECT_EQ(k.version, 7);
  EXPECT_EQ(value_of(k), pattern(24, 20));
  EXPECT_EQ(k.schedule, nullptr);
  // A key that was read holds memory from the library and has to be released, unlike one made with
  // key_of.
  sec_release_typed_key(&k);

  kz_int32_t size = 0;
  sec_key_t keys = nullptr;
  // First of two calls: without a buffer it only reports in size how many bytes the key list
  // needs.
  ASSERT_EQ(sec_read_typed_keyfile(file_.c_str(), nullptr, &size, &keys), 0);
  // The division rounds down, so the extra element covers a size that is no multiple of
  // sizeof(sec_key_s).
  std::vector<sec_key_s> buf(static_cast<std::size_t>(size) / sizeof(sec_key_s) + 1);
  // count works both ways: the size in bytes on entry, the number of keys on return.
  kz_int32_t count = size;
  ASSERT_EQ(sec_read_typed_keyfile(file_.c_str(), buf.data(), &count, &keys), 0) << recorded().message;
  ASSERT_EQ(count, 3);
  EXPECT_EQ(keys[0].version, 7);
  EXPECT_EQ(keys[1].version, 4);
  EXPECT_EQ(keys[2].version, 2);
  EXPECT_EQ(value_of(keys[1]), pattern(16, 30));
  for (int i = 0; i < count; i++)
    sec_release_typed_key(&keys[i]);
}

struct Damage {
  const char *name;
  std::function<Bytes()> file;
  const char *id;  // message id recorded
};

// Two DES_MD5 records make 40 + 2 * (8 + 8) = 72 bytes. Cases that edit this image afterwards
// leave the stored digest as it was, so it no longer matches.
Bytes good_file() {
  FileLayout s;
  s.records = {{1, pattern(8, 1)}, {2, pattern(8, 2)}};
  return build_file(s);
}

TEST_F(MssKeyFileFormat, DamagedFilesGiveCode21) {
  // Changes the layout before build_file runs, so the digest matches the damaged fields and the
  // refusal has to come from a check of the field itself. The returned closure keeps its own copy
  // of change, because the parameter is gone by the time the case runs.
  auto variant = [](std::function<void(FileLayout &)> change) {
    return [change] {
      FileLayout s;
      s.records = {{1, pattern(8, 1)}, {2, pattern(8, 2)}};
      change(s);
      return build_file(s);
    };
  };
  // Only a format above the known one has its own id; format 0 counts as plain damage. The good
  // body is 32 bytes, so count 3 runs past its end and count 1 leaves 16 bytes over. A body size
  // of 0xFFFFFFF0 plus the 40-byte header wraps to 24 in 32-bit arithmetic, so the size check must
  // not add them that way. Byte 30 lies in the digest, which fills bytes 24 to 39.
  const Damage cases[] = {
      {"shorter than the header", [] { return Bytes{0x4B, 0x5A, 0x54}; }, "2650-420"},
      {"header cut after the format", [] { Bytes b = good_file(); b.resize(20); return b; }, "2650-420"},
      {"foreign magic", [] { Bytes b = good_file(); b[0] = 'X'; return b; }, "2650-420"},
      {"format of a later library", variant([](FileLayout &s) { s.format = 2; }), "2650-421"},
      {"format 0", variant([](FileLayout &s) { s.format = 0; }), "2650-420"},
      {"header size not 40", variant([](FileLayout &s) { s.header_size = 44; }), "2650-420"},
      {"reserved word set", variant([](FileLayout &s) { s.reserved = 1; }), "2650-420"},
      {"count above 1024", variant([](FileLayout &s) { s.count = 1025; }), "2650-420"},
      {"count above the records", variant([](FileLayout &s) { s.count = 3; }), "2650-420"},
      {"count below the records", variant([](FileLayout &s) { s.count = 1; }), "2650-420"},
      {"huge count", variant([](FileLayout &s) { s.count = 0xFFFFFFFF; }), "2650-420"},
      {"body size too large", variant([](FileLayout &s) { s.body_size = 1000; }), "2650-420"},
      {"body size huge", variant([](FileLayout &s) { s.body_size = 0xFFFFFFF0; }), "2650-420"},
      {"record length 0", variant([](FileLayout &s) { s.records[1].value.clear(); }), "2650-420"},
      {"record longer than 1024", variant([](FileLayout &s) { s.records[1].value = pattern(1025, 3); }), "2650-420"},
      {"negative version", variant([](FileLayout &s) { s.records[0].version = -5; }), "2650-420"},
      {"version twice", variant([](FileLayout &s) { s.records[1].version = 1; }), "2650-420"},
      {"bytes after the records", variant([](FileLayout &s) { s.trailer = {0, 0, 0}; }), "2650-420"},
      {"value byte changed", [] { Bytes b = good_file(); b.back() ^= 0x01; return b; }, "2650-420"},
      {"check sum changed", [] { Bytes b = good_file(); b[30] ^= 0x80; return b; }, "2650-420"},
      {"file cut inside a record", [] { Bytes b = good_file(); b.resize(b.size() - 3); return b; }, "2650-420"},
  };
  for (const Damage &c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file_, c.file());
    sec_key_s k{};
    EXPECT_EQ(sec_read_typed_key(file_.c_str(), -1, &k), 21) << "a damaged key file must be reported as corrupt";
    EXPECT_EQ(k.value, nullptr);
    // Taken before the next library call, which can replace the thread's error.
    Recorded r = recorded();
    EXPECT_EQ(r.code, 21);
    EXPECT_EQ(r.id, c.id) << r.message;
    kz_int32_t count = 0;
    sec_key_t keys = nullptr;
    EXPECT_EQ(sec_read_typed_keyfile(file_.c_str(), nullptr, &count, &keys), 21);
    Bytes v = pattern(8, 9);
    // The key to add is valid in itself, so code 21 can only be about the file.
    sec_key_s add = key_of(SEC_C_KEYTYPE_DES_MD5, -1, v);
    Bytes before = read_file(file_);
    EXPECT_EQ(sec_write_typed_key(file_.c_str(), &add), 21);
    EXPECT_EQ(sec_delete_typed_key(file_.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 1), 21);
    EXPECT_EQ(read_file(file_), before) << "a damaged file must be left as it is";
  }
  EXPECT_NE(recorded().message.find(file_), std::string::npos) << "the message must name the key file";
}

TEST_F(MssKeyFileFormat, RandomDamageNeverCrashesOrReadsAKey) {
  // Every truncation and a bounded run of random byte changes of a good file.
  Bytes good = good_file();
  // The fixed seed gives the same changes on every run, so a failure can be repeated.
  std::mt19937 rng(12345);
  auto check = [&](const Bytes &b) {
    write_file(file_, b);
    // Zeroed first, so that the release below is valid after a failed read too.
    sec_key_s k{};
    int rc = sec_read_typed_key(file_.c_str(), -1, &k);
    sec_release_typed_key(&k);
    return rc;
  };
  // Starts at 1 because an empty file is not damage: it answers 37, as the last test shows.
  for (std::size_t n = 1; n < good.size(); n++) {
    Bytes b(good.begin(), good.begin() + static_cast<long>(n));
    ASSERT_EQ(check(b), 21) << "file cut to " << n << " bytes";
  }
  for (int i = 0; i < 400; i++) {
    Bytes b = good;
    // One to four steps, each an xor with 1 to 255, so no step leaves its byte as it was. Only the
    // code is checked, since the id depends on the byte hit: a changed format can give 2650-421.
    int changes = 1 + static_cast<int>(rng() % 4);
    for (int c = 0; c < changes; c++)
      b[rng() % b.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
    ASSERT_EQ(check(b), 21) << "changed file " << toHex(b);
  }
}

TEST_F(MssKeyFileFormat, ZeroLengthFileHoldsNoKeysAndTakesOne) {
  write_file(file_, {});
  sec_key_s k{};
  EXPECT_EQ(sec_read_typed_key(file_.c_str(), -1, &k), 37) << "an empty key file holds no keys";
  EXPECT_EQ(recorded().id, "2650-423");
  Bytes v = pattern(8, 4);
  // An empty file has no header and so no key type that the first key would have to match.
  sec_key_s add = key_of(SEC_C_KEYTYPE_DES_CBC, -1, v);
  ASSERT_EQ(sec_write_typed_key(file_.c_str(), &add), 0) << recorded().message;
  ASSERT_EQ(sec_read_typed_key(file_.c_str(), -1, &k), 0);
  // Version -1 leaves the choice to the library, which starts at 1 when the file holds no keys.
  EXPECT_EQ(k.version, 1);
  sec_release_typed_key(&k);
}

}  // namespace
