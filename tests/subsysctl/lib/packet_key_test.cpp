// Guards the topology daemons' packet key made from the domain key: nodes that
// hold the same domain key make the same key under the same version, whatever
// their files held before, and their daemons take each other's packets; a node
// with another domain key makes another version, which the daemons refuse as one
// they do not hold; a changed domain key is a key change at the next refresh; an
// unusable domain key leaves no key behind; "kzpulsar -K" makes the file beside
// the domain key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "pulsard/signing/packet_signing.h"
#include "subsysctl/lib/packet_key.h"
#include "tests/pulsard/signing/support.h"

using namespace signtest;

namespace {

const std::string kKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kOtherKey = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

std::string write_domain_key(const TempDir& dir, const std::string& name, const std::string& text,
                             mode_t mode = 0600) {
  const std::string path = dir.file(name);
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
  return path;
}

// The keys of a typed key file: {type, version, value}.
struct FileKey {
  std::uint32_t type;
  int version;
  Bytes value;
};
std::vector<FileKey> keys_of(const std::string& path) {
  kz_int32_t size = 0;
  sec_key_t keys = nullptr;
  if (sec_read_typed_keyfile(path.c_str(), nullptr, &size, &keys) != 0 || size < 1) return {};
  std::vector<unsigned char> buffer(static_cast<std::size_t>(size) + 64);
  void* aligned = std::calloc(1, buffer.size());
  kz_int32_t count = static_cast<kz_int32_t>(buffer.size());
  std::vector<FileKey> out;
  if (sec_read_typed_keyfile(path.c_str(), aligned, &count, &keys) == 0)
    for (kz_int32_t i = 0; i < count; ++i) {
      const auto* v = static_cast<const std::uint8_t*>(keys[i].value);
      out.push_back({keys[i].type, keys[i].version, Bytes(v, v + keys[i].length)});
      sec_release_typed_key(&keys[i]);
    }
  std::free(aligned);
  return out;
}

// One daemon's signing with a key file.
struct Daemon {
  explicit Daemon(const std::string& path) : signing(&hooks, PacketSigning::Options{CLUSTER, path}) {}
  RecordingHooks hooks;
  PacketSigning signing;
  Wire send() {
    Wire w = make_packet(DEATH_IN_FAMILY, pattern(8, 3), static_cast<std::uint32_t>(hooks.clock));
    w.n = signing.sign(w.data(), w.n, w.capacity());
    return w;
  }
  bool receive(Wire w) {
    long late = 0;
    return signing.secMesgAuthent(w.data(), w.n, late);
  }
};

TEST(PacketKey, TheSameDomainKeyGivesTheSameKeyOnEveryNode) {
  TempDir a, b;
  // The same key, copied with other comments and line breaks.
  const std::string ka = write_domain_key(a, "kz_prm.key", "# made on node1\n" + kKey + "\n");
  const std::string kb =
      write_domain_key(b, "kz_prm.key", "# copied\n" + kKey.substr(0, 32) + "\n" + kKey.substr(32) + "\n");
  // Node b held a key of another domain key before.
  const std::string other = write_domain_key(b, "old.key", kOtherKey + "\n");
  ASSERT_TRUE(subsysctl::make_packet_key_file(other, subsysctl::packet_key_path(kb)).ok);

  const std::string fa = subsysctl::packet_key_path(ka), fb = subsysctl::packet_key_path(kb);
  EXPECT_EQ(fa, a.file("kz_pulsar.kf"));
  subsysctl::PacketKeyResult ra = subsysctl::make_packet_key_file(ka, fa);
  subsysctl::PacketKeyResult rb = subsysctl::make_packet_key_file(kb, fb);
  ASSERT_TRUE(ra.ok) << ra.error;
  ASSERT_TRUE(rb.ok) << rb.error;
  EXPECT_TRUE(ra.written && rb.written);
  EXPECT_EQ(ra.version, rb.version);
  EXPECT_GE(ra.version, 0);
  std::vector<FileKey> in_a = keys_of(fa), in_b = keys_of(fb);
  ASSERT_EQ(in_a.size(), 1u) << "the file holds one key";
  ASSERT_EQ(in_b.size(), 1u) << "the key of the old domain key was not replaced";
  EXPECT_EQ(in_a[0].type, SEC_C_KEYTYPE_AES256_MD5);
  EXPECT_EQ(in_a[0].version, ra.version);
  EXPECT_EQ(in_a[0].value.size(), 32u);
  EXPECT_EQ(in_a[0].value, in_b[0].value);
  EXPECT_NE(in_a[0].value, Bytes(32, 0));
  struct stat st {};
  ASSERT_EQ(::stat(fa.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Unchanged domain key: the file stays as it is.
  const ino_t inode = st.st_ino;
  subsysctl::PacketKeyResult again = subsysctl::make_packet_key_file(ka, fa);
  EXPECT_TRUE(again.ok && !again.written);
  ASSERT_EQ(::stat(fa.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode) << "a file that held the key was replaced";

  // The daemons of the two nodes take each other's packets.
  Daemon da(fa), db(fb);
  ASSERT_TRUE(da.signing.secStatus(false, true)) << da.hooks.all_text();
  ASSERT_TRUE(db.signing.secStatus(false, true)) << db.hooks.all_text();
  EXPECT_TRUE(db.receive(da.send())) << db.hooks.all_text();
  EXPECT_TRUE(da.receive(db.send())) << da.hooks.all_text();
}

TEST(PacketKey, AnotherDomainKeyIsRefusedAsAVersionNotHeld) {
  TempDir a, b;
  const std::string fa = a.file("kz_pulsar.kf"), fb = b.file("kz_pulsar.kf");
  subsysctl::PacketKeyResult ra = subsysctl::make_packet_key_file(write_domain_key(a, "k", kKey), fa);
  subsysctl::PacketKeyResult rb = subsysctl::make_packet_key_file(write_domain_key(b, "k", kOtherKey), fb);
  ASSERT_TRUE(ra.ok && rb.ok);
  EXPECT_NE(ra.version, rb.version);
  Daemon da(fa), db(fb);
  ASSERT_TRUE(da.signing.secStatus(false, true));
  ASSERT_TRUE(db.signing.secStatus(false, true));
  EXPECT_FALSE(db.receive(da.send()));
  EXPECT_EQ(db.signing.counters().refused_by_reason[kRefuseUnknownVersion], 1u);
  EXPECT_EQ(db.hooks.texts(789).back(),
            "Message authentication failure 4, code " + std::to_string(ra.version) + "\n")
      << "the refusal names the other node's key version";
}

// The administrator gives a running node a new domain key: the next refresh takes
// the new key as a key change and still takes packets of nodes on the old one.
TEST(PacketKey, ANewDomainKeyIsAKeyChangeAtTheNextRefresh) {
  TempDir a, b;
  const std::string ka = write_domain_key(a, "kz_prm.key", kKey), fa = subsysctl::packet_key_path(ka);
  const std::string fb = b.file("kz_pulsar.kf");
  ASSERT_TRUE(subsysctl::make_packet_key_file(ka, fa).ok);
  ASSERT_TRUE(subsysctl::make_packet_key_file(write_domain_key(b, "k", kKey), fb).ok);
  Daemon da(fa), db(fb);
  ASSERT_TRUE(da.signing.secStatus(false, true));
  ASSERT_TRUE(db.signing.secStatus(false, true));
  const int old_version = da.signing.secOPCTLStatus();

  write_domain_key(a, "kz_prm.key", kOtherKey);
  subsysctl::PacketKeyResult r = subsysctl::make_packet_key_file(ka, fa);
  ASSERT_TRUE(r.ok && r.written);
  EXPECT_FALSE(da.signing.secCheckLatestKey()) << "the refresh would not read the new key";
  ASSERT_TRUE(da.signing.secStatus(true, true)) << da.hooks.all_text();
  EXPECT_EQ(da.hooks.texts(777).back(), "Authentication key changed. Used to be: " + std::to_string(old_version) +
                                            ". Now: " + std::to_string(r.version) + ".\n");
  EXPECT_TRUE(da.receive(db.send())) << "a node still on the old key was refused: " << da.hooks.all_text();
  EXPECT_FALSE(db.receive(da.send())) << "the node on the old key took the new one";
}

TEST(PacketKey, AnUnusableDomainKeyLeavesNoKeyBehind) {
  TempDir d;
  const std::string file = d.file("kz_pulsar.kf");
  struct Case {
    const char* what;
    std::string name, text;
    mode_t mode;
    const char* says;
  };
  for (const Case& c : {Case{"missing", "", "", 0600, "cannot be read"},
                        Case{"readable by others", "open.key", kKey, 0644, "make it 0600"},
                        Case{"too short", "short.key", kKey.substr(0, 40), 0600, "fewer than 32 bytes"}}) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(subsysctl::make_packet_key_file(write_domain_key(d, "good.key", kKey), file).ok);
    const std::string path = c.name.empty() ? d.file("no.key") : write_domain_key(d, c.name, c.text, c.mode);
    subsysctl::PacketKeyResult r = subsysctl::make_packet_key_file(path, file);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(path), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << r.error;
    EXPECT_NE(::access(file.c_str(), F_OK), 0) << "the key of the earlier domain key stayed usable";
  }
}

// kzpulsar -K, as the start command runs it.
TEST(PacketKey, KzpulsarMakesTheFileBesideTheDomainKey) {
  const char* bin = std::getenv("HA_BUILD_BIN");
  ASSERT_NE(bin, nullptr);
  TempDir d;
  const std::string key = write_domain_key(d, "kz_prm.key", kKey);
  auto run = [&](const std::string& args) {
    const std::string cmd = std::string(bin) + "/kzpulsar " + args + " 2>" + d.file("err");
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(run("-K " + key), 0);
  EXPECT_EQ(keys_of(d.file("kz_pulsar.kf")).size(), 1u);
  EXPECT_EQ(run("-K " + d.file("none.key") + " -k " + d.file("other.kf")), 1);
  std::ifstream err(d.file("err"));
  std::string text((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(text.find(d.file("none.key")), std::string::npos) << text;

  // -U, as the domain manager runs it once a domain key may have been copied
  // in: 3 only when the file had to be made again, so the daemon is refreshed.
  const std::string with = "env -u HB_KZKF_PATH KZ_PRM_KEY_FILE=" + key + " ";
  auto update = [&] {
    const int status = std::system((with + bin + "/kzpulsar -U 2>" + d.file("err")).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const int before = keys_of(d.file("kz_pulsar.kf")).at(0).version;
  EXPECT_EQ(update(), 0);
  write_domain_key(d, "kz_prm.key", kOtherKey);
  EXPECT_EQ(update(), 3);
  EXPECT_NE(keys_of(d.file("kz_pulsar.kf")).at(0).version, before);
  EXPECT_EQ(update(), 0);
  ASSERT_EQ(::unlink(key.c_str()), 0);
  EXPECT_EQ(update(), 1);
}

}  // namespace
