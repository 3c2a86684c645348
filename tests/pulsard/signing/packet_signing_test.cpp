// Guards packet signing between two daemons reading real typed key files: what
// one node signs the other takes back, in every realm; packets signed with
// another key, unsigned packets while signing is on, replayed or stale packets
// and unknown key versions are refused and counted; older keys still pass; a
// key change during a refresh accepts old and new keys and takes unsigned
// packets only while signing is being turned on; the heartbeat store holds a
// signed heartbeat of every key type.
#include <gtest/gtest.h>

#include "pulsard/membership/heartbeat_store.h"
#include "pulsard/signing/packet_signing.h"
#include "pulsard/signing/signed_packet_format.h"
#include "support.h"

using namespace signtest;

namespace {

// One daemon's signing, reading the key file at path.
struct Node {
  // signing keeps a pointer to hooks, so hooks is declared first: it is constructed before signing
  // and destroyed after it.
  Node(const std::string& path, tsRealm realm = CLUSTER) : signing(&hooks, PacketSigning::Options{realm, path}) {}
  RecordingHooks hooks;
  PacketSigning signing;

  // A packet as this node sends it: built now, signed, ready for the wire.
  Wire send(const Bytes& body = pattern(40, 1), std::int64_t built = -1) {
    // A negative built means the node's own clock. Zero is a real build time and is used as given.
    Wire w = make_packet(GROUP_PROCLAIM, body, static_cast<std::uint32_t>(built < 0 ? hooks.clock : built));
    // sign() returns the length to send, or 0 if the packet could not be signed, so a test can see
    // the failure in w.n.
    w.n = signing.sign(w.data(), w.n, w.capacity());
    return w;
  }
  // What the transport gets back from this node's check.
  bool receive(Wire& w, long* late = nullptr) {
    long l = 0;
    // Works on w in place: an accepted packet comes back without its signature. A test that needs
    // the signed bytes again must copy the packet first.
    bool ok = signing.secMesgAuthent(w.data(), w.n, l);
    if (late != nullptr) *late = l;
    return ok;
  }
  // Refusals are counted by reason, so a test can tell why a packet was turned away and not just
  // that it was.
  unsigned long refused(AuthRefusal r) const { return signing.counters().refused_by_reason[r]; }
};

class PacketSigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    // Version 3 is the newest and so the one used for signing; 1 and 2 are there to be accepted as
    // older keys.
    ASSERT_EQ(write_key_file(keys, SEC_C_KEYTYPE_DES_MD5, {1, 2, 3}), 0);
  }
  TempDir dir;
  // Initialised from dir, which therefore has to be declared above it.
  std::string keys = dir.file("pulsar.kf");
};

}  // namespace

TEST_F(PacketSigningTest, WhatOneNodeSignsTheOtherTakesBackInEveryRealm) {
  for (tsRealm realm : {CLUSTER, TELVO, FELK}) {
    SCOPED_TRACE(realm == FELK ? "FELK" : realm == TELVO ? "TELVO" : "CLUSTER");
    // Both nodes read the same file and so hold the same key bytes.
    Node a(keys, realm), b(keys, realm);
    // The second argument says whether signing is on; tests that want a node that does not sign
    // pass false.
    ASSERT_TRUE(a.signing.secStatus(false, true)) << a.hooks.all_text();
    ASSERT_TRUE(b.signing.secStatus(false, true));
    EXPECT_EQ(a.hooks.texts(781), std::vector<std::string>{"Daemon will perform mutual authentication using key version 3.\n"});
    EXPECT_TRUE(a.signing.is_encrypting());
    EXPECT_EQ(a.signing.secOPCTLStatus(), 3) << "status report: key version in use";

    const Bytes body = pattern(40, 1);
    // The same packet before signing. It can be compared with what b receives because a's clock
    // starts at kNow too, which makes the build times equal.
    Wire plain = make_packet(GROUP_PROCLAIM, body, static_cast<std::uint32_t>(kNow));
    Wire w = a.send(body);
    ASSERT_NE(w.n, 0u) << "the packet could not be signed";
    EXPECT_EQ(static_cast<int>(load_u32(w.data(), kHostOrder)), 3) << "key version on the wire";
    // des_md5 adds 16 bytes in front of the body; in the FELK realm the shortened signature fits
    // in the header and the length stays the same.
    EXPECT_EQ(w.n, plain.n + (realm == FELK ? 0 : 16));
    ASSERT_TRUE(b.receive(w)) << b.hooks.all_text();
    EXPECT_EQ(w.bytes(), plain.bytes()) << "the receiver did not get the packet that was sent";
    EXPECT_EQ(b.signing.counters().accepted_signed, 1u);
    // Version 3 is also b's newest key, so the packet does not count as signed with an old one.
    EXPECT_EQ(b.signing.counters().old_key_count, 0);
  }
}

