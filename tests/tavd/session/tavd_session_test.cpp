// Guards the sessions of a running tavd: several client processes at once,
// version negotiation picking the highest common version, a method list with
// nothing in common refused, the protection check turning signing on in both
// directions and a tampered signed group ending the connection; groups sent
// together each answered, none of them slipping past signing; malformed,
// cut short, oversized and out-of-sequence groups, a slow client and more
// idle connections than descriptors each get the daemon's answer while the
// loop goes on serving everyone else; TCP clients are never let in without a
// checked identity; big-endian clients are converted.
// Processes: the test (root), the controller's master, tavd, tavsession clients.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "tests/tavd/support/cmd_client.h"
#include "tests/tavd/support/other_user.h"
#include "tests/tavd/support/raw_client.h"
#include "tests/tavd/support/tavd_node.h"

namespace {

using namespace tavdtest;
namespace fs = std::filesystem;

testctl::CommandResult tavsession(const std::string& args = "") { return testctl::run(bin("tavsession") + " " + args); }

bool session_works() {
  auto r = tavsession();
  return r.status == 0 && r.out.find("version 0x14") != std::string::npos;
}

TEST(TavdSessions, SeveralClientProcessesAtOnceAreListedInTheStatus) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  const int kClients = 8;
  std::vector<FILE*> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(::popen((bin("tavsession") + " -w 3 2>&1").c_str(), "r"));
  std::string st;
  for (int i = 0; i < 100; ++i) {
    st = node.long_status();
    std::size_t local = st.find("Local Clients"), end = st.find("Resource Manager Information");
    std::string section = st.substr(local, end - local);
    int lines = 0;
    for (std::size_t at = 0; (at = section.find("\n  ", at)) != std::string::npos; ++at) ++lines;
    if (lines >= kClients + 1) break;  // the header and one line per session
    std::this_thread::sleep_for(50ms);
  }
  int shown = 0;
  for (int i = 0; i < kClients; ++i) {
    char buf[512];
    std::string out;
    while (std::fgets(buf, sizeof buf, clients[i])) out += buf;
    EXPECT_EQ(::pclose(clients[i]), 0) << out;
    EXPECT_NE(out.find("version 0x14"), std::string::npos) << out;
  }
  // Each client's session was listed with its process id while it was open.
  std::size_t local = st.find("Local Clients"), end = st.find("Resource Manager Information");
  std::string section = st.substr(local, end - local);
  for (std::size_t at = 0; (at = section.find("\n  ", at)) != std::string::npos; ++at) ++shown;
  EXPECT_EQ(shown, kClients + 1) << "the long status should list every live session\n" << section;
  EXPECT_TRUE(session_works()) << node.logs();
}

TEST(TavdSessions, VersionNegotiationPicksTheHighestCommonVersion) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  struct Case {
    const char* args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"", 0, "version 0x14"},
      {"-V 15,12", 0, "version 0x12"},
      {"-V 11,13", 0, "version 0x13"},
      {"-V 11", 0, "version 0x11"},
      {"-V 10", MC_EVERSION, "0x20001"},
      {"-V 15,16", MC_EVERSION, "0x20001"},
      {"-0", 0, "version 0x10"},
      {"-0 -N", 0, "version 0x10"},
  };
  for (const Case& c : cases) {
    auto r = tavsession(c.args);
    EXPECT_EQ(r.status, c.status) << "tavsession " << c.args << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << "tavsession " << c.args << ": " << r.out;
  }
  EXPECT_TRUE(session_works());
}

