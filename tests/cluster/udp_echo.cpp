// A tiny UDP echo server and client for the harness self-tests.
//
//   cluster_udp_echo serve PORT LABEL          answers each datagram with "LABEL <payload>"
//   cluster_udp_echo ping ADDR PORT [TRIES] [WAIT_MS]
//                                              exits 0 and prints the first reply, 1 when none came
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Both modes use IPv4 datagram sockets; main checks the arguments and hands over to serve or ping,
// whose return value becomes the exit code. The server alternates between a short poll and a reply
// until the signal handler sets this flag, the only state that handler and loop share. The client
// sends numbered pings and waits a bounded time after each, so a lost datagram costs one try, not
// a hang.
volatile sig_atomic_t g_stop = 0;

void on_term(int) { g_stop = 1; }

int usage() {
  fprintf(stderr, "usage: cluster_udp_echo serve PORT LABEL | ping ADDR PORT [TRIES] [WAIT_MS]\n");
  return 2;
}

// Writes *port only on success. strtol stops at the first character it cannot use, so "80x" fails
// on *end; empty text gives 0 and fails the range, and 70000 is refused before the cast could cut
// it to 4464.
bool parse_port(const char* text, uint16_t* port) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (!end || *end || v < 1 || v > 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

int serve(uint16_t port, const std::string& label) {
  struct sigaction sa {};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    printf("cannot bind port %u: %s\n", port, strerror(errno));
    return 1;
  }
  printf("%s listening on port %u\n", label.c_str(), port);
  // Piped output is block-buffered, so without the flush a script waiting for this line would not
  // see it while the server runs.
  fflush(stdout);
  while (!g_stop) {
    pollfd pfd{fd, POLLIN, 0};
    // A timeout and an interrupted poll both return to the g_stop test, so a signal that lands
    // just before poll is still noticed after about 200 ms.
    if (poll(&pfd, 1, 200) <= 0) continue;
    char buf[1024];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    // Built by length, so zero bytes survive and an empty datagram is answered with the label and
    // a blank. Payload beyond 1024 bytes is cut off by recvfrom.
    std::string reply = label + " " + std::string(buf, static_cast<size_t>(n));
    sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    printf("echo to %s:%u\n", text, ntohs(from.sin_port));
    fflush(stdout);
  }
  printf("%s stopping\n", label.c_str());
  return 0;
}

int ping(const char* host, uint16_t port, int tries, int wait_ms) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  // Takes dotted addresses only; a host name ends in the usage text with exit code 2.
  if (inet_pton(AF_INET, host, &to.sin_addr) != 1) return usage();
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 1;
  for (int i = 0; i < tries; ++i) {
    std::string msg = "ping " + std::to_string(i);
    sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd pfd{fd, POLLIN, 0};
    // With the defaults, 5 tries of 200 ms, silence lasts about a second. The payload is not
    // compared, so a late answer to "ping 0" also counts during the wait for "ping 1".
    if (poll(&pfd, 1, wait_ms) > 0) {
      char buf[1024];
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        // The precision bounds the print, because recv adds no terminating zero.
        printf("reply from %s: %.*s\n", host, static_cast<int>(n), buf);
        return 0;
      }
    }
  }
  printf("no reply from %s:%u\n", host, port);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  if (argc == 4 && std::string(argv[1]) == "serve" && parse_port(argv[2], &port))
    return serve(port, argv[3]);
  if (argc >= 4 && argc <= 6 && std::string(argv[1]) == "ping" && parse_port(argv[3], &port)) {
    int tries = argc > 4 ? atoi(argv[4]) : 5;
    int wait_ms = argc > 5 ? atoi(argv[5]) : 200;
    // atoi gives 0 for text that is no number, so such an operand fails here too.
    if (tries < 1 || tries > 100 || wait_ms < 1 || wait_ms > 10000) return usage();
    return ping(argv[2], port, tries, wait_ms);
  }
  return usage();
}