TEST_F(PacketSigningTest, APacketSignedWithAnotherKeyIsRefusedAndCounted) {
  // The same versions, other key bytes: a node of another cluster, or a forger.
  const std::string foreign = dir.file("foreign.kf");
  ASSERT_EQ(write_key_file(foreign, SEC_C_KEYTYPE_DES_MD5, {1, 2, 3}), 0);
  for (tsRealm realm : {CLUSTER, FELK}) {
    // Both nodes sign with version 3, so b finds a key for the version it reads and the refusal
    // comes from the signature comparison.
    Node a(foreign, realm), b(keys, realm);
    ASSERT_TRUE(a.signing.secStatus(false, true));
    ASSERT_TRUE(b.signing.secStatus(false, true));
    Wire w = a.send();
    const Bytes sent = w.bytes();
    EXPECT_FALSE(b.receive(w)) << "a packet signed with another key was taken";
    EXPECT_EQ(w.bytes(), sent) << "a refused packet was changed";
    // The two signed forms have separate refusal reasons, and the number in message 789 follows
    // the reason.
    const AuthRefusal reason = realm == FELK ? kRefuseShortMismatch : kRefuseMismatch;
    EXPECT_EQ(b.refused(reason), 1u);
    EXPECT_EQ(b.signing.counters().refused, 1u);
    EXPECT_EQ(b.hooks.texts(789).back(),
              "Message authentication failure " + std::to_string(static_cast<int>(reason)) + ", code -1\n");
  }
}

TEST_F(PacketSigningTest, ReplayedAndStalePacketsAreRefused) {
  Node a(keys), b(keys);
  ASSERT_TRUE(a.signing.secStatus(false, true));
  ASSERT_TRUE(b.signing.secStatus(false, true));

  // A negative age is a packet built ahead of the receiver's clock.
  struct Case {
    std::int64_t age;  // receiver's clock minus the build time
    bool taken;
  };
  // The window is 120 s in both directions, with 120 itself included and 121 refused. The last
  // case builds the packet at kNow - kNow = 0, which send() takes as a real time because only
  // negative values mean now.
  for (const Case c : {Case{0, true}, Case{120, true}, Case{-120, true}, Case{121, false}, Case{-121, false},
                       Case{kNow, false}}) {
    Wire w = a.send(pattern(8, 2), kNow - c.age);
    long late = -1;
    EXPECT_EQ(b.receive(w, &late), c.taken) << "packet built " << c.age << " s before the receiver's clock";
    // The distance is reported without its sign, and for refused packets as well as accepted ones:
    // an age of -121 gives 121.
    EXPECT_EQ(late, c.age < 0 ? -c.age : c.age) << "seconds late reported";
  }
  // The refused ages are 121, -121 and kNow.
  EXPECT_EQ(b.refused(kRefuseTooOld), 3u);

  // A packet captured and played back two minutes later is refused; moving its build
  // time forward breaks the signature.
  Wire captured = a.send();
  // receive() strips the signature from an accepted packet, so the original is kept as it was on
  // the wire.
  Wire copy = captured;
  ASSERT_TRUE(b.receive(copy));
  // Only the receiver's clock moves; the build time in the captured packet stays, which makes it
  // 121 s old.
  b.hooks.clock += 121;
  Wire replay = captured;
  EXPECT_FALSE(b.receive(replay)) << "a packet replayed after 121 s was taken";
  EXPECT_EQ(b.refused(kRefuseTooOld), 4u);
  // The refusal above left replay unchanged, still signed. With the new build time it passes the
  // age check, but that word lies in the signed header, so the signature no longer matches and the
  // reason changes to kRefuseMismatch.
  store_u32(replay.data() + kPacketReservedOffset, static_cast<std::uint32_t>(b.hooks.clock), kHostOrder);
  EXPECT_FALSE(b.receive(replay)) << "a replayed packet with a fresh build time was taken";
  EXPECT_EQ(b.refused(kRefuseMismatch), 1u);
}

