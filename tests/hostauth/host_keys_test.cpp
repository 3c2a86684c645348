// Guards the host key files: the 12-byte header in host byte order, the
// accepted key types, damaged files that give 21 instead of a crash, writing
// a token into a key file, and whole new key files put in place by rename
// with the private one readable by its owner only.
#include "hostauth/keyfile/host_keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hostauth/keyfile/random_source.h"
#include "hostauth/token/host_token.h"
#include "support.h"

namespace {

using namespace hatest;

// memcpy keeps the machine's own byte order, so the expected files match the library's host-order
// header whichever order that is.
void put_host32(Bytes &b, std::uint32_t v) {
  unsigned char w[4];
  std::memcpy(w, &v, 4);
  b.insert(b.end(), w, w + 4);
}

// A key file written byte by byte: magic, type and length in host order.
Bytes keyfile(std::uint32_t type, const Bytes &key, std::uint32_t magic = 0xC5EC0001u) {
  // The length field always matches the key given here. Cases that need a wrong length patch or
  // shorten the result afterwards. A 40-byte key gives a 52-byte file.
  Bytes b;
  put_host32(b, magic);
  put_host32(b, type);
  put_host32(b, static_cast<std::uint32_t>(key.size()));
  b.insert(b.end(), key.begin(), key.end());
  return b;
}

// Copies the token's bytes, so the result stays usable after the token is released.
Bytes token_bytes(sec_buffer_t t) {
  const auto *p = static_cast<const unsigned char *>(t->value);
  return Bytes(p, p + t->length);
}

// The in-memory form of a key: big-endian magic and type, then the key, with no length field.
Bytes expected_token(std::uint32_t type, const Bytes &key) {
  Bytes b;
  put_be32(b, 0xC5EC0001u);
  put_be32(b, type);
  b.insert(b.end(), key.begin(), key.end());
  return b;
}

// Counts names that do not start with a dot, which leaves out "." and ".." as well as hidden
// files. A directory that cannot be opened counts as 0.
int files_in(const std::string &dir) {
  int n = 0;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.')
        n++;
    closedir(d);
  }
  return n;
}

class HostKeys : public ::testing::Test {
 protected:
  // Both names are pointed into the temporary directory, so the tests never touch the host's real
  // key files.
  void SetUp() override {
    pvt_ = dir_.file("kz_has.qkf");
    pub_ = dir_.file("kz_has.pkf");
    setenv("DIZUR_TESTING_PVTK_FILE", pvt_.c_str(), 1);
    setenv("DIZUR_TESTING_PUBK_FILE", pub_.c_str(), 1);
  }
  // gtest runs this even after a failed ASSERT, so the variables do not leak into later tests.
  void TearDown() override {
    unsetenv("DIZUR_TESTING_PVTK_FILE");
    unsetenv("DIZUR_TESTING_PUBK_FILE");
  }
  TempDir dir_;
  std::string pvt_, pub_;
};

TEST_F(HostKeys, FileNamesFollowTheTestSwitches) {
  char *name = nullptr;
  ASSERT_EQ(sec__get_keyfile_name(1, &name), 0);
  EXPECT_EQ(std::string(name), pvt_);
  std::free(name);
  // With its variable gone, the public name falls back to the built-in path, although the private
  // variable is still set.
  unsetenv("DIZUR_TESTING_PUBK_FILE");
  name = nullptr;
  ASSERT_EQ(sec__get_keyfile_name(2, &name), 0);
  EXPECT_STREQ(name, "/var/kz/cfg/kz_has.pkf");
  std::free(name);
  name = nullptr;
  EXPECT_EQ(sec__get_keyfile_name(3, &name), 23);
  EXPECT_EQ(sec__get_keyfile_name(1, nullptr), 23);
}

