// Test helpers for interface statistics: a thread in a network namespace of
// its own (so links a test adds there vanish with it), commands run from it,
// and the counters `ip -s link` shows for a link.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

// Runs `body` on a new thread moved into a new network namespace; the
// namespace (and every link in it) goes when the thread ends. Returns false
// with a reason when the namespace cannot be made (no privilege).
inline bool in_new_namespace(const std::function<void()>& body, std::string* why) {
  std::promise<std::string> result;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      result.set_value("unshare(CLONE_NEWNET) failed: not privileged");
      return;
    }
    body();
    result.set_value("");
  });
  t.join();
  *why = result.get_future().get();
  return why->empty();
}

// Output and status of a shell command (run from the calling thread, so in
// its namespace).
struct Run {
  int status = -1;
  std::string out;
};
inline Run sh(const std::string& cmd) {
  Run r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Waits until each link is up and has its queueing discipline, so that it
// carries what is sent. `ip link set up` returns before the kernel's link
// watch has switched a link on: until then its discipline is "noop", which
// drops every packet without a count on the link (and the sender is told
// nothing), and on a busy machine that takes a while. False when a link is
// not ready after timeout_ms.
inline bool wait_links_ready(const std::vector<std::string>& names, int timeout_ms = 10000) {
  for (int waited = 0;; waited += 20) {
    bool ready = true;
    for (const std::string& name : names) {
      Run r = sh("ip -o link show dev " + name);
      ready = ready && r.status == 0 && r.out.find(" state UP ") != std::string::npos &&
              r.out.find(" qdisc noop ") == std::string::npos;
    }
    if (ready) return true;
    if (waited >= timeout_ms) return false;
    ::usleep(20000);
  }
}

// The counters of `ip -s -o link show dev <name>`: keys rx_bytes,
// rx_packets, rx_errors, rx_dropped, tx_bytes, tx_packets, tx_errors,
// tx_dropped. Empty when the link is not shown.
inline std::map<std::string, unsigned long long> ip_link_stats(const std::string& name) {
  Run r = sh("ip -s -o link show dev " + name);
  std::map<std::string, unsigned long long> m;
  if (r.status != 0) return m;
  // "... RX:  bytes packets errors dropped  missed   mcast  \ v v v v v v \ TX: bytes packets errors dropped ..."
  auto grab = [&](const char* tag, const char* prefix) {
    std::size_t at = r.out.find(tag);
    if (at == std::string::npos) return;
    std::size_t nums = r.out.find('\\', at);
    if (nums == std::string::npos) return;
    std::istringstream in(r.out.substr(nums + 1));
    unsigned long long v[4];
    for (auto& x : v)
      if (!(in >> x)) return;
    const char* keys[] = {"bytes", "packets", "errors", "dropped"};
    for (int i = 0; i < 4; ++i) m[std::string(prefix) + keys[i]] = v[i];
  };
  grab("RX:", "rx_");
  grab("TX:", "tx_");
  return m;
}

}  // namespace nettest