TEST_F(PacketSigningTest, UnsignedPacketsAndUnknownVersions) {
  // Both read the same key file; they differ only in the second argument of secStatus().
  Node off(keys), on(keys);
  ASSERT_TRUE(off.signing.secStatus(false, false));
  ASSERT_TRUE(on.signing.secStatus(false, true));
  EXPECT_TRUE(off.hooks.saw(782));
  EXPECT_FALSE(off.signing.is_encrypting());
  // With signing off the status is -1 even though the file holds usable keys.
  EXPECT_EQ(off.signing.secOPCTLStatus(), -1);

  Wire u = off.send();
  EXPECT_EQ(load_u32(u.data(), kHostOrder), 0u);
  EXPECT_EQ(load_u32(u.data() + 4, kHostOrder), 0u) << "an unsigned packet carries Treceive {0, 0}";
  // A copy for the first receiver, so that the second one is given the packet exactly as it was
  // sent.
  Wire u2 = u;
  EXPECT_TRUE(off.receive(u2)) << "signing off: an unsigned packet must pass";
  EXPECT_FALSE(on.receive(u)) << "signing on: an unsigned packet was taken";
  EXPECT_EQ(on.refused(kRefuseUnsigned), 1u);

  // Signing off here: a signed packet is taken and its signature removed unchecked.
  Wire s = on.send();
  Wire plain = make_packet(GROUP_PROCLAIM, pattern(40, 1), static_cast<std::uint32_t>(kNow));
  ASSERT_TRUE(off.receive(s));
  EXPECT_EQ(s.bytes(), plain.bytes()) << "the body was not moved back to the start";
  Wire bad = on.send();
  // The node with signing off does not check the signature but still has to check its length
  // before moving the body: 2000 is far more than the 56 bytes that follow the header.
  store_u32(bad.data() + 4, 2000, kHostOrder);
  EXPECT_FALSE(off.receive(bad));
  EXPECT_EQ(off.refused(kRefuseBadLengthOff), 1u);

  // A version this node does not hold.
  Wire w = on.send();
  // The version word is not covered by the signature, so the signature itself is still good. The
  // packet is refused because no key with version 99 is found, and the message gives that version
  // as its code.
  store_u32(w.data(), 99, kHostOrder);
  EXPECT_FALSE(on.receive(w));
  EXPECT_EQ(on.refused(kRefuseUnknownVersion), 1u);
  EXPECT_EQ(on.hooks.texts(789).back(), "Message authentication failure 4, code 99\n");
}

TEST_F(PacketSigningTest, OlderKeysOfTheFilePassAndAreCounted) {
  // The sender's file holds only the oldest key of the receiver's.
  const std::string old_file = dir.file("old.kf");
  copy_file(keys, old_file);
  // Removing versions 3 and 2 leaves 1 as the newest key of this file, so old_node signs with it.
  // The file was copied, not generated anew, so the key bytes match the version 1 that b holds.
  ASSERT_EQ(sec_delete_typed_key(old_file.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 3), 0);
  ASSERT_EQ(sec_delete_typed_key(old_file.c_str(), 1, SEC_C_KEYTYPE_DES_MD5, 2), 0);
  Node old_node(old_file), b(keys);
  ASSERT_TRUE(old_node.signing.secStatus(false, true));
  ASSERT_TRUE(b.signing.secStatus(false, true));
  EXPECT_EQ(b.signing.query_status().cached_keys, 3u);
  for (int i = 1; i <= 3; ++i) {
    Wire w = old_node.send();
    EXPECT_TRUE(b.receive(w)) << "a packet signed with key version 1 of the file was refused";
    // Each accepted packet signed with a key other than the newest adds one.
    EXPECT_EQ(b.signing.counters().old_key_count, i);
  }
}

