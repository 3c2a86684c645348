// authsvcd as a process on this host, over its real socket: start-up (keys,
// list, refusals of unsafe files), the three requests end to end, the
// failures a client must see (wrong user, expired, forged credentials),
// unknown services and malformed frames, slow clients, a full queue, and the
// orderly stop.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "crypto/pk/rsa.h"
#include "crypto/pk/rsa_blob.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "proto/cas/records_codec.h"
#include "tests/authsvcd/support/daemon.h"
#include "tests/authsvcd/support/forge.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using castest::CredSpec;
using castest::Daemon;

constexpr uid_t kNobody = 65534;

std::string hostname() {
  char b[256] = {};
  gethostname(b, sizeof b - 1);
  return b;
}

std::uint32_t word(const std::string &s, std::size_t i) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data()) + 4 * i;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::string envelope(std::uint32_t service, std::uint32_t request, const std::string &payload = "") {
  std::string s;
  for (std::uint32_t w : {0x77656D70u, 1u, service, request, 0u, 5u, 6u, 7u, static_cast<std::uint32_t>(payload.size())})
    for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(w >> sh));
  return s + payload;
}

class AuthDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(tmp.path().c_str(), 0755);  // other users read credentials files here
    d = std::make_unique<Daemon>(fs::path(tmp.path()) / "node");
  }
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "daemon output:\n%s\ntrace:\n%s\n", d->output().c_str(),
                                   castest::read_bytes(d->trace()).c_str());
  }
  std::string creds_file(const std::string &name = "creds") const { return tmp.file(name); }
  kz::test::TempDir tmp;
  std::unique_ptr<Daemon> d;
};

