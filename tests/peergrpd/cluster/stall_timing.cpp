#include "tests/peergrpd/cluster/stall_timing.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace group_test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double secondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// "state/domain" of request 777, "" when the daemon does not answer; the
// nodes it counts up in *up.
std::string stateAndDomain(GroupCluster& c, int node, std::string* up) {
  std::string answer = c.Request(node, 777);
  std::size_t list = answer.find("List of UP nodes: ");
  *up = list == std::string::npos ? "" : answer.substr(list, answer.find('\n', list) - list);
  auto field = [&](const std::string& key, char end) -> std::string {
    std::size_t at = answer.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    return answer.substr(at, answer.find(end, at) - at);
  };
  std::string state = field("NS state=", ',');
  if (state.empty()) return "";
  return state + "/" + field("domainId=", '.');
}

// One thread per node polls its state until stopped; the first time each
// node showed each text is kept.
class StatePoller {
 public:
  StatePoller(GroupCluster& c, const std::vector<int>& nodes) : c_(c) {
    upList_ = "List of UP nodes: ";
    for (int n : c.all()) upList_ += " " + std::to_string(n);
    for (int n : nodes)
      threads_.emplace_back([this, n] {
        while (!stop_) {
          std::string up;
          std::string s = stateAndDomain(c_, n, &up);
          auto now = Clock::now();
          {
            std::lock_guard<std::mutex> g(m_);
            last_[n] = s;
            seen_[n].try_emplace(s, now);
            if (up != upList_) notAll_[n] = now;
          }
          std::this_thread::sleep_for(25ms);
        }
      });
  }
  ~StatePoller() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }
  std::string last(int n) {
    std::lock_guard<std::mutex> g(m_);
    return last_[n];
  }
  // The first time node n showed a text other than `before`; nullopt when never.
  std::optional<Clock::time_point> leftAt(int n, const std::string& before) {
    std::lock_guard<std::mutex> g(m_);
    std::optional<Clock::time_point> first;
    for (const auto& [text, at] : seen_[n])
      if (text != before && !text.empty() && (!first || at < *first)) first = at;
    return first;
  }
  std::optional<Clock::time_point> firstShown(int n, const std::string& text) {
    std::lock_guard<std::mutex> g(m_);
    auto it = seen_[n].find(text);
    if (it == seen_[n].end()) return std::nullopt;
    return it->second;
  }
  // The last time a node did not count every node up (the topology's report
  // of them all came after it); nullopt when every node always did.
  std::optional<Clock::time_point> lastNotAllUp() {
    std::lock_guard<std::mutex> g(m_);
    std::optional<Clock::time_point> last;
    for (const auto& [n, at] : notAll_)
      if (!last || at > *last) last = at;
    return last;
  }
  std::string describe() {
    std::lock_guard<std::mutex> g(m_);
    std::string out;
    for (const auto& [n, s] : last_) out += c_.node_name(n) + ": " + s + "\n";
    return out;
  }

 private:
  GroupCluster& c_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::map<int, std::string> last_;
  std::map<int, std::map<std::string, Clock::time_point>> seen_;
  std::string upList_;
  std::map<int, Clock::time_point> notAll_;
};

}  // namespace

OneCpu::OneCpu() {
  CPU_ZERO(&old_);
  if (::sched_getaffinity(0, sizeof old_, &old_) != 0) return;
  int here = ::sched_getcpu();
  if (here < 0 || !CPU_ISSET(here, &old_)) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  if (::sched_setaffinity(0, sizeof one, &one) == 0) cpu_ = here;
}

OneCpu::~OneCpu() {
  if (cpu_ >= 0) ::sched_setaffinity(0, sizeof old_, &old_);
}

