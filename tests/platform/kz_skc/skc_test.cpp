// The session key cache library as keycachebuild and the monitoring daemon
// use it: a cache filled in the background and written to its file, with and
// without a pre-encryption key (header flag bit 0); a later context loads
// the same keys from the file only with the same key type and pre-encryption
// key, counting the loads; a damaged file is refused by the header reader
// and never loaded; contexts end safely in any state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "platform/kz_mss/mss.h"
#include "platform/kz_skc/skc.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

struct Header {
  std::int32_t version = 0, readcount = 0, keycount = 0;
  std::uint32_t keytype = 0, flags = 0;
};

// Fills h with what the library's header reader reports and returns its result code. The call
// passes keytype between the two counts, unlike the struct's order; readcount and keycount share a
// type, so the compiler would not notice if their pointers were swapped.
int header(const std::string &path, Header *h) {
  return sec__skc_read_keycache_header(path.c_str(), &h->version, &h->readcount, &h->keytype, &h->keycount,
                                       &h->flags);
}

// Starts a context on path; returns the start's result.
int start(sec_skc_ctx_t *ctx, const std::string &path, std::uint32_t type, sec_key_t prekey, std::int32_t count) {
  // These checks are EXPECT and not ASSERT because gtest's ASSERT macros need a function returning
  // void. A failed step is recorded and the start still runs. Each call puts a new context in
  // *ctx, so the caller ends the previous one first.
  EXPECT_EQ(sec_skc_alloc_context(ctx), 0);
  if (prekey) {
    EXPECT_EQ(sec_skc_set_ctx_attribute(*ctx, SEC_C_SKC_ATTR_PREKEY, prekey), 0);
  }
  EXPECT_EQ(sec_skc_set_ctx_attribute(*ctx, SEC_C_SKC_ATTR_FILENAME, path.c_str()), 0);
  EXPECT_EQ(sec_skc_set_ctx_attribute(*ctx, SEC_C_SKC_ATTR_KEYTYPE, &type), 0);
  // A count of 0 leaves the attribute unset, which is how the tests reach the library's own
  // default of 128 keys.
  if (count > 0) {
    EXPECT_EQ(sec_skc_set_ctx_attribute(*ctx, SEC_C_SKC_ATTR_KEYCOUNT, &count), 0);
  }
  // The tests tell the two good outcomes apart by this value: 0 means new keys are made,
  // SKC_STARTED_FROM_FILE means the file's keys are used.
  return sec_skc_start_context(*ctx);
}

// Takes n keys from the context in order. Each is copied with its explicit length, since key bytes
// may include zeros, and the descriptor is released once the string holds its own copy.
std::vector<std::string> take_all(sec_skc_ctx_t ctx, int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    sec_key_desc k{};
    EXPECT_EQ(sec__skc_take_key(ctx, &k, 5000), 0);
    keys.emplace_back(static_cast<const char *>(k.value), static_cast<std::size_t>(k.length));
    sec_release_typed_key(&k);
  }
  return keys;
}

class Skc : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both keys have the same type and differ only in their bytes, so a cache refused under other
    // is refused for the key's value and not for its type.
    ASSERT_EQ(sec_generate_typed_key(SEC_C_KEYTYPE_DES_MD5, &prekey, nullptr), 0);
    ASSERT_EQ(sec_generate_typed_key(SEC_C_KEYTYPE_DES_MD5, &other, nullptr), 0);
  }
  void TearDown() override {
    sec_release_typed_key(&prekey);
    sec_release_typed_key(&other);
  }
  // The path is the same throughout a test, so contexts started one after another meet the same
  // cache file. Each test has its own fixture object and directory.
  std::string file() const { return tmp.file("cache"); }
  kz::test::TempDir tmp;
  sec_key_desc prekey{}, other{};
};

TEST_F(Skc, ACacheWrittenWithAPreEncryptionKeyLoadsOnlyWithThatKey) {
  sec_skc_ctx_t ctx = 0;
  ASSERT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_AES256_MD5, &prekey, 4), 0) << "nothing to load yet";
  // Keys are made in the background, so the test waits for the full cache and then syncs it to the
  // file before it takes keys or reads the header.
  ASSERT_EQ(sec__skc_fullcache_wait(ctx), 0);
  ASSERT_EQ(sec_skc_sync_context(ctx, 0), 0);
  std::vector<std::string> written = take_all(ctx, 4);
  EXPECT_EQ(sec_skc_end_context(ctx), 0);
  for (const std::string &k : written) EXPECT_EQ(k.size(), 32u);
  // A set drops duplicates, so a size of 4 shows that all four keys differ.
  EXPECT_EQ(std::set<std::string>(written.begin(), written.end()).size(), 4u);

  Header h;
  ASSERT_EQ(header(file(), &h), 0);
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.readcount, 0);
  EXPECT_EQ(h.keytype, SEC_C_KEYTYPE_AES256_MD5);
  EXPECT_EQ(h.keycount, 4);
  EXPECT_EQ(h.flags & 1, 1u);
  // The raw file is searched for each 32-byte key, so a single key stored in the clear would fail
  // the test.
  const std::string image = [&] {
    std::ifstream in(file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  for (const std::string &k : written) EXPECT_EQ(image.find(k), std::string::npos) << "keys are encrypted";

  // The same key type and pre-encryption key: loaded, and counted.
  ASSERT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_AES256_MD5, &prekey, 4), SKC_STARTED_FROM_FILE);
  // Comparing the vectors checks the order of the keys as well as their bytes.
  EXPECT_EQ(take_all(ctx, 4), written);
  sec_skc_end_context(ctx);
  ASSERT_EQ(header(file(), &h), 0);
  EXPECT_EQ(h.readcount, 1);

  // Another pre-encryption key, none, or another type: new keys instead.
  ASSERT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_AES256_MD5, &other, 4), 0);
  EXPECT_NE(take_all(ctx, 4), written);
  sec_skc_end_context(ctx);
  ASSERT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_AES256_MD5, nullptr, 4), 0);
  sec_skc_end_context(ctx);
  ASSERT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_DES_MD5, &prekey, 4), 0);
  sec_skc_end_context(ctx);
}

