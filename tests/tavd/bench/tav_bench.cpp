// tav_bench: how fast a command goes through the monitoring daemon to a resource
// manager on this node and back, and how long an event takes from a manager's
// value change to the client's callback, beside a plain local-socket round trip
// measured in the same run, in blocks between theirs (the floor any of them
// stands on). Not a test: run build/bin/tav_bench (as root, like the daemon's
// tests); it prints one table.
//   --queries N   queries for the latency figures (default 2000)
//   --clients K   clients at once for the throughput figure (default 4)
//   --events N    events for the event latency (default 300)
//   --idle S      afterwards, the daemon's and this program's processor time
//                 over S seconds with the sessions open and nothing asked
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/tavd/rmtest/rm_node.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace rmtest;

int g_queries = 2000, g_clients = 4, g_events = 300, g_idle = 0;

// Processor time (user and system) of a process so far, in milliseconds.
double cpu_ms(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[1024] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  unsigned long long ut = 0, st = 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) != 2) return -1;
  return static_cast<double>(ut + st) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Figures {
  double median_us = 0, p99_us = 0;
};
Figures figures(std::vector<double> us) {
  Figures f;
  if (us.empty()) return f;
  std::sort(us.begin(), us.end());
  f.median_us = us[us.size() / 2];
  f.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}
double since_us(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Round trips of a 128-byte message over a local stream socket pair to an
// echoing thread, taken in blocks between the blocks of the figures it is
// the floor of, so that a change of load on the machine falls on both alike.
class SocketFloor {
 public:
  SocketFloor() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv_) != 0) return;
    echo_ = std::thread([fd = sv_[1]] {
      char b[128];
      for (;;) {
        std::size_t got = 0;
        while (got < sizeof b) {
          ssize_t r = ::read(fd, b + got, sizeof b - got);
          if (r <= 0) return;
          got += static_cast<std::size_t>(r);
        }
        (void)!::write(fd, b, sizeof b);
      }
    });
  }
  ~SocketFloor() {
    ::shutdown(sv_[0], SHUT_RDWR);
    if (echo_.joinable()) echo_.join();
    ::close(sv_[0]);
    ::close(sv_[1]);
  }
  void measure(int n) {
    char b[128] = {};
    for (int i = 0; i < n; ++i) {
      auto t0 = Clock::now();
      (void)!::write(sv_[0], b, sizeof b);
      std::size_t got = 0;
      while (got < sizeof b) {
        ssize_t r = ::read(sv_[0], b + got, sizeof b - got);
        if (r <= 0) return;
        got += static_cast<std::size_t>(r);
      }
      us_.push_back(since_us(t0));
    }
  }
  Figures figures() const { return ::figures(us_); }

 private:
  int sv_[2] = {-1, -1};
  std::thread echo_;
  std::vector<double> us_;
};

// Blocks of this many samples alternate with the floor's.
constexpr int kBlock = 100;

bool query_port(mc_sess_hndl_t s, const kz_resource_handle_t& h) {
  const char* names[] = {"Port"};
  mc_query_rsp_t* r = nullptr;
  if (mc_query_p_handle_bp(s, &r, &h, names, 1) != 0) return false;
  bool ok = r->mc_error.mc_errnum == 0 && r->mc_attr_count == 1;
  mc_free_response(r);
  return ok;
}

