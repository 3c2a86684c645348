// pbbench: throughput and latency of group broadcast between group-daemon
// processes on this machine, beside a plain UDP round trip as the floor.
//
// For each group size it starts that many pbdriver processes on loopback
// (node 1 leads), has the leader broadcast COUNT messages one after another as
// the metagroup layer would (each after the previous one's completion), and
// reads the delivery logs: the latency of a broadcast is the time from the
// leader handing it to the layer until the last member delivered it.
//
// Usage: pbbench [--count N] [--sizes 3,8]   (finds pbdriver beside itself,
// or in HA_BUILD_BIN)
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "driver_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Result {
  int daemons;
  double perSecond;
  double median;
  double p99;
};

Result runGroup(int daemons, int count) {
  pbtest::DriverCluster c(daemons, {}, 0x3);
  c.command(1, "broadcast " + std::to_string(count));
  for (int n = 1; n <= daemons; ++n)
    if (!c.waitForDeliveries(n, static_cast<std::size_t>(count), std::chrono::seconds(300))) {
      std::fprintf(stderr, "node %d delivered only %zu of %d broadcasts\n", n, c.deliveries(n).size(), count);
      std::exit(1);
    }
  std::map<int, long long> sent;
  for (auto& d : c.deliveries(1)) sent[d.seq] = d.micros;
  std::map<int, long long> lastDelivery;
  for (int n = 2; n <= daemons; ++n)
    for (auto& d : c.deliveries(n)) lastDelivery[d.seq] = std::max(lastDelivery[d.seq], d.micros);
  std::vector<double> latency;
  long long first = sent.begin()->second, last = 0;
  for (auto& [seq, t] : sent) {
    long long done = lastDelivery[seq];
    latency.push_back(static_cast<double>(std::max(0LL, done - t)));
    last = std::max(last, done);
  }
  double seconds = static_cast<double>(last - first) / 1e6;
  return {daemons, seconds > 0 ? count / seconds : 0, percentile(latency, 0.5), percentile(latency, 0.99)};
}

// Round trips of a small datagram to an echoing child process over loopback.
std::pair<double, double> udpRoundTrip(int rounds) {
  int srv = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(srv, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(srv, reinterpret_cast<sockaddr*>(&a), &len);
  pid_t child = ::fork();
  if (child == 0) {
    char buf[64];
    for (int i = 0; i < rounds; ++i) {
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(srv, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      if (n > 0) ::sendto(srv, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
    ::_exit(0);
  }
  int cli = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::vector<double> rtt;
  char msg[16] = "ping", buf[64];
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    ::sendto(cli, msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (::recv(cli, buf, sizeof buf, 0) <= 0) break;
    rtt.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::waitpid(child, nullptr, 0);
  ::close(cli);
  ::close(srv);
  return {percentile(rtt, 0.5), percentile(rtt, 0.99)};
}

}  // namespace

int main(int argc, char** argv) {
  int count = 2000;
  std::vector<int> sizes = {3, 8};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--count") == 0) count = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--sizes") == 0) {
      sizes.clear();
      std::stringstream in(argv[i + 1]);
      std::string s;
      while (std::getline(in, s, ',')) sizes.push_back(std::atoi(s.c_str()));
    }
  }
  if (!std::getenv("HA_BUILD_BIN")) {
    std::string self = argv[0];
    auto slash = self.rfind('/');
    ::setenv("HA_BUILD_BIN", slash == std::string::npos ? "." : self.substr(0, slash).c_str(), 1);
  }
  std::printf("%-8s %14s %12s %12s   (%d broadcasts each, unacknowledged, one at a time)\n", "daemons",
              "broadcasts/s", "median_us", "p99_us", count);
  for (int n : sizes) {
    Result r = runGroup(n, count);
    std::printf("%-8d %14.0f %12.0f %12.0f\n", r.daemons, r.perSecond, r.median, r.p99);
    std::fflush(stdout);
  }
  auto [median, p99] = udpRoundTrip(2000);
  std::printf("plain UDP round trip on loopback: median %.0f us, p99 %.0f us\n", median, p99);
  return 0;
}