TEST_F(AuthDaemon, CleanStartCreatesKeysAndTheListWithSafeModes) {
  ASSERT_TRUE(d->start());
  struct stat st {};
  ASSERT_EQ(stat(d->private_key().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  ASSERT_EQ(stat(d->public_key().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ASSERT_EQ(stat(d->thl().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ASSERT_EQ(stat(d->socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u) << "any local user may ask for credentials";
  std::string priv = castest::key_blob(d->private_key()), pub = castest::key_blob(d->public_key());
  ASSERT_GE(priv.size(), 3u);
  EXPECT_EQ(priv[0], 16) << "new private keys keep their factors";
  EXPECT_EQ(pub.substr(pub.size() - 4), std::string("\x03\x01\x00\x01", 4)) << "new keys use exponent 65537";
  std::string thl = castest::read_bytes(d->thl());
  EXPECT_NE(thl.find(hostname()), std::string::npos) << "the list names this host";
  EXPECT_NE(thl.find(pub), std::string::npos) << "with this host's public key";
  EXPECT_NE(castest::read_bytes(d->errlog()).find("authsvcd Daemon Started"), std::string::npos);
}

// A recovery marker beside the list makes the start store this host's
// entries again into the list as it is (nothing else in it is lost), and the
// marker is gone afterwards.
TEST_F(AuthDaemon, ARecoveryMarkerStoresThisHostAgainAndIsRemoved) {
  ASSERT_TRUE(d->start());
  ASSERT_TRUE(d->stop().has_value());
  setenv("DIZUR_TESTING_THL_FILE", d->thl().c_str(), 1);
  const std::string key(8, '\x5a');
  sec_buffer_t token = nullptr;
  ASSERT_EQ(sec_create_host_token("x", 8, key.data(), 8193, &token), 0);
  ASSERT_EQ(sec_store_host_token("elsewhere", token), 0);
  sec_release_host_token(&token);
  ASSERT_EQ(sec_delete_host_token(hostname().c_str()), 0);
  const std::string marker = d->thl().string() + ".cir";
  castest::write_bytes(marker, "", 0600);

  ASSERT_TRUE(d->start());
  EXPECT_FALSE(fs::exists(marker)) << "the marker stays after the recovery";
  EXPECT_EQ(sec_get_host_token(hostname().c_str(), &token), 0) << "this host is not in the recovered list";
  sec_release_host_token(&token);
  EXPECT_EQ(sec_get_host_token("elsewhere", &token), 0) << "the recovery lost an entry of the list";
  sec_release_host_token(&token);
  unsetenv("DIZUR_TESTING_THL_FILE");
}

TEST_F(AuthDaemon, UsageAndNotRoot) {
  cluster::RunResult h = cluster::run({castest::program("authsvcd"), "-h"}, cluster::environment_with(d->env()), {}, 5s);
  EXPECT_EQ(WEXITSTATUS(h.status), 1);
  EXPECT_NE(h.output.find("authsvcd  [-b] [-h]"), std::string::npos) << h.output;
  cluster::RunResult x = cluster::run({castest::program("authsvcd"), "-x"}, cluster::environment_with(d->env()), {}, 5s);
  EXPECT_EQ(WEXITSTATUS(x.status), 1);
  cluster::RunResult user = cluster::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                          castest::program("authsvcd"), "-b"},
                                         cluster::environment_with(d->env()), {}, 5s);
  EXPECT_EQ(WEXITSTATUS(user.status), 1);
  // The error log is the report; nothing is printed.
  EXPECT_EQ(user.output.find("2649-002"), std::string::npos) << user.output;
  // A test-only directory setting that is no absolute path stops the start
  // with a line naming it, before anything is made.
  for (const char *name : {"KZ_CAS_SOCKETDIR", "KZ_CAS_RUNDIR", "KZ_CAS_LOGDIR"}) {
    auto env = d->env();
    for (auto &kv : env)
      if (kv.first == name) kv.second = "relative/dir";
    cluster::RunResult bad = cluster::run({castest::program("authsvcd"), "-b"}, cluster::environment_with(env), {}, 5s);
    EXPECT_EQ(WEXITSTATUS(bad.status), 1) << name;
    EXPECT_NE(bad.output.find(name), std::string::npos) << bad.output;
  }
}

// A configuration file as the daemon's readers have always taken it: a line
// belongs to the key it begins with, and a number without digits is 0, the
// default, and a queue size of no slots is the default too.
TEST_F(AuthDaemon, AStoredConfigurationFileIsReadAsItWasWritten) {
  d->config["MAXTHREADS"] = "abc";
  d->config["MINTHREADS"] = "some";
  d->config["RQUEUESIZE"] = "default";
  d->config["HBA_CRED_TIMETOLIVE_IN_SECONDS"] = "5";
  ASSERT_TRUE(d->start()) << d->output();
  const std::string host = hostname();
  ASSERT_EQ(d->hbacred({"acquire", "root", host, creds_file()}).exit_code, 0);
  castest::Hbacred ok = d->hbacred({"authenticate", creds_file()});
  ASSERT_EQ(ok.exit_code, 0) << ok.output;
  CredSpec s;
  s.client_host = ok.identity.substr(5);
  s.target = "root@" + host;
  s.timestamp = static_cast<std::uint32_t>(std::time(nullptr) - 10);
  castest::write_bytes(creds_file("old"), castest::forge_signed(s, castest::key_blob(d->private_key())));
  EXPECT_EQ(d->hbacred({"authenticate", creds_file("old")}).exit_code, 33) << "the time-to-live line was read";
  ASSERT_TRUE(d->stop().has_value());

  // A negative queue size is a queue no host can give: the start fails (exit 3).
  d->config.clear();
  d->config["RQUEUESIZE"] = "-5";
  ASSERT_TRUE(d->start(false)) << d->output();
  std::optional<int> st = d->wait(10s);
  ASSERT_TRUE(st.has_value()) << "a queue of -5 slots was served";
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 3) << cluster::describe_status(*st);
  EXPECT_NE(castest::read_bytes(d->errlog()).find("for internal queue"), std::string::npos) << "no queue entry in the error log";
}

// Files the daemon must not trust: it stops before answering (exit 16).
TEST_F(AuthDaemon, UnsafeOrHalfPresentKeysStopTheDaemon) {
  ASSERT_TRUE(d->start());
  ASSERT_TRUE(d->stop().has_value());
  const std::string priv = castest::read_bytes(d->private_key()), pub = castest::read_bytes(d->public_key()),
                    thl = castest::read_bytes(d->thl());
  auto restore = [&] {
    for (const fs::path &p : {d->private_key(), d->public_key(), d->thl()}) fs::remove(p);
    castest::write_bytes(d->private_key(), priv, 0400);
    castest::write_bytes(d->public_key(), pub, 0444);
    castest::write_bytes(d->thl(), thl, 0444);
  };
  struct Case {
    const char *what;
    std::function<void()> spoil;
  } cases[] = {
      {"private key readable by others", [&] { chmod(d->private_key().c_str(), 0644); }},
      {"private key a symbolic link",
       [&] {
         fs::rename(d->private_key(), tmp.file("elsewhere"));
         fs::create_symlink(tmp.file("elsewhere"), d->private_key());
       }},
      {"trusted host list writable by others", [&] { chmod(d->thl().c_str(), 0666); }},
      {"trusted host list owned by another user", [&] { chown(d->thl().c_str(), kNobody, kNobody); }},
      {"public key without its private key", [&] { fs::remove(d->private_key()); }},
      {"private key without public key or temporary file", [&] { fs::remove(d->public_key()); }},
  };
  for (const Case &c : cases) {
    restore();
    c.spoil();
    ASSERT_TRUE(d->start(false)) << c.what;
    std::optional<int> st = d->wait(10s);
    ASSERT_TRUE(st.has_value()) << c.what << ": the daemon kept running";
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 16) << c.what << ": " << cluster::describe_status(*st);
    fs::remove(tmp.file("elsewhere"));
  }
  restore();
  // An interrupted creation (private key renamed, public one still a
  // temporary file) is repaired by a new pair.
  fs::rename(d->public_key(), d->public_key().string() + ".tmp");
  ASSERT_TRUE(d->start()) << "repair of an interrupted key creation";
  EXPECT_NE(castest::key_blob(d->public_key()), castest::read_bytes(d->public_key().string() + ".tmp"));
}

TEST_F(AuthDaemon, CredentialsRoundTripOnOneHost) {
  ASSERT_TRUE(d->start());
  const std::string host = hostname();
  castest::Hbacred a = d->hbacred({"acquire", "root", host, creds_file()});
  ASSERT_EQ(a.exit_code, 0) << a.output;
  ASSERT_EQ(a.key.size(), 16u) << "a DES session key: " << a.output;
  castest::Hbacred b = d->hbacred({"authenticate", creds_file()});
  ASSERT_EQ(b.exit_code, 0) << b.output;
  EXPECT_EQ(b.identity.substr(0, 5), "root@");
  EXPECT_EQ(b.key, a.key) << "both ends share the session key";

  castest::Hbacred nokey = d->hbacred({"acquire", "-n", "root", host, creds_file("nokey")});
  ASSERT_EQ(nokey.exit_code, 0) << nokey.output;
  EXPECT_TRUE(nokey.key.empty());
  castest::Hbacred checked = d->hbacred({"authenticate", creds_file("nokey")});
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  EXPECT_TRUE(checked.key.empty());
  castest::Hbacred nokey_asked = d->hbacred({"authenticate", "-n", creds_file()});
  EXPECT_EQ(nokey_asked.exit_code, 0);
  EXPECT_TRUE(nokey_asked.key.empty()) << "no key when the presenting client asks for none";

  castest::Hbacred m = d->hbacred({"mutual", creds_file(), creds_file("back")});
  ASSERT_EQ(m.exit_code, 0) << m.output;
  EXPECT_EQ(m.key, a.key) << "the reply carries the received credentials' key";
  castest::Hbacred back = d->hbacred({"authenticate", creds_file("back")});
  ASSERT_EQ(back.exit_code, 0) << back.output;
  EXPECT_TRUE(back.key.empty()) << "the credentials back carry no key of their own";

  // Each handler traces the request it takes and the status it ends with.
  EXPECT_TRUE(d->trace_has("hba_acquire_creds: request [0-9]+ of uid 0, payload of [1-9][0-9]* bytes"));
  EXPECT_TRUE(d->trace_has("hba_acquire_creds: status 0"));
  EXPECT_TRUE(d->trace_has("hba_authenticate: status 0"));
  EXPECT_TRUE(d->trace_has("hba_authenticate_acquire: request [0-9]+ of uid 0"));
  EXPECT_TRUE(d->trace_has("hba_authenticate_acquire: status 0"));
}

TEST_F(AuthDaemon, TheWrongUserAndExpiredCredentialsAreRefused) {
  d->config["HBA_CRED_TIMETOLIVE"] = "5";
  ASSERT_TRUE(d->start());
  const std::string host = hostname();
  ASSERT_EQ(d->hbacred({"acquire", "root", host, creds_file()}).exit_code, 0);
  chmod(creds_file().c_str(), 0644);
  castest::Hbacred other = d->hbacred({"authenticate", creds_file()}, kNobody);
  EXPECT_EQ(other.exit_code, 31) << other.output;
  EXPECT_NE(other.output.find("2649-137"), std::string::npos);
  ASSERT_EQ(d->hbacred({"acquire", "nobody", host, creds_file("fornobody")}).exit_code, 0);
  chmod(creds_file("fornobody").c_str(), 0644);
  EXPECT_EQ(d->hbacred({"authenticate", creds_file("fornobody")}, kNobody).exit_code, 0)
      << "credentials made for nobody pass for nobody";

  const std::string priv = castest::key_blob(d->private_key());
  castest::Hbacred ok = d->hbacred({"authenticate", creds_file()});
  ASSERT_EQ(ok.exit_code, 0) << ok.output;
  const std::string client = ok.identity.substr(5);  // how this daemon names its host
  struct Case {
    const char *what;
    std::uint32_t timestamp;
    int status;
  } cases[] = {
      {"made now", static_cast<std::uint32_t>(std::time(nullptr)), 0},
      {"ten seconds old", static_cast<std::uint32_t>(std::time(nullptr) - 10), 33},
      {"ten seconds ahead", static_cast<std::uint32_t>(std::time(nullptr) + 10), 33},
      {"time stamp 0, not timed in version 1", 0, 0},
  };
  for (const Case &c : cases) {
    CredSpec s;
    s.client_host = client;
    s.target = "root@" + host;
    s.timestamp = c.timestamp;
    castest::write_bytes(creds_file("t"), castest::forge_signed(s, priv));
    EXPECT_EQ(d->hbacred({"authenticate", creds_file("t")}).exit_code, c.status) << c.what;
  }
  // Version 2 credentials are always timed: a stamp of 0 is long expired.
  ASSERT_EQ(d->hbacred({"acquire", "-2", "root", "127.0.0.1", creds_file("v2")}).exit_code, 0);
  CredSpec v2 = castest::spec_of(castest::read_bytes(creds_file("v2")), priv);
  castest::write_bytes(creds_file("t"), castest::forge_signed(v2, priv));
  EXPECT_EQ(d->hbacred({"authenticate", creds_file("t")}).exit_code, 0) << "version 2, made now";
  v2.timestamp = 0;
  castest::write_bytes(creds_file("t"), castest::forge_signed(v2, priv));
  castest::Hbacred old = d->hbacred({"authenticate", creds_file("t")});
  EXPECT_EQ(old.exit_code, 33) << old.output;
  EXPECT_NE(old.output.find("2649-129"), std::string::npos);
  EXPECT_TRUE(d->trace_has("hba__encdata_check_timestamp: result 33: 2649-129")) << "the failure is traced";
}

// What a client receives for credentials that fail: the status, the
// message and the error object's id, which for a source that is not
// trusted, a wrong encrypted-data magic and a target text that does not
// split is 31 whatever the status. When every candidate of a version 2 list
// fails, the message is that of the gravest failure, not of the last
// candidate tried; the trace names each candidate's failure and the list's
// hosts. With Perf at level 3 each step of a verification is timed.
TEST_F(AuthDaemon, FailuresGiveTheClientTheirIdsAndTheTraceTheirSteps) {
  d->config["TRACELEVELS"] = "_SEC:Info=4,_SEC:Errors=4,_SEC:Perf=3";
  ASSERT_TRUE(d->start());
  const std::string host = hostname();
  ASSERT_EQ(d->hbacred({"acquire", "root", host, creds_file()}).exit_code, 0);
  castest::Hbacred ok = d->hbacred({"authenticate", creds_file()});
  ASSERT_EQ(ok.exit_code, 0) << ok.output;
  ASSERT_FALSE(ok.key.empty()) << "a session key was recovered";
  for (const char *step : {"decoding", "local host description", "public-key look-up", "unsealing",
                           "client identity", "session key"})
    EXPECT_TRUE(d->trace_has(std::string("hba__verify_creds: ") + step + " took [0-9]+\\.[0-9]{9} s")) << step;

  const std::string client = ok.identity.substr(5);
  const std::string priv = castest::key_blob(d->private_key());
  ASSERT_EQ(d->hbacred({"acquire", "-2", "root", "127.0.0.1", creds_file("v2")}).exit_code, 0);
  const CredSpec v2 = castest::spec_of(castest::read_bytes(creds_file("v2")), priv);
  ASSERT_FALSE(v2.client_list.empty());
  const std::uint32_t type = v2.client_list[0].first;
  const std::string stranger = type == 2 ? "192.0.2.77" : "stranger.invalid";

  CredSpec v1;
  v1.client_host = client;
  v1.target = "root@" + host;
  struct Case {
    const char *what;
    CredSpec cred;
    int status;
    const char *message;
    int error_id;
  };
  std::vector<Case> cases;
  cases.push_back({"v1 source not trusted", v1, 16, "2649-134", 31});
  cases.back().cred.client_host = "stranger.invalid";
  cases.push_back({"v1 wrong encrypted-data magic", v1, 9, "2649-130", 31});
  cases.back().cred.encdata_magic = 0x73657263;
  cases.push_back({"v1 target without @", v1, 13, "2649-130", 31});
  cases.back().cred.target = "root" + host;
  // The gravest failure (a target mismatch) comes first, a candidate that is
  // not trusted last: the client still reads the mismatch.
  cases.push_back({"v2 mismatch, then a stranger", v2, 31, "2649-137", 31});
  cases.back().cred.target = "root@198.51.100.9";
  cases.back().cred.client_list.emplace_back(type, stranger);
  cases.push_back({"v2 target without @, then a stranger", v2, 13, "2649-130", 13});
  cases.back().cred.target = "root-at-nowhere";
  cases.back().cred.client_list.emplace_back(type, stranger);
  for (const Case &c : cases) {
    castest::write_bytes(creds_file("t"), castest::forge_signed(c.cred, priv));
    castest::Hbacred r = d->hbacred({"authenticate", creds_file("t")});
    EXPECT_EQ(r.exit_code, c.status) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find("error id " + std::to_string(c.error_id) + "\n"), std::string::npos)
        << c.what << ": " << r.output;
  }
  EXPECT_TRUE(d->trace_has("candidate " + stranger + ": Not found in trusted host list"));
  EXPECT_TRUE(d->trace_has(": Target identity mis-match"));
  EXPECT_TRUE(d->trace_has(": Credential data content problem"));
  EXPECT_TRUE(d->trace_has("verification failed with 13 for credentials of " + v2.client_list[0].second + " .*" +
                           stranger));
  EXPECT_TRUE(d->trace_has("verification failed with 16 for credentials of stranger.invalid"));
}

// A peer of a newer release adds items this daemon has no field for, in
// every record and host list, and may send bytes after a record's end: its
// credentials pass all the same. Without a time-to-live any stamp passes.
TEST_F(AuthDaemon, ANewerPeersCredentialsAndOldStampsPass) {
  ASSERT_TRUE(d->start());
  const std::string host = hostname();
  const std::string priv = castest::key_blob(d->private_key());
  ASSERT_EQ(d->hbacred({"acquire", "root", host, creds_file("v1")}).exit_code, 0);
  ASSERT_EQ(d->hbacred({"acquire", "-2", "root", "127.0.0.1", creds_file("v2")}).exit_code, 0);
  for (const char *made : {"v1", "v2"}) {
    CredSpec s = castest::spec_of(castest::read_bytes(creds_file(made)), priv);
    s.newer_items = true;
    s.after_encdata = std::string("\x00\x01\x02", 3);
    s.after_creds = "x";
    castest::write_bytes(creds_file("newer"), castest::forge_signed(s, priv));
    castest::Hbacred r = d->hbacred({"authenticate", creds_file("newer")});
    EXPECT_EQ(r.exit_code, 0) << made << ": " << r.output;
    EXPECT_EQ(r.identity.substr(0, 5), "root@") << made;
    for (std::uint32_t stamp : {0u, 1u}) {
      s.timestamp = stamp;
      castest::write_bytes(creds_file("old"), castest::forge_signed(s, priv));
      EXPECT_EQ(d->hbacred({"authenticate", creds_file("old")}).exit_code, 0) << made << " stamped " << stamp;
    }
  }
}

// Puts a key pair in place the way the key commands do (a new file renamed
// over the old one) and lists its public key for the client host name.
void replace_keys(const Daemon &d, const std::string &priv_blob, const std::string &pub_blob, const std::string &client) {
  sec_buffer_t pvt = nullptr, pub = nullptr;
  ASSERT_EQ(sec__create_hostid_token(reinterpret_cast<const unsigned char *>(priv_blob.data()),
                                     static_cast<kz_int32_t>(priv_blob.size()), 8194, &pvt), 0);
  ASSERT_EQ(sec__create_hostid_token(reinterpret_cast<const unsigned char *>(pub_blob.data()),
                                     static_cast<kz_int32_t>(pub_blob.size()), 8194, &pub), 0);
  EXPECT_EQ(sec__replace_keyfile(d.private_key().c_str(), 1, pvt), 0);
  EXPECT_EQ(sec__replace_keyfile(d.public_key().c_str(), 2, pub), 0);
  sec_release_host_token(&pvt);
  sec_release_host_token(&pub);
  castest::trust(d.thl(), client, pub_blob);
}

int keygen_source() { return static_cast<int>(random() & 0xFF); }

// The host keys are read from their files once and again when a file
// changes; the private key file's owner and mode are checked on every
// request all the same. An old key without factors (exponent 3) still
// serves, its operations checked with the public key file's exponent.
TEST_F(AuthDaemon, KeyFilesAreReadAgainWhenTheyChangeAndCheckedEveryTime) {
  ASSERT_TRUE(d->start());
  const std::string host = hostname();
  ASSERT_EQ(d->hbacred({"acquire", "root", host, creds_file("old")}).exit_code, 0);
  castest::Hbacred ok = d->hbacred({"authenticate", creds_file("old")});
  ASSERT_EQ(ok.exit_code, 0) << ok.output;
  const std::string client = ok.identity.substr(5);

  ASSERT_EQ(chmod(d->private_key().c_str(), 0440), 0);
  castest::Hbacred refused = d->hbacred({"acquire", "root", host, creds_file("x")});
  EXPECT_EQ(refused.exit_code, 21) << "readable by its group: refused though the key was read before";
  EXPECT_NE(refused.output.find("2649-139"), std::string::npos) << refused.output;
  ASSERT_EQ(chmod(d->private_key().c_str(), 0400), 0);
  EXPECT_EQ(d->hbacred({"acquire", "root", host, creds_file("x")}).exit_code, 0);

  struct Case {
    const char *what;
    int form;
    const unsigned char *exponent;
  } cases[] = {{"a new key with factors", NiBO_RSA_FORM_FACTORS, NiBO_RSA_PUB_EXP_FERMAT4},
               {"an old key without factors, exponent 3", NiBO_RSA_FORM_PRIVATE, NiBO_RSA_PUB_EXP_3}};
  std::string previous = creds_file("old");
  srandom(7);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char *priv = NiBO_rsaKeyGen(1024, c.form, c.exponent, nullptr, keygen_source);
    ASSERT_NE(priv, nullptr);
    unsigned char *pub = NiBO_rsaMakePublicKey(priv, c.exponent, nullptr);
    ASSERT_NE(pub, nullptr);
    const std::string priv_blob(reinterpret_cast<char *>(priv), NiBO_rsaSizeOfPrivateKey(1024, c.form));
    const std::string pub_blob(reinterpret_cast<char *>(pub), NiBO_rsaSizeOfPublicKey(1024, c.exponent));
    std::free(priv);
    std::free(pub);
    replace_keys(*d, priv_blob, pub_blob, client);
    const std::string file = creds_file(std::string("new") + std::to_string(c.form));
    castest::Hbacred made = d->hbacred({"acquire", "root", host, file});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    castest::Hbacred checked = d->hbacred({"authenticate", file});
    EXPECT_EQ(checked.exit_code, 0) << "signed with the new key: " << checked.output;
    EXPECT_EQ(checked.key, made.key) << "and its session key opened with it";
    EXPECT_NE(d->hbacred({"authenticate", previous}).exit_code, 0) << "the previous key's credentials no longer pass";
    previous = file;
  }
  EXPECT_FALSE(d->trace_has("are not checked", 200ms)) << "the old key was checked with the public file's exponent";
}

// Credentials a peer could send that the daemon must not accept.
TEST_F(AuthDaemon, ForgedCredentialsAreRejected) {
  ASSERT_TRUE(d->start());
  const std::string host = hostname();
  ASSERT_EQ(d->hbacred({"acquire", "root", host, creds_file()}).exit_code, 0);
  castest::Hbacred ok = d->hbacred({"authenticate", creds_file()});
  ASSERT_EQ(ok.exit_code, 0) << ok.output;
  const std::string client = ok.identity.substr(5);
  const std::string priv = castest::key_blob(d->private_key());

  castest::trust(d->thl(), "legacy", castest::legacy_public_key());
  CredSpec base;
  base.client_host = client;
  base.target = "root@" + host;
  {  // what the old daemon accepted: the cube, unreduced, begins with 00 and the record
    CredSpec legacy_cred = base;
    legacy_cred.client_host = "legacy";
    legacy_cred.user = "r";
    const std::string cube = castest::forge_cube_root(legacy_cred, castest::legacy_public_key());
    ASSERT_FALSE(cube.empty());
    hba_creds cr{};
    sec_buffer_desc in{static_cast<kz_int32_t>(cube.size()), const_cast<char *>(cube.data())};
    ASSERT_EQ(hba_unmarshal_creds(&in, &cr), 0);
    std::string block(static_cast<const char *>(cr.hcr_encdata.value), cr.hcr_encdata.length);
    NiBO_rsa(reinterpret_cast<const unsigned char *>(castest::legacy_public_key().data()),
             reinterpret_cast<unsigned char *>(block.data()));
    const std::string record = castest::encode_encdata(legacy_cred);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block.substr(1, record.size()), record) << "the forgery is sound for the old form";
    hba_release_creds(&cr);
  }
  for (const castest::Forgery &c : castest::forgeries(base, priv)) {
    castest::write_bytes(creds_file("f"), c.creds);
    castest::Hbacred r = d->hbacred({"authenticate", creds_file("f")});
    EXPECT_NE(r.exit_code, 0) << c.what << ": " << r.output;
    EXPECT_TRUE(r.identity.empty()) << c.what;
  }
  // The honest version of the same credential passes: the cases fail for their flaw alone.
  castest::write_bytes(creds_file("f"), castest::forge_signed(base, priv));
  EXPECT_EQ(d->hbacred({"authenticate", creds_file("f")}).exit_code, 0);
}