TEST(TavdSessions, MethodListWithNothingInCommonIsRefused) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = testctl::run("env KZ_SEC_MECH=none " + bin("tavsession"));
  EXPECT_EQ(r.status, MC_ESECURITY) << r.out;
  EXPECT_NE(r.out.find("2610-371 The security function sec_reconcile_auth_methods returned the error value 8"),
            std::string::npos)
      << "the client is told which security function failed\n" << r.out;
  // An unnegotiated client offering only "none" does not get in either.
  r = testctl::run("env KZ_SEC_MECH=none " + bin("tavsession") + " -0 -N");
  EXPECT_EQ(r.status, MC_EAUTHFAIL) << r.out;
  // A method-list command without a list (offset -1) is reconciled all the
  // same: nothing in common, and the connection closes after the answer.
  RawClient c(node.socket_path());
  ASSERT_TRUE(c.setup(3));
  Bytes none = tavp::encode_auth_methods(c.next_id(), {}, kHostOrder);
  store_u32(none.data() + tavp::kOffDataOff32, tavp::kAbsent, kHostOrder);
  auto a = c.ask(none);
  ASSERT_TRUE(a) << node.logs();
  EXPECT_EQ(a->error, 0x70001u) << "not an empty success";
  EXPECT_TRUE(c.closed_within()) << "the session ends after the refusal";
  EXPECT_TRUE(session_works());
}

TEST(TavdSessions, ProtectionCheckSignsBothWaysAndATamperedGroupEndsTheSession) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  auto r = tavsession("-S");
  EXPECT_NE(r.out.find("signing on"), std::string::npos) << r.out;
  r = tavsession("-U");
  EXPECT_NE(r.out.find("signing off"), std::string::npos) << r.out;

  {  // The session information is the first signed group; the answer is signed too.
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.setup(6, true));
    ASSERT_TRUE(c.signing());
    tavp::SessionInfo si;
    si.options = 1;
    ASSERT_TRUE(c.send_group({tavp::encode_session_info(c.next_id(), si, kHostOrder)}));
    auto recs = c.read_group();
    ASSERT_TRUE(recs) << node.logs();
    EXPECT_TRUE(c.last_signed_ok()) << "the daemon's answer carries valid signatures";
  }
  {  // One flipped bit in a signed group: the connection ends without an answer.
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.setup(6, true));
    tavp::SessionInfo si;
    si.options = 1;
    ASSERT_TRUE(c.send_group({tavp::encode_session_info(c.next_id(), si, kHostOrder)}, true));
    EXPECT_TRUE(c.closed_within(5s)) << "a tampered signed group must end the session";
  }
  {  // Signature blocks with a wrong marker.
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.setup(6, true));
    tavp::SessionInfo si;
    Bytes g = c.group({tavp::encode_session_info(c.next_id(), si, kHostOrder)});
    Bytes blocks = tavp::encode_sig_blocks(Bytes(20, 0), Bytes(20, 0));
    blocks[3] = 0xEE;
    blocks.insert(blocks.end(), g.begin(), g.end());
    ASSERT_TRUE(c.send_bytes(blocks));
    EXPECT_TRUE(c.closed_within(5s));
  }
  // The policy Disabled keeps signing off even when asked for.
  ASSERT_EQ(node.opctl("request kztav 263 Disabled").status, 0);
  r = tavsession("-S");
  EXPECT_NE(r.out.find("signing off"), std::string::npos) << r.out;
  ASSERT_EQ(node.opctl("request kztav 263 Enabled").status, 0);
  EXPECT_TRUE(session_works());
}

// A fresh connection brought to the given state, then `spoil` applied to one
// command group before it is sent.
struct Fault {
  const char* what;
  std::function<Bytes(RawClient&)> group;
  const char* logged;  // the 2610-204 mask, or "" for a close without a message
};

