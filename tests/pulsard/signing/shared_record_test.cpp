// Guards the security status published in System V shared memory: the record's
// bytes after start-up, a key change and signing turned off, compared byte for
// byte with a record laid out by hand; the segment readable by the daemon's
// user only; a key too long for its field published as none; a stale segment
// replaced; the segment gone after exit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pulsard/signing/packet_signing.h"
#include "pulsard/signing/security_record_codec.h"
#include "support.h"

using namespace signtest;

namespace {

// Loads one key version from the file and returns its marshalled bytes. Any failure gives an empty
// vector instead of stopping the test, so callers check for emptiness where it matters.
Bytes marshalled(const std::string& file, int version) {
  OwnedKey k;
  Bytes out;
  if (sec_read_typed_key(file.c_str(), version, &k.key) != 0) return out;
  // Starts out null because the free below also runs when marshalling fails, and freeing null does
  // nothing.
  sec_buffer_s b{0, nullptr};
  if (sec_marshal_typed_key(&k.key, &b) == 0) {
    const auto* p = static_cast<const std::uint8_t*>(b.value);
    out.assign(p, p + b.length);
  }
  std::free(b.value);
  return out;
}

// The record laid out by hand from the table of its format.
class Expected {
 public:
  // 3152 bytes: sequence number 4, previous status 272, current status 272, ten cache slots of
  // 260, cache count 4. Zero filling matters because whole records are compared, so unused bytes
  // must be zero too.
  Expected() : bytes(3152, 0) {}
  void word(std::size_t off, std::uint32_t v) { std::memcpy(&bytes[off], &v, 4); }
  // A key field is a length word followed by room for 256 bytes. Bytes past the length are left at
  // zero.
  void key(std::size_t off, const Bytes& m) {
    word(off, static_cast<std::uint32_t>(m.size()));
    std::copy(m.begin(), m.end(), bytes.begin() + static_cast<long>(off + 4));
  }
  // A status takes 12 + 4 + 256 = 272 bytes. The previous one starts at 4, so its key length lies
  // at 16 and the current status begins at 276.
  void status(std::size_t off, std::uint32_t on, std::uint32_t count, std::uint32_t felk, const Bytes& m) {
    word(off, on);
    word(off + 4, count);
    word(off + 8, felk);
    key(off + 12, m);
  }
  void previous(std::uint32_t on, std::uint32_t count, std::uint32_t felk, const Bytes& m) { status(4, on, count, felk, m); }
  void current(std::uint32_t on, std::uint32_t count, std::uint32_t felk, const Bytes& m) { status(276, on, count, felk, m); }
  // Slots follow the current status at 276 + 272 = 548. Slot 3, for example, starts at 548 + 780 =
  // 1328.
  void cache(std::size_t i, const Bytes& m) { key(548 + 260 * i, m); }
  Bytes bytes;
};

struct Segment {
  bool found = false;
  Bytes bytes;
  shmid_ds ds{};
};

// Looks the segment up afresh on each call and copies it, so the result stays valid after the
// segment is changed or removed. A missing segment and a failed attach both leave found false.
Segment read_segment(key_t key) {
  Segment s;
  // Size 0 without IPC_CREAT only looks up an existing segment and never makes one.
  const int id = ::shmget(key, 0, 0);
  if (id == -1) return s;
  ::shmctl(id, IPC_STAT, &s.ds);
  void* at = ::shmat(id, nullptr, SHM_RDONLY);
  if (at == reinterpret_cast<void*>(-1)) return s;
  s.found = true;
  const auto* p = static_cast<const std::uint8_t*>(at);
  // Bounded by the real segment size so that a shorter segment is not read past its end; it then
  // shows up as a size difference.
  s.bytes.assign(p, p + std::min<std::size_t>(s.ds.shm_segsz, 3152));
  ::shmdt(at);
  return s;
}

// The first offset at which two records differ, for a readable failure.
std::string first_difference(const Bytes& a, const Bytes& b) {
  if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return "first difference at offset " + std::to_string(i);
  return "equal";
}

class SharedRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket = unused_socket_path(dir);
    ASSERT_FALSE(socket.empty()) << "no free shared memory key for the test";
    // ftok derives the key from the file itself, so the file at socket has to exist for as long as
    // the key is recomputed.
    key = ::ftok(socket.c_str(), 'p');
  }
  TempDir dir;
  std::string socket;
  key_t key = -1;
};

}  // namespace