TEST_F(AuthDaemon, EnvelopesTheServiceDoesNotKnowAndFramesThatAreNone) {
  ASSERT_TRUE(d->start());
  std::string r = castest::round_trip(d->socket_path(), envelope(0x63616973, 0x73657475));
  ASSERT_EQ(r.size(), 36u);
  EXPECT_EQ(word(r, 4), 100u) << "\"cais\" registers no requests";
  r = castest::round_trip(d->socket_path(), envelope(0x68626173, 0));
  ASSERT_EQ(r.size(), 36u);
  EXPECT_EQ(word(r, 4), 101u);
  EXPECT_EQ(word(r, 2), 0x68626173u);
  EXPECT_EQ(word(r, 5), 5u) << "the sender's words come back";
  r = castest::round_trip(d->socket_path(), envelope(0x68626173, 0x61757468, "\xB0\xAF"));
  ASSERT_GT(r.size(), 36u);
  EXPECT_EQ(word(r, 4), 0u) << "a service failure travels in the reply record, not the envelope";
  EXPECT_TRUE(castest::round_trip(d->socket_path(), std::string(35, '\0'), 2s).empty()) << "no envelope, no reply";
  // A frame length the daemon never reads beyond.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", d->socket_path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  const unsigned char huge[4] = {0x7F, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(send(fd, huge, 4, MSG_NOSIGNAL), 4);
  char c;
  EXPECT_EQ(recv(fd, &c, 1, 0), 0) << "the connection is closed";
  close(fd);
  EXPECT_TRUE(d->running());
}