TEST(TavdSessions, MalformedGroupsEndTheirConnectionWithTheirFault) {
  TavdNode node({"KZ_TAV_SETUP_TIMEOUT=60"});
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  auto start = [](RawClient& c) { return tavp::encode_start_session(c.next_id(), true, {}, std::nullopt, {}, kHostOrder); };
  auto put = [](Bytes& g, std::size_t off, std::uint32_t v) { store_u32(g.data() + off, v, kHostOrder); };
  const Fault faults[] = {
      {"wrong magic", [&](RawClient& c) { Bytes g = c.group({start(c)}); put(g, tavp::kOffMagic, 0x12345678); return g; },
       "(2)"},
      {"response kind", [&](RawClient& c) {
         Bytes g = c.group({start(c)});
         store_u16(g.data() + tavp::kOffKind, tavp::kKindResponse, kHostOrder);
         return g;
       }, "(4)"},
      {"unknown version", [&](RawClient& c) { return c.group({start(c)}, 0x17); }, "(1)"},
      {"no records", [&](RawClient& c) { Bytes g = c.group({start(c)}); put(g, tavp::kOffCount, 0); return g; }, "(8)"},
      {"record length past the group", [&](RawClient& c) {
         Bytes g = c.group({start(c)});
         put(g, 32, 4000);
         return g;
       }, "(128)"},
      {"command that does not fit the state", [&](RawClient& c) {
         return c.group({tavp::encode_session_info(c.next_id(), {}, kHostOrder)});
       }, ""},
      {"length word below 32", [&](RawClient& c) { Bytes g = c.group({start(c)}); put(g, 0, 20); return g; }, ""},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    std::size_t log_before = node.default_log().size();
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send_bytes(f.group(c)));
    EXPECT_TRUE(c.closed_within(5s)) << "the daemon must close the connection";
    if (*f.logged) {
      EXPECT_TRUE(node.wait_for_log(std::string("2610-204 The client connection is closed due to incorrect message ") +
                                    f.logged))
          << node.default_log().substr(log_before);
    }
    EXPECT_TRUE(session_works()) << "the loop goes on serving other clients\n" << node.logs();
  }
  {  // A version 0x13 session whose second group skips a number.
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.setup(3, false, {0x13}));
    c.group({});  // one number skipped
    sec_buffer_s mb{};
    sec_client_methods(SEC_F_LOCAL, &mb);
    Bytes methods(static_cast<std::uint8_t*>(mb.value), static_cast<std::uint8_t*>(mb.value) + mb.length);
    sec_release_buffer(&mb);
    ASSERT_TRUE(c.send_group({tavp::encode_auth_methods(c.next_id(), methods, kHostOrder)}));
    EXPECT_TRUE(c.closed_within(5s));
    EXPECT_TRUE(node.wait_for_log("incorrect message (256)"));
  }
  {  // A client other than root announcing more than the daemon buffers for
     // it is cut off at once (root's groups are bounded by the length word).
    std::string r = as_user(kNobodyUid, kNogroupGid, [&] {
      RawClient c(node.socket_path());
      if (!c.connected()) return std::string("no connection");
      Bytes g = c.group({start(c)});
      put(g, 0, 64u << 20);
      if (!c.send_bytes(g)) return std::string("not sent");
      return std::string(c.closed_within(5s) ? "closed" : "open");
    });
    EXPECT_EQ(r, "closed") << "a length word above what the daemon buffers for the user";
  }
  {  // An authenticate without a token is answered 0x70002, then the session closes.
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.setup(3));
    auto a = c.ask(tavp::encode_authenticate(c.next_id(), std::nullopt, kHostOrder));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error, tavp::kErrNotAuthenticated);
    EXPECT_TRUE(c.closed_within(5s));
  }
  EXPECT_EQ(::kill(node.pid(), 0), 0) << node.logs();
}