TEST_F(HostKeys, PublicKeyFileReadsBackAsToken) {
  Bytes blob = key_bytes(133, 5);  // the public blob of a 1024-bit key
  write_file(pub_, keyfile(8194, blob), 0444);
  sec_buffer_t t = nullptr;
  ASSERT_EQ(sec_get_localhost_token(2, &t), 0);
  EXPECT_EQ(t->length, 8 + 133);
  EXPECT_EQ(token_bytes(t), expected_token(8194, blob));
  sec_release_host_token(&t);

  char *hex = nullptr, *meth = nullptr;
  ASSERT_EQ(sec_print_localhost_token(&hex, &meth), 0);
  // Two hex digits per key byte, 133 * 2 = 266: the 8-byte token header is not printed.
  EXPECT_EQ(std::strlen(hex), 266u);
  EXPECT_EQ(std::string(hex, 4), "050c");
  EXPECT_STREQ(meth, "rsa1024");
  std::free(hex);
  std::free(meth);
}

TEST_F(HostKeys, AcceptedAndRefusedKeyFiles) {
  Bytes key = key_bytes(40, 1);
  Bytes swapped;  // header written in the other byte order
  // On a little-endian machine the bytes C5 EC 00 01 read as 0x0100ECC5, so the magic check fails.
  put_be32(swapped, 0xC5EC0001u);
  put_be32(swapped, 8194);
  put_be32(swapped, 40);
  swapped.insert(swapped.end(), key.begin(), key.end());
  Bytes huge_len = keyfile(8193, key);
  // Bytes 8 to 11 are the length field. Read as little-endian they give 0xFFFFFFF0, which is 16
  // short of 4 GB and would be -16 as a signed 32-bit number.
  huge_len[8] = 0xF0;
  huge_len[9] = huge_len[10] = huge_len[11] = 0xFF;
  Bytes long_len = keyfile(8193, key);
  // 51 bytes are left, while the header still announces 40 after its own 12.
  long_len.resize(long_len.size() - 1);  // the announced key is one byte longer than the file
  Bytes tail = cat({keyfile(8193, key), Bytes{9, 9, 9}});
  Bytes eleven = keyfile(8193, key);
  // One byte short of a full header.
  eleven.resize(11);

  struct Case {
    const char *what;
    Bytes file;
    int code;
  } cases[] = {
      {"type 2048 is read", keyfile(2048, key), 0},
      {"types 256..4096 are read", keyfile(256, key), 0},
      {"bytes after the key are ignored", tail, 0},
      {"the other byte order", swapped, 21},
      {"eleven bytes", eleven, 21},
      {"type 8195", keyfile(8195, key), 21},
      {"type 1000", keyfile(1000, key), 21},
      {"version 2", keyfile(8193, key, 0xC5EC0002u), 21},
      {"magic 0xC5ED", keyfile(8193, key, 0xC5ED0001u), 21},
      {"key length of 4 GB", huge_len, 21},
      {"key longer than the file", long_len, 21},
      {"no key at all", keyfile(8193, {}), 21},
  };
  for (const Case &c : cases) {
    write_file(pvt_, c.file, 0400);
    // A fresh null pointer each round lets the failure branch show that a refused file hands out
    // no token.
    sec_buffer_t t = nullptr;
    EXPECT_EQ(sec_get_localhost_token(1, &t), c.code) << c.what;
    if (c.code == 0) {
      ASSERT_NE(t, nullptr);
      // 8 + 40 = 48, also for the file with three extra bytes: the announced length decides, not
      // the file size.
      EXPECT_EQ(t->length, 48) << c.what;
      sec_release_host_token(&t);
    } else {
      EXPECT_EQ(t, nullptr) << c.what;
      EXPECT_EQ(recorded_id(), "2650-958") << c.what;
    }
  }
  sec_buffer_t t = nullptr;
  unlink(pvt_.c_str());
  EXPECT_EQ(sec_get_localhost_token(1, &t), 21);
  // An unknown kind is 4 here, whereas sec__get_keyfile_name answers 23 for the same kind.
  EXPECT_EQ(sec_get_localhost_token(3, &t), 4);
}

