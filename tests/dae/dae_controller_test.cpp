// Guards the daemon library under a real controller: a test daemon started by
// a private master recognises its parent, and every request kind reaches the
// right callback and comes back as the controller's callers expect (stops
// acknowledged synchronously, status pages, informational and error text,
// numbered requests with their data unchanged), while requests that do not
// come from the controller are dropped.
// Processes: the test (caller, root), the master opctlmd, the test daemon.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "../platform/opctl/private_controller.h"
#include "platform/opctl/opctl.h"

using testctl::Entry;
using testctl::read_file;
using testctl::wait_for_text;

namespace {

// One whole exchange with a subsystem: rc and final come from the first opctlsrqt_r call, packets
// from the calls that continue it.
struct Answer {
  int rc = 0;
  opctlrep final{};
  std::vector<std::vector<uint8_t>> packets;  // informational and status packets in order
};

class DaemonUnderController : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl_.start();
    // start() can skip or fail the test, and a return from SetUp is needed because neither outcome
    // stops this function by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    report_ = ctl_.root() + "/report";
  }

  // Defines and starts the test daemon; returns its pid.
  int start_daemon(const std::string& name, const std::string& extra = "",
                   void (*adjust)(opctl::SubsystemDef*) = nullptr) {
    opctl::SubsystemDef def;
    def.name = name;
    def.path = testctl::bin_dir() + "/dae_test_daemon";
    def.args = "-r " + report_ + " " + extra;
    def.group = "testgrp";
    if (adjust) adjust(&def);
    // EXPECT is used because gtest's ASSERT macros return without a value and so cannot be used in
    // a function that returns int.
    EXPECT_EQ(opctl::define_subsystem(def), 0);
    int pid = opctlstrt("", name.c_str(), "", "", 0, 0);
    EXPECT_GT(pid, 0) << "opctlstrt said " << opctl_strerror(pid);
    // A pid only shows that the process was started. Waiting for this line lets the tests send
    // requests and read the report straight away. It matches whatever the result code is, so a
    // refused init gets through here too.
    EXPECT_TRUE(wait_for_text(report_, "init rc=")) << "the daemon never got through dae_init";
    return pid;
  }

  // Sends one request and follows it to its end. The message is a subreq followed directly by the
  // text in the same buffer.
  Answer request(const std::string& name, int action, int p1, int p2, const std::string& data = "",
                 bool with_nul = true, int object = OPCTL_OBJ_SUBSYS) {
    // The spare zero byte at the end serves as the text's NUL. It is counted in reqlen only when
    // with_nul is set and there is text, so "via the queue" goes out as 13 + 1 = 14 data bytes.
    std::vector<char> req(sizeof(subreq) + data.size() + 1, 0);
    subreq sr{};
    sr.object = static_cast<int16_t>(object);
    sr.action = static_cast<int16_t>(action);
    sr.parm1 = static_cast<int16_t>(p1);
    sr.parm2 = static_cast<int16_t>(p2);
    std::memcpy(req.data(), &sr, sizeof sr);
    std::memcpy(req.data() + sizeof sr, data.data(), data.size());
    short reqlen = static_cast<short>(sizeof sr + data.size() + (with_nul && !data.empty() ? 1 : 0));
    Answer a;
    char* handle = nullptr;
    std::vector<char> buf(OPCTL_STATREP_BYTES);
    short len = static_cast<short>(buf.size());
    // cont and handle carry the conversation from call to call: the first call starts it, and
    // later calls pass both back until cont becomes 0.
    int cont = OPCTL_CONT_NEW;
    a.rc = opctlsrqt_r("", name.c_str(), 0, reqlen, req.data(), &len, buf.data(), 0, &cont, &handle);
    // A reply may be shorter than opctlrep, so only the received bytes are copied and the rest of
    // final stays zero.
    std::memcpy(&a.final, buf.data(), std::min<size_t>(len, sizeof a.final));
    // The limit keeps a conversation whose cont never reaches 0 from looping forever.
    for (int i = 0; i < 200 && cont != 0; ++i) {
      // len is both the room offered and the length received, so it has to be set back to the full
      // buffer before each call. Otherwise the previous packet's size would limit the next one.
      len = static_cast<short>(buf.size());
      opctlsrqt_r("", name.c_str(), 0, reqlen, req.data(), &len, buf.data(), 0, &cont, &handle);
      a.packets.emplace_back(buf.begin(), buf.begin() + len);
    }
    return a;
  }

  static int cont_of(const std::vector<uint8_t>& pkt) {
    opctlhdr h;
    std::memcpy(&h, pkt.data(), sizeof h);
    return h.cont;
  }
  // Starts from a zeroed reply so that a short packet still gives terminated text, and strnlen
  // bounds the read when the text has no NUL.
  static std::string rtnmsg_of(const std::vector<uint8_t>& pkt) {
    opctlrep r{};
    std::memcpy(&r, pkt.data(), std::min(pkt.size(), sizeof r));
    return std::string(r.reply.rtnmsg, strnlen(r.reply.rtnmsg, 256));
  }
  // The packet carries no separate count here: the number of entries is what remains after the
  // header, divided by the entry size, and a partial entry at the end is dropped.
  static std::vector<statcode> entries_of(const std::vector<uint8_t>& pkt) {
    std::vector<statcode> v((pkt.size() - OPCTL_HDR_SIZE) / OPCTL_STATCODE_SIZE);
    std::memcpy(v.data(), pkt.data() + OPCTL_HDR_SIZE, v.size() * sizeof(statcode));
    return v;
  }

  testctl::PrivateController ctl_;
  std::string report_;
};

