// ipnetmon as a process under a test playing pulsard, before any adapter is opened:
// command line and exit codes, the connection to the daemon and its end, probes for
// life, and daemon commands that are malformed (refused by a handler, the module goes
// on; unreadable or not dispatched, the module stops with the daemon told).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake_daemon.h"
#include "hb_common/util/byte_order.h"

using namespace std::chrono_literals;
using netmon_test::fake_daemon;
using netmon_test::held_process;
using netmon_test::temp_dir;

namespace {

// Members are destroyed in reverse order, so the daemon goes first, then the process, and the
// directory that holds the socket, log and output files goes last. Keep dir the first member.
struct started_module {
  temp_dir dir;
  std::unique_ptr<held_process> process;
  std::unique_ptr<fake_daemon> daemon;
  // The file is read afresh on each call, so a later call sees lines written since. The name must
  // match the HA_NIM_LOGFILENAME value that start_module passes.
  std::string log() const { return netmon_test::read_text(dir.path() + "/nim.test.log"); }
  std::string output() const { return netmon_test::read_text(dir.path() + "/output"); }
  // Whether the log comes to hold text within timeout (the module writes it from its
  // own logging thread, a little after the event).
  bool log_shows(const std::string& text, std::chrono::milliseconds timeout = 5s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (log().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
};

// The order matters: the process is created held, its pid goes to the fake daemon, and only then
// is it released. Released earlier, the module could try to connect before the daemon side is set
// up.
std::unique_ptr<started_module> start_module(const std::vector<std::string>& extra_args = {}) {
  auto m = std::make_unique<started_module>();
  std::vector<std::string> argv{netmon_test::ipnetmon_path(), "-l", "4"};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  // Sockets, log and output all go to the module's own temporary directory. The test of fatal
  // commands has nine modules alive at once, and they would mix their files in a shared one.
  m->process = std::make_unique<held_process>(
      argv,
      std::vector<std::string>{"HB_SOCKETDIR=" + m->dir.path(), "HB_LOGDIR=" + m->dir.path(),
                               "HA_NIM_LOGFILENAME=nim.test.log"},
      m->dir.path() + "/output");
  m->daemon = std::make_unique<fake_daemon>(m->dir.path(), argv[0], m->process->pid());
  m->process->release();
  return m;
}

// Gives -1 both for a process that has not ended in time and for one ended by a signal. A real
// exit status lies in 0 to 255, so a timeout or an abort can never pass for status 0.
int exit_code(const std::optional<int>& status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The size is a free parameter and counts the body only, without the header. That lets
// fatal_commands announce 19953 or -4 bytes (0xFFFFFFFC on the wire) with no body behind them.
// Bytes not set here stay zero.
std::vector<std::uint8_t> header(std::int32_t size, std::int32_t type) {
  std::vector<std::uint8_t> h(kNimHeaderSize, 0);
  store_u32(h.data(), static_cast<std::uint32_t>(size), kHostOrder);
  store_u32(h.data() + 4, static_cast<std::uint32_t>(type), kHostOrder);
  store_u16(h.data() + 8, 1, kHostOrder);
  store_u16(h.data() + 10, 1, kHostOrder);
  return h;
}

// The announced size always equals the body's real length, so whatever is wrong with a message
// built here lies in its type or its body, not in the framing.
std::vector<std::uint8_t> message(std::int32_t type, const std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> m = header(static_cast<std::int32_t>(body.size()), type);
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// Appends four bytes in host order. Negative numbers are passed as their unsigned pattern, as
// 0xFFFFFFF0 for -16.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  std::uint8_t w[4];
  store_u32(w, v, kHostOrder);
  b.insert(b.end(), w, w + 4);
}

// Builds a 16-bit type, a 16-bit length and then exactly that many address bytes. The defaults
// give 4 + 16 = 20 bytes, and (1, 12) gives 16 bytes whose length field is still true to what
// follows, so only the value 12 is wrong.
std::vector<std::uint8_t> ipv4_address(std::uint16_t type = 1, std::uint16_t len = 16) {
  std::vector<std::uint8_t> b(4, 0);
  store_u16(b.data(), type, kHostOrder);
  store_u16(b.data() + 2, len, kHostOrder);
  std::vector<std::uint8_t> sa(len, 0);
  // The family takes two bytes; a shorter address has no room for it.
  if (len >= 2) store_u16(sa.data(), AF_INET, kHostOrder);
  b.insert(b.end(), sa.begin(), sa.end());
  return b;
}

}  // namespace

// Each row runs the program through the shell in a fresh directory. Asking for help ends like a
// wrong argument: code 103 and the usage text on stderr.
TEST(IpnetmonCommandLine, VersionAndUsageExitCodes) {
  struct row {
    std::vector<std::string> args;
    int code;
    std::string stdout_re;
    std::string stderr_re;
  } rows[] = {
      {{"-v"}, 0, "^ZEQ 2\\.0 Tue Sep 25 10:49:26 EDT 2001\n$", ""},
      {{"-h"}, 103, "", "^Use: .*ipnetmon <parameter>\n$"},
      {{"one", "two"}, 103, "", "^Use: .*ipnetmon <parameter>\n$"},
      {{"-l", "loud"}, 103, "", "^Use: .*ipnetmon <parameter>\n$"},
      {{"-x"}, 103, "", "^Use: .*ipnetmon <parameter>\n$"},
  };
  for (const row& r : rows) {
    temp_dir dir;
    std::vector<std::string> argv{netmon_test::ipnetmon_path()};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    std::string cmd;
    // Quoting hands each argument to the program unchanged, while the redirections added
    // afterwards stay outside the quotes for the shell to act on.
    for (const auto& a : argv) cmd += "'" + a + "' ";
    cmd += ">" + dir.path() + "/out 2>" + dir.path() + "/err";
    int status = std::system(cmd.c_str());
    // Cuts the redirections off again, so a failure message shows just the command and its
    // arguments.
    std::string args_text = cmd.substr(0, cmd.find('>'));
    EXPECT_EQ(WEXITSTATUS(status), r.code) << args_text;
    // An empty pattern means the stream is not looked at, not that it has to be empty.
    if (!r.stdout_re.empty()) {
      EXPECT_TRUE(std::regex_search(netmon_test::read_text(dir.path() + "/out"), std::regex(r.stdout_re)))
          << args_text << " printed: " << netmon_test::read_text(dir.path() + "/out");
    }
    if (!r.stderr_re.empty()) {
      EXPECT_TRUE(std::regex_search(netmon_test::read_text(dir.path() + "/err"), std::regex(r.stderr_re)))
          << args_text << " printed: " << netmon_test::read_text(dir.path() + "/err");
    }
  }
}

// No fake daemon is created here, so nothing answers in the socket directory and the module has to
// run through its connection attempts.
TEST(IpnetmonProcess, WithoutADaemonStartUpFailsAfterTenAttempts) {
  temp_dir dir;
  held_process p({netmon_test::ipnetmon_path()},
                 {"HB_SOCKETDIR=" + dir.path(), "HB_LOGDIR=" + dir.path(), "HA_NIM_LOGFILENAME=nim.test.log"},
                 dir.path() + "/output");
  // Read before the release, so the measured time covers the module's whole run and cannot come
  // out too short.
  auto started = std::chrono::steady_clock::now();
  p.release();
  auto status = p.wait(20s);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(status.has_value()) << "the module kept running without its daemon";
  EXPECT_EQ(exit_code(status), 101) << "a module that could not reach pulsard must exit 101";
  // The lower bound tells a module that really waited between attempts from one that failed at
  // once with the same exit code.
  EXPECT_GE(took, 8s) << "the module gave up before its ten connection attempts";
  EXPECT_NE(netmon_test::read_text(dir.path() + "/nim.test.log").find("Creating NIM_comm failed"), std::string::npos);
}

// Socket files in dir (the daemon side's path stays until the fake daemon goes).
int socket_files(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.is_socket() ? 1 : 0;
  return n;
}

// The two ways to end run in separate scopes, each with a new module and daemon. Both give status
// 0, so only the log text tells a requested exit from a closed socket.
TEST(IpnetmonProcess, AnswersProbesAndEndsOnExitOrHangUp) {
  // EXIT command: status 0.
  {
    auto m = start_module();
    ASSERT_TRUE(m->daemon->accept(5s)) << "the module never connected to the daemon socket";
    ASSERT_TRUE(m->daemon->are_you_alive());
    auto alive = m->daemon->wait_for(HA_NIM_I_AM_ALIVE, 5s);
    ASSERT_TRUE(alive) << "no HA_NIM_I_AM_ALIVE answer to the probe";
    EXPECT_STREQ(alive->vendor.vendor, "ZEQ");
    EXPECT_STREQ(alive->vendor.version, "2.0");
    // No adapter has been opened yet, so nothing can have been counted as sent.
    EXPECT_EQ(alive->stats.packets_sent, 0u);
    ASSERT_TRUE(m->daemon->exit());
    // Waiting for the end comes before the log checks: the module's logging thread writes a little
    // late, and the file is final only once the process is gone.
    EXPECT_EQ(exit_code(m->process->wait(10s)), 0) << m->log();
    EXPECT_NE(m->log().find("Received HA_NIM_EXIT command."), std::string::npos) << m->log();
    EXPECT_NE(m->log().find("Termination about to complete."), std::string::npos) << m->log();
    EXPECT_EQ(socket_files(m->dir.path()), 0) << "the module left its socket path behind";
  }
  // The daemon closes its socket: end of file, status 0.
  {
    auto m = start_module();
    ASSERT_TRUE(m->daemon->accept(5s));
    m->daemon->hang_up();
    EXPECT_EQ(exit_code(m->process->wait(10s)), 0) << m->log();
    EXPECT_NE(m->log().find("EOF in PULSAR <-> NIM socket."), std::string::npos) << m->log();
  }
}

// The bytes are the complete message, header included, and are sent as they stand.
struct command_row {
  const char* what;
  std::vector<std::uint8_t> bytes;
};

// Commands the module can read and decode whose handlers refuse them: it traces
// them and goes on.
std::vector<command_row> refused_commands() {
  // Same layout as ipv4_address builds: type 3, then length 4, written low byte first, then the
  // four address bytes.
  std::vector<std::uint8_t> device_dest;
  device_dest.push_back(3);
  device_dest.push_back(0);
  device_dest.push_back(4);
  device_dest.push_back(0);
  // The explicit count of 4 keeps the closing NUL in the string. Without it three bytes would
  // follow a length of 4 and every later field would shift.
  for (char c : std::string("tty\0", 4)) device_dest.push_back(static_cast<std::uint8_t>(c));
  // The packet length 4 matches the four bytes behind it, so the message decodes cleanly and the
  // kind of address is the only reason left to refuse it.
  put32(device_dest, 4);
  put32(device_dest, 0xdeadbeef);
  return {
      {"a response type sent to the module", message(HA_NIM_ADAPTER_STATUS, std::vector<std::uint8_t>(76, 0))},
      {"SEND_MSG to a device address", message(HA_NIM_SEND_MSG, device_dest)},
  };
}

// Commands the module cannot read or dispatch: it stops.
std::vector<command_row> fatal_commands() {
  std::vector<std::uint8_t> negative_len_packet = ipv4_address();
  put32(negative_len_packet, 0xFFFFFFF0u);  // length -16
  put32(negative_len_packet, 1000);
  // The body ends right after the count, so not one of the claimed entries is present.
  std::vector<std::uint8_t> huge_count = ipv4_address();
  put32(huge_count, 0x7FFFFFFF);
  // The address bytes are as many as the length 28 says, and 20 more follow, for a body of 4 + 28
  // + 20 = 52 bytes.
  std::vector<std::uint8_t> v6_neighbour = ipv4_address(2, 28);
  std::vector<std::uint8_t> monitor_info(20, 0);
  v6_neighbour.insert(v6_neighbour.end(), monitor_info.begin(), monitor_info.end());
  std::vector<std::uint8_t> bad_addr_len = ipv4_address(1, 12);
  return {
      {"a header announcing 19953 body bytes", header(19953, HA_NIM_SEND_MSG)},
      {"a header announcing a negative size", header(-4, HA_NIM_SEND_MSG)},
      {"unknown type 99", message(99, {})},
      {"HA_NIM_INFO, never accepted", message(HA_NIM_INFO, {})},
      {"OPEN with a body shorter than its fields", message(HA_NIM_OPEN, {1, 0, 16, 0})},
      {"OPEN whose address count claims 2^31-1 entries", message(HA_NIM_OPEN, huge_count)},
      {"START_HB with a negative packet length", message(HA_NIM_START_HB, negative_len_packet)},
      {"MONITOR_HB with an IPv6 neighbour", message(HA_NIM_MONITOR_HB, v6_neighbour)},
      {"CLOSE with an IPv4 address of length 12", message(HA_NIM_CLOSE, bad_addr_len)},
  };
}

// The commands go to one module in turn, so harm done by the first would also show at the second.
TEST(IpnetmonProcess, CommandsItsHandlersRefuseLeaveItRunning) {
  auto m = start_module();
  ASSERT_TRUE(m->daemon->accept(5s));
  for (const command_row& r : refused_commands()) {
    ASSERT_TRUE(m->daemon->send_bytes(r.bytes.data(), r.bytes.size())) << r.what;
    // Taken after the command and before the probe. The filter below then passes over an answer to
    // the previous row's probe, which would otherwise hide a module that has stopped answering.
    auto sent_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(m->daemon->are_you_alive()) << r.what;
    auto alive = m->daemon->wait_for(HA_NIM_I_AM_ALIVE, 5s, [&](const auto& e) { return e.when >= sent_at; });
    ASSERT_TRUE(alive) << "after " << r.what << " the module no longer answered the probe\n" << m->log();
    // A wait of 0 ms only polls; no status means the process is still running.
    ASSERT_TRUE(m->process->wait(0ms) == std::nullopt) << "the module ended after " << r.what;
  }
}

// The daemon is the only writer on the module's socket: a command the module cannot
// read (the stream out of step) or dispatch is the module's fatal error. It writes the
// assertion to its log, reports it to the daemon as FATAL and ends abnormally; an end
// with status 0 would look to the daemon like a requested exit.
TEST(IpnetmonProcess, ACommandItCannotReadOrDispatchEndsItAbnormally) {
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  // Only the soft limit drops to 0. The hard limit stays, because an unprivileged process could
  // not raise it again when the old values are put back at the end.
  const rlimit no_core{0, core.rlim_max};
  // Has to come before the first start_module, since a child process inherits the limits in force
  // when it is created.
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0) << "the aborts would leave core files behind";
  const std::vector<command_row> rows = fatal_commands();
  // All modules are started and sent their command before any is waited for, so their endings
  // overlap instead of adding up. Index i pairs a module with its row.
  std::vector<std::unique_ptr<started_module>> modules;
  for (const command_row& r : rows) {
    modules.push_back(start_module());
    ASSERT_TRUE(modules.back()->daemon->accept(5s)) << r.what;
    ASSERT_TRUE(modules.back()->daemon->send_bytes(r.bytes.data(), r.bytes.size())) << r.what;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    started_module& m = *modules[i];
    auto status = m.process->wait(15s);
    ASSERT_TRUE(status) << "the module did not end\n" << m.log();
    // WTERMSIG means something only if WIFSIGNALED holds, so that is tested first.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT)
        << "the module did not end abnormally (status " << *status << ")\n" << m.log();
    EXPECT_NE(m.log().find("receiving message"), std::string::npos) << m.log();
    EXPECT_NE(m.log().find("Assert at file"), std::string::npos) << m.log();
    // The process has already ended here, but what it wrote to the socket before can still be
    // read, so a short wait is enough. The 7 is the length of "Assert " with its blank; the rest
    // of the text is left open.
    auto fatal = m.daemon->wait_for(HA_NIM_ERROR, 1s, [](const auto& e) {
      return e.error.error_level == HA_NIM_ERROR_LEVEL_FATAL && e.error.error_code == HA_NIM_ERROR_CODE_INTERNAL &&
             std::strncmp(e.error.error_string, "Assert ", 7) == 0;
    });
    EXPECT_TRUE(fatal) << "the daemon was not told of the fatal error";
  }
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &core), 0);
}