TEST_F(SharedRecordTest, RecordAfterStartKeyChangeAndSigningOffIsByteExact) {
  const std::string keys = dir.file("pulsar.kf");
  ASSERT_EQ(write_key_file(keys, SEC_C_KEYTYPE_AES256_MD5, {1, 2, 3}), 0);
  RecordingHooks hooks;
  // Held by pointer so that the test can destroy the object midway and then look for the segment.
  auto signing = std::make_unique<PacketSigning>(&hooks, PacketSigning::Options{CLUSTER, keys});
  ASSERT_TRUE(signing->secStatus(false, true));
  ASSERT_TRUE(signing->secInitSharedMem(socket)) << hooks.all_text();
  EXPECT_EQ(hooks.texts(684), std::vector<std::string>{"SERVER_SOCK_FNAME = " + socket + ".\n"});
  ASSERT_TRUE(hooks.saw(685));
  char key_text[32];
  std::snprintf(key_text, sizeof key_text, "0x%x", static_cast<unsigned>(key));
  EXPECT_EQ(hooks.texts(685)[0], std::string("HB_SHARED_MEM_KEY3 = ") + key_text + ".\n");

  Segment s = read_segment(key);
  ASSERT_TRUE(s.found) << "no shared memory segment under ftok(socket path, 'p')";
  EXPECT_EQ(s.ds.shm_segsz, 3152u);
  EXPECT_EQ(s.ds.shm_perm.mode & 0777, 0600u) << "the security record must be readable by the daemon's user only";
  EXPECT_EQ(s.ds.shm_perm.uid, ::geteuid());
  // The id handed to the pin hook has to be the one the key leads to, which shows that the
  // published segment was pinned and not another.
  EXPECT_EQ(hooks.pinned, std::vector<int>{::shmget(key, 0, 0)}) << "the record was not pinned in memory";

  const Bytes m1 = marshalled(keys, 1), m2 = marshalled(keys, 2), m3 = marshalled(keys, 3);
  ASSERT_FALSE(m3.empty());
  Expected e;
  // The first word is a sequence number: 1 for the first publication, then one more for each
  // refresh below.
  e.word(0, 1);
  e.current(1, 3, 0, m3);
  e.cache(0, m1);
  e.cache(1, m2);
  e.cache(2, m3);
  e.word(3148, 3);
  EXPECT_EQ(s.bytes, e.bytes) << "after start-up: " << first_difference(s.bytes, e.bytes);

  // A refresh brings key 4: the old key becomes the previous status.
  ASSERT_EQ(add_key(keys, SEC_C_KEYTYPE_AES256_MD5, 4), 0);
  ASSERT_TRUE(signing->begin_key_change(true));
  const Bytes m4 = marshalled(keys, 4);
  Expected k;
  k.word(0, 2);
  // The complete old current status moves here, with its count of 3 and key 3, while the current
  // one takes count 4 and key 4.
  k.previous(1, 3, 0, m3);
  k.current(1, 4, 0, m4);
  k.cache(0, m1);
  k.cache(1, m2);
  k.cache(2, m3);
  k.cache(3, m4);
  k.word(3148, 4);
  s = read_segment(key);
  EXPECT_EQ(s.bytes, k.bytes) << "after the key change: " << first_difference(s.bytes, k.bytes);

  // Signing turned off: the current status is empty, the last key kept as previous.
  ASSERT_TRUE(signing->begin_key_change(false));
  // No call to current(), so the 272 bytes from offset 276 are expected to be zero. The cache and
  // its count of 4 stay as they were.
  Expected off;
  off.word(0, 3);
  off.previous(1, 4, 0, m4);
  off.cache(0, m1);
  off.cache(1, m2);
  off.cache(2, m3);
  off.cache(3, m4);
  off.word(3148, 4);
  s = read_segment(key);
  EXPECT_EQ(s.bytes, off.bytes) << "after signing was turned off: " << first_difference(s.bytes, off.bytes);

  // A refresh that changes nothing still publishes, with the next number.
  ASSERT_TRUE(signing->begin_key_change(false));
  s = read_segment(key);
  EXPECT_EQ(load_u32(s.bytes.data(), kHostOrder), 4u);

  signing.reset();
  EXPECT_FALSE(read_segment(key).found) << "the shared security record outlived the daemon";
}

TEST_F(SharedRecordTest, FelkAndAKeyTooLongForItsField) {
  // An rsa1024 key marshals to more than 256 bytes: it is published as none.
  const std::string keys = dir.file("rsa.kf");
  ASSERT_EQ(write_key_file(keys, SEC_C_KEYTYPE_RSA1024_SHA, {5}), 0);
  // Precondition of the test: with a key of 256 bytes or fewer the oversize path would not be
  // reached.
  ASSERT_GT(marshalled(keys, 5).size(), 256u);
  RecordingHooks hooks;
  PacketSigning signing(&hooks, PacketSigning::Options{FELK, keys});
  ASSERT_TRUE(signing.secStatus(false, true));
  ASSERT_TRUE(signing.secInitSharedMem(socket));
  Expected e;
  e.word(0, 1);
  // Security stays on and the key count is 1 although the key itself is empty. The count is the
  // number of keys, not a version: the file's only key has version 5.
  e.current(1, 1, 1, {});
  // The cache count still includes the oversized key, whose slot 0 is expected to be all zero.
  e.word(3148, 1);
  Segment s = read_segment(key);
  EXPECT_EQ(s.bytes, e.bytes) << first_difference(s.bytes, e.bytes);
  EXPECT_NE(hooks.all_text().find("does not fit the shared security record"), std::string::npos);
  // Ending signing explicitly must remove the segment while the object is still alive; the first
  // test covers removal by destruction.
  signing.secEnd();
  EXPECT_FALSE(read_segment(key).found);
}