TEST_F(HostKeys, RecordingATokenWritesHostOrderHeaderAndLeavesOldTail) {
  // The old file has 12 + 259 = 271 bytes and the new content 12 + 69 = 81, so bytes 81 to 270
  // must survive the write.
  Bytes long_key = key_bytes(259, 1), short_key = key_bytes(69, 2);
  write_file(pvt_, keyfile(8194, long_key), 0600);
  sec_buffer_t t = nullptr;
  ASSERT_EQ(sec_create_host_token("h", 69, short_key.data(), 8193, &t), 0);
  int fd = open(pvt_.c_str(), O_RDWR);
  ASSERT_EQ(sec__record_hostid_token(t, pvt_.c_str(), fd), 0);
  close(fd);
  Bytes file = read_file(pvt_);
  Bytes expect = keyfile(8194, long_key);
  Bytes head = keyfile(8193, short_key);
  // Lays the new header and key over the start of the old image, as the in-place write is expected
  // to do.
  std::copy(head.begin(), head.end(), expect.begin());
  EXPECT_EQ(file, expect) << "the old tail must stay: the file is not truncated";
  sec_buffer_t back = nullptr;
  ASSERT_EQ(sec_get_localhost_token(1, &back), 0);
  EXPECT_EQ(token_bytes(back), token_bytes(t)) << "only the announced key bytes are read";
  sec_release_host_token(&back);
  sec_release_host_token(&t);
}

TEST_F(HostKeys, ReplacingAKeyFileIsWholeAndPrivateStaysPrivate) {
  Bytes pvt_key = key_bytes(259, 3), pub_key = key_bytes(133, 4);
  // The old file is deliberately readable by all and of another size, so the checks below show
  // that neither its mode nor its content is carried over.
  write_file(pvt_, keyfile(8193, key_bytes(131, 9)), 0644);
  sec_buffer_t pt = nullptr, ut = nullptr;
  ASSERT_EQ(sec_create_host_token("h", 259, pvt_key.data(), 8194, &pt), 0);
  ASSERT_EQ(sec_create_host_token("h", 133, pub_key.data(), 8194, &ut), 0);
  ASSERT_EQ(sec__replace_keyfile(pvt_.c_str(), 1, pt), 0);
  ASSERT_EQ(sec__replace_keyfile(pub_.c_str(), 2, ut), 0);
  // 271 bytes in place of the old 143. Unlike sec__record_hostid_token, this call makes the file
  // hold the new key and nothing else.
  EXPECT_EQ(read_file(pvt_), keyfile(8194, pvt_key)) << "the new private file holds exactly the new key";
  EXPECT_EQ(read_file(pub_), keyfile(8194, pub_key));
  EXPECT_EQ(file_mode(pvt_), 0400u) << "private key file readable by others";
  EXPECT_EQ(file_mode(pub_), 0444u);
  EXPECT_EQ(files_in(dir_.path()), 2) << "a temporary key file was left behind";

  // A target in a missing directory fails and leaves nothing.
  EXPECT_EQ(sec__replace_keyfile(dir_.file("no/such").c_str(), 1, pt), 21);
  // The failed call neither added a file nor removed one of the two key files.
  EXPECT_EQ(files_in(dir_.path()), 2);
  sec_release_host_token(&pt);
  sec_release_host_token(&ut);
}

TEST(RandomSource, BytesVaryAndMarkTheSourceUsed) {
  int seen[256] = {};
  for (int i = 0; i < 4096; i++) {
    int b = sec__randnum();
    // The range is checked with ASSERT because b is used as an index into seen just below.
    ASSERT_GE(b, 0);
    ASSERT_LE(b, 255);
    seen[b]++;
  }
  // 4096 draws over 256 values average 16 each, so a sound source hits practically all of them.
  // The limit of 200 is far from failing by chance.
  int distinct = 0;
  for (int c : seen)
    distinct += c > 0;
  EXPECT_GT(distinct, 200) << "the random source repeats itself";
  // The flag is a global of the random source and must be set once bytes have been drawn.
  EXPECT_EQ(randnum_seeded, 1);
}

}  // namespace