TEST_F(PacketSigningTest, TheCacheKeepsTheTenNewestKeys) {
  const std::string many = dir.file("many.kf");
  std::vector<int> versions;
  // Twelve versions with room for ten: the cache should hold 3 to 12.
  for (int v = 1; v <= 12; ++v) versions.push_back(v);
  ASSERT_EQ(write_key_file(many, SEC_C_KEYTYPE_DES_CBC, versions), 0);
  // Senders that still sign with version 11 (the one before the newest), and with 2.
  const std::string v11 = dir.file("v11.kf"), v2 = dir.file("v2.kf");
  copy_file(many, v11);
  ASSERT_EQ(sec_delete_typed_key(v11.c_str(), 1, SEC_C_KEYTYPE_DES_CBC, 12), 0);
  copy_file(many, v2);
  // Deletes 12 down to 3, so this sender's newest key is 2, the first version just outside the
  // receiver's cache.
  for (int v = 12; v >= 3; --v) ASSERT_EQ(sec_delete_typed_key(v2.c_str(), 1, SEC_C_KEYTYPE_DES_CBC, v), 0);
  Node b(many), s11(v11), s2(v2);
  ASSERT_TRUE(b.signing.secStatus(false, true));
  ASSERT_TRUE(s11.signing.secStatus(false, true));
  ASSERT_TRUE(s2.signing.secStatus(false, true));
  EXPECT_EQ(b.signing.query_status().cached_keys, 10u);
  // key_count is the number of keys in the file, not of those cached.
  EXPECT_EQ(b.signing.query_status().key_count, 12);
  Wire w11 = s11.send();
  EXPECT_TRUE(b.receive(w11)) << "the key just before the newest fell out of the key cache";
  Wire w2 = s2.send();
  EXPECT_FALSE(b.receive(w2)) << "a key older than the ten newest is still accepted";
}

TEST_F(PacketSigningTest, TurningSigningOnAcceptsUnsignedOnlyWhileTheKeyChangeIsInProgress) {
  // b is the node being refreshed, late_node has not been refreshed yet and sends unsigned
  // packets, and switched already signs.
  Node b(keys), late_node(keys), switched(keys);
  ASSERT_TRUE(b.signing.secStatus(false, false));
  ASSERT_TRUE(late_node.signing.secStatus(false, false));
  ASSERT_TRUE(switched.signing.secStatus(false, true));

  // The argument is the wanted signing status. Going from off to on opens a window in which both
  // unsigned and signed packets pass, since the nodes do not all switch at the same moment.
  ASSERT_TRUE(b.signing.begin_key_change(true));
  EXPECT_EQ(b.hooks.texts(778), std::vector<std::string>{"Security status changed. Security is now ON. (key version 3).\n"});
  SigningStatus st = b.signing.query_status();
  EXPECT_EQ(st.event, kSecTurnedOn);
  EXPECT_TRUE(st.key_change_in_progress);

  Wire u = late_node.send();
  EXPECT_TRUE(b.receive(u)) << "during the key change an unsigned packet of a node not yet switched was refused";
  Wire s = switched.send();
  EXPECT_TRUE(b.receive(s)) << "during the key change a packet signed with the new key was refused";
  // A second refresh that changes nothing leaves the key change as it was.
  ASSERT_TRUE(b.signing.begin_key_change(true));
  // Key and status are the same as in the first refresh. The call must not be taken as proof that
  // the change is over, or late_node would be shut out before end_key_change().
  Wire u1 = late_node.send();
  EXPECT_TRUE(b.receive(u1)) << "a second refresh closed the key change early";

  // While the refresh is quiescent this node still signs with the status before it.
  b.hooks.quiescent = true;
  // The answer follows the hook at the time of each call: clearing quiescent below is enough to
  // make is_encrypting() true again.
  EXPECT_FALSE(b.signing.is_encrypting());
  Wire q = b.send();
  EXPECT_EQ(load_u32(q.data() + 4, kHostOrder), 0u) << "quiescent: the packet should go out unsigned";
  b.hooks.quiescent = false;
  EXPECT_TRUE(b.signing.is_encrypting());

  // Closes the window. From here an unsigned packet is refused for the ordinary reason,
  // kRefuseUnsigned.
  b.signing.end_key_change();
  EXPECT_FALSE(b.signing.query_status().key_change_in_progress);
  Wire u2 = late_node.send();
  EXPECT_FALSE(b.receive(u2)) << "after the key change an unsigned packet was still taken";
  EXPECT_EQ(b.refused(kRefuseUnsigned), 1u);
}