TEST_F(DaemonUnderController, RecognisesTheControllerAndStopsSynchronously) {
  int pid = start_daemon("dtest");
  std::string rep = read_file(report_);
  // The trailing space ends the number, so a value such as 16 would not pass for 1.
  EXPECT_NE(rep.find("init rc=0 parents=1 "), std::string::npos) << "the daemon did not see the controller: " << rep;
  EXPECT_NE(rep.find("ppid=" + std::to_string(ctl_.master_pid())), std::string::npos) << rep;
  EXPECT_EQ(rep.find("fd=-1"), std::string::npos) << "no controller channel was handed over: " << rep;

  opctlrep r{};
  short len = sizeof r;
  EXPECT_EQ(opctlstop("", "dtest", 0, OPCTL_STOP_NORMAL, &len, &r, 0), 0);
  // The acknowledgement came from the daemon itself, before its callback ran.
  EXPECT_EQ(len, OPCTL_REP_FIXED);
  EXPECT_EQ(r.reply.rtncode, 0);
  EXPECT_STREQ(r.reply.objname, "dtest");
  // The acknowledgement comes before the callback runs, so the callback's trace has to be waited
  // for.
  EXPECT_TRUE(wait_for_text(report_, "stop_normal"));
  EXPECT_EQ(testctl::wait_status("dtest", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE)
      << "the stopped daemon is still listed as running";
  // The exit status tells which callback ended the daemon: 5 after a normal stop here, 6 after a
  // forced one in ForcedAndCancelStops.
  EXPECT_NE(ctl_.log().find("pid " + std::to_string(pid) + ") ended with exit status 5"), std::string::npos)
      << ctl_.log();
  // The first stop left the reply's length in len, so the full size is offered again.
  len = sizeof r;
  EXPECT_EQ(opctlstop("", "dtest", 0, OPCTL_STOP_NORMAL, &len, &r, 0), OPCTL_ENOTACTIVE)
      << "a second stop of an inoperative subsystem must say so, not fail hard";
}

// Runs the same subsystem twice, since each kind of stop ends the process: first forced, then
// cancel.
TEST_F(DaemonUnderController, ForcedAndCancelStops) {
  start_daemon("dforced");
  opctlrep r{};
  short len = sizeof r;
  EXPECT_EQ(opctlstop("", "dforced", 0, OPCTL_STOP_FORCED, &len, &r, 0), 0);
  EXPECT_TRUE(wait_for_text(report_, "stop_forced"));
  EXPECT_EQ(testctl::wait_status("dforced", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
  EXPECT_NE(ctl_.log().find("ended with exit status 6"), std::string::npos) << ctl_.log();

  // Start arguments follow the definition's: the second run reports elsewhere.
  std::string second = ctl_.root() + "/report2";
  ASSERT_GT(opctlstrt("", "dforced", "", ("-r " + second).c_str(), 0, 0), 0);
  // The second run needs a report file of its own. The first one already holds an init line, and a
  // wait on it would succeed before the new process was ready.
  ASSERT_TRUE(wait_for_text(second, "init rc=0 parents=1 ", 50));
  len = sizeof r;
  EXPECT_EQ(opctlstop("", "dforced", 0, OPCTL_STOP_CANCEL, &len, &r, 0), 0);
  EXPECT_TRUE(wait_for_text(second, "cancel 15")) << "SIGTERM did not reach the cancel callback";
  EXPECT_EQ(testctl::wait_status("dforced", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
}

TEST_F(DaemonUnderController, LongStatusCarriesShortStatusMarginsAndDoubledPercent) {
  int pid = start_daemon("dstat");
  // A first parameter of 1 asks for the long status, the form that UnsupportedRequestsAreAnswered
  // expects a daemon without long status to refuse.
  Answer a = request("dstat", OPCTL_ACT_STATUS, 1, 0);
  ASSERT_EQ(a.rc, 0) << a.final.reply.rtnmsg;
  std::vector<statcode> lines;
  std::vector<std::string> infos;
  // Status entries are joined into one list across packets, so the checks below do not depend on
  // how the entries were divided among packets. Informational text is collected apart.
  for (auto& p : a.packets) {
    if (cont_of(p) == OPCTL_CONT_STATUS)
      for (auto& e : entries_of(p)) lines.push_back(e);
    else if (cont_of(p) == OPCTL_CONT_INFO)
      infos.push_back(rtnmsg_of(p));
  }
  // Stops the test here if entries are missing, because the checks below index up to lines[5].
  ASSERT_GE(lines.size(), 6u);
  // The controller's own status comes first: heading, then this subsystem with its pid.
  EXPECT_STREQ(lines[0].objname, "Subsystem");
  EXPECT_EQ(lines[1].objtype, OPCTL_OBJ_SUBSYS);
  EXPECT_STREQ(lines[1].objname, "dstat");
  // The text column begins with the pid, and atoi reads just that number.
  EXPECT_EQ(std::atoi(lines[1].objtext), pid);
  EXPECT_STREQ(lines[2].objname, "Margin:   ");
  EXPECT_STREQ(lines[2].objtext, "text after margin");
  // A run of 100 characters does not fit one entry and continues in the next: 64 + 36.
  EXPECT_EQ(std::string(lines[3].objtext), std::string(64, 'x'));
  EXPECT_EQ(std::string(lines[4].objtext), std::string(36, 'x'));
  // EXPECT_STREQ does no formatting, so two percent signs are really expected in the entry.
  // Informational text, checked below, keeps its single one.
  EXPECT_STREQ(lines[5].objtext, "load 50%% done") << "status text must reach the controller with % doubled";
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0], "inform 100% kept");
}

// The second parameter switches tracing on (1) or off (0), and the first reaches trace_begin as
// its argument. A second parameter of 2 is neither and is refused with OPCTL_EACTION.
TEST_F(DaemonUnderController, TraceAndRefreshReachTheirCallbacks) {
  start_daemon("dtrace");
  EXPECT_EQ(request("dtrace", OPCTL_ACT_TRACE, 1, 1).rc, 0);
  EXPECT_TRUE(wait_for_text(report_, "trace_begin 1"));
  EXPECT_EQ(request("dtrace", OPCTL_ACT_TRACE, 0, 1).rc, 0);
  EXPECT_TRUE(wait_for_text(report_, "trace_begin 0"));
  EXPECT_EQ(request("dtrace", OPCTL_ACT_TRACE, 0, 0).rc, 0);
  EXPECT_TRUE(wait_for_text(report_, "trace_end"));
  Answer bad = request("dtrace", OPCTL_ACT_TRACE, 0, 2);
  EXPECT_EQ(bad.rc, OPCTL_EACTION);
  EXPECT_EQ(bad.final.reply.rtncode, OPCTL_EACTION);

  Answer r = request("dtrace", OPCTL_ACT_REFRESH, 0, 0);
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(wait_for_text(report_, "refresh"));
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(rtnmsg_of(r.packets[0]), "refreshed");

  // The tool shows the same to an administrator.
  testctl::CommandResult t = testctl::run(testctl::bin_dir() + "/opctl refresh dtrace");
  EXPECT_EQ(t.status, 0) << t.out;
  EXPECT_NE(t.out.find("refreshed"), std::string::npos) << t.out;
}

TEST_F(DaemonUnderController, UnsupportedRequestsAreAnswered) {
  start_daemon("dunsup", "-c NFC");
  // Two refusals are told apart: actions 0 and 900 are answered as unsupported, 3 and 200 as
  // invalid actions. An object that is not a subsystem is unsupported even with a known action.
  struct Case {
    int object, action, p1, p2, want;
  } cases[] = {
      {OPCTL_OBJ_SUBSYS, OPCTL_ACT_REFRESH, 0, 0, OPCTL_EUNSUPP},  // no refresh callback
      {OPCTL_OBJ_SUBSYS, OPCTL_ACT_TRACE, 0, 1, OPCTL_EUNSUPP},    // no trace callback
      {OPCTL_OBJ_SUBSYS, OPCTL_ACT_STATUS, 1, 0, OPCTL_EUNSUPP},   // no long status
      {OPCTL_OBJ_SUBSYS, 900, 0, 0, OPCTL_EUNSUPP},                // no other-request callback
      {OPCTL_OBJ_SUBSYS, 0, 0, 0, OPCTL_EUNSUPP},
      {OPCTL_OBJ_SUBSYS, 3, 0, 0, OPCTL_EACTION},
      {OPCTL_OBJ_SUBSYS, 200, 0, 0, OPCTL_EACTION},
      {5, OPCTL_ACT_REFRESH, 0, 0, OPCTL_EUNSUPP},  // not a subsystem object
  };
  for (const Case& c : cases) {
    Answer a = request("dunsup", c.action, c.p1, c.p2, "", true, c.object);
    EXPECT_EQ(a.rc, c.want) << "object " << c.object << " action " << c.action;
    // The code returned to the caller and the one inside the reply packet have to agree.
    EXPECT_EQ(a.final.reply.rtncode, c.want) << "object " << c.object << " action " << c.action;
  }
}

TEST_F(DaemonUnderController, NumberedRequestDataPassesThroughUnchanged) {
  start_daemon("dother");
  // Mixes bytes that a formatting, quoting or text conversion step would change: a tab, quotes, a
  // percent sign, a backslash, control bytes and UTF-8.
  std::string data = "complete 3.2.0.1\t\"quoted\" 100% \\n \x01\x7f\xc3\xa9";
  Answer a = request("dother", 900, 7, -3, data);
  EXPECT_EQ(a.rc, 0) << a.final.reply.rtnmsg;
  std::string hex;
  // request() sends the terminating NUL as data, so the expected dump ends in 00 and the length is
  // one more than the string's.
  for (unsigned char c : data + std::string(1, '\0')) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", c);
    hex += b;
  }
  // The newline closes the pattern, so extra bytes after the expected ones would make the match
  // fail.
  EXPECT_TRUE(wait_for_text(report_, "other 900 7 -3 len=" + std::to_string(data.size() + 1) + " hex=" + hex + "\n"))
      << read_file(report_);
  // The largest text a caller may send arrives whole.
  std::string big(OPCTL_MAX_REQ_DATA - 1, 'q');
  // With the NUL that request() adds, the data is exactly OPCTL_MAX_REQ_DATA bytes long.
  EXPECT_EQ(request("dother", 900, 0, 0, big).rc, 0);
  EXPECT_TRUE(wait_for_text(report_, "len=" + std::to_string(big.size() + 1) + " ")) << "the longest request text was cut";
  // Without data the length is 0.
  EXPECT_EQ(request("dother", 900, 0, 0, "", false).rc, 0);
  // The same report file holds the earlier requests' lines, so the whole line is matched, with an
  // empty dump.
  EXPECT_TRUE(wait_for_text(report_, "other 900 0 0 len=0 hex=\n"));
}

// Each action number selects one behaviour of the test daemon; the expected replies below show
// which text it sends.
TEST_F(DaemonUnderController, InformationalAndErrorText) {
  start_daemon("dtext");
  Answer lines = request("dtext", 901, 20, 0);
  EXPECT_EQ(lines.rc, 0);
  ASSERT_EQ(lines.packets.size(), 10u) << "20 lines of 60 characters go out two to a packet";
  for (size_t i = 0; i < lines.packets.size(); ++i) {
    // Packet i carries the letters 2i and 2i + 1 counted from 'a': packet 0 holds a and b, packet
    // 9 holds s and t. This checks order as well as grouping, and no newline follows the second
    // line.
    std::string want = std::string(60, static_cast<char>('a' + 2 * i)) + "\n" + std::string(60, static_cast<char>('a' + 2 * i + 1));
    EXPECT_EQ(rtnmsg_of(lines.packets[i]), want) << "packet " << i;
  }

  Answer err = request("dtext", 902, 0, 0);
  EXPECT_EQ(err.rc, -1) << "error text must turn the reply into a failure";
  // Error text gets its percent signs doubled, as status text does, and keeps its final newline.
  EXPECT_STREQ(err.final.reply.rtnmsg, "rate 100%% reached\n");
  // Informational text sent before the error still arrives as a packet, although the request as a
  // whole fails.
  ASSERT_EQ(err.packets.size(), 1u);
  EXPECT_EQ(rtnmsg_of(err.packets[0]), "before error");

  Answer failed = request("dtext", 903, 0, 0);
  EXPECT_EQ(failed.rc, OPCTL_EUNSUPP);
  EXPECT_STREQ(failed.final.reply.rtnmsg, "") << "the error text of a failed callback is dropped";

  Answer longerr = request("dtext", 905, 0, 0);
  EXPECT_EQ(longerr.rc, -1);
  // The newlines count towards the limit: 60 + 1 + 60 + 1 + 14 = 136.
  EXPECT_EQ(std::string(longerr.final.reply.rtnmsg),
            std::string(60, 'A') + "\n" + std::string(60, 'B') + "\n" + std::string(14, 'C'))
      << "error text is cut at 136 characters";

  Answer oneline = request("dtext", 907, 0, 0);
  EXPECT_EQ(oneline.rc, -1) << "an error line longer than 136 characters was answered as a success";
  // A single line with no earlier line break to cut at is shortened to its first 136 characters
  // rather than dropped.
  EXPECT_EQ(std::string(oneline.final.reply.rtnmsg), std::string(136, 'L'));

  EXPECT_EQ(request("dtext", 904, 0, 0).rc, 0);
  EXPECT_TRUE(wait_for_text(report_, "status_outside=-1 margin_outside=-1"))
      << "status output outside a long status must be refused";
}

TEST_F(DaemonUnderController, StatusByNameGroupAndPid) {
  int pid = start_daemon("dfind");
  std::vector<Entry> e;
  ASSERT_EQ(testctl::status_of("", pid, &e), 0);
  // The heading is entry 0, as in the long status, so one matching subsystem makes two entries and
  // its data is in e[1].
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].name, "dfind");
  EXPECT_EQ(e[1].status, OPCTL_ST_ACTIVE);
  // The leading byte 1 marks the name as a group. start_daemon puts each subsystem into testgrp.
  ASSERT_EQ(testctl::status_of("\x01testgrp", 0, &e), 0);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].name, "dfind");
  EXPECT_EQ(testctl::status_of("", 999999, &e), OPCTL_ENOPID);
  EXPECT_EQ(request("dfind", 906, 0, 0).rc, 0);
  EXPECT_TRUE(wait_for_text(report_, "subsysname=dfind")) << "dae_subsysname did not find the daemon's own name";
}