TakeOverTiming TimeTakeOver(GroupCluster& c, int dead, int successor, int lookupNode, const std::string& probe) {
  TakeOverTiming t;
  std::vector<int> survivors;
  for (int n : c.all())
    if (n != dead) survivors.push_back(n);
  const std::string before = std::string("kCertain/") + std::to_string(dead);
  const std::string domain = "/" + std::to_string(successor);
  StatePoller poll(c, survivors);
  if (!c.topology().wait_until(
          [&] {
            for (int n : survivors)
              if (poll.last(n) != before) return false;
            return true;
          },
          20s)) {
    t.why = "the survivors were not members of node " + std::to_string(dead) + "'s domain:\n" + poll.describe();
    return t;
  }
  auto failed = Clock::now();
  c.FailNode(dead);
  // The look-up is asked for as soon as one survivor knows: it waits for the
  // new name server.
  c.topology().wait_until(
      [&] {
        for (int n : survivors)
          if (poll.leftAt(n, before)) return true;
        return false;
      },
      60s);
  c.Request(lookupNode, 788, probe);
  std::optional<Clock::time_point> looked;
  bool done = c.topology().wait_until(
      [&] {
        for (int n : survivors)
          if (poll.last(n) != (n == successor ? "kBecomeNS" : "kCertain") + domain) return false;
        if (!looked && c.Request(lookupNode, 776).find(" " + probe + ": ") != std::string::npos) looked = Clock::now();
        return looked.has_value();
      },
      60s);
  poll.stop();
  if (!done) {
    t.why = "no take-over by node " + std::to_string(successor) + " with a working look-up of " + probe + ":\n" +
            poll.describe() + c.Request(lookupNode, 776);
    return t;
  }
  Clock::time_point lastReport = failed, settled = *looked;
  for (int n : survivors) {
    auto left = poll.leftAt(n, before);
    if (left) lastReport = std::max(lastReport, *left);
    auto final = poll.firstShown(n, (n == successor ? "kBecomeNS" : "kCertain") + domain);
    if (final) settled = std::max(settled, *final);
  }
  t.ok = true;
  t.reported = secondsBetween(failed, lastReport);
  t.afterReport = secondsBetween(lastReport, settled);
  return t;
}

FormationTiming TimeFormation(GroupCluster& c, int incarnation) {
  FormationTiming f;
  std::vector<int> all = c.all();
  std::string upList = "List of UP nodes: ";
  for (int n : all) upList += " " + std::to_string(n);
  upList += "\n";
  Clock::time_point started = Clock::now();
  // The last moment the topology was not one stable group of every node.
  Clock::time_point unstable = started;
  std::atomic<bool> stopTopology{false};
  std::mutex unstableLock;
  std::thread topology([&] {
    while (!stopTopology) {
      bool stable = c.topology().in_one_stable_group(all);
      if (!stable) {
        std::lock_guard<std::mutex> g(unstableLock);
        unstable = Clock::now();
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } joinTopology{stopTopology, topology};
  // The clock runs from the starts: stopping the previous daemons and defining
  // the new ones (two dozen controller calls, one after another, on the one CPU)
  // is the test's preparation, and on a busy machine it alone took most of the
  // two seconds.
  started = c.StartGroupDaemons(all, incarnation);
  StatePoller poll(c, all);
  // One domain of every node: one name server, every other node its member.
  auto oneDomain = [&](std::map<int, std::string>* finals) {
    int ns = 0;
    for (int n : all)
      if (poll.last(n).rfind("kBecomeNS/", 0) == 0) ns = n;
    if (ns == 0) return false;
    for (int n : all) {
      std::string want = (n == ns ? "kBecomeNS/" : "kCertain/") + std::to_string(ns);
      if (poll.last(n) != want) return false;
      if (finals) (*finals)[n] = want;
    }
    f.nameServer = ns;
    return true;
  };
  bool done = c.topology().wait_until([&] { return oneDomain(nullptr); }, 60s);
  std::map<int, std::string> finals;
  if (done) done = oneDomain(&finals) && c.Request(f.nameServer, 777).find(upList) != std::string::npos;
  poll.stop();
  if (!done) {
    f.why = "no domain of every node formed:\n" + poll.describe() + c.Request(1, 777);
    return f;
  }
  Clock::time_point formed = started;
  for (int n : all)
    if (auto at = poll.firstShown(n, finals[n])) formed = std::max(formed, *at);
  stopTopology = true;
  topology.join();
  f.ok = true;
  f.seconds = secondsBetween(started, formed);
  // A daemon's exit makes the topology daemon take its node out of the
  // membership until the next daemon asks it not to: time the rest too.
  f.afterAllUp = unstable > started ? secondsBetween(unstable, formed) : f.seconds;
  return f;
}

}  // namespace group_test