TEST_F(PacketSigningTest, ANewKeyVersionAcceptsOldAndNewKeysButNoUnsignedPackets) {
  const std::string old_file = dir.file("old.kf");
  // Copied before version 4 is added, so old_node stays on version 3.
  copy_file(keys, old_file);
  Node b(keys), old_node(old_file), unsigned_node(keys);
  ASSERT_TRUE(b.signing.secStatus(false, true));
  ASSERT_TRUE(old_node.signing.secStatus(false, true));
  ASSERT_TRUE(unsigned_node.signing.secStatus(false, false));

  ASSERT_EQ(add_key(keys, SEC_C_KEYTYPE_DES_MD5, 4), 0);
  // False means the file holds a newer key than the one in use. Adding a key to the file does not
  // change what b uses until begin_key_change().
  EXPECT_FALSE(b.signing.secCheckLatestKey()) << "the machines-list reader must see the newer key";
  // Created after key 4 was added, so it signs with version 4 from the start, while b has yet to
  // change over.
  Node fresh(keys);
  ASSERT_TRUE(fresh.signing.secStatus(false, true));
  ASSERT_TRUE(b.signing.begin_key_change(true));
  EXPECT_EQ(b.hooks.texts(777), std::vector<std::string>{"Authentication key changed. Used to be: 3. Now: 4.\n"});
  EXPECT_TRUE(b.signing.secCheckLatestKey());
  SigningStatus st = b.signing.query_status();
  EXPECT_EQ(st.event, kSecKeyChanged);
  EXPECT_EQ(st.key_version, 4);
  // The previous version is remembered with the event, so a status report can name both keys.
  EXPECT_EQ(st.previous_version, 3);

  Wire w_old = old_node.send();
  EXPECT_TRUE(b.receive(w_old)) << "a node still on key 3 was refused during the key change";
  Wire w_new = fresh.send();
  EXPECT_TRUE(b.receive(w_new)) << "a node already on key 4 was refused";
  Wire u = unsigned_node.send();
  // Signing was already on before this change, so no node has cause to send unsigned packets.
  // Unlike the change from off to on, this window admits two signed versions and nothing unsigned,
  // and has its own refusal reason.
  EXPECT_FALSE(b.receive(u)) << "an unsigned packet was taken while one key replaced another";
  EXPECT_EQ(b.refused(kRefuseUnsignedKeyChange), 1u);
  // The repeated refresh must keep the event as a key change. If it were treated as signing being
  // turned on, the next unsigned packet would pass; the second count under the same reason shows
  // that it is not.
  ASSERT_TRUE(b.signing.begin_key_change(true));
  Wire u1 = unsigned_node.send();
  EXPECT_FALSE(b.receive(u1)) << "a second refresh that changed nothing let an unsigned packet in";
  EXPECT_EQ(b.refused(kRefuseUnsignedKeyChange), 2u);

  b.signing.end_key_change();
  Wire w_old2 = old_node.send();
  // After the change key 3 is simply one of the older keys of the file, which remain acceptable.
  EXPECT_TRUE(b.receive(w_old2)) << "the previous key is no longer accepted";
  Wire u2 = unsigned_node.send();
  EXPECT_FALSE(b.receive(u2));
  // Only the packet after end_key_change() counts here; the two before it were counted as
  // kRefuseUnsignedKeyChange.
  EXPECT_EQ(b.refused(kRefuseUnsigned), 1u);
}

