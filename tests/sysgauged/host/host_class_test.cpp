// The host class as an administrator sees it through the monitoring daemon:
// the manager started on demand, one host resource whose static data are
// what the kernel and the release files say, the attributes that cannot be set,
// and the same one resource after a restart.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/sysgauged/support/sysgauge_node.h"

namespace {

using namespace sgtest;

// Starts a node for each test, reads the ZEQ.Host resource through a client session and compares
// it with what this process learns from uname, sysconf, /etc and /proc. Enumerating the class
// gives the handle that later queries and sets use. Attributes are looked up by name in a response
// and point into it, so the response is freed after the last check on it. A test returns early if
// starting the node skipped or failed it.
const mc_attribute_t* attr(const mc_query_rsp_t& r, const char* name) {
  for (std::uint32_t i = 0; i < r.mc_attr_count; ++i)
    if (std::string(r.mc_attrs[i].mc_at_name) == name) return &r.mc_attrs[i];
  return nullptr;
}
// An absent attribute, or one of another type, gives "<missing>", while a null text gives an empty
// string, so a failed comparison tells the two apart. The result is a copy and stays valid once
// the response is freed.
std::string text(const mc_query_rsp_t& r, const char* name) {
  const mc_attribute_t* a = attr(r, name);
  if (!a || a->mc_at_dtype != KZ_CHAR_PTR) return "<missing>";
  return a->mc_at_value.ptr_char ? a->mc_at_value.ptr_char : "";
}

// The "=" is part of the match and must follow the key from the start of the line, so NAME does
// not pick up PRETTY_NAME. One pair of double quotes is removed; the length check keeps a lone
// quote from being taken as a pair.
std::string os_release(const std::string& key) {
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + "=", 0) == 0) {
      std::string v = line.substr(key.size() + 1);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  return "";
}

// The distribution the release files give on the Debian nodes the tests run
// on (/etc/debian_version's first word, at most 8 characters), else
// os-release's.
std::pair<std::string, std::string> distribution() {
  std::ifstream deb("/etc/debian_version");
  std::string word;
  // The read fails for a missing or empty file, and os-release is used then. "12.5" stays whole,
  // while "bookworm/sid" is cut to "bookworm".
  if (deb >> word) return {"Debian", word.substr(0, 8)};
  return {os_release("NAME"), os_release("VERSION_ID")};
}

// Takes name, number and unit as a triple, so it suits keys that stand before the first line
// without a unit. A key that is not found gives -1.
long long meminfo_kib(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string k;
  long long v;
  std::string unit;
  while (in >> k >> v >> unit)
    if (k == key + ":") return v;
  return -1;
}

std::string hostname() {
  // The zeroed buffer and the size less one keep the name terminated even if it is cut short.
  char h[256] = {};
  gethostname(h, sizeof h - 1);
  return h;
}

TEST(HostClass, TheHostResourceCarriesWhatTheKernelAndTheReleaseFilesSay) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s(), "ZEQ.Host");
  ASSERT_EQ(hs.size(), 1u) << n.logs();
  const char* names[] = {"Name", "Variety", "NodeIDs", "NumProcessors", "RealMemSize", "OSName", "KernelVersion",
                         "DistributionName", "DistributionVersion", "Architecture", "NumOnlineProcessors"};
  mc_query_rsp_t* r = nullptr;
  // The count must equal the length of names. A return of 0 does not settle the matter, as the
  // response carries an error number of its own, checked next.
  ASSERT_EQ(mc_query_p_handle_bp(c.s(), &r, &hs[0], names, 11), 0) << n.logs();
  ASSERT_EQ(r->mc_error.mc_errnum, 0u) << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "") << n.logs();
  struct utsname u;
  uname(&u);
  EXPECT_EQ(text(*r, "Name"), hostname());
  EXPECT_EQ(text(*r, "OSName"), u.sysname);
  EXPECT_EQ(text(*r, "KernelVersion"), u.release);
  EXPECT_EQ(text(*r, "Architecture"), u.machine);
  EXPECT_EQ(text(*r, "DistributionName"), distribution().first);
  EXPECT_EQ(text(*r, "DistributionVersion"), distribution().second);
  ASSERT_NE(attr(*r, "Variety"), nullptr);
  EXPECT_EQ(attr(*r, "Variety")->mc_at_value.val_uint32, 2u);
  EXPECT_EQ(attr(*r, "NumProcessors")->mc_at_value.val_uint32, static_cast<std::uint32_t>(sysconf(_SC_NPROCESSORS_CONF)));
  EXPECT_EQ(attr(*r, "NumOnlineProcessors")->mc_at_value.val_uint32,
            static_cast<std::uint32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_EQ(attr(*r, "RealMemSize")->mc_at_value.val_int64, meminfo_kib("MemTotal")) << "KiB, as /proc/meminfo";
  const mc_attribute_t* nodes = attr(*r, "NodeIDs");
  ASSERT_NE(nodes, nullptr);
  ASSERT_EQ(nodes->mc_at_dtype, KZ_UINT64_ARRAY);
  ASSERT_EQ(nodes->mc_at_value.ptr_array->count, 1u);
  EXPECT_EQ(nodes->mc_at_value.ptr_array->elements[0].val_uint64, kNodeId);
  mc_free_response(r);

  // The same one resource after the manager restarts.
  ASSERT_TRUE(n.stop_manager());
  // The session opened before the stop still works, and enumerating through it brings the manager
  // back.
  auto again = enumerate(c.s(), "ZEQ.Host");
  ASSERT_EQ(again.size(), 1u) << n.logs();
  EXPECT_EQ(std::memcmp(&again[0], &hs[0], sizeof hs[0]), 0) << "the stored resource, not a new one";
}