// The dialogue is one answer per command: a client that sends the next
// set-up command before the security thread has answered the last one is
// closed at once (the answer is then dropped), so it cannot make the thread
// set up a pile of contexts for one session (each kept one would never be
// ended). A start session of only its
// common part and flags may still ask for negotiation.
TEST(TavdSessions, SetUpCommandsSentAheadOfTheirAnswerEndTheSession) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.setup(3));
    Bytes g;
    for (int i = 0; i < 4; ++i) {  // four authenticates, each with a good token, in one write
      sec_context_t ctx = 0;
      sec_buffer_s tok{};
      ASSERT_EQ(sec_client_start(c.fd(), SEC_F_LOCAL, nullptr, nullptr, &ctx, &tok), 0);
      Bytes token(static_cast<std::uint8_t*>(tok.value), static_cast<std::uint8_t*>(tok.value) + tok.length);
      sec_release_buffer(&tok);
      sec_end_context(ctx);
      Bytes one = c.group({tavp::encode_authenticate(c.next_id(), token, kHostOrder)});
      g.insert(g.end(), one.begin(), one.end());
    }
    ASSERT_TRUE(c.send_bytes(g));
    int answers = 0;
    while (c.read_group(2s)) ++answers;
    EXPECT_LE(answers, 1) << "the authenticates sent ahead are not served; the connection closes";
    EXPECT_TRUE(c.closed_within(1s));
  }
  {
    RawClient c(node.socket_path());
    Bytes rec(16, 0);
    store_u32(rec.data(), 16, kHostOrder);
    store_u32(rec.data() + tavp::kOffCmdCode, tavp::kWordStartSession, kHostOrder);
    store_u32(rec.data() + tavp::kOffCmdId, 1, kHostOrder);
    store_u32(rec.data() + tavp::kOffSsFlags, tavp::kSsFlagNegotiate, kHostOrder);
    auto a = c.ask(rec);
    ASSERT_TRUE(a) << "a 16-byte start session asking for negotiation is answered\n" << node.default_log();
    EXPECT_EQ(a->error, 0u);
    EXPECT_NE(a->flags & tavp::kRspNegotiate, 0u);
  }
  EXPECT_TRUE(session_works()) << node.logs();
}

// Groups that come in one write are each answered, though the daemon reads
// them in one go; a group sent along with the protection check that turns
// signing on is never taken unsigned: the session ends.
TEST(TavdSessions, GroupsSentTogetherAreEachAnsweredAndNoneSlipsPastSigning) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  {
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.setup());
    Bytes all;
    for (int i = 0; i < 3; ++i) {
      Bytes g = c.group({qdef_cmd(0x11, c.next_id(), "NoSuch.Class")});
      all.insert(all.end(), g.begin(), g.end());
    }
    ASSERT_TRUE(c.send_bytes(all));
    int finals = 0;
    while (finals < 3) {
      auto recs = c.read_group(5s);
      if (!recs) break;
      for (const Bytes& r : *recs) finals += rsp_final(r) ? 1 : 0;
    }
    EXPECT_EQ(finals, 3) << "three groups in one write, three answers\n" << node.logs();
  }
  {
    RawClient c(node.socket_path());
    ASSERT_TRUE(c.setup(5, true));
    Bytes both = c.group({tavp::encode_protection_check(c.next_id(), true, kHostOrder)});
    tavp::SessionInfo si;
    si.options = 1;
    Bytes unsigned_info = c.group({tavp::encode_session_info(c.next_id(), si, kHostOrder)});
    both.insert(both.end(), unsigned_info.begin(), unsigned_info.end());
    ASSERT_TRUE(c.send_bytes(both));
    int answers = 0;
    while (c.read_group(2s)) ++answers;
    EXPECT_LE(answers, 1) << "only the protection check is answered";
    EXPECT_TRUE(c.closed_within(1s)) << "an unsigned group after signing was turned on ends the session";
  }
  EXPECT_TRUE(session_works()) << node.logs();
}

// Error details come in the client's language: the catalog of the locale the
// client sent at set-up, with the compiled-in English text where there is none.
TEST(TavdSessions, ErrorDetailsAreInTheClientsLanguage) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  std::string nls = node.var() + "/../nls/de_DE.UTF-8";
  fs::create_directories(nls);
  std::ofstream(nls + "/kz_tav.cat")
      << "$set 3\n114 2610-371 Die Sicherheitsfunktion %1$s meldet den Fehler %2$d.\\n\n";
  struct Case {
    const char* locale;
    const char* says;
  };
  const Case cases[] = {
      {"de_DE", "2610-371 Die Sicherheitsfunktion sec_reconcile_auth_methods meldet den Fehler 8."},
      {"fr_FR", "2610-371 The security function sec_reconcile_auth_methods returned the error value 8."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    RawClient rc(node.socket_path());
    auto a = rc.ask(tavp::encode_start_session(rc.next_id(), true, {}, std::nullopt, {}, kHostOrder));
    ASSERT_TRUE(a);
    tavp::LocaleInfo li;
    li.fields = {c.locale, c.locale, c.locale, c.locale, c.locale, c.locale, "."};
    a = rc.ask(tavp::encode_version_negotiation(rc.next_id(), tavp::encode_locale_info(li, kHostOrder), {0x14},
                                                kHostOrder));
    ASSERT_TRUE(a && a->error == 0);
    const Bytes nothing_in_common = {0x81, 1, 0, 0, 0, 0};  // only the mechanism "none"
    a = rc.ask(tavp::encode_auth_methods(rc.next_id(), nothing_in_common, kHostOrder));
    ASSERT_TRUE(a) << node.logs();
    EXPECT_EQ(a->error, tavp::kErrSecurityFunction);
    ASSERT_TRUE(a->has_detail);
    EXPECT_NE(a->detail.message.find(c.says), std::string::npos) << a->detail.message;
  }
}