TEST_F(PacketSigningTest, ARefreshThatChangesNothingOpensNoWindow) {
  Node b(keys), unsigned_node(keys);
  ASSERT_TRUE(b.signing.secStatus(false, true));
  ASSERT_TRUE(unsigned_node.signing.secStatus(false, false));
  // Same newest key and same status as before, so only message 780 is logged and no key change is
  // started.
  ASSERT_TRUE(b.signing.begin_key_change(true));
  EXPECT_TRUE(b.hooks.saw(780));
  EXPECT_FALSE(b.signing.query_status().key_change_in_progress);
  Wire u = unsigned_node.send();
  EXPECT_FALSE(b.receive(u)) << "a refresh that changed no key let an unsigned packet in";
  // The ordinary reason, not the one for a key change, confirms that no window was open.
  EXPECT_EQ(b.refused(kRefuseUnsigned), 1u);
}

TEST_F(PacketSigningTest, TurningSigningOffStillTakesPacketsOfNodesThatSign) {
  Node b(keys), a(keys);
  ASSERT_TRUE(b.signing.secStatus(false, true));
  ASSERT_TRUE(a.signing.secStatus(false, true));
  ASSERT_TRUE(b.signing.begin_key_change(false));
  EXPECT_TRUE(b.hooks.saw(779));
  // The reported status switches at once, while the decision to sign outgoing packets waits until
  // the refresh is no longer quiescent.
  EXPECT_EQ(b.signing.secOPCTLStatus(), -1);
  b.hooks.quiescent = true;
  EXPECT_TRUE(b.signing.is_encrypting()) << "quiescent: this node still signs with the status before the refresh";
  b.hooks.quiescent = false;
  EXPECT_FALSE(b.signing.is_encrypting());
  Wire w = a.send();
  // Nodes that have not been refreshed go on signing, so their packets must still be taken by one
  // that has stopped.
  EXPECT_TRUE(b.receive(w));
}

TEST_F(PacketSigningTest, KeyFileProblemsStopTheDaemon) {
  {
    Node n(dir.file("missing.kf"));
    EXPECT_FALSE(n.signing.secStatus(false, true));
    // The hooks record the exit request and return, so the test can go on to check what was logged
    // before it.
    EXPECT_EQ(n.hooks.exit_codes, std::vector<int>{-1}) << "the daemon must exit when its keys cannot be read";
    ASSERT_FALSE(n.hooks.error_logs.empty());
    EXPECT_EQ(n.hooks.error_logs.back().first, "TS_SECKEY_ER");
    EXPECT_EQ(n.hooks.error_logs.back().second, std::vector<std::string>{dir.file("missing.kf")});
    ASSERT_TRUE(n.hooks.saw(784));
    EXPECT_NE(n.hooks.texts(784)[0].find("Return code 37."), std::string::npos) << n.hooks.texts(784)[0];
  }
  {
    ::unsetenv("HB_KZKF_PATH");
    // With HB_KZKF_PATH unset no key file name is found. That is reported differently from a file
    // that cannot be read: -2 here, and NO_FILE_NAME in the message.
    Node n("");
    EXPECT_EQ(n.signing.secGetLatestKey(false), -2);
    EXPECT_FALSE(n.signing.secStatus(false, true));
    ASSERT_TRUE(n.hooks.saw(784));
    EXPECT_NE(n.hooks.texts(784)[0].find("NO_FILE_NAME"), std::string::npos);
    EXPECT_NE(n.hooks.texts(784)[0].find("Return code -1."), std::string::npos);
  }
  {
    ::setenv("HB_KZKF_PATH", keys.c_str(), 1);
    Node n("");
    EXPECT_TRUE(n.signing.secStatus(false, true)) << "the key file named by HB_KZKF_PATH was not used";
    // Version 3 is the newest key in the file the variable names, which shows that its keys were
    // really loaded.
    EXPECT_EQ(n.signing.secOPCTLStatus(), 3);
    ::unsetenv("HB_KZKF_PATH");
  }
  {
    // The key file's keys vanish before a refresh: the daemon stops rather than
    // running on without a key.
    const std::string gone = dir.file("gone.kf");
    copy_file(keys, gone);
    Node n(gone);
    ASSERT_TRUE(n.signing.secStatus(false, true));
    // Removed only after a successful start. The refresh reads the file again and does not fall
    // back on the keys already in memory.
    std::filesystem::remove(gone);
    EXPECT_FALSE(n.signing.begin_key_change(true));
    EXPECT_EQ(n.hooks.exit_codes, std::vector<int>{-1});
  }
}