TEST_F(DaemonUnderController, SelfStopFromASecondThreadWhileServing) {
  start_daemon("dself");
  // The daemon's second thread calls opctlstop on itself while its main
  // thread keeps serving the channel, which answers the stop.
  EXPECT_EQ(request("dself", 950, 0, 0).rc, 0);
  // The request has already been answered by now, so the result of the daemon's own stop call is
  // visible only in its report.
  EXPECT_TRUE(wait_for_text(report_, "selfstop rc=0 name=dself")) << read_file(report_);
  EXPECT_TRUE(wait_for_text(report_, "stop_normal"));
  EXPECT_EQ(testctl::wait_status("dself", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
}

// Copies the master's end of the daemon's channel into this process, as an
// intruder with the descriptor would hold it.
int grab_channel_end(long master_pid) {
  // A pidfd lets pidfd_getfd duplicate descriptors of another process. The copy refers to the same
  // open socket, so what is sent on it arrives on the daemon's channel.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(master_pid), 0));
  if (pidfd < 0) return -1;
  std::string dir = "/proc/" + std::to_string(master_pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  int found = -1;
  while (d && found < 0) {
    dirent* ent = ::readdir(d);
    if (!ent) break;
    int target = std::atoi(ent->d_name);
    // The "." and ".." entries would read as descriptor 0 through atoi, so they are passed over
    // before target is used.
    if (ent->d_name[0] == '.') continue;
    int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, target, 0));
    // A descriptor may have been closed since the listing, or copying may be refused. If none can
    // be copied, the function returns -1 and the test is skipped.
    if (fd < 0) continue;
    int type = 0;
    socklen_t tl = sizeof type;
    sockaddr_un name{}, peer{};
    socklen_t nl = sizeof name, pl = sizeof peer;
    // One end of an unnamed datagram pair is recognised by three signs: the type, an address
    // holding nothing but the family, and a connected peer. A socket bound to a path has a longer
    // address, and an unconnected one has no peer. The first match is taken, which suits a test
    // with a single daemon started.
    bool is_end = ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tl) == 0 && type == SOCK_DGRAM &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &nl) == 0 && nl == sizeof(sa_family_t) &&
                  ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) == 0;
    if (is_end)
      found = fd;
    else
      ::close(fd);
  }
  if (d) ::closedir(d);
  ::close(pidfd);
  // The descriptor is the caller's to close; the other copies were closed in the loop.
  return found;
}