// One connection to the manager's control socket for every change the
// events measure: a change then costs one write to the manager, not a
// connection it must accept first.
class ControlLine {
 public:
  explicit ControlLine(const std::string& path) : fd_(tavdtest::connect_local(path)) {}
  ~ControlLine() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Sends one line; its reply is read by the next call (or the destructor's
  // close), so that the change is on its way while this side waits for the event.
  void send(const std::string& line) {
    if (pending_) take_reply();
    std::string l = line + "\n";
    pending_ = ::write(fd_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  void take_reply() {
    pollfd w{fd_, POLLIN, 0};
    char buf[512];
    if (::poll(&w, 1, 10000) == 1) (void)!::read(fd_, buf, sizeof buf);
    pending_ = false;
  }

 private:
  int fd_;
  bool pending_ = false;
};

struct EventClock {
  std::atomic<std::int64_t> seen{0};
  std::atomic<Clock::rep> at{0};
  static void cb(mc_sess_hndl_t, mc_event_2_t* e, void* arg) {
    auto* self = static_cast<EventClock*>(arg);
    self->at = Clock::now().time_since_epoch().count();
    self->seen = e->mc_attr_count ? e->mc_attrs[0].mc_at_value.val_int32 : -1;
    mc_free_response(e);
  }
};

TEST(TavBench, Run) {
  RmNode rm("resource r1 80\nresource r2 81\nresource r3 82\nresource r4 83\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s());
  ASSERT_EQ(hs.size(), 4u) << rm.logs();
  SocketFloor floor;

  // Latency of one client's queries, one after the other (the first ones warm up).
  for (int i = 0; i < 50; ++i) query_port(c.s(), hs[0]);
  std::vector<double> us;
  int failed = 0;
  for (int i = 0; i < g_queries; ++i) {
    if (i % kBlock == 0) floor.measure(std::min(kBlock, g_queries - i));
    auto t0 = Clock::now();
    if (!query_port(c.s(), hs[static_cast<std::size_t>(i) % hs.size()])) ++failed;
    us.push_back(since_us(t0));
  }
  Figures query = figures(us);
  Figures query_floor = floor.figures();

  // Throughput of K clients at once.
  std::atomic<int> done{0};
  std::vector<std::thread> t;
  auto t0 = Clock::now();
  for (int k = 0; k < g_clients; ++k)
    t.emplace_back([&, k] {
      Client mine;
      if (!mine.ok()) return;
      for (int i = 0; i < g_queries; ++i)
        if (query_port(mine.s(), hs[static_cast<std::size_t>(i + k) % hs.size()])) ++done;
    });
  for (auto& x : t) x.join();
  double seconds = since_us(t0) / 1e6;
  double rate = done / seconds;

  // Event latency: the manager changes a state it pushes; the client's callback hears it.
  c.dispatch();
  EventClock ev;
  mc_reg_rsp_t* reg = nullptr;
  ASSERT_EQ(mc_reg_event_select_bp(c.s(), &reg, 0, kClass, "Name == \"r1\"", nullptr, 0, "OpState != OpState@P", nullptr,
                                   EventClock::cb, &ev),
            0);
  ASSERT_EQ(reg->mc_error.mc_errnum, 0u);
  mc_free_response(reg);
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") >= 1; })) << rm.logs();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<double> ev_us;
  SocketFloor event_floor;
  ControlLine ctl(rm.dir() + "/ctl");
  ASSERT_TRUE(ctl.ok()) << rm.logs();
  for (int i = 1; i <= g_events; ++i) {
    if ((i - 1) % kBlock == 0) event_floor.measure(kBlock);
    auto start = Clock::now();
    ctl.send("set r1 OpState " + std::to_string(i));
    while (ev.seen.load() != i && since_us(start) < 2e6) std::this_thread::yield();
    ctl.take_reply();
    if (ev.seen.load() != i) continue;
    ev_us.push_back(std::chrono::duration<double, std::micro>(Clock::duration(ev.at.load()) - start.time_since_epoch()).count());
  }
  Figures event = figures(ev_us);

  Figures ev_floor = event_floor.figures();
  auto times = [](const Figures& f, const Figures& by) { return by.median_us > 0 ? f.median_us / by.median_us : 0.0; };
  std::printf("\n");
  std::printf("tav_bench: a command through tavd to a resource manager on this node and back\n");
  std::printf("  %-52s %10s %10s %8s\n", "", "median us", "p99 us", "x floor");
  std::printf("  %-52s %10.1f %10.1f\n", "local socket round trip, 128 bytes (the floor)", query_floor.median_us,
              query_floor.p99_us);
  std::printf("  %-52s %10.1f %10.1f %8.2f\n", "query of a persistent attribute, one client", query.median_us,
              query.p99_us, times(query, query_floor));
  std::printf("  %-52s %10.1f %10.1f %8.2f\n", "event: manager's value change to client callback", event.median_us,
              event.p99_us, times(event, ev_floor));
  std::printf("  queries per second, %d clients at once: %.0f (%d queries, %d failed)\n", g_clients, rate, done.load(),
              failed + (g_clients * g_queries - done.load()));
  std::printf("  events measured: %zu of %d (each includes one write to the manager's control socket)\n", ev_us.size(),
              g_events);
  std::printf("  the floor is measured in blocks of %d between blocks of the queries (the figure above) and of the\n"
              "  events (median %.1f us there); x floor: each median over the floor's of its own blocks\n\n",
              kBlock, ev_floor.median_us);
  if (g_idle > 0) {
    // With the sessions open and a reply seen fast a moment ago, nothing is
    // asked: neither end may keep looking for input.
    const pid_t daemon = rm.node().pid();
    const double d0 = cpu_ms(daemon), c0 = cpu_ms(::getpid());
    std::this_thread::sleep_for(std::chrono::seconds(g_idle));
    std::printf("  idle for %d s, sessions open: tavd used %.0f ms of processor time, this program %.0f ms\n\n",
                g_idle, cpu_ms(daemon) - d0, cpu_ms(::getpid()) - c0);
  }
  EXPECT_EQ(failed, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // The programs it starts are its neighbours in the build's bin directory.
  if (!std::getenv("HA_BUILD_BIN")) {
    std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    ::setenv("HA_BUILD_BIN", self.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "--queries") g_queries = std::max(1, std::atoi(argv[++i]));
    else if (a == "--clients") g_clients = std::max(1, std::atoi(argv[++i]));
    else if (a == "--events") g_events = std::max(1, std::atoi(argv[++i]));
    else if (a == "--idle") g_idle = std::max(0, std::atoi(argv[++i]));
  }
  return RUN_ALL_TESTS();
}