TEST_F(SharedRecordTest, AStaleSegmentIsReplacedAndAMissingPathStopsTheDaemon) {
  // Size and mode both differ from the real record, so taking over this segment instead of
  // replacing it would fail the checks below. IPC_EXCL makes the call fail if the key is already
  // in use.
  const int stale = ::shmget(key, 64, IPC_CREAT | IPC_EXCL | 0644);
  ASSERT_NE(stale, -1);
  {
    RecordingHooks hooks;
    PacketSigning signing(&hooks, PacketSigning::Options{CLUSTER, ""});
    ASSERT_TRUE(signing.secStatus(false, false));
    ASSERT_TRUE(signing.secInitSharedMem(socket)) << hooks.all_text();
    shmid_ds ds{};
    // Asks by the old id, because the key by now leads to the new segment.
    EXPECT_EQ(::shmctl(stale, IPC_STAT, &ds), -1) << "the stale segment was left in place";
    Segment s = read_segment(key);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.ds.shm_segsz, 3152u);
    EXPECT_EQ(s.ds.shm_perm.mode & 0777, 0600u);
    // With signing off, the sequence number is the only word that is not zero.
    Expected e;
    e.word(0, 1);
    EXPECT_EQ(s.bytes, e.bytes) << "signing off: " << first_difference(s.bytes, e.bytes);
  }
  // Fresh hooks, so the exit code and messages checked below come from the second instance alone.
  RecordingHooks hooks;
  PacketSigning signing(&hooks, PacketSigning::Options{CLUSTER, ""});
  // The file was never created, so ftok has nothing to build a key from. The hook records the exit
  // code instead of ending the process, which lets the test go on.
  EXPECT_FALSE(signing.secInitSharedMem(dir.file("no-such-socket")));
  EXPECT_EQ(hooks.exit_codes, std::vector<int>{8});
  ASSERT_FALSE(hooks.error_logs.empty());
  EXPECT_EQ(hooks.error_logs[0].first, "TS_SHMEMKEY_ER");
  // The id in brackets is what RecordingHooks::error_log returned, so the error is logged before
  // the message is composed.
  EXPECT_EQ(hooks.texts(19), std::vector<std::string>{"2523-018 Could not obtain HB_SHARED_MEM_KEY1. FFDC id [ffdc-1].\n"});
}

// Works on plain memory, without a segment: a round trip at the largest sizes first, then lengths
// and counts just beyond them.
TEST(SecurityRecordCodec, StoredLengthsAreBoundedBothWays) {
  SecurityRecord r;
  r.current.securityOn = 1;
  r.current.keyCount = 2;
  r.current.key.length = 3;
  r.current.key.value[0] = 9;
  // The last slot filled completely: it starts at 548 + 9 * 260 = 2888, and its last byte lands at
  // 2888 + 4 + 255 = 3147, directly before the cache count at 3148.
  r.cache[9].length = 256;
  r.cache[9].value[255] = 1;
  r.keyCacheCount = 10;
  std::uint8_t image[kSecurityRecordSize];
  encode_security_record(r, 7, image);
  SecurityRecord back;
  std::uint32_t seq = 0;
  ASSERT_TRUE(decode_security_record(image, sizeof image, back, seq));
  EXPECT_EQ(seq, 7u);
  EXPECT_EQ(back.current.key.length, 3u);
  EXPECT_EQ(back.cache[9].value[255], 1);

  // A length beyond its field is never copied: written as none, refused when read.
  r.previous.key.length = 257;
  encode_security_record(r, 8, image);
  // Offset 16 is the previous status at 4 plus 12 for its three words, which is where its key
  // length is stored.
  EXPECT_EQ(load_u32(image + 16, kHostOrder), 0u);
  // Written straight into the image, since the encoder would have turned such a length into 0.
  store_u32(image + 16, 300, kHostOrder);
  EXPECT_FALSE(decode_security_record(image, sizeof image, back, seq));
  // Puts a valid length back so that the next refusal can only come from the cache count.
  store_u32(image + 16, 0, kHostOrder);
  store_u32(image + 3148, 11, kHostOrder);
  EXPECT_FALSE(decode_security_record(image, sizeof image, back, seq)) << "a cache count above 10 was taken";
  EXPECT_FALSE(decode_security_record(image, 3151, back, seq));
}