TEST_F(Skc, ACacheWithoutPreEncryptionDefaultsTo128KeysAndADaemonStyleStartLoadsIt) {
  sec_skc_ctx_t ctx = 0;
  ASSERT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_DES_MD5, nullptr, 0), 0);
  ASSERT_EQ(sec__skc_fullcache_wait(ctx), 0);
  ASSERT_EQ(sec_skc_sync_context(ctx, 0), 0);
  sec_skc_end_context(ctx);
  Header h;
  ASSERT_EQ(header(file(), &h), 0);
  EXPECT_EQ(h.keycount, 128);
  EXPECT_EQ(h.flags & 1, 0u);
  struct stat st {};
  ASSERT_EQ(stat(file().c_str(), &st), 0);
  // The mask 077 picks the group and other permission bits: mode 0600 gives 0, while 0640 would
  // give 040 and fail.
  EXPECT_EQ(st.st_mode & 077, 0u) << "a cache in the clear is for its owner only";
  // As the monitoring daemon starts: file, type and key, no count.
  EXPECT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_DES_MD5, nullptr, 0), SKC_STARTED_FROM_FILE);
  std::vector<std::string> keys = take_all(ctx, 3);
  for (const std::string &k : keys) {
    // The size is asserted first because an empty key would pass the parity loop unchecked. Parity
    // counts the one bits of each byte: 0x13 has three and passes, 0x03 has two and fails.
    ASSERT_EQ(k.size(), 8u);
    for (unsigned char b : k) EXPECT_EQ(__builtin_popcount(b) % 2, 1) << "odd parity";
  }
  sec_skc_end_context(ctx);
}

TEST_F(Skc, DamagedFilesAreNeverLoadedAndBadCallsAreRefused) {
  sec_skc_ctx_t ctx = 0;
  ASSERT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_DES_MD5, nullptr, 2), 0);
  ASSERT_EQ(sec__skc_fullcache_wait(ctx), 0);
  ASSERT_EQ(sec_skc_sync_context(ctx, 0), 0);
  sec_skc_end_context(ctx);
  std::string image;
  {
    std::ifstream in(file(), std::ios::binary);
    image.assign(std::istreambuf_iterator<char>(in), {});
  }
  // XOR changes the byte whatever its random value was; storing a fixed value could by chance
  // leave it as it is.
  image[50] ^= 1;  // a key byte
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next start reads it.
  std::ofstream(file(), std::ios::binary | std::ios::trunc) << image;
  EXPECT_EQ(start(&ctx, file(), SEC_C_KEYTYPE_DES_MD5, nullptr, 2), 0) << "not loaded: the check value differs";
  sec_skc_end_context(ctx);
  struct Bad {
    const char *what;
    std::string bytes;
  } bad[] = {{"empty", ""}, {"short", "SKC1"}, {"not a cache", std::string(100, 'x')}};
  for (const Bad &b : bad) {
    std::ofstream(tmp.file("bad"), std::ios::binary | std::ios::trunc) << b.bytes;
    Header h;
    EXPECT_EQ(header(tmp.file("bad"), &h), SKC_E_DAMAGED) << b.what;
  }
  Header h;
  // A file that cannot be found has its own code, distinct from the one for a file whose content
  // is wrong.
  EXPECT_EQ(header(tmp.file("missing"), &h), SKC_E_FILE);

  ASSERT_EQ(sec_skc_alloc_context(&ctx), 0);
  // The two counts lie just outside the accepted range, one below 1 and one above kSkcMaxKeys.
  std::int32_t zero = 0, huge = kSkcMaxKeys + 1;
  std::uint32_t rsa = SEC_C_KEYTYPE_RSA512_SHA;
  EXPECT_EQ(sec_skc_set_ctx_attribute(ctx, SEC_C_SKC_ATTR_KEYCOUNT, &zero), SKC_E_ARGUMENT);
  EXPECT_EQ(sec_skc_set_ctx_attribute(ctx, SEC_C_SKC_ATTR_KEYCOUNT, &huge), SKC_E_ARGUMENT);
  EXPECT_EQ(sec_skc_set_ctx_attribute(ctx, SEC_C_SKC_ATTR_KEYTYPE, &rsa), SKC_E_ARGUMENT) << "not a session key";
  EXPECT_EQ(sec_skc_start_context(ctx), SKC_E_ARGUMENT) << "no file name";
  // The refused start leaves the context not running, so waiting for its keys is a state error.
  // This must come before the context is ended, after which the handle itself is refused.
  EXPECT_EQ(sec__skc_fullcache_wait(ctx), SKC_E_STATE);
  EXPECT_EQ(sec_skc_end_context(ctx), 0) << "a context only partly set up ends";
  EXPECT_EQ(sec_skc_end_context(ctx), SKC_E_ARGUMENT) << "and is gone";
  EXPECT_EQ(sec_skc_sync_context(ctx, 0), SKC_E_ARGUMENT);
}

}  // namespace