TEST(HostClass, EveryThreadOfTheManagerBlocksTheAsynchronousSignalsAndTheMainOneTakesSIGTERM) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  // The enumeration comes first because it is what gets the manager running; before it there may
  // be no process id to read.
  ASSERT_EQ(enumerate(c.s(), "ZEQ.Host").size(), 1u) << n.logs();
  pid_t pid = n.manager_pid();
  ASSERT_GT(pid, 0);
  int threads = 0;
  for (const auto& t : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(t.path() / "status");
    std::string line;
    unsigned long long blocked = 0;
    bool read = false;
    while (std::getline(in, line))
      if (line.rfind("SigBlk:", 0) == 0) {
        // The mask is hexadecimal; 7 is the length of "SigBlk:", and stoull skips the white space
        // after it.
        blocked = std::stoull(line.substr(7), nullptr, 16);
        read = true;
      }
    if (!read) continue;  // a thread that ended meanwhile
    // Signal n is bit n - 1 of the mask: SIGHUP, 1, is bit 0, and SIGTERM, 15, is bit 14, or
    // 0x4000.
    auto on = [&](int sig) { return (blocked >> (sig - 1)) & 1; };
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGURG, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO, SIGPWR})
      EXPECT_TRUE(on(sig)) << "signal " << sig << " in thread " << t.path().filename();
    // SIGTERM reaches the process through its main thread (the framework may
    // keep threads of its own that block everything).
    if (t.path().filename() == std::to_string(pid)) {
      // The main thread is the one whose thread id equals the process id.
      for (int sig : {SIGTERM, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        EXPECT_FALSE(on(sig)) << "signal " << sig << " in the main thread";
    }
    ++threads;
  }
  EXPECT_GT(threads, 2) << "the request, connection and schedule threads too";
}

TEST(HostClass, OnlyTheNameCanBeSetAndTheNextQueryGivesTheHostsNameAgain) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s(), "ZEQ.Host");
  ASSERT_EQ(hs.size(), 1u) << n.logs();
  // Returns the error of the attribute itself if the response has one, otherwise that of the whole
  // response. The message is copied out before the response that holds it is freed.
  auto set_one = [&](mc_attribute_t a, std::string* msg) {
    mc_set_rsp_t* st = nullptr;
    EXPECT_EQ(mc_set_handle_bp(c.s(), &st, &hs[0], &a, 1), 0);
    std::uint32_t e = st->mc_error.mc_errnum;
    if (st->mc_err_attr_count) {
      e = st->mc_err_attrs[0].mc_errnum;
      if (msg && st->mc_err_attrs[0].mc_error_msg) *msg = st->mc_err_attrs[0].mc_error_msg;
    }
    mc_free_response(st);
    return e;
  };
  mc_attribute_t name{};
  name.mc_at_name = const_cast<char*>("Name");
  name.mc_at_dtype = KZ_CHAR_PTR;
  name.mc_at_value.ptr_char = const_cast<char*>("renamed");
  // The set is accepted, so the query that follows shows that the new name does not last rather
  // than that it was refused.
  EXPECT_EQ(set_one(name, nullptr), 0u) << n.logs();
  const char* names[] = {"Name"};
  mc_query_rsp_t* r = nullptr;
  ASSERT_EQ(mc_query_p_handle_bp(c.s(), &r, &hs[0], names, 1), 0);
  EXPECT_EQ(text(*r, "Name"), hostname()) << "a query of Name refreshes it first";
  mc_free_response(r);
  mc_attribute_t mem{};
  mem.mc_at_name = const_cast<char*>("RealMemSize");
  mem.mc_at_dtype = KZ_INT64;
  mem.mc_at_value.val_int64 = 1;
  std::string msg;
  EXPECT_NE(set_one(mem, &msg), 0u) << "read-only";
  // A query of an attribute of another variety fails for that attribute.
  const char* other[] = {"EntProcCapacity"};
  r = nullptr;
  ASSERT_EQ(mc_query_p_handle_bp(c.s(), &r, &hs[0], other, 1), 0);
  // Either outcome will do: an error for the response, or a response without the attribute.
  EXPECT_TRUE(r->mc_error.mc_errnum != 0 || r->mc_attr_count == 0) << "not of the host's variety";
  mc_free_response(r);
}

}  // namespace