TEST(TavdSessions, GroupsCutShortAndSlowClientsDoNotHoldTheLoop) {
  TavdNode node({"KZ_TAV_SETUP_TIMEOUT=2"});
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  RawClient slow(node.socket_path());
  Bytes g = slow.group({tavp::encode_start_session(slow.next_id(), true, {}, std::nullopt, {}, kHostOrder)});
  ASSERT_TRUE(slow.send_bytes(Bytes(g.begin(), g.begin() + 20)));  // never the rest
  RawClient cut(node.socket_path());
  ASSERT_TRUE(cut.send_bytes(Bytes(g.begin(), g.begin() + 40)));
  ::shutdown(cut.fd(), SHUT_WR);  // and goes away mid-group
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(session_works()) << "other clients are served while one never finishes its group";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_TRUE(cut.closed_within(5s));
  EXPECT_TRUE(slow.closed_within(10s)) << "a connection that does not finish its set-up in time is closed";
  EXPECT_TRUE(session_works());
}

// Connections that never start their session, opened a second apart, are
// each closed when the set-up time-out since its own connection has passed
// (the timed actions' half-second granularity allowed), not a sweep later.
TEST(TavdSessions, EachSilentConnectionIsClosedAtItsOwnSetUpTimeOut) {
  TavdNode node({"KZ_TAV_SETUP_TIMEOUT=3"});
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  using clock = std::chrono::steady_clock;
  struct Silent {
    int fd;
    clock::time_point opened, closed{};
  };
  std::vector<Silent> conns;
  for (int i = 0; i < 4; ++i) {
    if (i) std::this_thread::sleep_for(1100ms);
    int fd = connect_local(node.socket_path());
    ASSERT_GE(fd, 0);
    conns.push_back({fd, clock::now()});
  }
  auto deadline = clock::now() + 10s;
  std::size_t open = conns.size();
  while (open && clock::now() < deadline) {
    for (Silent& c : conns) {
      if (c.closed != clock::time_point{}) continue;
      pollfd p{c.fd, POLLIN, 0};
      char b[64];
      if (::poll(&p, 1, 0) > 0 && ::read(c.fd, b, sizeof b) <= 0) {
        c.closed = clock::now();
        --open;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  for (std::size_t i = 0; i < conns.size(); ++i) {
    ::close(conns[i].fd);
    ASSERT_NE(conns[i].closed, clock::time_point{}) << "connection " << i << " is still open\n" << node.logs();
    auto held = std::chrono::duration_cast<std::chrono::milliseconds>(conns[i].closed - conns[i].opened);
    EXPECT_GE(held.count(), 2950) << "connection " << i << " closed before its set-up time-out";
    EXPECT_LE(held.count(), 3900) << "connection " << i << " outlived its set-up time-out";
  }
  EXPECT_TRUE(session_works());
}

TEST(TavdSessions, MoreIdleConnectionsThanDescriptorsAreRefusedAndServiceResumes) {
  TavdNode node({"KZ_TAV_SETUP_TIMEOUT=120"});
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<RawClient>(node.socket_path()));
  int refused = 0;
  for (auto& c : idle)
    if (c->closed_within(20ms)) ++refused;
  EXPECT_GE(refused, 300 - 232) << "connections on descriptors from 232 up are closed at once";
  EXPECT_LE(refused, 300 - 200) << "connections below the limit stay open";
  EXPECT_TRUE(node.wait_for_log("2610-203 The socket connection type C rejected. There are too many open descriptors."))
      << node.default_log().substr(0, 400);
  EXPECT_NE(tavsession().status, 0) << "a client beyond the limit is refused";
  idle.clear();  // the idle clients go away
  bool back = false;
  for (int i = 0; i < 50 && !back; ++i) {
    back = session_works();
    if (!back) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(back) << "service resumes once the idle connections are gone\n" << node.logs();
}

TEST(TavdSessions, TcpClientsAreNeverLetInWithoutACheckedIdentity) {
  TavdNode node({"KZ_TAV_TCP_ADDRESS=127.0.0.1", "KZ_CAS_SOCKETDIR=/nonexistent-authsvc"}, "-r");
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  ::setenv("KZ_CAS_SOCKETDIR", "/nonexistent-authsvc", 1);
  auto r = tavsession("-H 127.0.0.1");
  ::unsetenv("KZ_CAS_SOCKETDIR");
  EXPECT_EQ(r.status, MC_EAUTHFAIL) << "without host credentials a TCP client gets no session\n" << r.out;
  EXPECT_NE(node.long_status().find("Logical Connection Information for Remote Clients"), std::string::npos);
  // Whatever a TCP client claims in its token, it is not let in: a local
  // mechanism token, and host credentials the authentication daemon never made.
  Bytes unix_token = {0x82, 1, 0, 0, 0, 1};
  unix_token.resize(6 + 36, 7);
  Bytes host_token = {0x82, 1, 0, 0, 0, 2};
  host_token.resize(6 + 200, 9);
  for (const Bytes& token : {unix_token, host_token}) {
    int fd = connect_tcp(node.tcp_port());
    ASSERT_GE(fd, 0);
    RawClient c(fd);
    ASSERT_TRUE(c.setup(3));
    auto ans = c.ask(tavp::encode_authenticate(c.next_id(), token, kHostOrder));
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->error, tavp::kErrNotAuthenticated);
    EXPECT_TRUE(c.closed_within(5s));
  }
  EXPECT_EQ(::kill(node.pid(), 0), 0);
}

TEST(TavdSessions, BigEndianClientIsConvertedAndAnsweredInTheDaemonsOrder) {
  TavdNode node;
  node.start();
  if (IsSkipped() || HasFatalFailure()) return;
  RawClient c(node.socket_path());
  auto be_group = [](std::uint32_t seq, const Bytes& rec) {
    return tavp::build_group(tavp::kKindCommand, 0, seq, 0x14, {rec}, ByteOrder::kBig);
  };
  ASSERT_TRUE(c.send_bytes(be_group(1, tavp::encode_start_session(1, true, {}, std::nullopt, {}, ByteOrder::kBig))));
  auto r1 = c.read_group();
  ASSERT_TRUE(r1);
  tavp::LocaleInfo li;
  li.fields = {"C", "C", "C", "C", "C", "C", "."};
  ASSERT_TRUE(c.send_bytes(be_group(
      2, tavp::encode_version_negotiation(2, tavp::encode_locale_info(li, ByteOrder::kBig), {0x13, 0x12}, ByteOrder::kBig))));
  auto r2 = c.read_group();
  ASSERT_TRUE(r2) << node.logs();
  EXPECT_EQ(c.last_group()[tavp::kOffPmsgArchProps], tavp::kArchLittle) << "answers are in the daemon's own order";
  tavp::SetupAnswer a;
  ASSERT_TRUE(tavp::decode_setup_answer((*r2)[0].data(), (*r2)[0].size(), ByteOrder::kLittle, a));
  EXPECT_EQ(a.error, 0u);
  EXPECT_EQ(a.word60, 0x13u) << "the big-endian version list was read";
}

}  // namespace