// Connections that send nothing or stop half-way hold no worker: others
// are answered at once. Those of a user other than root are dropped when
// their frame has not arrived within 10 seconds; root's stalled client is
// given the 300 seconds a frame has always had.
TEST_F(AuthDaemon, SlowClientsDoNotBlockTheService) {
  d->config["MAXTHREADS"] = "2";
  ASSERT_TRUE(d->start());
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", d->socket_path().c_str());
  const unsigned char partial[6] = {0, 0, 0, 100, 0x77, 0x65};
  // A child as nobody holds twenty stalled connections and reports (status
  // 0) that each was closed by the daemon within 10 to 14 seconds.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    std::vector<int> slow;
    for (int i = 0; i < 20; i++) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0) _exit(4);
      if (i % 2) send(fd, partial, sizeof partial, MSG_NOSIGNAL);
      slow.push_back(fd);
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (write(ready[1], "r", 1) != 1) _exit(5);
    for (int fd : slow) {
      timeval tv{16, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      char c;
      if (recv(fd, &c, 1, 0) != 0) _exit(6);
    }
    const auto took = std::chrono::steady_clock::now() - t0;
    _exit(took >= 9s && took < 14s ? 0 : 7);
  }
  close(ready[1]);
  char r;
  ASSERT_EQ(read(ready[0], &r, 1), 1) << "the child could not connect";
  close(ready[0]);
  int root_fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(connect(root_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  send(root_fd, partial, sizeof partial, MSG_NOSIGNAL);
  auto t0 = std::chrono::steady_clock::now();
  castest::Hbacred a = d->hbacred({"acquire", "root", hostname(), creds_file()});
  EXPECT_EQ(a.exit_code, 0) << a.output;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "answered behind twenty stalled connections, well before their time-out";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "nobody's stalled connections are dropped after 10 s (child status " << status << ")";
  pollfd p{root_fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "root's stalled connection is still open";
  close(root_fd);
}

// The daemon's processor time so far (user and system), in clock ticks.
long cpu_ticks(pid_t pid) {
  std::string stat = castest::read_bytes("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return -1;
  std::istringstream in(stat.substr(close_paren + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; i++) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// More connections than the daemon has descriptors for: the listener waits
// with the rest in the backlog instead of spinning on accept(), and serves
// again once descriptors are free.
TEST_F(AuthDaemon, RunningOutOfDescriptorsDoesNotSpinTheListener) {
  ASSERT_TRUE(d->start());
  const rlimit few{48, 48};
  ASSERT_EQ(prlimit(d->pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", d->socket_path().c_str());
  std::vector<int> idle;
  for (int i = 0; i < 80; i++) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  const long before = cpu_ticks(d->pid());
  std::this_thread::sleep_for(1500ms);
  const long used = cpu_ticks(d->pid()) - before;
  EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "the listener spun on accept() while out of descriptors";
  for (int fd : idle) close(fd);
  castest::Hbacred a = d->hbacred({"acquire", "root", hostname(), creds_file()});
  EXPECT_EQ(a.exit_code, 0) << "served again once descriptors were free: " << a.output;
}

// While the key set-up waits (the test holds the trusted host list's lock),
// requests queue up; beyond the queue's room they are answered busy at once;
// the queued ones are served when the set-up is done.
TEST_F(AuthDaemon, RequestsQueueDuringKeySetUpAndAFullQueueIsBusy) {
  ASSERT_TRUE(d->start());
  ASSERT_TRUE(d->stop().has_value());
  d->config["RQUEUESIZE"] = "2";
  auto lock = std::make_unique<castest::FileWriteLock>(d->thl().string());
  ASSERT_TRUE(lock->held());
  ASSERT_TRUE(d->start(false));
  for (int i = 0; i < 200 && !fs::exists(d->socket_path()); i++) std::this_thread::sleep_for(20ms);
  const std::string host = hostname();
  std::vector<std::thread> clients;
  std::vector<castest::Hbacred> results(2);
  for (int i = 0; i < 2; i++) {
    clients.emplace_back([&, i] { results[i] = d->hbacred({"acquire", "root", host, creds_file("q" + std::to_string(i))}); });
    std::this_thread::sleep_for(300ms);
  }
  castest::Hbacred busy = d->hbacred({"acquire", "root", host, creds_file("busy")});
  EXPECT_EQ(busy.exit_code, 109) << busy.output;
  EXPECT_NE(busy.output.find("2649-024"), std::string::npos);
  lock.reset();
  for (auto &t : clients) t.join();
  for (const auto &r : results) EXPECT_EQ(r.exit_code, 0) << "a request queued during the key set-up: " << r.output;
}

// The key set-up runs on a thread started early; a SIGPIPE or SIGINT that comes
// while it waits (the test holds the trusted host list's lock) is still ignored.
TEST_F(AuthDaemon, SignalsDuringTheKeySetUpAreIgnored) {
  ASSERT_TRUE(d->start());
  ASSERT_TRUE(d->stop().has_value());
  auto lock = std::make_unique<castest::FileWriteLock>(d->thl().string());
  ASSERT_TRUE(lock->held());
  ASSERT_TRUE(d->start(false));
  for (int i = 0; i < 200 && !fs::exists(d->socket_path()); i++) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(d->socket_path()));
  for (int i = 0; i < 5; i++) {
    d->signal(SIGPIPE);
    d->signal(SIGINT);
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(d->running()) << "a signal during the key set-up ended the daemon";
  lock.reset();
  EXPECT_EQ(d->hbacred({"acquire", "root", hostname(), creds_file()}).exit_code, 0);
}

TEST_F(AuthDaemon, SignalsStopInOrderReloadAndAreIgnored) {
  ASSERT_TRUE(d->start());
  d->signal(SIGINT);
  d->signal(SIGPIPE);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(d->running()) << "SIGINT and SIGPIPE are ignored";
  d->signal(SIGHUP);
  EXPECT_TRUE(d->trace_has("trusted host list cache (reloaded|unchanged)"));
  // A connection in the middle of its request when the stop comes.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", d->socket_path().c_str());
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
  auto t0 = std::chrono::steady_clock::now();
  std::optional<int> st = d->stop(3s);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << cluster::describe_status(*st);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_FALSE(fs::exists(d->socket_path())) << "the socket file is removed";
  EXPECT_NE(castest::read_bytes(d->errlog()).find("authsvcd Daemon Stopped"), std::string::npos);
  close(fd);

  ASSERT_TRUE(d->start());
  d->signal(SIGUSR1);
  st = d->wait(3s);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0);
}

// A second daemon started with -b never takes over the socket of one that
// runs; the file left by a killed daemon is replaced.
TEST_F(AuthDaemon, ASecondDaemonDoesNotStealTheSocket) {
  ASSERT_TRUE(d->start());
  Daemon second(d->dir());
  ASSERT_TRUE(second.start(false));
  std::optional<int> st = second.wait(10s);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 12) << cluster::describe_status(*st);
  EXPECT_EQ(d->hbacred({"acquire", "root", hostname(), creds_file()}).exit_code, 0) << "the first still serves";
  d->signal(SIGKILL);
  d->wait(5s);
  ASSERT_TRUE(fs::exists(d->socket_path())) << "a killed daemon leaves its socket file";
  ASSERT_TRUE(second.start()) << second.output();
  EXPECT_EQ(second.hbacred({"acquire", "root", hostname(), creds_file()}).exit_code, 0);
}

}  // namespace
