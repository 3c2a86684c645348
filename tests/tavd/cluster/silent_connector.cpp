// A peer that holds connections and sends nothing: from each source address
// it keeps `per-address` TCP connections open to the target, opens a closed
// one again after `reopen-ms`, and at the end (after `seconds`) prints what
// the target let it hold:
//   "opened <n> closed-by-target <n> most-held <n> longest-ms <n> held-at-end <n>"
// where a connection is held once it has stayed open a second (the target
// took it, rather than closing it at once), most-held is the most held at one
// time, and longest-ms the longest any connection stayed open (those still
// open at the end counted with their age then). Bounded: it ends after `seconds` whatever happens.
//
// tav_silent_connector <target address> <port> <per-address> <seconds> <reopen-ms> <source address>...
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
  in_addr source{};
  int fd = -1;
  bool connected = false;
  Clock::time_point since{};      // connected at, or closed at (to reopen)
};

sockaddr_in target;
long opened = 0, closed_by_target = 0, most_held = 0, longest_ms = 0;
constexpr auto kHeld = std::chrono::seconds(1);

void open_slot(Slot& s) {
  s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.fd < 0) return;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = s.source;
  if (::bind(s.fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(s.fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 && errno != EINPROGRESS)) {
    ::close(s.fd);
    s.fd = -1;
    s.since = Clock::now();
    return;
  }
  s.connected = false;
  s.since = Clock::now();
  ++opened;
}

void drop(Slot& s, bool by_target) {
  if (by_target && s.connected) {
    ++closed_by_target;
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.since).count());
    longest_ms = std::max(longest_ms, ms);
  }
  ::close(s.fd);
  s.fd = -1;
  s.connected = false;
  s.since = Clock::now();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: %s target port per-address seconds reopen-ms source...\n", argv[0]);
    return 2;
  }
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &target.sin_addr) != 1) return 2;
  int per = std::clamp(std::atoi(argv[3]), 1, 200);
  auto seconds = std::chrono::seconds(std::clamp(std::atoi(argv[4]), 1, 600));
  auto reopen = std::chrono::milliseconds(std::clamp(std::atoi(argv[5]), 1, 60000));
  std::vector<Slot> slots;
  for (int i = 6; i < argc; ++i) {
    in_addr a{};
    if (::inet_pton(AF_INET, argv[i], &a) != 1) return 2;
    for (int k = 0; k < per; ++k) slots.push_back(Slot{a});
  }
  const Clock::time_point end = Clock::now() + seconds;
  while (Clock::now() < end) {
    std::vector<pollfd> fds;
    std::vector<Slot*> of;
    long held_now = 0;
    for (Slot& s : slots) {
      if (s.fd < 0) {
        if (Clock::now() - s.since >= reopen) open_slot(s);
        if (s.fd < 0) continue;
      }
      held_now += s.connected && Clock::now() - s.since >= kHeld;
      fds.push_back({s.fd, static_cast<short>(s.connected ? POLLIN : POLLOUT), 0});
      of.push_back(&s);
    }
    most_held = std::max(most_held, held_now);
    ::poll(fds.data(), fds.size(), 50);
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Slot& s = *of[i];
      if (!fds[i].revents) continue;
      if (!s.connected) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err) {
          drop(s, false);
        } else {
          s.connected = true;
          s.since = Clock::now();
        }
        continue;
      }
      char b[64];
      ssize_t n = ::recv(s.fd, b, sizeof b, MSG_DONTWAIT);
      if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) drop(s, true);
    }
  }
  long held_at_end = 0;
  for (Slot& s : slots) {
    if (s.fd < 0 || !s.connected) continue;
    held_at_end += Clock::now() - s.since >= kHeld;
    longest_ms = std::max(longest_ms, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           Clock::now() - s.since)
                                                           .count()));
  }
  std::printf("opened %ld closed-by-target %ld most-held %ld longest-ms %ld held-at-end %ld\n", opened,
              closed_by_target, most_held, longest_ms, held_at_end);
  std::fflush(stdout);
  return 0;
}