TEST_F(PacketSigningTest, AKeyThatCannotSignSendsNothing) {
  // A file holding only an RSA public key: it checks but cannot sign.
  const std::string pub_file = dir.file("public.kf");
  // A full pair is generated, but only pub is written to the file; k is never stored.
  OwnedKey k, pub;
  ASSERT_EQ(sec_generate_typed_key(SEC_C_KEYTYPE_RSA512_SHA, &k.key, &pub.key), 0);
  pub.key.version = 1;
  ASSERT_EQ(sec_write_typed_key(pub_file.c_str(), &pub.key), 0);
  Node n(pub_file);
  // Loading succeeds, so the missing private key shows up only when a packet has to be signed.
  ASSERT_TRUE(n.signing.secStatus(false, true));
  Wire w = make_packet(GROUP_PROCLAIM, pattern(10, 1), static_cast<std::uint32_t>(kNow));
  const Bytes before = w.bytes();
  // A length of 0 means there is nothing to send. The packet must not go out unsigned instead,
  // since a peer with signing on would refuse it.
  EXPECT_EQ(n.signing.sign(w.data(), w.n, w.capacity()), 0u) << "a packet that could not be signed would be sent";
  EXPECT_EQ(w.bytes(), before);
  ASSERT_TRUE(n.hooks.saw(788));
  EXPECT_NE(n.hooks.texts(788)[0].find("sec_sign_message() failed"), std::string::npos);
}

TEST(HeartbeatStoreSize, HoldsASignedHeartbeatOfEveryKeyType) {
  TempDir dir;
  const std::pair<std::uint32_t, int> types[] = {
      {SEC_C_KEYTYPE_DES_CBC, 8},       {SEC_C_KEYTYPE_DES_MD5, 16},      {SEC_C_KEYTYPE_3DES_MD5, 16},
      {SEC_C_KEYTYPE_AES256_MD5, 16},   {SEC_C_KEYTYPE_RSA512_SHA, 64},   {SEC_C_KEYTYPE_RSA1024_SHA, 128},
  };
  // The six types give signatures of 8 to 128 bytes, so the last one decides how large a store
  // entry has to be.
  for (const auto& [type, siglen] : types) {
    SCOPED_TRACE("key type 0x" + std::to_string(type) + ", signature " + std::to_string(siglen));
    const std::string path = dir.file("kf." + std::to_string(type));
    ASSERT_EQ(write_key_file(path, type, {1}), 0);
    RecordingHooks hooks;
    PacketSigning signing(&hooks, PacketSigning::Options{CLUSTER, path});
    // The store is sized once, before the key is known; a refresh may bring any type.
    HeartbeatStore store(signing.sig_overhead());
    ASSERT_TRUE(signing.secStatus(false, true));
    EXPECT_EQ(signing.query_status().signature_length, siglen);

    Wire hb = make_packet(HEART_BEAT, {}, static_cast<std::uint32_t>(kNow), kHostOrder, signing.sig_overhead());
    hb.n = signing.sign(hb.data(), hb.n, hb.capacity());
    // A heartbeat without a body is just header and signature, from 76 + 8 = 84 up to 76 + 128 =
    // 204 bytes.
    ASSERT_EQ(hb.n, PACKET_HEADER_SIZE + siglen);
    const HeartbeatStore::Key key{GSgid_t{{1, 2}}, version{1, 14}, 77, 5, 0};
    EXPECT_EQ(store.fill(0, key, hb.data(), hb.n, 0x0100007F, true), HeartbeatStore::FillResult::kStored)
        << "a signed heartbeat of " << hb.n << " bytes does not fit the heartbeat store of " << store.capacity();
    // Compares the whole signed length, so a store that kept the header but cut off the signature
    // would fail here.
    EXPECT_EQ(std::memcmp(store.entry(0).msg.get(), hb.data(), hb.n), 0);
  }
}