TEST_F(DaemonUnderController, RequestFromAnotherSenderIsDropped) {
  start_daemon("dguard");
  int end = grab_channel_end(ctl_.master_pid());
  if (end < 0) GTEST_SKIP() << "cannot copy the master's descriptor here (pidfd_getfd unavailable)";
  // A forked process, not the controller, sends a well-formed stop request on it.
  pid_t child = ::fork();
  // The child leaves through _exit, so the fixture and its controller are not torn down a second
  // time from the copied process. Its request is complete, which leaves the sender as the reason
  // for dropping it.
  if (child == 0) {
    opctlreq req{};
    req.hdr.retaddr.sun_family = AF_UNIX;
    std::snprintf(req.hdr.retaddr.sun_path, sizeof req.hdr.retaddr.sun_path, "%s/soc/reply", ctl_.root().c_str());
    req.hdr.dversion = OPCTL_DVERSION;
    req.req.object = OPCTL_OBJ_SUBSYS;
    req.req.action = OPCTL_ACT_STOP;
    std::snprintf(req.req.objname, sizeof req.req.objname, "dguard");
    ::_exit(::send(end, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req) ? 0 : 1);
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  ::close(end);
  // Without this check a send that failed would look the same as a request that was dropped.
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the intruder could not even send";
  EXPECT_TRUE(wait_for_text(report_, "not the subsystem controller")) << "the daemon did not trace the intruder: "
                                                                      << read_file(report_);
  ::usleep(300000);
  // Absence can only be judged after a pause, which gives a wrongly obeyed stop time to reach the
  // report.
  EXPECT_EQ(read_file(report_).find("stop_normal"), std::string::npos) << "an intruder's stop request was obeyed";
  EXPECT_EQ(testctl::wait_status("dguard", OPCTL_ST_ACTIVE, 1), OPCTL_ST_ACTIVE);
  // The controller itself is still obeyed.
  EXPECT_EQ(request("dguard", OPCTL_ACT_REFRESH, 0, 0).rc, 0);
}

TEST_F(DaemonUnderController, StopWithoutCallbackEndsTheProcess) {
  int pid = start_daemon("dnocb", "-c O");
  opctlrep r{};
  short len = sizeof r;
  EXPECT_EQ(opctlstop("", "dnocb", 0, OPCTL_STOP_NORMAL, &len, &r, 0), 0);
  EXPECT_EQ(testctl::wait_status("dnocb", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
  // Status 0 is neither 5 nor 6, so the process ended without passing through a stop callback.
  EXPECT_NE(ctl_.log().find("pid " + std::to_string(pid) + ") ended with exit status 0"), std::string::npos) << ctl_.log();
}

// A global because start_daemon takes a plain function pointer: a lambda that captured the key
// would not convert to one.
int g_queue_key = 0;

TEST_F(DaemonUnderController, QueueChannelServesRequestsAndStops) {
  // The low 24 bits of the pid make the key differ between test processes running side by side:
  // pid 0x1234 gives 0x5A001234. The fixed top byte keeps it from being 0, which is IPC_PRIVATE.
  g_queue_key = 0x5A000000 | (static_cast<int>(::getpid()) & 0xFFFFFF);
  char extra[64];
  // The daemon's -q argument has to name the same key and message type as the definition filled in
  // below, or the two would not meet on one queue.
  std::snprintf(extra, sizeof extra, "-q %d:7", g_queue_key);
  start_daemon("dqueue", extra, [](opctl::SubsystemDef* d) {
    d->channel = OPCTL_CHAN_MSGQUEUE;
    d->msq_key = g_queue_key;
    d->msq_type = 7;
  });
  EXPECT_NE(read_file(report_).find("init rc=0 parents=1 "), std::string::npos) << read_file(report_);
  Answer r = request("dqueue", OPCTL_ACT_REFRESH, 0, 0);
  EXPECT_EQ(r.rc, 0) << r.final.reply.rtnmsg;
  EXPECT_TRUE(wait_for_text(report_, "refresh"));
  EXPECT_EQ(request("dqueue", 900, 1, 2, "via the queue").rc, 0);
  // 13 characters and the NUL make 14, the same count as over the socket channel.
  EXPECT_TRUE(wait_for_text(report_, "other 900 1 2 len=14 "));
  opctlrep rep{};
  short len = sizeof rep;
  EXPECT_EQ(opctlstop("", "dqueue", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  EXPECT_TRUE(wait_for_text(report_, "stop_normal"));
  EXPECT_EQ(testctl::wait_status("dqueue", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
}

TEST_F(DaemonUnderController, SignalChannelStopsBySignal) {
  // The signal pair given to the daemon matches sig_normal and sig_forced in the definition.
  start_daemon("dsig", "-S 10:12 -w", [](opctl::SubsystemDef* d) {
    d->channel = OPCTL_CHAN_SIGNALS;
    d->sig_normal = 10;
    d->sig_forced = 12;
  });
  EXPECT_NE(read_file(report_).find("init rc=0 parents=1 "), std::string::npos) << read_file(report_);
  // The refusal comes back as a channel error rather than OPCTL_EUNSUPP: signals cannot carry the
  // request at all.
  EXPECT_EQ(request("dsig", OPCTL_ACT_REFRESH, 0, 0).rc, OPCTL_ECHANNEL)
      << "a signals subsystem cannot take a refresh request";
  opctlrep rep{};
  short len = sizeof rep;
  EXPECT_EQ(opctlstop("", "dsig", 0, OPCTL_STOP_NORMAL, &len, &rep, 0), 0);
  EXPECT_TRUE(wait_for_text(report_, "sig_stop 10")) << "the normal stop signal did not reach its callback";
  EXPECT_EQ(testctl::wait_status("dsig", OPCTL_ST_INOPERATIVE), OPCTL_ST_INOPERATIVE);
}

TEST_F(DaemonUnderController, InconsistentSignalChannelIsRefused) {
  // SIGTERM as the normal stop signal with a cancel callback that differs from it.
  start_daemon("dsigbad", "-S 15:0 -w", [](opctl::SubsystemDef* d) { d->channel = OPCTL_CHAN_SIGNALS; });
  // start_daemon accepts this start because it waits for an init line with any result. parents=1
  // shows that the controller was recognised before the signals were refused.
  EXPECT_NE(read_file(report_).find("init rc=11 parents=1 detail=DAE_EM_OPCTL_SIG"), std::string::npos)
      << read_file(report_);
}

}  // namespace
