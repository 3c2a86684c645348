/*
 * Keeps one sorted set of IPv4 addresses per source and answers whether an address is in one of
 * them. A list of addresses replaces its set at once; a list of names is parked as the source's
 * pending request and turned into addresses by one detached thread, started at the first such
 * request. One mutex guards the state and is released while names are looked up. Setting,
 * resolving and resetting raise the source's generation, so a result overtaken by a later call is
 * dropped.
 */
#include "tavd/limits/known_addresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Must exceed the largest known_source value, which is used unchecked as an index.
constexpr std::size_t kSources = 3;
// A name longer than a host name can be resolves to nothing.
constexpr std::size_t kMaxName = 255;

struct request {
  std::uint64_t generation = 0;
  std::vector<std::string> names;
};

struct state {
  std::mutex mutex;
  std::condition_variable wake;     // a request for the resolver
  std::condition_variable settled;  // the resolver has nothing to do
  std::vector<std::uint32_t> sets[kSources];  // sorted
  std::uint64_t generation[kSources] = {};
  // One slot per source: a newer request overwrites one the resolver has not yet taken.
  std::optional<request> pending[kSources];
  bool resolving = false;
  bool thread_started = false;
};

state& st() {
  static state* s = new state;  // outlives every thread, exit included
  return *s;
}

void put(std::vector<std::uint32_t>* set, std::vector<std::uint32_t> addresses) {
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  *set = std::move(addresses);
}

std::vector<std::uint32_t> resolve(const std::vector<std::string>& names) {
  std::vector<std::uint32_t> out;
  for (const std::string& name : names) {
    if (name.empty() || name.size() > kMaxName) continue;
    in_addr a{};
    if (::inet_pton(AF_INET, name.c_str(), &a) == 1) {
      out.push_back(a.s_addr);
      continue;
    }
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    // A name that fails is left out; if none resolves, the empty result still replaces the earlier
    // set.
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) continue;
    for (addrinfo* r = res; r; r = r->ai_next)
      if (r->ai_family == AF_INET) out.push_back(reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(res);
  }
  return out;
}

void resolver() {
  state& s = st();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    // kSources stands for "nothing pending"; otherwise the lowest source with a request goes
    // first.
    std::size_t source = kSources;
    for (std::size_t i = 0; i < kSources && source == kSources; ++i)
      if (s.pending[i]) source = i;
    if (source == kSources) {
      s.resolving = false;
      s.settled.notify_all();
      s.wake.wait(lock);
      continue;
    }
    s.resolving = true;
    request r = std::move(*s.pending[source]);
    s.pending[source].reset();
    lock.unlock();
    std::vector<std::uint32_t> found = resolve(r.names);
    lock.lock();
    // Names queued as generation 5 are dropped here if known_addresses_set has made it 6
    // meanwhile.
    if (r.generation == s.generation[source]) put(&s.sets[source], std::move(found));
  }
}

}  // namespace

void known_addresses_set(known_source source, const std::vector<std::uint32_t>& addresses) {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto i = static_cast<std::size_t>(source);
  ++s.generation[i];
  s.pending[i].reset();
  put(&s.sets[i], addresses);
}

void known_addresses_resolve(known_source source, std::vector<std::string> names) {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto i = static_cast<std::size_t>(source);
  s.pending[i] = request{++s.generation[i], std::move(names)};
  // Set before the thread wakes, or a waiter arriving in between would take the state for settled.
  s.resolving = true;
  if (!s.thread_started) {
    s.thread_started = true;
    std::thread(resolver).detach();
  }
  // A new thread that is not waiting yet misses nothing, since it scans the slots before it waits.
  s.wake.notify_one();
}

bool known_address(std::uint32_t address) {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (const std::vector<std::uint32_t>& set : s.sets)
    if (std::binary_search(set.begin(), set.end(), address)) return true;
  return false;
}

bool known_addresses_settled_for_testing(int ms) {
  state& s = st();
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.settled.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !s.resolving; });
}

void known_addresses_reset_for_testing() {
  state& s = st();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (std::size_t i = 0; i < kSources; ++i) {
    ++s.generation[i];
    s.pending[i].reset();
    s.sets[i].clear();
  }
}
